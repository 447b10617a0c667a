// What write_counts.h declares.

#include "write_counts.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "fd.h"

namespace {

// Read without asking for memory: AddressSanitizer's runtime makes write calls of its own when it
// records an allocation, which would count among those of the code being watched.
std::optional<long long> writeCallsIn(const char* path)
{
    const Fd counts(open(path, O_RDONLY | O_CLOEXEC));
    std::array<char, 1024> text{};
    // One byte fewer than the zero-filled array holds is read, so at least one zero always ends
    // the text and strstr() cannot run past it. A failed open counts as a failed read, -1.
    const ssize_t got = counts.get() < 0 ? -1 : read(counts.get(), text.data(), text.size() - 1);
    const char* const key = got > 0 ? std::strstr(text.data(), "syscw: ") : nullptr;
    if (key == nullptr) {
        return std::nullopt;
    }
    // Parsing stops at the first character that is no digit: "syscw: 12" followed by a line feed
    // gives 12.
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
    // The process's count comes first here, though the thread's was read first.
    return WriteCalls{*process, *thread};
}

std::optional<WriteCalls> writeCallsBetween(const std::optional<WriteCalls>& start,
                                            const std::optional<WriteCalls>& end)
{
    if (!start || !end) {
        return std::nullopt;
    }
    // From {10, 4} to {13, 4} gives {3, 0}: three writes, none of them by this thread.
    return WriteCalls{end->process - start->process, end->thread - start->thread};
}

std::string whyNotCounted(const std::optional<WriteCalls>& stretch)
{
    if (!stretch) {
        return "this machine's /proc does not count a process's writes (no /proc/self/io or "
               "/proc/thread-self/io)";
    }
    // The thread's writes are in the process's count too, so any number but 0 here blurs that
    // difference.
    if (stretch->thread != 0) {
        return "this process made " + std::to_string(stretch->thread) +
               " write calls it did not ask for, as valgrind does, so those of the code under "
               "test cannot be told from them";
    }
    return "";
}
