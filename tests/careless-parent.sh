#!/bin/sh
# Usage: careless-parent.sh TESTS ENV COMMAND...
# Runs COMMAND, which runs the test program TESTS, as a careless parent might start it, through
# ENV, the path of env(1): SIGPIPE blocked, SIGCHLD ignored, standard input and standard error
# closed, and a library preloaded that does not exist. Once standard error is closed nothing more
# can be said, so a test program that is not there is reported first.
if [ "$#" -lt 3 ]; then
    echo "usage: careless-parent.sh TESTS ENV COMMAND..." >&2
    exit 2
fi
tests=$1
env=$2
shift 2
if [ ! -x "$tests" ]; then
    echo "careless-parent.sh: $tests has not been built; build it first (cmake --build)" >&2
    exit 1
fi
exec "$env" --block-signal=PIPE --ignore-signal=CHLD LD_PRELOAD=libprint-backwards-absent.so "$@" \
    <&- 2>&-
