# shellcheck shell=bash
# Sourced by the benchmark's scripts, each of which sets step_log and has a fail() of its own.

# Runs a step with its output kept aside in $step_log, and shows that output only when the step
# fails.
quietly() {
    local what=$1
    shift
    "$@" >"$step_log" 2>&1 || {
        cat "$step_log" >&2
        fail "$what failed"
    }
}
