// Runs the program as built in a state that the start gives it, whatever the runner left, and
// tells what it did.

#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor_kinds.h"
#include "system_calls.h"

namespace program_run {

// A locale name that no system has.
constexpr std::string_view kUnknownLocale = "xx_YY.UTF-8";

// What the child's argv[0] is.
enum class Argv0 {
    Path,       // the program's path, as a shell gives it
    OtherName,  // a name that is not the program's
    Symlink,    // started through a symbolic link of another name, which argv[0] names
    None        // no arguments at all, not even argv[0]
};

// How the child's signals start out; all the others start at their defaults, unblocked.
enum class Signals { Default, SigpipeIgnored, SigpipeBlocked, SigxfszIgnored, SighupIgnored };

// A call on standard output that a seccomp filter makes fail with an errno of the start's choosing
// (tests/failing_call.h), as a file system, a device or a socket fails it for its reasons.
struct FailingCall {
    enum class Call { None, Write, Close } call = Call::None;
    int errnum = 0;
};

struct Start;
// One of Start's fields, of this type.
template <typename Field> using FieldOf = Field Start::*;
// Lets with() take the field's own type, braces and all, from its second argument.
template <typename T> struct NotDeduced {
    using Type = T;
};

// Everything the child starts with. with() returns the changed copy, so that a case reads as one
// line: Start{}.with(&Start::out, fullDevice).withVariable("LANG", kUnknownLocale).
struct Start {
    std::vector<std::string> args;  // after argv[0]
    Argv0 argv0 = Argv0::Path;
    descriptor_kinds::DescriptorMaker in = descriptor_kinds::inputPipe;
    descriptor_kinds::DescriptorMaker out = descriptor_kinds::packetSocket;
    descriptor_kinds::DescriptorMaker err = descriptor_kinds::errorPipe;
    Signals signals = Signals::Default;
    FailingCall failing;
    // NAME=VALUE, the whole of it but for the runner's ASAN_OPTIONS, LSAN_OPTIONS and
    // UBSAN_OPTIONS, which the program gets too unless this sets them: they serve the build.
    std::vector<std::string> environment;

    template <typename Field>
    [[nodiscard]] Start with(FieldOf<Field> field, typename NotDeduced<Field>::Type value) const
    {
        Start changed = *this;
        changed.*field = std::move(value);
        return changed;
    }
    [[nodiscard]] Start withVariable(std::string_view name, std::string_view value) const;
};

// The test runner's own environment, but for the dynamic loader's LD_ variables: a careless
// parent's preload of a missing library would have the loader complain on standard error.
std::vector<std::string> runnersEnvironment();

// How the child ended.
struct End {
    enum class Way { Exited, Killed, NotWaitedFor } way = Way::NotWaitedFor;
    int value = 0;  // the exit status or the signal

    bool operator==(const End& other) const { return way == other.way && value == other.value; }
};
End exitedWith(int status);
End killedBy(int signal);
void PrintTo(const End& end, std::ostream* out);

// The program's line on standard error for a write that failed with errnum.
std::string writeError(int errnum);

struct Outcome {
    std::string whyUnavailable;  // why the start cannot be made here; when set, nothing else is
    End end;
    // What its standard output holds, as its ChildDescriptor's readBack gives it.
    std::vector<std::string> writes;
    std::string err;
    std::string unreadInput;
    std::optional<long long> writeCalls;  // to any descriptor, where they could be counted
    std::string whyNotCounted;            // where they could not
    // Every system call it made, by number, where this process could trace it; where it could not,
    // why.
    std::optional<system_calls::Counts> calls;
    std::string whyNotTraced;
    // The file status flags, and a terminal's settings, of each descriptor the child got, before
    // and after: they are shared with whatever started it, and with whatever runs next.
    std::string descriptorsBefore;
    std::string descriptorsAfter;
};

// Which program a run starts: the one built, or the C program that writes the same line through
// stdio and closes its standard output, linked the same way, whose calls are the measure of the
// program's.
enum class Program { AsBuilt, InC };

// Whether a run's system calls are traced where they can be; not where no test compares them, as
// tracing stops the child at each call.
enum class Tracing { WhereItCan, Off };

// Runs the program as the start says, with a call failing where it asks, and behind the emulator
// where the tests run under one, waits for it and reads what it left.
Outcome runProgram(const Start& start, Program program = Program::AsBuilt,
                   Tracing tracing = Tracing::WhereItCan);

}  // namespace program_run
