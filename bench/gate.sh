#!/usr/bin/env bash
# Benchmark gate: what a run of print-backwards costs, on figures that do not move with the
# machine's load, each against a limit. The program's instructions (callgrind, the whole run) and
# its peak resident memory (ru_maxrss from wait4), each against the C floor's, bench/baseline.c
# linked as the build links the program; and printArrayBackwards' instructions per element and per
# call, from the build's own object of main.cpp. bench/README.md says why the limits are what
# they are.
#
# Usage: bench/gate.sh BUILD_DIR
#   BUILD_DIR: a Release build of this tree, configured here with the tests off where it is not
#   configured yet (by CXX and CXXFLAGS, as any configure); its program is brought up to date, and
#   the gate's own programs are built in BUILD_DIR/gate.
# Exits 0 when every figure is within its limit, 1 naming each that is not, and 2 when it could
# measure nothing: a tool missing, a build that fails, a link the limits are not for.
set -euo pipefail
shopt -s inherit_errexit

fail() {
    echo "gate.sh: $*" >&2
    exit 2
}
(($# == 1)) || fail "usage: bench/gate.sh BUILD_DIR"
# Where the caller named it, before the tree's top becomes the working directory.
build=$(realpath -m -- "$1")
cd "$(dirname "$0")/.."

# Today's figures for each C++ runtime, the largest that Debian 12's, 13's and unstable's
# toolchains gave (bench/README.md has each): libstdc++ with g++ 12, 14 and 16, and libc++ with
# clang++ 14, 19 and 21. The program's instructions and peak resident memory, each times the
# floor's; the routine's instructions per element and per call, beyond its elements.
# shellcheck disable=SC2034 # read through the name today, below
declare -A today_libstdcxx=([instructions]=3.29 [peak]=2.62 [per_element]=581.12 [per_call]=1610)
# shellcheck disable=SC2034
declare -A today_libcxx=([instructions]=2.42 [peak]=2.23 [per_element]=1629.12 [per_call]=1161)
# The one margin: each limit is today's figure times this. The releases' toolchains moved a figure
# by up to a third between them, and a new toolchain may move it as much again; the costs that the
# gate is for multiply a figure tenfold or more.
margin=1.5

for tool in cmake valgrind objcopy; do
    command -v "$tool" >/dev/null || fail "$tool not found, and nothing is measured without it"
done

# shellcheck source=bench/quietly.sh
source bench/quietly.sh

gate=$build/gate
step_log=$gate/step.log
mkdir -p "$build"
rm -rf "$gate"
mkdir -p "$gate"
if [[ ! -f $build/CMakeCache.txt ]]; then
    quietly "configuring $build" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF
fi
quietly "building the program in $build" cmake --build "$build" --target print-backwards

# A value from the build's cache, empty where it is not set.
cached() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
[[ $(cached CMAKE_HOME_DIRECTORY) -ef . ]] ||
    fail "$build is a build of $(cached CMAKE_HOME_DIRECTORY), not of this tree"
[[ $(cached CMAKE_BUILD_TYPE) == Release ]] ||
    fail "$build is a '$(cached CMAKE_BUILD_TYPE)' build: the limits are for a Release build"
link=$(cached PRINT_BACKWARDS_LINK_CHOSEN)
[[ $(cached PRINT_BACKWARDS_STATIC) == ON && -n $link ]] ||
    fail "$build links the program dynamically: the limits are for the static link that" \
        "configure picks where the toolchain makes one"
cxx=$(cached CMAKE_CXX_COMPILER)
read -r -a cxx_flags <<<"$(cached CMAKE_CXX_FLAGS) $(cached CMAKE_CXX_FLAGS_RELEASE)"
read -r -a link_flags <<<"$(cached CMAKE_EXE_LINKER_FLAGS) $(cached CMAKE_EXE_LINKER_FLAGS_RELEASE)"
read -r -a link_options <<<"$link -Wl,--gc-sections"
# Which C++ runtime the build's flags select, since the routine's figures are most of all its.
runtime=libstdcxx runtime_name=libstdc++
macros=$("$cxx" "${cxx_flags[@]}" -std=c++17 -x c++ -dM -E - <<<'#include <cstddef>' 2>&1) ||
    fail "$cxx cannot preprocess <cstddef> with the build's flags: $macros"
if [[ $macros == *_LIBCPP_VERSION* ]]; then
    runtime=libcxx runtime_name=libc++
fi
declare -n today=today_$runtime
program=$build/print-backwards
object=$build/CMakeFiles/print-backwards.dir/main.cpp.o
[[ -x $program && -f $object ]] || fail "$build has no $program or no $object"

# Links objects into a program as the build links print-backwards.
link_as_built() {
    local output=$1
    shift
    quietly "linking $output" "$cxx" "${cxx_flags[@]}" "${link_flags[@]}" "$@" -o "$output" \
        "${link_options[@]}"
}

# The C floor, compiled by the build's compiler as C.
quietly "compiling bench/baseline.c" "$cxx" -x c -O2 -c bench/baseline.c -o "$gate/baseline.o"
link_as_built "$gate/floor" "$gate/baseline.o"
quietly "compiling bench/peak-rss.c" "$cxx" -x c -O2 -static bench/peak-rss.c -x none \
    -o "$gate/peak-rss"

# The routine as the build compiled it: the program's own object, with main renamed so that a
# caller of the gate's can sit beside it. The caller writes SIZE elements, each one digit, as the
# program's are, so that each element costs the same.
quietly "renaming main in $object" objcopy --redefine-sym main=printBackwardsMain "$object" \
    "$gate/main.o"
cat >"$gate/routine.cpp" <<'EOF'
#include <cstdlib>
#include <vector>

void printArrayBackwards(const int* arr, int arraySize);

int main(int argc, char** argv)
{
    const int size = argc == 2 ? std::atoi(argv[1]) : 0;
    std::vector<int> elements;
    for (int i = 0; i < size; ++i) {
        elements.push_back(1 + i % 9);
    }
    printArrayBackwards(elements.data(), size);
    return 0;
}
EOF
quietly "compiling the routine's caller" "$cxx" "${cxx_flags[@]}" -std=c++17 -c \
    "$gate/routine.cpp" -o "$gate/routine.o"
link_as_built "$gate/routine" "$gate/routine.o" "$gate/main.o"

# Instructions that callgrind counts in a run of a program, under env -i and with standard output
# on /dev/null, as the program's users run it from a script; with --toggle-collect=FUNCTION, those
# in that function and what it calls alone.
instructions() {
    local log=$gate/callgrind.log count
    env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null \
        --demangle=no "$@" </dev/null >/dev/null 2>"$log" || {
        cat "$log" >&2
        fail "valgrind failed on $*"
    }
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")
    [[ $count =~ ^[1-9][0-9]*$ ]] || {
        cat "$log" >&2
        fail "callgrind counted no instructions in $*"
    }
    echo "$count"
}

program_count=$(instructions "$program")
floor_count=$(instructions "$gate/floor")
# Sizes whose output stays within one buffer of stdout's, so that the difference is the elements'
# alone; 540 elements write 1,620 bytes.
size=540
routine=(--toggle-collect=_Z19printArrayBackwardsPKii "$gate/routine")
one=$(instructions "${routine[@]}" "$size")
two=$(instructions "${routine[@]}" "$((2 * size))")
program_peak=$("$gate/peak-rss" 21 "$program") || fail "bench/peak-rss.c failed on $program"
floor_peak=$("$gate/peak-rss" 21 "$gate/floor") || fail "bench/peak-rss.c failed on the floor"
[[ $program_peak =~ ^[1-9][0-9]*$ && $floor_peak =~ ^[1-9][0-9]*$ ]] ||
    fail "bench/peak-rss.c measured no memory: '$program_peak' and '$floor_peak'"

calc() {
    awk "BEGIN { printf \"%.2f\", $1 }"
}
figures=(instructions peak per_element per_call)
declare -A label shown measured
label=(
    [instructions]="the program's instructions, against the floor's"
    [peak]="the program's peak resident memory, against the floor's"
    [per_element]="printArrayBackwards' instructions per element"
    [per_call]="printArrayBackwards' instructions per call, beyond its elements"
)
measured[instructions]=$(calc "$program_count / $floor_count")
shown[instructions]="$program_count / $floor_count = ${measured[instructions]}"
measured[peak]=$(calc "$program_peak / $floor_peak")
shown[peak]="$program_peak KiB / $floor_peak KiB = ${measured[peak]}"
measured[per_element]=$(calc "($two - $one) / $size")
shown[per_element]="($two - $one) / $size = ${measured[per_element]}"
measured[per_call]=$((2 * one - two))
shown[per_call]="2 × $one - $two = ${measured[per_call]}"

echo "build:     $build, $("$cxx" --version | head -n 1), $runtime_name, linked with $link"
echo "floor:     bench/baseline.c, linked as the program is; limits: today's $runtime_name figure × $margin"
echo
echo "| figure | measured | today | limit |"
echo "| --- | ---: | ---: | ---: |"
over=()
for figure in "${figures[@]}"; do
    limit=$(calc "${today[$figure]} * $margin")
    echo "| ${label[$figure]} | ${shown[$figure]} | ${today[$figure]} | $limit |"
    if awk "BEGIN { exit !(${measured[$figure]} > $limit) }"; then
        over+=("${label[$figure]}: ${measured[$figure]}, over its limit of $limit")
    fi
done
if ((${#over[@]})); then
    echo >&2
    echo "gate.sh: over the limit:" >&2
    printf '  %s\n' "${over[@]}" >&2
    exit 1
fi
echo
echo "gate.sh: every figure is within its limit"
