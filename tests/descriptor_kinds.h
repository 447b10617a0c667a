// The kinds of descriptor that the end-to-end tests start the program with.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"

namespace descriptor_kinds {

// Waiting on the child's standard input, so that a program that reads it is caught.
constexpr std::string_view kInput = "input that the program must leave unread\n";
// What a file that the child's standard output goes to holds before the child starts.
constexpr std::string_view kEarlierText = "a line written before the program ran\n";
// Small enough to cut the line inside its first write.
constexpr int kFileSizeLimit = 10;

// One of the child's standard descriptors as a kind makes it, and how this process reads back
// what the child left in it.
struct ChildDescriptor {
    Fd child;      // what the child gets on 0, 1 or 2; none, and it starts with that one closed
    Fd parentEnd;  // this process's end, where it needs one: a pipe's, a socket's, a terminal's
    // What is left to read once the child has ended; lets go of the child's end where reading
    // needs that. Each read(2) of a packet or datagram socket apart; anything else as one. It
    // ends by kReadBackDeadline whether or not end of file comes, failing the test if it does not.
    std::vector<std::string> (*readBack)(ChildDescriptor& descriptor) = nullptr;
    // Why this machine, this build or the runner cannot make it, running out of descriptors among
    // the reasons; "" if it can. Where set, nothing is to be read back.
    std::string whyUnavailable;
    // The file size limit the child starts with, where the kind needs one; otherwise it gets the
    // hard limit, so that the runner's soft one decides nothing.
    std::optional<long long> fileSizeLimit;
};

// One kind of descriptor: a function that makes a fresh ChildDescriptor of that kind for each
// start, and that alone decides how it is made and read back. Each either makes it or says why
// not, so that every start that cannot be made skips or fails saying why; none waits for ever on
// reading back. A new kind is one more below.
using DescriptorMaker = ChildDescriptor (*)();

// Standard input. Each holds kInput, which must stay unread.
ChildDescriptor inputPipe();
// A regular file, at its start.
ChildDescriptor inputFile();
// A pseudo-terminal with kInput typed ahead, queued for whatever reads it next.
ChildDescriptor terminalWithTypeahead();

// Standard output.
// SOCK_SEQPACKET, which keeps each write(2) apart as a packet; the default.
ChildDescriptor packetSocket();
// SOCK_DGRAM, which keeps each write(2) apart too, but never reads end of file.
ChildDescriptor datagramSocket();
// As print-backwards | cat gives it.
ChildDescriptor pipeThatIsRead();
// A pipe whose read end is already closed.
ChildDescriptor readerGonePipe();
// A stream socket whose peer is already closed.
ChildDescriptor readerGoneSocket();
// /dev/full: every write fails with ENOSPC.
ChildDescriptor fullDevice();
// /dev/null opened for reading only.
ChildDescriptor readOnlyDevice();
// An empty file under a size limit of kFileSizeLimit bytes.
ChildDescriptor smallFile();
// As >> opens a file that holds kEarlierText: O_APPEND, at offset 0.
ChildDescriptor appendedFile();
// At the end of kEarlierText, as { echo; prog; } >file shares it.
ChildDescriptor fileAfterEarlierText();
// A pseudo-terminal with the settings a new one has, as users do.
ChildDescriptor terminal();
// A pseudo-terminal whose other end has closed, as a hung-up line leaves it: writes fail with EIO.
ChildDescriptor hungUpTerminal();
// A pipe with no room left, with O_NONBLOCK set as a caller may leave it: writes fail with EAGAIN.
ChildDescriptor fullNonBlockingPipe();

// Standard error.
ChildDescriptor errorPipe();

// Any of the three: no descriptor at all.
ChildDescriptor closedDescriptor();

}  // namespace descriptor_kinds
