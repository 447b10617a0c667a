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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace program_run {
namespace {

// More than the program ever writes: a file that the child's output goes to needs this much room
// past what it already holds.
constexpr std::size_t kRoomForOutput = 4096;

// Why the runner's hard file size limit leaves no room for a file of this many bytes, or "".
std::string roomFor(std::size_t bytes)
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
Made regularFile(std::string_view text, std::size_t room)
{
    Made made;
    made.notHere = roomFor(room);
    if (!made.notHere.empty()) {
        return made;
    }
    made.child = Fd(memfd_create("print-backwards-test", MFD_CLOEXEC));
    if (made.child.get() < 0) {
        ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
    } else if (write(made.child.get(), text.data(), text.size()) !=
               static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "filling a file for the child: " << std::strerror(errno);
    }
    return made;
}

// Every byte a file holds, from its start: the child's offset is no guide to what it wrote.
std::vector<std::string> wholeFile(Made& made)
{
    lseek(made.child.get(), 0, SEEK_SET);
    return {joined(readAll(made.child))};
}

// Where this process reads what the child writes to its end: the child's end must go first, or
// the reads never reach end of file.
std::vector<std::string> keptEnd(Made& made)
{
    made.child.reset();
    return readAll(made.kept);
}

Made fromDevice(const char* path, int flags)
{
    Made made;
    made.child = Fd(open(path, flags | O_CLOEXEC));
    // A container may leave devices out of its /dev; any other failure fails the case.
    if (made.child.get() < 0 && errno == ENOENT) {
        made.notHere = std::string("this machine has no ") + path;
    } else if (made.child.get() < 0) {
        ADD_FAILURE() << "opening " << path << ": " << std::strerror(errno);
    }
    return made;
}

}  // namespace

Made inputPipe()
{
    Made made;
    auto [read, write] = ends();
    if (::write(write.get(), kInput.data(), kInput.size()) != static_cast<ssize_t>(kInput.size())) {
        ADD_FAILURE() << "filling the child's standard input: " << std::strerror(errno);
    }
    made.child = std::move(read);
    // A pipe's unread bytes are the input the child left.
    made.readBack = [](Made& self) { return readAll(self.child); };
    return made;
}

Made inputFile()
{
    Made made = regularFile(kInput, kInput.size());
    lseek(made.child.get(), 0, SEEK_SET);
    // The bytes past the offset, which the child shares, are the input it left.
    made.readBack = [](Made& self) { return readAll(self.child); };
    return made;
}

Made packetSocket()
{
    Made made;
    std::tie(made.kept, made.child) = ends(SOCK_SEQPACKET);
    made.readBack = keptEnd;
    return made;
}

Made pipeThatIsRead()
{
    Made made;
    std::tie(made.kept, made.child) = ends();
    made.readBack = [](Made& self) -> std::vector<std::string> { return {joined(keptEnd(self))}; };
    return made;
}

Made readerGonePipe()
{
    Made made;
    std::tie(std::ignore, made.child) = ends();
    return made;
}

Made readerGoneSocket()
{
    Made made;
    std::tie(std::ignore, made.child) = ends(SOCK_STREAM);
    return made;
}

Made fullDevice()
{
    return fromDevice("/dev/full", O_WRONLY);
}

Made readOnlyDevice()
{
    return fromDevice("/dev/null", O_RDONLY);
}

Made smallFile()
{
    Made made = regularFile("", kFileSizeLimit);
    made.fileSizeLimit = kFileSizeLimit;
    made.readBack = wholeFile;
    return made;
}

Made appendedFile()
{
    Made made = regularFile(kEarlierText, kEarlierText.size() + kRoomForOutput);
    lseek(made.child.get(), 0, SEEK_SET);
    if (made.child.get() >= 0 && fcntl(made.child.get(), F_SETFL, O_APPEND) != 0) {
        ADD_FAILURE() << "opening the child's file for appending: " << std::strerror(errno);
    }
    made.readBack = wholeFile;
    return made;
}

Made fileAfterEarlierText()
{
    Made made = regularFile(kEarlierText, kEarlierText.size() + kRoomForOutput);
    made.readBack = wholeFile;
    return made;
}

Made terminal()
{
    Made made;
    made.kept = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    std::array<char, 128> name{};
    if (made.kept.get() < 0 || grantpt(made.kept.get()) != 0 || unlockpt(made.kept.get()) != 0 ||
        ptsname_r(made.kept.get(), name.data(), name.size()) != 0) {
        made.notHere =
            std::string("this machine gives no pseudo-terminal: ") + std::strerror(errno);
        return made;
    }
    made.child = Fd(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (made.child.get() < 0) {
        ADD_FAILURE() << "opening " << name.data() << ": " << std::strerror(errno);
    }
    // A new terminal turns each line feed into CR LF on the way out, as users' terminals do; that
    // is undone here, so that what comes back is what the program wrote. A program that changed
    // the settings shows in Outcome's comparison of them.
    made.readBack = [](Made& self) -> std::vector<std::string> {
        self.child.reset();
        std::string shown = joined(readAll(self.kept, true));
        for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos; ++at) {
            shown.erase(at, 1);
        }
        return {shown};
    };
    return made;
}

Made errorPipe()
{
    Made made;
    std::tie(made.kept, made.child) = ends();
    made.readBack = keptEnd;
    return made;
}

Made closedDescriptor()
{
    return {};
}

}  // namespace program_run
