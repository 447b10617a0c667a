# shellcheck shell=bash
# The start-up benchmark, as HACKING and bench/README.md tell a developer to run it.
ci_group "the start-up benchmark"
ci_step bench "HACKING's benchmark lines, given what bench/README.md installs, leave nothing out" \
    g++ cmake binutils

step_bench() {
    local everything plain all line
    everything=$(printed_line bench/README.md '^apt-get update && apt-get install -y ')
    plain=$(printed_inline HACKING.md 'bench/startup.sh`')
    all=$(printed_inline HACKING.md 'bench/startup.sh --all')
    # shellcheck disable=SC2086 # a list of package names
    install_missing ${everything##*-y }
    for line in "$plain" "$all"; do
        step "HACKING: $line"
        bash -c "$line" </dev/null >"$work/bench.log" 2>&1 || {
            cat "$work/bench.log" >&2
            fail "'$line' failed"
        }
        cat "$work/bench.log"
        # With every package bench/README.md names, every row is measured.
        if grep -q 'left out' "$work/bench.log"; then
            fail "'$line' left something out, given every package that bench/README.md installs"
        fi
    done
}
