// Runs the program as built in a state that the test sets whole, and tells what it did.

#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptors.h"

namespace program_run {

// Waiting on the child's standard input, so that a program that reads it is caught.
constexpr std::string_view kInput = "input that the program must leave unread\n";
// What a file that the child's standard output goes to holds before the child starts.
constexpr std::string_view kEarlierText = "a line written before the program ran\n";
// Small enough to cut the line inside its first write.
constexpr int kFileSizeLimit = 10;
// A locale name that no system has.
constexpr std::string_view kUnknownLocale = "xx_YY.UTF-8";

// One descriptor as a kind of start makes it for the child, and how this process reads back what
// the child left in it.
struct Made {
    Fd child;  // what the child gets on 0, 1 or 2; none, and it starts with that one closed
    Fd kept;   // whatever else this process holds to read it back
    // What is left to read once the child has ended; lets go of the child's end where reading
    // needs that. Each read(2) of a packet socket apart; anything else as one.
    std::vector<std::string> (*readBack)(Made& made) = nullptr;
    std::string notHere;  // why this machine, or this build, cannot make it; "" where it can
    // The file size limit the child starts with, where the kind needs one; otherwise it gets the
    // hard limit, so that the runner's soft one decides nothing.
    std::optional<long long> fileSizeLimit;
};

// A kind of descriptor: it makes one, afresh for each start. Each of these is the whole of its
// kind.
using Kind = Made (*)();

// Standard input. Each holds kInput, which must stay unread.
Made inputPipe();
Made inputFile();  // a regular file, at its start
// Standard output.
Made packetSocket();    // SOCK_SEQPACKET, which keeps each write(2) apart as a packet; the default
Made pipeThatIsRead();  // as print-backwards | cat gives it
Made readerGonePipe();  // a pipe whose read end is already closed
Made readerGoneSocket();      // a stream socket whose peer is already closed
Made fullDevice();            // /dev/full: every write fails with ENOSPC
Made readOnlyDevice();        // /dev/null opened for reading only
Made smallFile();             // an empty file under a size limit of kFileSizeLimit bytes
Made appendedFile();          // as >> opens a file that holds kEarlierText: O_APPEND, at offset 0
Made fileAfterEarlierText();  // at the end of kEarlierText, as { echo; prog; } >file shares it
Made terminal();              // a pseudo-terminal with the settings a new one has, as users do
// Standard error.
Made errorPipe();
// Any of the three.
Made closedDescriptor();  // no descriptor at all

// What the child's argv[0] is.
enum class Argv0 {
    Path,       // the program's path, as a shell gives it
    OtherName,  // a name that is not the program's
    None        // no arguments at all, not even argv[0]
};

// How the child's signals start out; all the others start at their defaults, unblocked.
enum class Signals { Default, SigpipeIgnored, SigpipeBlocked, SigxfszIgnored };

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
    Kind in = inputPipe;
    Kind out = packetSocket;
    Kind err = errorPipe;
    Signals signals = Signals::Default;
    bool closeFails = false;  // close(2) of descriptor 1 fails with EIO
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
    std::string notHere;  // why the start cannot be made here; when set, nothing else is
    End end;
    std::vector<std::string> writes;  // what its standard output holds, as Made::readBack gives it
    std::string err;
    std::string unreadInput;
    std::optional<long long> writeCalls;  // to any descriptor, where they could be counted
    std::string whyNotCounted;            // where they could not
    // The file status flags, and a terminal's settings, of each descriptor the child got, before
    // and after: they are shared with whatever started it, and with whatever runs next.
    std::string descriptorsBefore;
    std::string descriptorsAfter;
};

// Why no machine can make this start, or "": print-backwards-close-fails starts the program under
// its path, so a failing close comes with no other argv[0]. A table is refused where a row asks
// for one.
std::string whyNeverMade(const Start& start);

// Runs the program as the start says, behind print-backwards-close-fails where its close must fail
// and behind the emulator where the tests run under one, waits for it and reads what it left.
Outcome runProgram(const Start& start);

}  // namespace program_run
