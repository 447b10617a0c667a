#!/bin/sh
# Runs a command as a careless parent might start it: SIGPIPE blocked, SIGCHLD ignored, standard
# input and standard error closed, and a library preloaded that does not exist.
exec env --block-signal=PIPE --ignore-signal=CHLD LD_PRELOAD=libprint-backwards-absent.so "$@" \
    <&- 2>&-
