// Fd, a descriptor that closes with the object, and the pipes, socket pairs and reads that both
// kinds of test make with one.

#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// A descriptor that closes with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int descriptor) : descriptor_(descriptor) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return descriptor_; }
    void reset()
    {
        if (descriptor_ >= 0) {
            close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_ = -1;
};

// Why this process could make no descriptor, where errnum says it has run out of them, under its
// descriptor limit or the system's table of open files; "" for any other errnum.
std::string whyOutOfDescriptors(int errnum);

// The two ends of a pipe, read end first, and of a socket pair of this type (SOCK_STREAM,
// SOCK_SEQPACKET, SOCK_DGRAM). CLOEXEC keeps them out of any child, which gets only the copies
// put on 0 to 2.
// A failure fails the test, but for running out of descriptors where outOfDescriptors is given:
// that says why there, and gives no ends.
std::pair<Fd, Fd> pipeEnds(std::string* outOfDescriptors = nullptr);
std::pair<Fd, Fd> socketPairEnds(int socketType, std::string* outOfDescriptors = nullptr);

// How long a read-back may wait for more to read, or for end of file: whatever wrote has ended by
// then, so this is far beyond what the few bytes left need.
constexpr std::chrono::seconds kReadBackDeadline{5};

// Each read(2) from the descriptor until end of file, as it came: from a packet socket, each is
// one whole packet. A pseudo-terminal's master ends with EIO once no slave is open; that ends the
// reads too, where endsWithEio says so. Any other failure fails the test that called it, and so
// does kReadBackDeadline passing first, which ends the reads.
std::vector<std::string> readAll(const Fd& from, bool endsWithEio = false);

std::string joined(const std::vector<std::string>& parts);
