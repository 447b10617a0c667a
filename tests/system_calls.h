// The system calls a child makes, as this process sees them by tracing it, and how the program's
// differ from those of a C program that writes the same line through stdio.

#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include <sys/types.h>

namespace system_calls {

// A call as it is compared: its number, the descriptor it takes where it takes one, and for
// ioctl(2) and fcntl(2) the request, so that a call aimed at another descriptor, or asking another
// thing of it, is another call.
struct Call {
    long number = 0;
    std::optional<long long> descriptor;
    std::optional<unsigned long long> request;

    bool operator<(const Call& other) const
    {
        return std::tie(number, descriptor, request) <
               std::tie(other.number, other.descriptor, other.request);
    }
};

// How many calls of each kind a child and every process it started made, from its exec on.
using Counts = std::map<Call, long>;

// Why this build, this machine or the runner lets no child be traced, or "" where it can be: a
// child tries what traceMe() does. Asked once.
const std::string& whyNotTraced();

// Whether valgrind runs this process, as its preload in the environment says.
bool underValgrind();
// Asked of the test program as its one argument, it answers by its exit status alone: 0 where
// valgrind runs it, as it runs the children of a process it traces with --trace-children=yes,
// and 1 where it runs natively.
constexpr const char* kUnderValgrindQuestion = "--print-backwards-under-valgrind";

// What traceMe() asks of the kernel, in its order.
enum class TraceStep { Done, Ptrace, NoNewPrivileges, SeccompFilter };

// To be called in a child between fork and exec: has the exec stop it for this process to trace.
// Gives Done, or the step the kernel refused, with errno saying why. Async-signal-safe.
TraceStep traceMe();

// The outcome of tracing a child until it ends.
struct Traced {
    int status = 0;  // as waitpid gives it
    bool ended = false;
    Counts counts;
};

// Traces pid, a child that called traceMe() and then exec, and the processes it starts, until it
// ends or the time allowed passes; at the deadline all of them are killed. SIGCHLD must be blocked.
Traced trace(pid_t pid, std::chrono::seconds allowed);

// What the program's calls have that the reference's have not, and the reverse, each named with
// its descriptor and request; "" when they are the same.
std::string differences(const Counts& program, const Counts& reference);

}  // namespace system_calls
