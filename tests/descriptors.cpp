// What descriptors.h declares.

#include "descriptors.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The ends that pipe2(2) or socketpair(2) made, which returned failed.
std::pair<Fd, Fd> endsMade(int failed, const std::array<int, 2>& ends)
{
    // The errno reported here is still the one the caller's system call set, so nothing that may
    // change it can come between that call and this check.
    if (failed != 0) {
        ADD_FAILURE() << "making a channel for a child: " << std::strerror(errno);
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

}  // namespace

std::pair<Fd, Fd> pipeEnds()
{
    // A failed pipe2 leaves these at -1, and an Fd holding -1 closes nothing.
    std::array<int, 2> ends{-1, -1};
    const int failed = pipe2(ends.data(), O_CLOEXEC);
    return endsMade(failed, ends);
}

std::pair<Fd, Fd> socketPairEnds(int socketType)
{
    std::array<int, 2> ends{-1, -1};
    const int failed = socketpair(AF_UNIX, socketType | SOCK_CLOEXEC, 0, ends.data());
    return endsMade(failed, ends);
}

std::vector<std::string> readAll(const Fd& from, bool endsWithEio)
{
    std::vector<std::string> reads;
    // 65536 bytes for one read: a longer packet would lose its tail, since a packet socket drops
    // what does not fit.
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(from.get(), chunk.data(), chunk.size());
        if (got > 0) {
            // Copying out only the bytes read leaves chunk at full size for the next read.
            reads.push_back(chunk.substr(0, static_cast<std::string::size_type>(got)));
        } else if (got == 0) {
            return reads;
        } else if (errno != EINTR) {
            // An interrupted read skips this branch and goes round again; the EIO of a terminal
            // whose other end closed passes silently only where the caller asked.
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
