#!/bin/sh
# Usage: careless-parent.sh ENV COMMAND...
# Runs COMMAND as a careless parent might start it, through ENV, the path of env(1): SIGPIPE
# blocked, SIGCHLD ignored, standard input and standard error closed, and a library preloaded that
# does not exist.
env=$1
shift
exec "$env" --block-signal=PIPE --ignore-signal=CHLD LD_PRELOAD=libprint-backwards-absent.so "$@" \
    <&- 2>&-
