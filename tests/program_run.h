// Runs the program as built in a state that the test sets whole, and tells what it did.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace program_run {

// Waiting on the child's standard input, so that a program that reads it is caught.
constexpr std::string_view kInput = "input that the program must leave unread\n";
// Small enough to cut the line inside its first write.
constexpr int kFileSizeLimit = 10;

// What the child's standard output is.
enum class Stdout {
    Packets,     // an AF_UNIX SOCK_SEQPACKET socket, which keeps each write(2) apart as a packet
    CloseFails,  // the same, but close(2) of descriptor 1 fails with EIO
    FullDevice,  // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1 at all
    ReadOnly,    // /dev/null opened for reading only
    ReaderGone,  // a pipe whose read end is already closed
    SmallFile    // a file under a size limit of kFileSizeLimit bytes
};

// How the child's signals start out; all the others start at their defaults, unblocked.
enum class Signals { Default, SigpipeIgnored, SigpipeBlocked, SigxfszIgnored };

// The child's environment.
enum class Environment {
    Empty,
    Runners,       // the test runner's own, but for the dynamic loader's LD_ variables
    UnknownLocale  // LANG and LC_ALL naming a locale that no system has
};

struct Outcome {
    std::string end;  // how the child ended: exitedWith(), killedBy() or what went wrong
    std::vector<std::string> writes;
    std::string err;
    std::string unreadInput;
};

std::string exitedWith(int code);
std::string killedBy(int signal);
// The program's line on standard error for a write that failed with errnum.
std::string writeError(int errnum);

// Runs the program with args, behind print-backwards-close-fails where the output needs it and
// behind the emulator where the tests run under one, waits for it and reads what it left.
Outcome runProgram(const std::vector<std::string>& args, Stdout where, Signals signals,
                   Environment environment);

}  // namespace program_run
