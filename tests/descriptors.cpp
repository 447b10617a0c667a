// What descriptors.h declares.

#include "descriptors.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

std::pair<Fd, Fd> ends(int socketType)
{
    std::array<int, 2> made{-1, -1};
    const int failed = socketType == 0
                           ? pipe2(made.data(), O_CLOEXEC)
                           : socketpair(AF_UNIX, socketType | SOCK_CLOEXEC, 0, made.data());
    if (failed != 0) {
        ADD_FAILURE() << "making a channel for a child: " << std::strerror(errno);
    }
    return {Fd(made[0]), Fd(made[1])};
}

std::vector<std::string> readAll(const Fd& from, bool endsWithEio)
{
    std::vector<std::string> reads;
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(from.get(), chunk.data(), chunk.size());
        if (got > 0) {
            reads.push_back(chunk.substr(0, static_cast<std::string::size_type>(got)));
        } else if (got == 0) {
            return reads;
        } else if (errno != EINTR) {
            if (!endsWithEio || errno != EIO) {
                ADD_FAILURE() << "reading what was left to read: " << std::strerror(errno);
            }
            return reads;
        }
    }
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string whole;
    for (const std::string& part : parts) {
        whole += part;
    }
    return whole;
}

namespace {

// Read without asking for memory: AddressSanitizer's runtime makes write calls of its own when it
// records an allocation, which would count among those of the code being watched.
std::optional<long long> writeCallsIn(const char* path)
{
    const Fd counts(open(path, O_RDONLY | O_CLOEXEC));
    std::array<char, 1024> text{};
    const ssize_t got = counts.get() < 0 ? -1 : read(counts.get(), text.data(), text.size() - 1);
    const char* const key = got > 0 ? std::strstr(text.data(), "syscw: ") : nullptr;
    if (key == nullptr) {
        return std::nullopt;
    }
    return std::strtoll(key + std::strlen("syscw: "), nullptr, 10);
}

}  // namespace

std::optional<WriteCalls> writeCallsSoFar()
{
    const std::optional<long long> thread = writeCallsIn("/proc/thread-self/io");
    const std::optional<long long> process = writeCallsIn("/proc/self/io");
    if (!thread || !process) {
        return std::nullopt;
    }
    return WriteCalls{*process, *thread};
}

std::optional<WriteCalls> writeCallsBetween(const std::optional<WriteCalls>& start,
                                            const std::optional<WriteCalls>& end)
{
    if (!start || !end) {
        return std::nullopt;
    }
    return WriteCalls{end->process - start->process, end->thread - start->thread};
}

std::string whyNotCounted(const std::optional<WriteCalls>& stretch)
{
    if (!stretch) {
        return "this machine's /proc does not count a process's writes (no /proc/self/io or "
               "/proc/thread-self/io)";
    }
    if (stretch->thread != 0) {
        return "this process made " + std::to_string(stretch->thread) +
               " write calls it did not ask for, as valgrind does, so those of the code under "
               "test cannot be told from them";
    }
    return "";
}
