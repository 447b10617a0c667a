# shellcheck shell=bash
# The presets that developers build with, and the sanitizers.
ci_group "presets and sanitizers"
ci_step dev "the dev workflow: warnings as errors" g++ cmake make libgtest-dev
ci_step daily-work "HACKING's daily lines: the loop, a test by name, a GoogleTest filter" \
    g++ cmake make libgtest-dev
ci_step valgrind "HACKING's valgrind line: the dev test program passes under valgrind" \
    g++ cmake make libgtest-dev valgrind
ci_step asan "the asan workflow: AddressSanitizer and UndefinedBehaviorSanitizer" \
    g++ cmake make libgtest-dev
ci_step asan-no-leaks "HACKING's line for LeakSanitizer under strace -f: the asan tests pass" \
    g++ cmake make libgtest-dev strace
ci_step asan-clang "the asan-clang workflow: the same built by clang++" \
    g++ cmake make libgtest-dev clang
ci_step asan-no-runtime \
    "clang's AddressSanitizer without its runtimes names the package, and only then" \
    g++ cmake make libgtest-dev clang

workflow() {
    step "workflow preset $1"
    cmake --workflow --preset "$1"
}
step_dev() {
    workflow dev
}
step_asan() {
    workflow asan
}

step_daily_work() {
    local loop by_name filter line
    loop=$(printed_line HACKING.md '^cmake --build --preset dev && ctest --preset dev$')
    by_name=$(printed_line HACKING.md '^ctest --preset dev -R ')
    filter=$(printed_line HACKING.md '^build/dev/tests/print-backwards-tests --gtest_filter=')
    need_preset dev
    # The test preset fails a run that matches no test, and the test program one that runs none.
    for line in "$loop" "$by_name" "$filter"; do
        step "HACKING: $line"
        bash -c "$line"
    done
}

step_valgrind() {
    local line
    line=$(printed_inline HACKING.md 'valgrind -q ')
    need_preset dev
    cmake --build --preset dev >/dev/null
    step "HACKING: $line"
    bash -c "$line" >"$work/valgrind.log" 2>&1 || {
        cat "$work/valgrind.log" >&2
        fail "the dev test program failed under valgrind"
    }
    grep -E '^\[ *(PASSED|SKIPPED|FAILED) *\] [0-9]+ tests?' "$work/valgrind.log" ||
        fail "under valgrind, the test program said nothing of the tests it ran"
}

# LeakSanitizer cannot run under a tracer: HACKING's line for there, run there.
step_asan_no_leaks() {
    local line
    line=$(printed_inline HACKING.md 'ASAN_OPTIONS=detect_leaks=0 ')
    need_preset asan
    cmake --build --preset asan >/dev/null
    step "HACKING, under strace -f: $line"
    strace -f -o /dev/null bash -c "$line"
}
step_asan_clang() {
    need_clang_runtimes
    workflow asan-clang
}

# A clang++ that looks for its runtimes under a resource folder of ours, FOLDER: one that does not
# exist, as on a Debian whose clang came without libclang-rt-N-dev, or one with an empty runtime
# folder.
fake_clang() {
    mkdir -p "$work/fake-clang-$1"
    printf '#!/bin/sh\nexec clang++ -resource-dir="%s" "$@"\n' "$2" >"$work/fake-clang-$1/clang++"
    chmod +x "$work/fake-clang-$1/clang++"
}

step_asan_no_runtime() {
    need_clang_runtimes
    step "clang under AddressSanitizer without its runtimes names the package, and only then"
    local kind
    fake_clang absent "$work/no-such-folder"
    mkdir -p "$work/empty-resources/lib/linux" "$work/empty-resources/lib/$(clang++ -print-target-triple)"
    fake_clang empty "$work/empty-resources"
    for kind in absent empty; do
        rm -rf "build/asan-no-runtime-$kind"
        must_fail_saying "asan-runtime-$kind" cmake --preset asan-clang \
            -B "build/asan-no-runtime-$kind" "-DCMAKE_CXX_COMPILER=$work/fake-clang-$kind/clang++" \
            -- "apt-get install libclang-rt-$clang_major-dev"
    done
    # A link that fails with or without the sanitizers is not theirs to blame.
    rm -rf build/asan-no-linker
    if cmake --preset asan-clang -B build/asan-no-linker -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=none \
        >"$work/asan-no-linker.log" 2>&1; then
        cat "$work/asan-no-linker.log" >&2
        fail "asan-no-linker: configure succeeded with a linker that does not exist"
    fi
    if grep -q 'libclang-rt' "$work/asan-no-linker.log"; then
        cat "$work/asan-no-linker.log" >&2
        fail "asan-no-linker: a link that fails without the sanitizers too blamed their runtimes"
    fi
    echo "a link that fails for want of a linker names no runtime package"
}
