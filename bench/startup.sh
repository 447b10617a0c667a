#!/usr/bin/env bash
# Start-up benchmark: print-backwards as released, and the same code linked dynamically, against C
# programs that only write(2) the same line. For each program: instructions counted by callgrind,
# minor page faults and wall time against the C floor from bench/pairs.c, which runs the two side
# by side; and the program's writes, counted by strace. Prints one Markdown table.
#
# Usage: bench/startup.sh [--all] [PAIRS]
#   PAIRS: adjacent pairs of runs per comparison, at least 100 (default 2000)
#   --all: the other links too (by hand from the release build's object: -static, -static-pie
#          without DT_RELR, -static with crtbegin.o, and lld and GNU ld with the start-up code
#          first), clang++ with libc++, and where the default build's instructions go
# Needs cmake, cc, c++ and readelf on x86-64 Linux. What needs more is left out, with a word on
# what brings it, where that is missing: the instruction counts, the ordered links and the
# breakdown need valgrind, the count of writes strace, and --all's rows lld, clang and libc++.
# bench/README.md says what the figures depend on.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

fail() {
    echo "startup.sh: $*" >&2
    exit 1
}

all=0
if [[ ${1-} == --all ]]; then
    all=1
    shift
fi
pairs=${1:-2000}
[[ $pairs =~ ^[1-9][0-9]*$ ]] && ((pairs >= 100)) ||
    fail "PAIRS must be a whole number of at least 100: '$pairs' will not do"
