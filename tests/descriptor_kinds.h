// The kinds of descriptor that the end-to-end tests start the program with.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"

namespace program_run {

// Waiting on the child's standard input, so that a program that reads it is caught.
constexpr std::string_view kInput = "input that the program must leave unread\n";
// What a file that the child's standard output goes to holds before the child starts.
constexpr std::string_view kEarlierText = "a line written before the program ran\n";
// Small enough to cut the line inside its first write.
constexpr int kFileSizeLimit = 10;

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

}  // namespace program_run
