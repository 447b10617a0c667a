# shellcheck shell=bash
# What the steps in .ci/steps/ share: failing, headings, installing, and reading what a command
# printed or what README.md and HACKING.md print. Sourced by .ci/run.

fail() {
    echo "ci: $*" >&2
    exit 1
}
step() {
    echo
    echo "=== $*"
}

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
updated=0
# Installs the Debian packages named that are not installed yet.
install_missing() {
    local missing=() package
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    step "installing ${missing[*]}"
    # The package manager's progress is noise unless it fails.
    if ! {
        { ((updated)) || apt-get update; } &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    } >"$work/apt.log" 2>&1; then
        cat "$work/apt.log" >&2
        fail "installing ${missing[*]} failed"
    fi
    updated=1
}
# clang only recommends its sanitizer runtimes, in a package named for its major version, which
# is left in clang_major.
need_clang_runtimes() {
    install_missing clang
    clang_major=$(clang++ -dumpversion | cut -d. -f1)
    [[ $clang_major =~ ^[0-9]+$ ]] || fail "clang++ -dumpversion gave no major version"
    install_missing "libclang-rt-$clang_major-dev"
}

# The preset NAME's folder, build/NAME, configured, as HACKING's lines for it take it; a step that
# runs alone configures it here.
need_preset() {
    [[ -f build/$1/CMakeCache.txt ]] && return
    echo "build/$1 is not configured yet: configuring the $1 preset"
    cmake --preset "$1" >/dev/null
}

# The first line of FILE that matches the extended regular expression PATTERN, whole: a command
# the file prints on a line of its own.
printed_line() {
    grep -m1 -E -e "$2" "$1" ||
        fail "$1 has no line that matches '$2', which CI takes from it"
}
# The first command of FILE in backquotes that starts with START, without the backquotes: one
# that the file prints within its text.
printed_inline() {
    local found
    grep -o -e '`[^`]*`' "$1" >"$work/inline" || true
    found=$(grep -m1 -F -e "\`$2" "$work/inline") ||
        fail "$1 prints no command in backquotes that starts '$2', which CI runs as printed"
    found=${found#\`}
    echo "${found%\`}"
}

# How many tests ctest lists in a build folder.
tests_in() {
    ctest --test-dir "$1" -N >"$work/listing" || fail "ctest cannot list the tests in $1"
    sed -n 's/^Total Tests: //p' "$work/listing"
}

# Requires each pattern after NAME in $work/NAME.log, folded onto one line, since CMake folds long
# messages; then shows what it says from the first pattern on.
log_says() {
    local name=$1 pattern
    shift
    tr -s ' \n' '  ' <"$work/$name.log" >"$work/$name.line"
    for pattern in "$@"; do
        grep -q -e "$pattern" "$work/$name.line" || {
            cat "$work/$name.log" >&2
            fail "$name: the output does not say '$pattern'"
        }
    done
    echo "$name says: $(grep -o -m1 -e "$1.*" "$work/$name.line" | cut -c1-200)"
}

# Runs a command that must fail, with its output in $work/NAME.log, which must say each pattern
# after --.
must_fail_saying() {
    local name=$1
    shift
    local command=()
    while [[ $1 != -- ]]; do
        command+=("$1")
        shift
    done
    shift
    if "${command[@]}" >"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        fail "$name: ${command[*]} succeeded, though it must fail"
    fi
    log_says "$name" "$@"
}

# Configures with an environment, output in $work/NAME.log; must succeed.
configure_in() {
    local name=$1
    shift
    env "$@" >"$work/$name.log" 2>&1 || {
        cat "$work/$name.log" >&2
        fail "$name: $* failed"
    }
}

# A copy of the tracked files in a folder of its own, so that the presets' own build folders can
# be configured afresh without touching this tree's.
copy_tree() {
    rm -rf "$1"
    mkdir -p "$1"
    git ls-files -z | xargs -0 cp --parents -t "$1"
}

# Requires the value of a cache variable in a build folder.
cache_has() {
    local folder=$1 variable=$2 value=$3 found
    found=$(sed -n "s/^$variable:[A-Z]*=//p" "$folder/CMakeCache.txt")
    [[ $found == "$value" ]] ||
        fail "$folder: $variable is '$found' in the cache, not '$value'"
}

# The files an install under DESTDIR put in place, on one line.
installed() {
    (cd "$1" && find . -type f | sort | tr '\n' ' ')
}
program=./usr/local/bin/print-backwards
manual=./usr/local/share/man/man1/print-backwards.1
licence=./usr/local/share/doc/print-backwards/LICENSE
