#!/usr/bin/env bash
# Start-up benchmark: print-backwards as released, and the same code linked dynamically, against
# C programs that only write(2) the same line: instructions counted by callgrind, writes by
# strace, wall time taken side by side with hyperfine. Needs cmake, a C and C++ compiler,
# hyperfine, valgrind, strace, file and python3, on x86-64 Linux.
#
# Usage: bench/startup.sh [RUNS]
#   RUNS: runs of each program per comparison, in 6 rounds: a multiple of 6, at least 12
#   (default 3000)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

fail() {
    echo "startup.sh: $*" >&2
    exit 1
}

rounds=6
runs=${1:-3000}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]] || ((runs < 2 * rounds || runs % rounds != 0)); then
    fail "RUNS must be a multiple of $rounds and at least $((2 * rounds)), so that each of the" \
        "$rounds rounds has two runs or more: $runs will not do"
fi

for tool in cmake hyperfine valgrind strace file python3; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done

# Folders of its own: reconfiguring a preset's folder without tests would make that preset's tests
# vanish, since the test list is made anew at every configure.
out=build/bench
mkdir -p "$out/baseline" "$out/run"

# Runs a step with its output kept aside, and shows that output only when the step fails.
quietly() {
    local what=$1
    shift
    "$@" >"$out/step.log" 2>&1 || {
        cat "$out/step.log" >&2
        fail "$what failed"
    }
}

build() {
    quietly "configuring the $1 build" cmake -S . -B "$out/$1" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF "${@:2}"
    quietly "building the $1 build" cmake --build "$out/$1" --target print-backwards
}
build static
build dynamic -DPRINT_BACKWARDS_STATIC=OFF

# Which link gives the cheapest C start-up depends on the toolchain: since GCC 13 a plain static
# link spends its start-up registering unwind tables, which a static PIE does not. Both are built,
# and the cheaper is the floor.
cc=${CC:-cc}
quietly "compiling bench/baseline.c -static" \
    "$cc" -O2 -static -o "$out/baseline/c-static" bench/baseline.c
quietly "compiling bench/baseline.c -static-pie" \
    "$cc" -O2 -static-pie -Wl,-z,pack-relative-relocs -o "$out/baseline/c-static-pie" \
    bench/baseline.c
quietly "compiling bench/baseline-nolibc.c" \
    "$cc" -O2 -nostdlib -static -o "$out/baseline/no-libc" bench/baseline-nolibc.c

# Freshly written copies, all of them: how a binary came into the page cache (written by the
# linker, by cp, or read back from disk) moves its start-up by a tenth here, so the binaries
# compared must share that history.
names=(no-libc c-static c-static-pie print-backwards dynamic)
declare -A label=(
    [no-libc]="no C library"
    [c-static]="C, -static"
    [c-static-pie]="C, -static-pie"
    [print-backwards]="print-backwards"
    [dynamic]="dynamically linked"
)
declare -A binary
for name in no-libc c-static c-static-pie; do
    cp "$out/baseline/$name" "$out/run/$name"
done
cp "$out/static/print-backwards" "$out/run/print-backwards"
cp "$out/dynamic/print-backwards" "$out/run/dynamic"
for name in "${names[@]}"; do
    binary[$name]=$out/run/$name
    line=$("${binary[$name]}") || fail "${binary[$name]} failed"
    [[ $line == "9, 8, 7, 6, 5, 4, 3, 2, 1, " ]] || fail "${binary[$name]} printed '$line'"
done

echo "toolchain: $("$cc" --version | head -n 1); $(hyperfine --version)"
echo "program:   $(file -b "${binary[print-backwards]}" | cut -d, -f1-4)"

# Under an empty environment, which the C library scans at start-up: the counts then depend on
# nothing but the binary.
instructions() {
    local log=$out/callgrind.log count
    env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$1" \
        >/dev/null 2>"$log" || {
        cat "$log" >&2
        fail "valgrind failed on $1"
    }
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")
    [[ -n $count ]] || {
        cat "$log" >&2
        fail "valgrind counted no instructions for $1"
    }
    echo "$count"
}

declare -A count
for name in "${names[@]}"; do
    count[$name]=$(instructions "${binary[$name]}")
done
floor=c-static
((count[c-static-pie] < count[c-static])) && floor=c-static-pie

echo
echo "instructions (callgrind, whole run, empty environment):"
for name in "${names[@]}"; do
    ratio=$(python3 -c "print(f'{${count[$name]} / ${count[$floor]}:.2f}')")
    printf '  %-20s %10s  %5sx the C floor\n' "${label[$name]}" "${count[$name]}" "$ratio"
done

quietly "tracing the program's writes" \
    strace -f -e trace=write -o "$out/strace.log" "${binary[print-backwards]}"
writes_to() {
    grep -c "^[0-9 ]*write($1," "$out/strace.log" || true
}
echo
echo "writes (strace): stdout $(writes_to 1), stderr $(writes_to 2)"

# hyperfine times each command's runs back to back, and on a shared machine a command tends to run
# a few per cent faster the later it stands in the call, and slower after a heavy one. So each
# comparison is a call of its own, floor and contender taken in turn over several rounds in
# alternating order, and each run is paired with the floor's run of the same round and index.
wall_ratio() {
    local contender=$1 json=$out/hyperfine-$2.json commands=() round
    for ((round = 0; round < rounds; round++)); do
        if ((round % 2 == 0)); then
            commands+=("${binary[$floor]}" "$contender")
        else
            commands+=("$contender" "${binary[$floor]}")
        fi
    done
    quietly "hyperfine on $contender" hyperfine --shell=none --warmup 300 \
        --runs "$((runs / rounds))" --style basic --export-json "$json" "${commands[@]}"
    python3 - "$json" "${binary[$floor]}" "$contender" <<'PY'
import json, statistics, sys


def wall_times(result):
    if "times" in result:  # hyperfine 1
        return result["times"]
    return [run["time_wall_clock"]["value"] for run in result["measurements"]]  # hyperfine 2


path, floor, contender = sys.argv[1:4]
results = json.load(open(path))["results"]
ratios = []
for i in range(0, len(results), 2):
    times = {result["command"]: wall_times(result) for result in results[i : i + 2]}
    if set(times) != {floor, contender} or len(times[floor]) != len(times[contender]):
        sys.exit(f"{path}: round {i // 2} does not pair {floor} with {contender}")
    ratios += [t / b for t, b in zip(times[contender], times[floor])]
if not ratios:
    sys.exit(f"{path}: no runs to compare")
print(f"{statistics.median(ratios):.2f}x  (median of {len(ratios)} paired runs, {len(results) // 2} rounds)")
PY
}

echo
echo "wall time against the C floor, ${label[$floor]} (hyperfine, one call each):"
for name in no-libc print-backwards dynamic; do
    ratio=$(wall_ratio "${binary[$name]}" "$name")
    printf '  %-20s %s\n' "${label[$name]}" "$ratio"
done
