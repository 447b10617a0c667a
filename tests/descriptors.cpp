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
