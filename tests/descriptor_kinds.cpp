// What descriptor_kinds.h declares: each kind makes the child's descriptor, says why this machine
// cannot, and reads back what the child left in it.

#include "descriptor_kinds.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace descriptor_kinds {
namespace {

// More than the program ever writes: a file that the child's output goes to needs this much room
// past what it already holds.
constexpr std::size_t kRoomForOutput = 4096;

// Why the runner's hard file size limit leaves no room for a file of this many bytes, or "".
std::string whyNoRoomFor(std::size_t bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
        limit.rlim_max < bytes) {
        return "the runner's hard file size limit, " + std::to_string(limit.rlim_max) +
               " bytes, leaves no room for the " + std::to_string(bytes) + " this start needs";
    }
    return "";
}

// A regular file in memory that holds text, with its offset at the end of the text, where the
// runner's hard file size limit leaves room for this many bytes; where it does not, none, and why.
ChildDescriptor regularFile(std::string_view text, std::size_t room)
{
    ChildDescriptor descriptor;
    descriptor.whyUnavailable = whyNoRoomFor(room);
    if (!descriptor.whyUnavailable.empty()) {
        return descriptor;
    }
    descriptor.child = Fd(memfd_create("print-backwards-test", MFD_CLOEXEC));
    if (descriptor.child.get() < 0) {
        descriptor.whyUnavailable = whyOutOfDescriptors(errno);
        if (descriptor.whyUnavailable.empty()) {
            ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
        }
    } else if (write(descriptor.child.get(), text.data(), text.size()) !=
               static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "filling a file for the child: " << std::strerror(errno);
    }
    return descriptor;
}

// Every byte a file holds, from its start: the child's offset is no guide to what it wrote.
std::vector<std::string> wholeFile(ChildDescriptor& descriptor)
{
    lseek(descriptor.child.get(), 0, SEEK_SET);
    return {joined(readAll(descriptor.child))};
}

// Where this process reads what the child writes to its end: the child's end must go first, or
// the reads never reach end of file.
std::vector<std::string> readParentEnd(ChildDescriptor& descriptor)
{
    descriptor.child.reset();
    return readAll(descriptor.parentEnd);
}

ChildDescriptor fromDevice(const char* path, int flags)
{
    ChildDescriptor descriptor;
    descriptor.child = Fd(open(path, flags | O_CLOEXEC));
    if (descriptor.child.get() >= 0) {
        return descriptor;
    }
    // A container may leave devices out of its /dev, and a sandbox may refuse them: a nodev mount
    // or a device cgroup, or a node with no driver behind it. Any other failure fails the case.
    switch (errno) {
    case EMFILE:
    case ENFILE:
        descriptor.whyUnavailable = whyOutOfDescriptors(errno);
        break;
    case ENOENT:
        descriptor.whyUnavailable = std::string("this machine has no ") + path;
        break;
    case EACCES:
    case EPERM:
    case ENXIO:
    case ENODEV:
        descriptor.whyUnavailable =
            std::string("this machine refuses to open ") + path + ": " + std::strerror(errno);
        break;
    default:
        ADD_FAILURE() << "opening " << path << ": " << std::strerror(errno);
    }
    return descriptor;
}

}  // namespace

ChildDescriptor inputPipe()
{
    ChildDescriptor descriptor;
    auto [read, write] = pipeEnds(&descriptor.whyUnavailable);
    if (!descriptor.whyUnavailable.empty()) {
        return descriptor;
    }
    if (::write(write.get(), kInput.data(), kInput.size()) != static_cast<ssize_t>(kInput.size())) {
        ADD_FAILURE() << "filling the child's standard input: " << std::strerror(errno);
    }
    descriptor.child = std::move(read);
    // A pipe's unread bytes are the input the child left.
    descriptor.readBack = [](ChildDescriptor& self) { return readAll(self.child); };
    return descriptor;
}

