# shellcheck shell=bash
# Format and lint.
ci_group "format and lint"
ci_step format "clang-format finds nothing to change in any C or C++ source" clang-format git
ci_step tidy "clang-tidy finds nothing in main.cpp and tests/*.cpp" \
    clang-tidy g++ cmake make libgtest-dev git

step_format() {
    local sources
    mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
    ((${#sources[@]})) || fail "git lists no C or C++ source to check"
    step "clang-format ${sources[*]}"
    clang-format --dry-run --Werror "${sources[@]}"
}

step_tidy() {
    local tidy_sources
    mapfile -t tidy_sources < <(git ls-files 'main.cpp' 'tests/*.cpp')
    ((${#tidy_sources[@]})) || fail "git lists no C++ source to lint"
    step "clang-tidy ${tidy_sources[*]}"
    if [[ ! -f build/dev/compile_commands.json ]]; then
        echo "build/dev has no compile_commands.json yet: configuring the dev preset"
        cmake --preset dev >/dev/null
    fi
    # Only findings matter, not its count of the warnings it hid in system headers, nor the
    # progress lines of newer releases.
    clang-tidy -p build/dev --quiet "${tidy_sources[@]}" 2>&1 |
        { grep -v -E '^([0-9]+ warnings? generated\.|\[[0-9]+/[0-9]+\] Processing file .*)$' || true; }
}
