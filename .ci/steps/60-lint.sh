# shellcheck shell=bash
# Format and lint.
ci_group "format and lint"
ci_step format "clang-format finds nothing to change in any C or C++ source, nor HACKING's line" \
    clang-format git
ci_step tidy "HACKING's clang-tidy line finds nothing in main.cpp and tests/*.cpp" \
    clang-tidy g++ cmake make libgtest-dev git

step_format() {
    local sources
    mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
    ((${#sources[@]})) || fail "git lists no C or C++ source to check"
    step "clang-format ${sources[*]}"
    clang-format --dry-run --Werror "${sources[@]}"
    format_as_printed "${sources[@]}"
}
# HACKING's line, run as printed in a copy of the tree: it names every source, and changes none.
format_as_printed() {
    local line tree=$work/format-tree source
    line=$(printed_line HACKING.md '^clang-format -i ')
    step "HACKING, in a copy of the tree: $line"
    copy_tree "$tree"
    (cd "$tree" && bash -c "printf '%s\\n' ${line#clang-format -i }") | sort >"$work/format-named"
    printf '%s\n' "$@" | sort >"$work/format-sources"
    diff "$work/format-sources" "$work/format-named" ||
        fail "HACKING's clang-format line does not name every C and C++ source that git lists" \
            "(< git only, > the line only)"
    (cd "$tree" && bash -c "$line")
    for source in "$@"; do
        cmp -s "$source" "$tree/$source" || fail "HACKING's clang-format line changed $source"
    done
    echo "it names the $# sources, and changes none"
}

step_tidy() {
    local tidy_sources line
    mapfile -t tidy_sources < <(git ls-files 'main.cpp' 'tests/*.cpp')
    ((${#tidy_sources[@]})) || fail "git lists no C++ source to lint"
    line=$(printed_line HACKING.md '^clang-tidy -p build/dev main\.cpp tests/\*\.cpp$')
    step "HACKING: $line, which lints ${tidy_sources[*]}"
    # A configured preset's folder holds the compile commands, which every preset exports.
    need_preset dev
    # Only findings matter, not its count of the warnings it hid in system headers and how to
    # see them, nor the progress lines of newer releases.
    bash -c "$line" 2>&1 | {
        grep -v -E -e '^([0-9]+ warnings? generated\.|\[[0-9]+/[0-9]+\] Processing file .*)$' \
            -e '^Suppressed [0-9]+ warnings \([0-9]+ in non-user code\)\.$' \
            -e '^Use -header-filter=.* to display errors from all non-system headers\.' || true
    }
}