ChildDescriptor inputFile()
{
    ChildDescriptor descriptor = regularFile(kInput, kInput.size());
    lseek(descriptor.child.get(), 0, SEEK_SET);
    // The bytes past the offset, which the child shares, are the input it left.
    descriptor.readBack = [](ChildDescriptor& self) { return readAll(self.child); };
    return descriptor;
}

ChildDescriptor packetSocket()
{
    ChildDescriptor descriptor;
    std::tie(descriptor.parentEnd, descriptor.child) =
        socketPairEnds(SOCK_SEQPACKET, &descriptor.whyUnavailable);
    descriptor.readBack = readParentEnd;
    return descriptor;
}

ChildDescriptor datagramSocket()
{
    ChildDescriptor descriptor;
    std::tie(descriptor.parentEnd, descriptor.child) =
        socketPairEnds(SOCK_DGRAM, &descriptor.whyUnavailable);
    // A datagram pair never reaches end of file, whoever closes: this end is shut for reading
    // instead, so that what is queued reads back and then the reads end.
    descriptor.readBack = [](ChildDescriptor& self) {
        if (shutdown(self.parentEnd.get(), SHUT_RD) != 0) {
            ADD_FAILURE() << "shutting the datagram socket for reading: " << std::strerror(errno);
        }
        return readParentEnd(self);
    };
    return descriptor;
}

ChildDescriptor pipeThatIsRead()
{
    ChildDescriptor descriptor;
    std::tie(descriptor.parentEnd, descriptor.child) = pipeEnds(&descriptor.whyUnavailable);
    descriptor.readBack = [](ChildDescriptor& self) -> std::vector<std::string> {
        return {joined(readParentEnd(self))};
    };
    return descriptor;
}

ChildDescriptor readerGonePipe()
{
    ChildDescriptor descriptor;
    std::tie(std::ignore, descriptor.child) = pipeEnds(&descriptor.whyUnavailable);
    return descriptor;
}

ChildDescriptor readerGoneSocket()
{
    ChildDescriptor descriptor;
    std::tie(std::ignore, descriptor.child) =
        socketPairEnds(SOCK_STREAM, &descriptor.whyUnavailable);
    return descriptor;
}

ChildDescriptor fullDevice()
{
    return fromDevice("/dev/full", O_WRONLY);
}

ChildDescriptor readOnlyDevice()
{
    return fromDevice("/dev/null", O_RDONLY);
}

ChildDescriptor smallFile()
{
    ChildDescriptor descriptor = regularFile("", kFileSizeLimit);
    descriptor.fileSizeLimit = kFileSizeLimit;
    descriptor.readBack = wholeFile;
    return descriptor;
}

ChildDescriptor appendedFile()
{
    ChildDescriptor descriptor = regularFile(kEarlierText, kEarlierText.size() + kRoomForOutput);
    lseek(descriptor.child.get(), 0, SEEK_SET);
    if (descriptor.child.get() >= 0 && fcntl(descriptor.child.get(), F_SETFL, O_APPEND) != 0) {
        ADD_FAILURE() << "opening the child's file for appending: " << std::strerror(errno);
    }
    descriptor.readBack = wholeFile;
    return descriptor;
}

ChildDescriptor fileAfterEarlierText()
{
    ChildDescriptor descriptor = regularFile(kEarlierText, kEarlierText.size() + kRoomForOutput);
    descriptor.readBack = wholeFile;
    return descriptor;
}