(($# <= 1)) || fail "usage: bench/startup.sh [--all] [PAIRS]"

cc=${CC:-cc}
cxx=${CXX:-c++}
has() {
    command -v "$1" >/dev/null
}
for tool in cmake "$cc" "$cxx" readelf; do
    has "$tool" || fail "$tool not found, and nothing can be measured without it"
done
# What is left out for want of a tool, each with the package that brings it.
left_out=()
valgrind=0 strace=0 lld=0 clang=0
if has valgrind; then
    valgrind=1
else
    left_out+=("the instruction counts (valgrind)")
    ((all)) && left_out+=("the rows linked in start-up's order, and the breakdown (valgrind)")
fi
if has strace; then
    strace=1
else
    left_out+=("the count of the program's writes (strace)")
fi
if ((all)); then
    if has ld.lld; then
        lld=1
    else
        left_out+=("the row linked by lld (lld)")
    fi
    # libc++'s headers are looked for too, since clang only recommends them.
    if has clang && has clang++ &&
        clang++ -stdlib=libc++ -fsyntax-only -x c++ - <<<'#include <iostream>' 2>/dev/null; then
        clang=1
    else
        left_out+=("the clang++ and libc++ rows (clang libc++-dev libc++abi-dev)")
    fi
fi

# Folders of its own: reconfiguring a preset's folder without tests would make that preset's tests
# vanish, since the test list is made anew at every configure.
out=build/bench
step_log=$out/step.log
rm -rf "$out/run" "$out/links"
mkdir -p "$out/baseline" "$out/run" "$out/links"

# shellcheck source=bench/quietly.sh
source bench/quietly.sh

build() {
    quietly "configuring the $1 build" cmake -S . -B "$out/$1" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF "${@:2}"
    quietly "building the $1 build" cmake --build "$out/$1" --target print-backwards
}
build static
build dynamic -DPRINT_BACKWARDS_STATIC=OFF

# The rows, in the table's order, with what each is. Each binary is checked to be what its row
# says before anything is measured.
names=()
declare -A label origin
add() {
    names+=("$1")
    label[$1]=$2
    origin[$1]=$3
}

baseline() {
    quietly "compiling $1" "$cc" -O2 "${@:3}" -o "$out/baseline/$1" "bench/$2"
}
# Which link gives the cheapest C start-up depends on the toolchain: since GCC 13 a plain static
# link spends its start-up registering unwind tables, which a static PIE does not. Both are built,
# and the cheaper is the floor.
baseline c-static baseline.c -static
baseline c-static-pie baseline.c -static-pie -Wl,-z,pack-relative-relocs
baseline no-libc baseline-nolibc.c -nostdlib -static
# What a page fault and an instruction cost here, from the same program doing more of each.
price_pages=256 price_turns=1000000
baseline no-libc-pages baseline-nolibc.c -nostdlib -static -DPAGES=$price_pages
baseline no-libc-spin baseline-nolibc.c -nostdlib -static -DSPIN=$price_turns
quietly "compiling bench/pairs.c" "$cc" -O2 -o "$out/pairs" bench/pairs.c

add c-static "C, \`-static\`" "$out/baseline/c-static"
add c-static-pie "C, \`-static-pie\` with DT_RELR" "$out/baseline/c-static-pie"
add no-libc "no C library" "$out/baseline/no-libc"
add no-libc-pages "no C library, writing $price_pages pages" "$out/baseline/no-libc-pages"
add no-libc-spin "no C library, $price_turns turns of a loop" "$out/baseline/no-libc-spin"
add print-backwards "\`print-backwards\`, as built (static PIE, DT_RELR)" \
    "$out/static/print-backwards"
add dynamic "dynamically linked" "$out/dynamic/print-backwards"

if ((all)); then
    object=$out/static/CMakeFiles/print-backwards.dir/main.cpp.o
    [[ -f $object ]] || fail "the release build left no $object"
    link() {
        quietly "linking $1" "$cxx" -O3 "${@:2}" -Wl,--gc-sections -o "$out/links/$1" "$object"
    }
    link static -static
    link static-pie -static-pie
    # GCC's crtbeginT.o registers the unwind tables at start-up; crtbegin.o, with the header that
    # --eh-frame-hdr writes, leaves them to be found when needed, as a static PIE does.
    mkdir -p "$out/links/crt"
    cp "$("$cxx" -print-file-name=crtbegin.o)" "$out/links/crt/crtbeginT.o"
    link crtbegin -B "$out/links/crt/" -static -Wl,--eh-frame-hdr
    add static "linked \`-static\`" "$out/links/static"
    add static-pie "linked \`-static-pie\`, without DT_RELR" "$out/links/static-pie"
    add crtbegin "linked \`-static\` with \`crtbegin.o\` and \`--eh-frame-hdr\`" \
        "$out/links/crtbegin"
fi

if ((all && valgrind && lld)); then
    # The functions that the default build runs, as callgrind names them, first in the file:
    # made from the program itself, so no list is kept by hand.
    env -i "$(command -v valgrind)" --tool=callgrind --demangle=no \
        --callgrind-out-file="$out/links/order.callgrind" "$out/static/print-backwards" \
        >/dev/null 2>"$out/step.log" || {
        cat "$out/step.log" >&2
        fail "valgrind failed on $out/static/print-backwards"
    }
    # Each is named once, where it first appears as caller (fn=) or callee (cfn=); a suffix 'N
    # marks a recursion depth, and addresses and "(below main)" are no symbols.
    sed -n 's/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p' "$out/links/order.callgrind" |
        sed "s/'[0-9]*\$//" | grep -v -E '^(0x[0-9a-f]*|\(below main\))$' |
        awk '!seen[$0]++' >"$out/links/order.txt"
    [[ -s $out/links/order.txt ]] || fail "callgrind named no function of the default build"
    link lld-ordered -fuse-ld=lld -static-pie -Wl,--pack-dyn-relocs=relr \
        -Wl,--symbol-ordering-file="$out/links/order.txt"
    add lld-ordered "linked by lld, start-up functions first (static PIE, DT_RELR)" \
        "$out/links/lld-ordered"
fi

if ((all && valgrind)); then
    # GNU ld, each release's default linker, takes an order from a linker script instead: the
    # input sections that start-up touches, code and data, in the order it touches them, as
    # valgrind's lackey traces a run of the default link, whose map says where each one lies.
    link default-mapped -static-pie -Wl,-z,pack-relative-relocs -Wl,-Map="$out/links/default.map"
    env -i "$(command -v valgrind)" --tool=lackey --trace-mem=yes \
        --log-file="$out/links/trace.log" "$out/links/default-mapped" >/dev/null 2>"$out/step.log" || {
        cat "$out/step.log" >&2
        fail "valgrind --tool=lackey failed on $out/links/default-mapped"
    }
    entry=$(readelf -h "$out/links/default-mapped" | awk '/Entry point address/ { print $4 }')
    [[ -n $entry ]] || fail "readelf gives no entry point for $out/links/default-mapped"
    awk -v entry="$entry" -f bench/order-sections.awk "$out/links/default.map" \
        "$out/links/trace.log" >"$out/links/order.ld" ||
        fail "bench/order-sections.awk made no linker script"
    link gnu-ordered -static-pie -Wl,-z,pack-relative-relocs -Wl,-T,"$out/links/order.ld"
    add gnu-ordered "linked by GNU ld, start-up sections first (static PIE, DT_RELR)" \
        "$out/links/gnu-ordered"
fi

if ((all && clang)); then
    CXX=clang++ CXXFLAGS=-stdlib=libc++ build clang
    clang_object=$out/clang/CMakeFiles/print-backwards.dir/main.cpp.o
    quietly "linking clang-static" clang++ -stdlib=libc++ -O3 -static -Wl,--gc-sections \
        -o "$out/links/clang-static" "$clang_object" -pthread
    add clang "clang++ and libc++, as built" "$out/clang/print-backwards"
    add clang-static "clang++ and libc++, linked \`-static\`" "$out/links/clang-static"
fi

# The size of a binary's RELRO segment, the data made read-only once relocated.
relro_size() {
    readelf -lW "$1" | awk '$1 == "GNU_RELRO" { print $6 }'
}

# What a row's label says of its binary, checked against the binary itself; and that the section
# ordering kept in RELRO all that the default link has there.
check_binary() {
    local name=$1 path=$2 headers
    headers=$(readelf -W -h -l -d "$path") || fail "readelf cannot read $path"
    if [[ $name == dynamic ]]; then
        [[ $headers == *INTERP* ]] || fail "$path is not linked dynamically"
        return
    fi
    [[ $headers != *INTERP* ]] || fail "$path names an interpreter, so it is not static"
    if [[ ${label[$name]} == *"without DT_RELR"* ]]; then
        [[ $headers != *"(RELR)"* ]] || fail "$path has DT_RELR, which its row denies"
    elif [[ ${label[$name]} == *DT_RELR* ]]; then
        [[ $headers == *"(RELR)"* ]] || fail "$path has no DT_RELR, which its row claims"
    fi
    if [[ $name == gnu-ordered ]]; then
        [[ -n $(relro_size "$path") && $(relro_size "$path") == $(relro_size "${origin[print-backwards]}") ]] ||
            fail "$path has a RELRO segment of $(relro_size "$path") bytes, not the default link's" \
                "$(relro_size "${origin[print-backwards]}")"
    fi
}

# Freshly written copies, all of them: how a binary came into the page cache (written by the
# linker, by cp, or read back from disk) moves its start-up by a tenth here, so the binaries
# compared must share that history. All are started by paths of one length, under one folder.
declare -A binary
for name in "${names[@]}"; do
    check_binary "$name" "${origin[$name]}"
    cp "${origin[$name]}" "$out/run/$name"
    binary[$name]=$out/run/$name
    line=$("${binary[$name]}") || fail "${binary[$name]} failed"
    [[ $line == "9, 8, 7, 6, 5, 4, 3, 2, 1, " ]] || fail "${binary[$name]} printed '$line'"
done

# Under env -i, which leaves only what valgrind itself adds (LD_PRELOAD, LD_LIBRARY_PATH, PWD and
# two GLIBCXX variables); the count still moves with the path the program is started by, and with
# what its standard output is, here /dev/null.
instructions() {
    local log=$out/callgrind.log count
    env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file="${2:-/dev/null}" "$1" \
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
floor=c-static
if ((valgrind)); then
    for name in "${names[@]}"; do
        count[$name]=$(instructions "${binary[$name]}")
    done
    ((count[c-static-pie] < count[c-static])) && floor=c-static-pie
else
    # Without instruction counts, the cheaper C link is the one that runs faster.
    measured=$("$out/pairs" "$pairs" "${binary[c-static]}" "${binary[c-static-pie]}") ||
        fail "bench/pairs.c failed on ${binary[c-static-pie]}"
    read -r _ pie_ratio _ <<<"$measured"
    awk "BEGIN { exit !($pie_ratio < 1) }" && floor=c-static-pie
fi

writes="not counted"
if ((strace)); then
    quietly "tracing the program's writes" \
        strace -f -e trace=write -o "$out/strace.log" "${binary[print-backwards]}"
    writes_to() {
        grep -c "^[0-9 ]*write($1," "$out/strace.log" || true
    }
    writes="stdout $(writes_to 1), stderr $(writes_to 2)"
fi

# Each row against the floor, in pairs of adjacent runs; the floor's own faults come from its
# first comparison.
declare -A ratio q1 q3 faults micros
for name in "${names[@]}"; do
    [[ $name == "$floor" ]] && continue
    measured=$("$out/pairs" "$pairs" "${binary[$floor]}" "${binary[$name]}") ||
        fail "bench/pairs.c failed on ${binary[$name]}"
    read -r _ ratio[$name] _ q1[$name] _ q3[$name] _ floor_us _ micros[$name] \
        _ floor_faults _ faults[$name] <<<"$measured"
    [[ -n ${faults[$name]} ]] || fail "bench/pairs.c measured nothing for ${binary[$name]}"
    [[ -n ${faults[$floor]-} ]] || {
        faults[$floor]=$floor_faults micros[$floor]=$floor_us
        ratio[$floor]=1.000 q1[$floor]=1.000 q3[$floor]=1.000
    }
done

# 1234567 as 1,234,567.
grouped() {
    sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"
}

# The processor's own name, where the kernel gives one: a wall figure belongs to its machine.
processor=$(sed -n 's/^\(model name\|Model\|cpu model\)[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "processor: ${processor:-not named by /proc/cpuinfo}, $(nproc) processors online"
toolchain=$("$cxx" --version | head -n 1)
((valgrind)) && toolchain+="; $(valgrind --version)"
echo "toolchain: $toolchain"
echo "program:   ${binary[print-backwards]}; writes: $writes"
echo "pairs:     $pairs per row, each row against ${label[$floor]}, the C floor;" \
    "the floor's median run took ${micros[$floor]} us"
echo
echo "| | instructions | page faults | wall time, against the C floor (quartiles) |"
echo "| --- | ---: | ---: | ---: |"
for name in "${names[@]}"; do
    instructions_shown="not counted"
    ((valgrind)) && instructions_shown=$(grouped "${count[$name]}")
    printf '| %s | %s | %s | %.2fx (%.2f to %.2f) |\n' "${label[$name]}" \
        "$instructions_shown" "${faults[$name]}" "${ratio[$name]}" "${q1[$name]}" \
        "${q3[$name]}"
done

# The floor's time split by what it does, from the no-libc programs that do more of one thing.
calc() {
    awk "BEGIN { $1 }"
}
fault_us=$(calc "printf \"%.2f\", (${ratio[no-libc-pages]} - ${ratio[no-libc]}) * ${micros[$floor]} / (${faults[no-libc-pages]} - ${faults[no-libc]})")
extra_faults=$((faults[print-backwards] - faults[$floor]))
gap_us=$(calc "printf \"%.0f\", (${ratio[print-backwards]} - 1) * ${micros[$floor]}")
prices="one page fault: $fault_us us"
gap="print-backwards against the floor: $gap_us us more a run, with $extra_faults more faults"
gap+=" (about $(calc "printf \"%.0f\", $extra_faults * $fault_us") us)"
if ((valgrind)); then
    kilo_us=$(calc "printf \"%.3f\", (${ratio[no-libc-spin]} - ${ratio[no-libc]}) * ${micros[$floor]} * 1000 / (${count[no-libc-spin]} - ${count[no-libc]})")
    extra_instructions=$((count[print-backwards] - count[$floor]))
    prices+="; 1,000 instructions: $kilo_us us"
    gap+=" and $(grouped "$extra_instructions") more instructions"
    gap+=" (about $(calc "printf \"%.0f\", $extra_instructions * $kilo_us / 1000") us)"
