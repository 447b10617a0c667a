#!/usr/bin/env bash
# Start-up benchmark: print-backwards against a static C program that only write(2)s the same
# line, timed side by side with hyperfine, with instructions counted by callgrind and writes by
# strace. Needs cmake, a C and C++ compiler, hyperfine, valgrind, strace, file and python3.
#
# Usage: bench/startup.sh [RUNS]   (default 3000 runs of each, in 6 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake hyperfine valgrind strace file python3; do
    command -v "$tool" >/dev/null || {
        echo "startup.sh: $tool not found" >&2
        exit 1
    }
done

runs=${1:-3000}
rounds=6
# Folders of its own: reconfiguring a preset's folder without tests would leave that preset's
# tests stale.
out=build/bench
mkdir -p "$out"

build() {
    cmake -S . -B "$out/$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${@:2}" >/dev/null
    cmake --build "$out/$1" --target print-backwards >/dev/null
}
build static
build dynamic -DPRINT_BACKWARDS_STATIC=OFF
"${CC:-cc}" -O2 -static -o "$out/baseline" bench/baseline.c

# Freshly written copies, all three: how a binary came into the page cache (written by the
# linker, by cp, or read back from disk) moves its start-up by a tenth here, so the binaries
# compared must share that history.
mkdir -p "$out/run"
cp "$out/static/print-backwards" "$out/run/print-backwards"
cp "$out/dynamic/print-backwards" "$out/run/print-backwards-dynamic"
cp "$out/baseline" "$out/run/baseline"
program=$out/run/print-backwards
dynamic=$out/run/print-backwards-dynamic
baseline=$out/run/baseline

echo "program:  $(file -b "$program" | cut -d, -f1-4)"

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
writes_to() {
    grep -c "^[0-9 ]*write($1," "$out/strace.log" || true
}

echo
echo "instructions (callgrind, whole run):"
printf '  %-22s %10s\n' baseline "$(instructions "$baseline")" \
    print-backwards "$(instructions "$program")" \
    "dynamically linked" "$(instructions "$dynamic")"
echo
strace -f -e trace=write -o "$out/strace.log" "$program" >/dev/null 2>&1
echo "writes (strace): stdout $(writes_to 1), stderr $(writes_to 2)"

# hyperfine times each command's runs back to back, and on a shared machine a command tends to run
# a few per cent faster the later it stands in the call, and slower after a heavy one. So each
# comparison is a call of its own, baseline and contender taken in turn over several rounds in
# alternating order, and each run is paired with the baseline's run of the same round and index.
wall_ratio() {
    local contender=$1 json=$out/hyperfine-$2.json commands=() round
    for ((round = 0; round < rounds; round++)); do
        if ((round % 2 == 0)); then
            commands+=("$baseline" "$contender")
        else
            commands+=("$contender" "$baseline")
        fi
    done
    hyperfine --shell=none --warmup 300 --runs "$((runs / rounds))" --style basic \
        --export-json "$json" "${commands[@]}" >"$out/hyperfine-$2.txt" 2>&1
    python3 - "$json" "$baseline" "$contender" <<'PY'
import json, statistics, sys

results = json.load(open(sys.argv[1]))["results"]
baseline, contender = sys.argv[2:4]
ratios = []
for i in range(0, len(results), 2):
    times = {result["command"]: result["times"] for result in results[i : i + 2]}
    ratios += [t / b for t, b in zip(times[contender], times[baseline])]
print(f"{statistics.median(ratios):.2f}x  (median of {len(ratios)} paired runs, {len(results) // 2} rounds)")
PY
}

echo
echo "wall time against the baseline (hyperfine, one call each):"
printf '  %-22s %s\n' print-backwards "$(wall_ratio "$program" static)"
printf '  %-22s %s\n' "dynamically linked" "$(wall_ratio "$dynamic" dynamic)"