namespace {

// A pseudo-terminal pair, the child's end with the settings a new terminal has; none where this
// machine gives none, and why.
ChildDescriptor pseudoTerminal()
{
    ChildDescriptor descriptor;
    descriptor.parentEnd = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    std::array<char, 128> name{};
    if (descriptor.parentEnd.get() < 0 || grantpt(descriptor.parentEnd.get()) != 0 ||
        unlockpt(descriptor.parentEnd.get()) != 0 ||
        ptsname_r(descriptor.parentEnd.get(), name.data(), name.size()) != 0) {
        descriptor.whyUnavailable = whyOutOfDescriptors(errno);
        if (descriptor.whyUnavailable.empty()) {
            descriptor.whyUnavailable =
                std::string("this machine gives no pseudo-terminal: ") + std::strerror(errno);
        }
        return descriptor;
    }
    descriptor.child = Fd(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (descriptor.child.get() < 0) {
        descriptor.whyUnavailable = whyOutOfDescriptors(errno);
        if (descriptor.whyUnavailable.empty()) {
            ADD_FAILURE() << "opening " << name.data() << ": " << std::strerror(errno);
        }
    }
    return descriptor;
}

}  // namespace

ChildDescriptor terminal()
{
    ChildDescriptor descriptor = pseudoTerminal();
    // A new terminal turns each line feed into CR LF on the way out, as users' terminals do; that
    // is undone here, so that what comes back is what the program wrote. A program that changed
    // the settings shows in Outcome's comparison of them.
    descriptor.readBack = [](ChildDescriptor& self) -> std::vector<std::string> {
        self.child.reset();
        std::string shown = joined(readAll(self.parentEnd, true));
        for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos; ++at) {
            shown.erase(at, 1);
        }
        return {shown};
    };
    return descriptor;
}

ChildDescriptor terminalWithTypeahead()
{
    ChildDescriptor descriptor = pseudoTerminal();
    if (!descriptor.whyUnavailable.empty()) {
        return descriptor;
    }
    if (write(descriptor.parentEnd.get(), kInput.data(), kInput.size()) !=
        static_cast<ssize_t>(kInput.size())) {
        ADD_FAILURE() << "typing ahead on the child's terminal: " << std::strerror(errno);
    }
    // The kernel hands typed bytes to the line discipline later, on a worker of its own: the
    // child must find the line already queued.
    pollfd queued{descriptor.child.get(), POLLIN, 0};
    if (poll(&queued, 1, 10000) != 1) {
        ADD_FAILURE() << "the typeahead never reached the child's terminal";
    }
    // As much as is still queued, which FIONREAD tells, so that reading never waits.
    descriptor.readBack = [](ChildDescriptor& self) -> std::vector<std::string> {
        std::string left;
        int size = 0;
        while (ioctl(self.child.get(), FIONREAD, &size) == 0 && size > 0) {
            std::string chunk(static_cast<std::size_t>(size), '\0');
            const ssize_t got = read(self.child.get(), chunk.data(), chunk.size());
            if (got <= 0) {
                break;
            }
            left.append(chunk, 0, static_cast<std::size_t>(got));
        }
        return {left};
    };
    return descriptor;
}

ChildDescriptor hungUpTerminal()
{
    ChildDescriptor descriptor = pseudoTerminal();
    // Hung up as a closed terminal window or a dropped line leaves it; nothing can be read back.
    descriptor.parentEnd.reset();
    return descriptor;
}

ChildDescriptor fullNonBlockingPipe()
{
    ChildDescriptor descriptor;
    std::tie(descriptor.parentEnd, descriptor.child) = pipeEnds(&descriptor.whyUnavailable);
    if (!descriptor.whyUnavailable.empty()) {
        return descriptor;
    }
    // The flag is on the pipe's write end, which the child shares; it is filled to the last byte,
    // so that not even the smallest write finds room.
    if (fcntl(descriptor.child.get(), F_SETFL, O_NONBLOCK) != 0) {
        ADD_FAILURE() << "making the child's pipe non-blocking: " << std::strerror(errno);
        return descriptor;
    }
    const std::string chunk(4096, 'x');
    for (const std::size_t size : {chunk.size(), std::size_t{1}}) {
        while (write(descriptor.child.get(), chunk.data(), size) > 0) {
        }
    }
    if (errno != EAGAIN) {
        ADD_FAILURE() << "filling the child's pipe: " << std::strerror(errno);
    }
    return descriptor;
}

ChildDescriptor errorPipe()
{
    ChildDescriptor descriptor;
    std::tie(descriptor.parentEnd, descriptor.child) = pipeEnds(&descriptor.whyUnavailable);
    descriptor.readBack = readParentEnd;
    return descriptor;
}

ChildDescriptor closedDescriptor()
{
    return {};
}

}  // namespace descriptor_kinds
