// What descriptors.h declares.

#include "descriptors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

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

std::optional<long long> writeCallsSoFar()
{
    std::ifstream counts("/proc/self/io");
    std::string key;
    long long value = 0;
    while (counts >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    return std::nullopt;
}
