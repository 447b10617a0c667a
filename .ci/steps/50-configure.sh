# shellcheck shell=bash
# What configure and the test run say, and choose, where the build is not the plain one: as a
# parent's subproject, with flags that cannot link, under another environment, before the build.
ci_group "configure's messages"
ci_step parent "as a parent's subproject: linked dynamically, and no tests unless asked" \
    g++ cmake make binutils libgtest-dev
ci_step no-pie "flags that cannot link a test program: the test run says why" \
    g++ cmake make libgtest-dev
ci_step other-cxx "a reconfigure under another CXX says that it is not taken" \
    g++ cmake make libgtest-dev clang
ci_step unbuilt "tests run before the build say what is missing" g++ cmake make libgtest-dev
ci_step preset-notices "a preset's configures say nothing of the environment they override" \
    g++ cmake make libgtest-dev clang
ci_step fresh-advice "a reconfigure's advice to start afresh keeps the preset, and works as printed" \
    g++ cmake make libgtest-dev clang git
ci_step notice-spacing \
    "flags that differ only in spacing are no notice; a real difference shows both" \
    g++ cmake make
ci_step no-pie-dev "the dev preset with flags that cannot link names the cause and the fix" \
    g++ cmake make libgtest-dev
ci_step careless-usage "careless-parent.sh with no arguments gives its usage"
ci_step probe-reset "HACKING's cmake -U line drops configure's kept answers, which it finds again" \
    g++ cmake make git

step_parent() {
    step "as a parent's subproject: linked dynamically, and no tests unless the parent asks"
    # Afresh, since the tests are turned on below in this folder's cache.
    rm -rf build/parent
    cmake -S .ci/parent -B build/parent >/dev/null
    cmake --build build/parent
    readelf -lW build/parent/print-backwards/print-backwards >"$work/headers" ||
        fail "readelf cannot read the subproject's program"
    grep -q 'INTERP' "$work/headers" ||
        fail "a parent's add_subdirectory() got a statically linked program, which it did not" \
            "ask for"
    [[ $(tests_in build/parent) == 0 ]] || fail "a parent that did not ask for the tests got some"
    cmake build/parent -DPRINT_BACKWARDS_BUILD_TESTS=ON >/dev/null
    cmake --build build/parent
    local count
    count=$(tests_in build/parent)
    ((count > 0)) || fail "PRINT_BACKWARDS_BUILD_TESTS=ON gave the parent no tests"
    ctest --test-dir build/parent --output-on-failure --no-tests=error
    echo "the parent got $count tests when it asked, and none before"
}

configure_no_pie() {
    # Debian's compilers link PIEs by default, which objects built with -fno-pie cannot join.
    cmake -S . -B build/no-pie -DCMAKE_CXX_FLAGS=-fno-pie >"$work/no-pie.log" 2>&1 || {
        cat "$work/no-pie.log" >&2
        fail "configuring with -fno-pie failed"
    }
}
step_no_pie() {
    step "flags that cannot link a test program: the program still builds, and the test run says why"
    configure_no_pie
    cmake --build build/no-pie >/dev/null
    [[ $(build/no-pie/print-backwards) == "9, 8, 7, 6, 5, 4, 3, 2, 1, " ]] ||
        fail "the -fno-pie build's program does not print the line"
    must_fail_saying no-pie-tests ctest --test-dir build/no-pie --output-on-failure -- \
        'cannot link even a plain C++ program.*so the tests are not built'
}

step_other_cxx() {
    step "a reconfigure whose environment asks for another compiler says that it is not taken"
    if [[ ! -f build/no-pie/CMakeCache.txt ]]; then
        echo "build/no-pie is not configured yet: configuring it as the no-pie step does"
        configure_no_pie
    fi
    CXX=clang++ cmake build/no-pie >"$work/other-cxx.log" 2>&1 || {
        cat "$work/other-cxx.log" >&2
        fail "reconfiguring build/no-pie with CXX=clang++ failed"
    }
    log_says other-cxx 'CXX names clang++' 'cmake --fresh'
}

step_unbuilt() {
    step "tests run before the build say what is missing"
    cmake -S . -B build/unbuilt >/dev/null
    must_fail_saying unbuilt ctest --test-dir build/unbuilt -R careless-parent --output-on-failure \
        -- 'has not been built'
}

