// What fd.h declares.

#include "fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The ends that pipe2(2) or socketpair(2) made, which returned failed.
std::pair<Fd, Fd> endsMade(int failed, const std::array<int, 2>& ends,
                           std::string* outOfDescriptors)
{
    if (failed != 0) {
        const std::string why = whyOutOfDescriptors(errno);
        // With EMFILE and a pointer given, the reason goes to the caller and the test goes on;
        // with EMFILE and no pointer, or any other errno, the test fails.
        if (outOfDescriptors != nullptr && !why.empty()) {
            *outOfDescriptors = why;
        } else {
            ADD_FAILURE() << "making a channel for a child: " << std::strerror(errno);
        }
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

}  // namespace

std::string whyOutOfDescriptors(int errnum)
{
    // ENFILE is about the whole system, so it names no limit; EMFILE is about this process, so its
    // message quotes the soft limit, which is the one enforced.
    if (errnum == ENFILE) {
        return "this machine's table of open files is full";
    }
    if (errnum != EMFILE) {
        return "";
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return "the runner's descriptor limit, " + std::to_string(limit.rlim_cur) +
           ", leaves this process too few for this start";
}

std::pair<Fd, Fd> pipeEnds(std::string* outOfDescriptors)
{
    std::array<int, 2> ends{-1, -1};
    const int failed = pipe2(ends.data(), O_CLOEXEC);
    return endsMade(failed, ends, outOfDescriptors);
}

std::pair<Fd, Fd> socketPairEnds(int socketType, std::string* outOfDescriptors)
{
    std::array<int, 2> ends{-1, -1};
    const int failed = socketpair(AF_UNIX, socketType | SOCK_CLOEXEC, 0, ends.data());
    return endsMade(failed, ends, outOfDescriptors);
}

std::vector<std::string> readAll(const Fd& from, bool endsWithEio)
{
    // Taken once, before the loop, so that data arriving piecemeal does not restart the wait.
    const auto deadline = std::chrono::steady_clock::now() + kReadBackDeadline;
    std::vector<std::string> reads;
    // poll ignores a negative descriptor, so without this check the call would wait out the whole
    // deadline and then blame a missing end of file.
    if (from.get() < 0) {
        ADD_FAILURE() << "reading what was left to read: there is no descriptor to read";
        return reads;
    }
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{from.get(), POLLIN, 0};
        // A negative timeout would make poll wait for ever, so time overrun, say -3 ms, becomes 0,
        // which only checks what is ready now. A hang-up also counts as ready, and the read below
        // then finds end of file.
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled == 0) {
            ADD_FAILURE() << "reading what was left to read: no end of file within "
                          << kReadBackDeadline.count() << " s";
            return reads;
        }
        // A failed poll is treated as a failed read: read is not called, so errno is still poll's,
        // and an EINTR from either one starts another round with the time that is left.
        const ssize_t got = polled < 0 ? -1 : read(from.get(), chunk.data(), chunk.size());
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
