# shellcheck shell=bash
# The README's quick start and what a user meets: as root and as an ordinary user, and from a
# parent that ignores SIGCHLD.
ci_group "quick start and users"
ci_step quick-start "the README's first line builds build/ and prints the line" g++ cmake make
ci_step static "the quick start's program is linked statically" binutils
ci_step quick-start-tests "the README's second line: build/'s tests pass, as root" \
    g++ cmake make libgtest-dev
ci_step as-user "the README's second line passes as the ordinary user nobody" \
    g++ cmake make libgtest-dev git
ci_step sigchld-ignored "build/'s test program passes, whole, from a parent that ignores SIGCHLD" \
    g++ cmake make libgtest-dev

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

step_sigchld_ignored() {
    need_build
    step "build/'s test program, whole, from a parent that ignores SIGCHLD"
    # Where SIGCHLD is ignored the kernel reaps each child unseen, so every test that starts one
    # must first make SIGCHLD its own. ctest's careless-parent entry leaves out the tests that no
    # parent can change; this runs them all.
    cmake --build build >/dev/null
    env --ignore-signal=CHLD build/tests/print-backwards-tests --gtest_brief=1
}