step_preset_notices() {
    need_clang_runtimes
    step "a preset's first configure, and its second, say nothing of the environment they override"
    # The preset names the flags, or the compiler, so the environment's are not taken now, nor
    # after a fresh start: a notice that they are not would be false.
    rm -rf build/notice-asan build/notice-clang
    local configure
    for configure in first second; do
        CXXFLAGS=-Wall cmake --preset asan -B build/notice-asan >"$work/notice-asan.log" 2>&1 ||
            fail "the asan preset's $configure configure with CXXFLAGS=-Wall failed"
        CXX=g++ cmake --preset asan-clang -B build/notice-clang >"$work/notice-clang.log" 2>&1 ||
            fail "the asan-clang preset's $configure configure with CXX=g++ failed"
        if grep -q 'keeps what it was first configured with' "$work/notice-asan.log" \
            "$work/notice-clang.log"; then
            cat "$work/notice-asan.log" "$work/notice-clang.log" >&2
            fail "a preset's $configure configure said that the environment is not taken, which" \
                "starting afresh would not change"
        fi
    done
    echo "the asan and asan-clang presets' first and second configures say nothing of CXX or" \
        "CXXFLAGS"
}

# The advice to start afresh in $work/NAME.log: the line that starts "cmake --fresh", as printed.
fresh_advice() {
    grep -o -m1 "cmake --fresh .*" "$work/$1.log" || {
        cat "$work/$1.log" >&2
        fail "$1: configure gave no advice to start afresh"
    }
}

# Runs ADVICE as printed, from another folder, under the one assignment ASSIGNMENT that asked for
# it, with its output in $work/NAME.log.
run_advice() {
    local name=$1 assignment=$2 advice=$3
    (cd / && env "$assignment" bash -c "$advice") >"$work/$name.log" 2>&1 || {
        cat "$work/$name.log" >&2
        fail "the advice, run as printed, failed: $advice"
    }
}

# Fails where $work/NAME.log holds the environment notice.
no_notice() {
    if grep -q 'keeps what it was first configured with' "$work/$1.log"; then
        cat "$work/$1.log" >&2
        fail "$1: configure gave the environment notice, though the folder builds with what the" \
            "environment asks"
    fi
}

step_fresh_advice() {
    need_clang_runtimes
    step "a reconfigure's advice to start afresh keeps the preset, and works as printed"
    local tree=$work/fresh-tree advice
    copy_tree "$tree"
    # The dev preset takes CXXFLAGS from the environment, once: the advice must name the preset,
    # since a fresh start without it would build in Release, without the developers' warnings.
    configure_in fresh-dev-first CXXFLAGS=-O1 cmake -S "$tree" --preset dev -DBUILD_TESTING=OFF
    configure_in fresh-dev CXXFLAGS=-O2 cmake -S "$tree" --preset dev
    log_says fresh-dev 'CXXFLAGS is "-O2", but it builds with CMAKE_CXX_FLAGS "-O1"'
    advice=$(fresh_advice fresh-dev)
    [[ $advice == "cmake --fresh -S '$tree' --preset dev" ]] ||
        fail "under the dev preset, the advice is '$advice', not to configure the preset afresh"
    run_advice fresh-dev-advice CXXFLAGS=-O2 "$advice"
    cache_has "$tree/build/dev" CMAKE_CXX_FLAGS -O2
    cache_has "$tree/build/dev" CMAKE_BUILD_TYPE Debug
    cache_has "$tree/build/dev" PRINT_BACKWARDS_DEVELOPER_MODE ON
    configure_in fresh-dev-after CXXFLAGS=-O2 cmake -S "$tree" --preset dev
    no_notice fresh-dev-after
    echo "run as printed, '$advice' took CXXFLAGS and kept the dev preset"

    # The asan preset names its flags but not its compiler, and here a folder of the caller's.
    configure_in fresh-asan-first CXX=g++ cmake -S "$tree" --preset asan -B "$tree/build/mine" \
        -DBUILD_TESTING=OFF
    configure_in fresh-asan CXX=clang++ cmake -S "$tree" --preset asan -B "$tree/build/mine"
    log_says fresh-asan 'CXX names clang++, but it builds with'
    advice=$(fresh_advice fresh-asan)
    [[ $advice == "cmake --fresh -S '$tree' --preset asan -B '$tree/build/mine'" ]] ||
        fail "under the asan preset in a folder of its own, the advice is '$advice'"
    run_advice fresh-asan-advice CXX=clang++ "$advice"
    cache_has "$tree/build/mine" CMAKE_CXX_COMPILER "$(command -v clang++)"
    cache_has "$tree/build/mine" CMAKE_CXX_FLAGS \
        "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    cache_has "$tree/build/mine" PRINT_BACKWARDS_DEVELOPER_MODE ON
    echo "run as printed, '$advice' took CXX and kept the asan preset"

    # With no preset, the folder and the sources are all there is to name.
    configure_in fresh-plain-first CXXFLAGS=-O1 cmake -S "$tree" -B "$tree/build/plain" \
        -DBUILD_TESTING=OFF
    configure_in fresh-plain CXXFLAGS=-O2 cmake -S "$tree" -B "$tree/build/plain"
    advice=$(fresh_advice fresh-plain)
    [[ $advice == "cmake --fresh -S '$tree' -B '$tree/build/plain'" ]] ||
        fail "with no preset, the advice is '$advice'"
    run_advice fresh-plain-advice CXXFLAGS=-O2 "$advice"
    cache_has "$tree/build/plain" CMAKE_CXX_FLAGS -O2
    echo "run as printed, '$advice' took CXXFLAGS"
}

