# shellcheck shell=bash
# The benchmark gate: what a run costs, on figures that do not move with the machine's load.
ci_group "the start-up benchmark"
ci_step bench-gate "bench/gate.sh: g++'s build costs no more than its limits against the C floor" \
    g++ cmake make valgrind binutils
ci_step bench-gate-libcxx "bench/gate.sh: the same for clang++ and libc++" \
    g++ cmake make valgrind binutils clang libc++-dev libc++abi-dev

# In a fresh folder, configured by the compiler named with the flags given, and none of the
# runner's.
gate_with() {
    local folder=$work/$1 compiler=$2 flags=${3-}
    rm -rf "$folder"
    step "bench/gate.sh $folder, configured by $compiler${flags:+ $flags}"
    env -u CXXFLAGS -u LDFLAGS CXX="$compiler" ${flags:+CXXFLAGS="$flags"} bench/gate.sh "$folder" ||
        fail "bench/gate.sh found a figure over its limit, or measured nothing: see above"
}
step_bench_gate() {
    gate_with bench-gate g++
}
step_bench_gate_libcxx() {
    gate_with bench-gate-libcxx clang++ -stdlib=libc++
}