fi
echo
echo "$prices"
echo "$gap"

if ((all && valgrind)); then
    total=$(instructions "${binary[print-backwards]}" "$out/breakdown.callgrind")
    callgrind_annotate --inclusive=yes --threshold=100 "$out/breakdown.callgrind" \
        >"$out/breakdown.txt" 2>&1 || fail "callgrind_annotate failed"
    # The inclusive count of the first function whose name matches.
    inclusive() {
        local found
        found=$(grep -m1 -E "[: ]$1( |\$)" "$out/breakdown.txt" | awk '{ gsub(",", "", $1); print $1 }')
        [[ -n $found ]] || fail "callgrind_annotate shows no $1"
        echo "$found"
    }
    init=$(inclusive 'std::ios_base::Init::Init\(\)')
    relocate=$(inclusive '_dl_relocate_static_pie')
    own=$(inclusive 'main')
    share() {
        printf '%s (%s%%)' "$(grouped "$1")" "$(awk "BEGIN { printf \"%.0f\", 100 * $1 / $total }")"
    }
    echo
    echo "| where the instructions of \`print-backwards\` go | |"
    echo "| --- | ---: |"
    echo "| the whole run | $(grouped "$total") |"
    echo "| libstdc++'s iostream initialisation (\`std::ios_base::Init::Init\`) | $(share "$init") |"
    echo "| the static PIE relocating itself (\`_dl_relocate_static_pie\`) | $(share "$relocate") |"
    echo "| the program's own work, \`main\` with the routine and the close | $(share "$own") |"
    echo "| the rest: glibc's own start-up and exit | $(share $((total - init - relocate - own))) |"
fi

# A busy machine widens the spread of the ratios long before it moves their median far: where the
# middle half of a row's ratios spans more than two fifths of its median, its figure is not to be
# trusted, as hyperfine warns of outliers. Quiet, the widest row, the dynamic link, spans up to a
# fifth; under a load of 40 every row spanned more than its median.
spread=()
for name in "${names[@]}"; do
    if awk "BEGIN { exit !((${q3[$name]} - ${q1[$name]}) > 0.4 * ${ratio[$name]}) }"; then
        spread+=("${label[$name]}: ${q1[$name]} to ${q3[$name]} about ${ratio[$name]}")
    fi
done
if ((${#spread[@]})); then
    {
        echo
        echo "startup.sh: warning: the machine was busy while this ran, so the wall times cannot be"
        echo "trusted: the middle half of the ratios spans more than two fifths of the median in these rows:"
        printf '  %s\n' "${spread[@]}"
        echo "Run it again on a quiet machine. The instruction and fault counts do not depend on it."
    } >&2
fi

if ((${#left_out[@]})); then
    {
        echo
        echo "startup.sh: left out, for want of the Debian packages in brackets:"
        printf '  %s\n' "${left_out[@]}"
    } >&2
fi