step_notice_spacing() {
    step "flags that differ only in spacing are no notice; a real difference shows both values"
    rm -rf build/notice-spacing
    configure_in spacing-first CXXFLAGS="-O1 -g" cmake -S . -B build/notice-spacing \
        -DBUILD_TESTING=OFF
    configure_in spacing-inner CXXFLAGS="-O1  -g" cmake build/notice-spacing
    no_notice spacing-inner
    configure_in spacing-ends CXXFLAGS=" -O1 -g " cmake build/notice-spacing
    no_notice spacing-ends
    echo "CXXFLAGS that are '-O1 -g' spaced otherwise give no notice"
    configure_in spacing-other CXXFLAGS="-O1  -g -Wall" cmake build/notice-spacing
    # Unfolded, since the difference that matters may be in the spacing.
    grep -F -q 'CXXFLAGS is "-O1  -g -Wall", but it builds with CMAKE_CXX_FLAGS "-O1 -g"' \
        "$work/spacing-other.log" || {
        cat "$work/spacing-other.log" >&2
        fail "spacing-other: the notice does not show both values as they are"
    }
    echo "CXXFLAGS '-O1  -g -Wall' gives the notice, showing both values as they are"
}

step_no_pie_dev() {
    step "the dev preset with flags that cannot link: configure names the cause and the fix"
    rm -rf build/no-pie-dev
    cmake --preset dev -B build/no-pie-dev -DCMAKE_CXX_FLAGS=-fno-pie \
        >"$work/no-pie-dev.log" 2>&1 || {
        cat "$work/no-pie-dev.log" >&2
        fail "the dev preset with -fno-pie failed to configure, before the project could say why"
    }
    log_says no-pie-dev 'cannot link even a plain C++ program.*CMAKE_EXE_LINKER_FLAGS=-no-pie'
}

step_careless_usage() {
    step "careless-parent.sh with no arguments gives its usage"
    must_fail_saying careless-usage sh tests/careless-parent.sh -- \
        'usage: careless-parent.sh TESTS ENV'
}

step_probe_reset() {
    local line tree=$work/probe-tree chosen
    line=$(printed_inline HACKING.md "cmake -U 'PRINT_BACKWARDS_")
    step "HACKING, in a copy of the tree: $line"
    copy_tree "$tree"
    configure_in probe-first cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF
    chosen=$(sed -n 's/^PRINT_BACKWARDS_LINK_CHOSEN:INTERNAL=//p' "$tree/build/CMakeCache.txt")
    [[ -n $chosen ]] || fail "configure kept no static link in $tree/build's cache"
    # A kept answer that no longer holds, as after a new binutils: a reconfigure keeps it, since
    # nothing it depends on changed.
    configure_in probe-planted cmake "$tree/build" -DPRINT_BACKWARDS_LINK_CHOSEN:INTERNAL=planted
    configure_in probe-kept cmake "$tree/build"
    cache_has "$tree/build" PRINT_BACKWARDS_LINK_CHOSEN planted
    (cd "$tree" && configure_in probe-reset bash -c "$line")
    cache_has "$tree/build" PRINT_BACKWARDS_LINK_CHOSEN "$chosen"
    echo "a kept link that no longer holds was found again: $chosen"
}
