# shellcheck shell=bash
# The README's quick start and what a user meets: as root and as an ordinary user, and under each
# runner condition.
ci_group "quick start and users"
ci_step prerequisites "the README's apt-get line for the prerequisites, as printed"
ci_step quick-start "the README's first line builds build/ and prints the line" g++ cmake make
ci_step static "the quick start's program is linked statically" binutils
ci_step quick-start-tests "the README's second line: build/'s tests pass, as root" \
    g++ cmake make libgtest-dev
ci_step as-user "the README's second line passes as the ordinary user nobody" \
    g++ cmake make libgtest-dev git
ci_step libcxx "the README's line for clang and libc++ builds build/libcxx, and its tests pass" \
    g++ cmake make libgtest-dev clang libc++-dev libc++abi-dev
ci_step manual "the README's man -l line shows the manual page, and man says nothing else" man-db
ci_step runners \
    "build/'s test program passes under each runner condition of .ci/runner-conditions" \
    g++ cmake make libgtest-dev

step_prerequisites() {
    local line
    line=$(printed_line README.md '^apt-get update && apt-get install -y ')
    step "README: $line"
    # Its output is noise unless it fails; no step after it needs to update the package lists.
    bash -c "$line" </dev/null >"$work/prerequisites.log" 2>&1 || {
        cat "$work/prerequisites.log" >&2
        fail "the README's line for the prerequisites failed"
    }
    updated=1
    # shellcheck disable=SC2086 # a list of package names
    echo "installed: $(dpkg-query -W -f='${Package} ${Version}, ' ${line##*-y } | sed 's/, $//')"
}

# The quick start's two lines, exactly as the README prints them.
read_quick_start() {
    run_line=$(grep -m1 -E '^cmake -S \. -B build .*&& \./build/print-backwards$' README.md) ||
        fail "README.md has no quick-start line that builds and runs ./build/print-backwards"
    test_line=$(grep -m1 -E '^cmake -S \. -B build .*&& ctest ' README.md) ||
        fail "README.md has no quick-start line that builds and runs ctest"
}

# What a step run alone needs from those before it is made here, where that is cheap.
need_build() {
    [[ -x build/print-backwards ]] && return
    echo "build/ has no program yet: the quick-start step makes it"
    run_step quick-start
}

step_quick_start() {
    read_quick_start
    step "README: $run_line"
    output=$(bash -c "$run_line") || {
        printf '%s\n' "$output"
        fail "the quick start's first line failed"
    }
    printf '%s\n' "$output"
    [[ $output == *$'\n'"9, 8, 7, 6, 5, 4, 3, 2, 1, " ]] ||
        fail "the quick start's first line did not end by printing the line"
}

step_static() {
    need_build
    step "the default build is linked statically"
    # Into a file, not through grep -q: under pipefail, grep's early exit could fail the pipe.
    readelf -lW build/print-backwards >"$work/headers" ||
        fail "readelf cannot read build/print-backwards"
    grep -q 'LOAD' "$work/headers" ||
        fail "readelf shows no program headers in build/print-backwards"
    if grep -q 'INTERP' "$work/headers"; then
        fail "build/print-backwards is linked dynamically (it names a program interpreter); the" \
            "default build must be static: see PRINT_BACKWARDS_STATIC in CMakeLists.txt"
    fi
    echo "no program interpreter: $(grep -o 'Elf file type is [A-Z]*' "$work/headers")"
}

step_quick_start_tests() {
    read_quick_start
    step "README: $test_line"
    bash -c "$test_line"
}

step_as_user() {
    read_quick_start
    step "README, as an ordinary user: $test_line"
    # CI runs as root, and most developers and Debian's build daemons do not: /proc and the kernel
    # treat the two apart, so a check that only root passes would otherwise go unseen. The user
    # gets the tracked files as they are in this work tree, in a folder of its own.
    git ls-files -z | xargs -0 cp --parents -t "$user_tree"
    chown -R nobody: "$user_tree"
    (cd "$user_tree" && HOME=$user_tree setpriv --reuid=nobody --regid=nogroup --clear-groups \
        bash -c "$test_line")
}

step_libcxx() {
    local line
    line=$(printed_line README.md \
        '^CXX=clang\+\+ CXXFLAGS=-stdlib=libc\+\+ cmake -S \. -B build/libcxx && .*ctest ')
    step "README: $line"
    # CMake reads CXX and CXXFLAGS only when a folder is first configured.
    rm -rf build/libcxx
    bash -c "$line"
    # Debian's own clang, and the tests built with libc++, not beside libstdc++.
    cache_has build/libcxx CMAKE_CXX_COMPILER "$(command -v clang++)"
    readelf -dW build/libcxx/tests/print-backwards-tests >"$work/libcxx-dynamic" ||
        fail "readelf cannot read build/libcxx's test program"
    grep -q 'NEEDED.*\[libc++\.so\.' "$work/libcxx-dynamic" ||
        fail "build/libcxx's test program does not link libc++"
    if grep -q 'NEEDED.*\[libstdc++\.so\.' "$work/libcxx-dynamic"; then
        fail "build/libcxx's test program links libstdc++"
    fi
    echo "built by $(clang++ --version | head -1), and its tests linked with libc++"
}

step_manual() {
    local line
    line=$(printed_inline README.md 'man -l ')
    step "README: $line"
    bash -c "$line" </dev/null >"$work/man.out" 2>"$work/man.err" ||
        fail "'$line' failed: $(cat "$work/man.err")"
    [[ ! -s $work/man.err ]] || fail "'$line' says: $(cat "$work/man.err")"
    grep -q '^NAME$' "$work/man.out" || {
        cat "$work/man.out" >&2
        fail "'$line' shows no NAME section"
    }
    echo "$line: $(sed -n '/^NAME$/,/^$/{/^NAME$/d;p}' "$work/man.out" | tr -s ' \n' '  ')"
}

# The quick start's build/, with its test program built: where GoogleTest came after the folder
# was first configured, configure finds it now, as the quick start's second line would.
need_test_program() {
    need_build
    cmake build >/dev/null
    cmake --build build >/dev/null
    [[ -x build/tests/print-backwards-tests ]] || fail "build/ has no test program, once built"
}

# .ci/runner-conditions runs build/'s test program under each condition of a runner that it
# knows, and says which Debian packages it needs when given --packages, one or more a line.
step_runners() {
    local script=.ci/runner-conditions needed
    [[ -e $script ]] || fail "$script does not exist, and the runners step runs it"
    [[ -x $script ]] || fail "$script is not executable"
    needed=$("$script" --packages) || fail "$script --packages failed"
    # shellcheck disable=SC2086 # a list of package names
    install_missing $needed
    need_test_program
    step "$script build"
    "$script" build
}
