// The count of write calls that the kernel keeps, which both kinds of test compare across a call
// or a child's run.

#pragma once

#include <optional>
#include <string>

// The write(2) calls of every kind that this process has made, as /proc counts them: those of the
// whole process, with those of every child it has reaped, and those of the calling thread alone.
// Linux adds a child's counts to its parent's when the parent reaps it, so the difference of the
// two across a spawn and its reap is the child's own, for any user and in any PID namespace.
struct WriteCalls {
    long long process = 0;
    long long thread = 0;
};

// Where this machine's /proc counts them; without it, none.
std::optional<WriteCalls> writeCallsSoFar();

// What was made between two counts, where both were taken.
std::optional<WriteCalls> writeCallsBetween(const std::optional<WriteCalls>& start,
                                            const std::optional<WriteCalls>& end);

// Why the counts across a stretch in which this thread asked for no write cannot tell the writes
// of the code under test, or "" where they can: /proc counts none, or the thread wrote all the
// same, as valgrind has it do, in the thread and in a child before exec alike.
std::string whyNotCounted(const std::optional<WriteCalls>& stretch);
