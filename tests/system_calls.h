// The system calls a child makes, as this process sees them by tracing it, and how the program's
// differ from those of a C program that writes the same line through stdio.

#pragma once

#include <chrono>
#include <map>
#include <string>

#include <sys/types.h>

namespace system_calls {

// How many calls of each number a child and every process it started made, from its exec on.
using Counts = std::map<long, long>;

// Why this build or this machine lets no child be traced, or "" where it can be. Asked once.
const std::string& whyNotTraced();

// Whether this process runs under valgrind, whose emulated processor a child runs on until exec.
bool underValgrind();

// To be called in a child between fork and exec: has the exec stop it for this process to trace.
// Async-signal-safe.
bool traceMe();

// The outcome of tracing a child until it ends.
struct Traced {
    int status = 0;  // as waitpid gives it
    bool ended = false;
    Counts counts;
};

// Traces pid, a child that called traceMe() and then exec, and the processes it starts, until it
// ends or the time allowed passes; at the deadline all of them are killed. SIGCHLD must be blocked.
Traced trace(pid_t pid, std::chrono::seconds allowed);

// What the program's calls have that the reference's have not, and the reverse, by name; "" when
// they are the same.
std::string differences(const Counts& program, const Counts& reference);

}  // namespace system_calls
