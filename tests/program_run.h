// Runs the program as built in a state that the test sets whole, and tells what it did.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace program_run {

// Waiting on the child's standard input, so that a program that reads it is caught.
constexpr std::string_view kInput = "input that the program must leave unread\n";
// What a file that the child's standard output is added to holds before the child starts.
constexpr std::string_view kEarlierText = "a line written before the program ran\n";
// Small enough to cut the line inside its first write.
constexpr int kFileSizeLimit = 10;
// A locale name that no system has.
constexpr std::string_view kUnknownLocale = "xx_YY.UTF-8";

// What the child's argv[0] is.
enum class Argv0 {
    Path,       // the program's path, as a shell gives it
    OtherName,  // a name that is not the program's
    None        // no arguments at all, not even argv[0]
};

// What the child's standard input is. Either way it holds kInput, which must stay unread.
enum class Stdin {
    Pipe,
    File,   // a regular file, at its start
    Closed  // no descriptor 0 at all
};

// What the child's standard output is.
enum class Stdout {
    Packets,     // an AF_UNIX SOCK_SEQPACKET socket, which keeps each write(2) apart as a packet
    CloseFails,  // the same, but close(2) of descriptor 1 fails with EIO
    FullDevice,  // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1 at all
    ReadOnly,    // /dev/null opened for reading only
    ReaderGone,  // a pipe whose read end is already closed
    SocketReaderGone,  // a stream socket whose peer is already closed
    SmallFile,         // a file under a size limit of kFileSizeLimit bytes
    AppendedFile,      // a file opened for appending, as >> does, that holds kEarlierText
    FileAfterText,  // a file at its end, after kEarlierText, as { echo; program; } >file shares it
    Terminal        // a pseudo-terminal, in raw mode so that the bytes come through unchanged
};

// What the child's standard error is.
enum class Stderr {
    Pipe,
    Closed  // no descriptor 2 at all
};

// How the child's signals start out; all the others start at their defaults, unblocked.
enum class Signals { Default, SigpipeIgnored, SigpipeBlocked, SigxfszIgnored };

// Everything the child starts with. The setters return the changed copy, so that a case reads as
// one line: Start{}.with(Stdout::FullDevice).withVariable("LANG", kUnknownLocale).
struct Start {
    std::vector<std::string> args;  // after argv[0]
    Argv0 argv0 = Argv0::Path;
    Stdin in = Stdin::Pipe;
    Stdout out = Stdout::Packets;
    Stderr err = Stderr::Pipe;
    Signals signals = Signals::Default;
    bool runnersEnvironment =
        false;  // the runner's own, but for the dynamic loader's LD_ variables
    std::vector<std::string> environment;  // NAME=VALUE, in place of the runner's

    [[nodiscard]] Start withArgs(std::vector<std::string> arguments) const;
    [[nodiscard]] Start with(Argv0 first) const;
    [[nodiscard]] Start with(Stdin input) const;
    [[nodiscard]] Start with(Stdout output) const;
    [[nodiscard]] Start with(Stderr errors) const;
    [[nodiscard]] Start with(Signals dispositions) const;
    [[nodiscard]] Start withRunnersEnvironment() const;
    [[nodiscard]] Start withVariable(std::string_view name, std::string_view value) const;
};

struct Outcome {
    std::string end;  // how the child ended: exitedWith(), killedBy() or what went wrong
    std::vector<std::string> writes;  // each write(2) to a socket; from a file or terminal, one
    int writeCalls =
        -1;  // of every kind, to any descriptor, as /proc counts them; -1 if not counted
    std::string err;
    std::string unreadInput;
};

std::string exitedWith(int code);
std::string killedBy(int signal);
// The program's line on standard error for a write that failed with errnum.
std::string writeError(int errnum);

// Why the start cannot be made here, or nothing where it can. Each reason is this build's, the
// machine's or the test runner's, never the program's.
std::string whyNotHere(const Start& start);

// Runs the program as the start says, behind print-backwards-close-fails where the output needs it
// and behind the emulator where the tests run under one, waits for it and reads what it left.
Outcome runProgram(const Start& start);

}  // namespace program_run
