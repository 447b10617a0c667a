# shellcheck shell=bash
# The cross builds: each preset as a porter runs it, the toolchain files without one, and a cross
# build with no emulator.
ci_group "cross builds"
# The three presets' other packages are those that HACKING's table of cross builds names.
ci_step i386 "the i386 preset: cross-built, no emulator, its tests run natively" \
    cmake make binutils
ci_step arm64 "the arm64 preset, under qemu, which configure finds can set argv[0]" \
    cmake make binutils
ci_step armel "the armel preset, under qemu, with libatomic where its toolchain needs it" \
    cmake make binutils
# Its other packages are those that HACKING's table of toolchain files without a preset names.
ci_step other-arches \
    "the toolchain files without a preset, built as HACKING says: their tests pass under qemu" \
    cmake make binutils
ci_step cross-no-emulator "a cross build with no emulator: the test run says so, and what to do" \
    cmake make libgtest-dev g++-aarch64-linux-gnu
ci_step binfmt "a cross build with no emulator, run by binfmt_misc: its tests pass" \
    cmake make libgtest-dev g++-aarch64-linux-gnu qemu-user

# Installs the packages that the preset NAME's row of HACKING's table of cross builds names, and
# runs its workflow, as a porter would.
porter_workflow() {
    local row
    row=$(printed_line HACKING.md "^\\| \`$1\` \\| \`[^\`]+\` \\|")
    row=${row#*\` | \`}
    # shellcheck disable=SC2086 # a list of package names
    install_missing ${row%%\`*}
    workflow "$1"
}

# Requires the ELF header of the preset NAME's test program to say each pattern after NAME.
test_program_is() {
    local name=$1 pattern
    shift
    readelf -hdW "build/$name/tests/print-backwards-tests" >"$work/$name-header" ||
        fail "readelf cannot read the $name test program"
    for pattern in "$@"; do
        grep -q -e "$pattern" "$work/$name-header" ||
            fail "the $name test program's headers do not say '$pattern'"
    done
}

step_i386() {
    # A Debian-style cross build, with a toolchain file and no emulator, whose programs an x86-64
    # kernel runs: its tests run and pass. An error that only a 32-bit target shows (rlim_t, say)
    # is caught here before a buildd finds it.
    porter_workflow i386
    grep -q '^CMAKE_TOOLCHAIN_FILE:.*/i686-linux-gnu\.cmake$' build/i386/CMakeCache.txt ||
        fail "the i386 preset does not configure with its toolchain file"
    if grep -q '^CMAKE_CROSSCOMPILING_EMULATOR:' build/i386/CMakeCache.txt; then
        fail "the i386 preset sets an emulator, so it does not show that i386 programs run natively"
    fi
    # Natively, so that the program's system calls are compared and its runs limited, as at home.
    grep -q '^PRINT_BACKWARDS_TARGET_NATIVE:INTERNAL=ON$' build/i386/CMakeCache.txt ||
        fail "configure did not find that i386 programs run on this kernel with no emulator between"
    [[ -d build/i386/googletest ]] ||
        fail "the i386 build did not build GoogleTest from its sources, which CI leaves to it"
    test_program_is i386 'Intel 80386'
}

step_arm64() {
    porter_workflow arm64
    test_program_is arm64 'AArch64'
    # The toolchain is asked, not the architecture named: arm64 has 8-byte atomics of its own, and
    # its linker would drop an unneeded libatomic unseen, so configure is asked what it linked.
    cmake --preset arm64 >"$work/arm64-configure.log" 2>&1 || {
        cat "$work/arm64-configure.log" >&2
        fail "reconfiguring the arm64 preset failed"
    }
    if grep -q 'libatomic' "$work/arm64-configure.log"; then
        cat "$work/arm64-configure.log" >&2
        fail "the arm64 test program is linked with libatomic, which its toolchain does not need"
    fi
    # qemu-user's -0 gives the program another argv[0], so OtherArgv0OnFullDevice starts it through
    # the emulator rather than skipping at once: configure must have found that it does.
    grep -q '^PRINT_BACKWARDS_EMULATOR_SETS_ARGV0:INTERNAL=ON$' build/arm64/CMakeCache.txt ||
        fail "configure did not find that qemu-aarch64 sets a program's argv[0] with -0 NAME"
    echo "configure found that qemu-aarch64 sets a program's argv[0] with -0 NAME"
}

step_armel() {
    # ARMv5 has no instruction for 8-byte atomics, which the test program uses: GCC 12 and 14 link
    # libatomic for them only when asked, which configure finds by asking the toolchain.
    porter_workflow armel
    test_program_is armel 'Machine: *ARM$' 'soft-float'
}

step_cross_no_emulator() {
    step "a cross build with no emulator: the test run says so, and what to do"
    rm -rf build/cross-no-emulator
    cmake -S . -B build/cross-no-emulator --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
        >"$work/cross.log" 2>&1 || {
        cat "$work/cross.log" >&2
        fail "configuring an arm64 cross build with no emulator failed"
    }
    log_says cross 'a program built for aarch64 does not run here' 'Exec format error'
    must_fail_saying cross-no-emulator ctest --test-dir build/cross-no-emulator \
        --output-on-failure -- \
        'cross-compiled for aarch64' 'CMAKE_CROSSCOMPILING_EMULATOR' 'nocheck'
}

# An arm64 cross build with no emulator, in a user namespace whose own binfmt_misc (Linux 6.7 and
# later) hands arm64 programs to qemu-aarch64, as qemu-user-binfmt's handlers do: configure must
# find that its programs run, and its tests must run and pass. The handler goes with the
# namespace, so nothing of this machine's changes.
step_binfmt() {
    step "a cross build with no emulator, whose programs binfmt_misc hands to qemu: its tests pass"
    if ! unshare --user --map-root-user --mount \
        sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' >"$work/binfmt.log" 2>&1; then
        echo "skipped: no user namespace with a binfmt_misc of its own here: $(head -1 "$work/binfmt.log")"
        return
    fi
    rm -rf build/binfmt
    # qemu's magic and mask for a little-endian 64-bit ELF program for aarch64, as escapes that the
    # kernel reads.
    local magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    local qemu
    qemu=$(command -v qemu-aarch64) || fail "qemu-user has no qemu-aarch64 on PATH"
    # qemu finds the test program's C library by QEMU_LD_PREFIX, which ctest passes on.
    if ! unshare --user --map-root-user --mount env "QEMU_LD_PREFIX=/usr/aarch64-linux-gnu" \
        bash -c 'set -e
            mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
            printf "%s" ":ci-aarch64:M::$1:$2:$3:F" >/proc/sys/fs/binfmt_misc/register
            cmake -S . -B build/binfmt --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
            cmake --build build/binfmt
            ctest --test-dir build/binfmt --output-on-failure --no-tests=error' \
        binfmt "$magic" "$mask" "$qemu" >"$work/binfmt.log" 2>&1; then
        cat "$work/binfmt.log" >&2
        fail "the arm64 build with no emulator, whose programs binfmt_misc runs, did not pass"
    fi
    if grep -q 'no test can run here' "$work/binfmt.log"; then
        cat "$work/binfmt.log" >&2
        fail "configure said that arm64 programs do not run where binfmt_misc runs them"
    fi
    grep -E '^[0-9]+% tests passed|Skipped' "$work/binfmt.log" || true
}

# What readelf calls the machine of each release architecture that has a toolchain file and no
# preset, and those of them that are big-endian: HACKING's table of them names the rest.
declare -gA machine_of=([armhf]=ARM [mips64el]=MIPS [ppc64el]=PowerPC64 [riscv64]=RISC-V
    [s390x]=S/390)
big_endian=" s390x "

# Reads HACKING's table of toolchain files without a preset into other_arches, a line each: the
# architecture, the GNU triplet that names its toolchain file, qemu-user's name for it, what
# readelf calls the machine, and the byte order; and installs the packages each row names.
read_other_arches() {
    local arch file packages runs order
    other_arches=()
    while IFS='|' read -r _ arch file packages runs _; do
        arch=${arch//[\` ]/}
        file=${file//[\` ]/}
        [[ -n ${machine_of[$arch]-} ]] ||
            fail "HACKING's table names $arch, whose ELF machine the other-arches step does not know"
        [[ $runs =~ \`qemu-([^\ \`]+)\ -L\ /usr/${file%.cmake}\` ]] ||
            fail "HACKING's row for $arch names no qemu-user under /usr/${file%.cmake}"
        order=little
        [[ $big_endian == *" $arch "* ]] && order=big
        other_arches+=("$arch ${file%.cmake} ${BASH_REMATCH[1]} ${machine_of[$arch]} $order")
        # shellcheck disable=SC2086 # a list of package names
        install_missing ${packages//\`/}
    done < <(grep -E '^\| `[a-z0-9]+` \| `[^`]+\.cmake` \| ' HACKING.md)
    ((${#other_arches[@]})) || fail "HACKING has no table of toolchain files without a preset"
}

# Each toolchain file is a preset's or a line of other_arches, so none goes untested.
every_toolchain_tested() {
    local file name tested
    for file in cmake/toolchains/*.cmake; do
        name=${file##*/}
        [[ $name == debian-cross.cmake ]] && continue
        tested=$(printf '%s\n' "${other_arches[@]}" | awk -v t="${name%.cmake}" '$2 == t')
        [[ -n $tested ]] || grep -q -F -e "/cmake/toolchains/$name\"" CMakePresets.json ||
            fail "$file is neither a preset's toolchain file nor built by the other-arches step"
    done
}

# Each architecture as HACKING says another target is built: the dev preset's warnings as errors,
# its toolchain file by --toolchain, and HACKING's emulator line for ppc64el, made the
# architecture's. The builds run at once, each to a log of its own; the tests one at a time, since
# their runs under qemu have deadlines. A big-endian target's tests run as HACKING prints, with a
# C.UTF-8 of their own byte order.
step_other_arches() {
    local emulator locale_line ctest_line line arch triplet qemu machine order configure
    local failed=() built=()
    local -A pid_of
    read_other_arches
    every_toolchain_tested
    emulator=$(printed_inline HACKING.md '-DCMAKE_CROSSCOMPILING_EMULATOR=')
    locale_line=$(printed_line HACKING.md '^mkdir -p BUILD/locales && localedef ')
    ctest_line=$(printed_line HACKING.md '^(LOCPATH=[^ ]* )?ctest --test-dir BUILD$')
    for line in "${other_arches[@]}"; do
        read -r arch triplet qemu machine order <<<"$line"
        line=${emulator//powerpc64le-linux-gnu/$triplet}
        line=${line//qemu-ppc64le/qemu-$qemu}
        [[ $line == *"qemu-$qemu;"*"/usr/$triplet"* ]] ||
            fail "HACKING's emulator line no longer names qemu-ppc64le and its triplet"
        configure="cmake --preset dev -B build/$arch --toolchain cmake/toolchains/$triplet.cmake"
        configure+=" $line"
        step "$arch: $configure"
        rm -rf "build/$arch"
        bash -c "$configure && cmake --build build/$arch" >"$work/$arch-build.log" 2>&1 &
        pid_of[$arch]=$!
    done
    for line in "${other_arches[@]}"; do
        read -r arch triplet qemu machine order <<<"$line"
        if wait "${pid_of[$arch]}"; then
            built+=("$line")
        else
            cat "$work/$arch-build.log" >&2
            echo "ci: $arch: the build failed, its log is above" >&2
            failed+=("$arch (build)")
        fi
    done
    for line in "${built[@]}"; do
        read -r arch triplet qemu machine order <<<"$line"
        step "$arch: its tests, under qemu-$qemu"
        test_program_is "$arch" "Machine: .*$machine"
        if [[ $order == big ]]; then
            echo "${locale_line//BUILD/build/$arch}"
            echo "${ctest_line//BUILD/build/$arch} --output-on-failure --no-tests=error"
            line="${locale_line//BUILD/build/$arch} && ${ctest_line//BUILD/build/$arch}"
        else
            line="ctest --test-dir build/$arch"
        fi
        if ! bash -c "$line --output-on-failure --no-tests=error" >"$work/$arch-test.log" 2>&1; then
            cat "$work/$arch-test.log" >&2
            failed+=("$arch (tests)")
        elif ! grep -q -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$work/$arch-test.log"; then
            cat "$work/$arch-test.log" >&2
            failed+=("$arch (no test passed)")
        else
            grep -E '^[0-9]+% tests passed|\(Skipped\)$' "$work/$arch-test.log"
        fi
    done
    ((${#failed[@]} == 0)) || fail "other architectures failed: ${failed[*]}"
}
