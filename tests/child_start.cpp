// What child_start.h declares: the child's side runs between vfork and exec, so it makes system
// calls alone and writes to no memory it shares with the test program.

#include "child_start.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_wait.h"
#include "failing_call.h"
#include "system_calls.h"

#include "test_programs.h"

namespace {

// Limits that every native run starts with, found by trying the C reference of the same link
// under prlimit(1), halving each until it failed: linked statically it ran in a 16 KiB stack and a
// 1 MiB address space, dynamically in 20 KiB and 2.4 MiB. These give it ten times that, or more,
// for a runner's environment and the C++ runtime's larger image; a dynamic loader opens each
// library on a descriptor of its own, so a dynamic link gets one more than 0 to 2.
constexpr rlim_t kStackLimit = rlim_t{256} * 1024;
constexpr rlim_t kAddressSpaceLimit = rlim_t{24} * 1024 * 1024;
constexpr rlim_t kDescriptorLimit = kStaticLink ? 3 : 4;

// glibc's C++ declarations of the limits take an enumeration, not an int.
using Resource = decltype(RLIMIT_FSIZE);

// Sets a soft limit in the child below the hard limit the runner left, which no user can raise.
void limitTo(Resource resource, rlim_t soft)
{
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? soft : std::min(soft, limit.rlim_max);
    setrlimit(resource, &limit);
}

// A runner, or a careless parent, may leave descriptors open without close-on-exec; the program
// must start with 0 to 2 alone, as its descriptor limit counts every one it holds.
void closeTheRunnersDescriptors()
{
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
    // Linux before 5.9 has no close_range(2): each is closed, up to a bound that no runner reaches.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int last = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1U << 16U));
    for (int descriptor = STDERR_FILENO + 1; descriptor < last; ++descriptor) {
        close(descriptor);
    }
}

// The pointers that execve(2) takes, into strings that must outlive them.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& string : strings) {
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the child needs beside its setup, made before the vfork: the pointers that execve(2)
// takes and the signal mask, so that the child allocates nothing and writes to no memory it shares
// with the test program.
struct Prepared {
    pid_t parent;
    char* const* argv;
    char* const* envp;
    sigset_t blocked;
};

// The child's side of spawn(): descriptors, signals, limits, the failing call, the tracer's hold,
// and exec. A function of its own, so that nothing of the parent's frame is kept across vfork.
[[noreturn]] void becomeChild(const ChildSetup& setup, const Prepared& prepared)
{
    endWithParent(prepared.parent);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        const int source = setup.descriptors.at(static_cast<std::size_t>(target));
        if (source < 0) {
            close(target);
        } else {
            dup2(source, target);
        }
    }
    closeTheRunnersDescriptors();
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action = {};
        action.sa_handler = signal == setup.ignoredSignal ? SIG_IGN : SIG_DFL;
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_SETMASK, &prepared.blocked, nullptr);
    limitTo(RLIMIT_FSIZE, setup.fileSizeLimit.value_or(RLIM_INFINITY));
    // No core files, for the SIGXFSZ that a file size limit may bring.
    limitTo(RLIMIT_CORE, 0);
    if (setup.limited) {
        limitTo(RLIMIT_STACK, kStackLimit);
        limitTo(RLIMIT_AS, kAddressSpaceLimit);
        limitTo(RLIMIT_NOFILE, kDescriptorLimit);
    }
    // Before the tracer's filter, whose calls to come it would stop at before the tracer asked.
    if (setup.failingCall >= 0 && !failOnStdout(setup.failingCall, setup.failingErrno)) {
        _exit(126);
    }
    if (setup.traced && system_calls::traceMe() != system_calls::TraceStep::Done) {
        _exit(126);
    }
    execve(setup.path.c_str(), prepared.argv, prepared.envp);
    _exit(127);
}

}  // namespace

pid_t spawn(ChildSetup setup)
{
    const std::vector<char*> argv = pointersTo(setup.argv);
    const std::vector<char*> envp = pointersTo(setup.environment);
    Prepared prepared{getpid(), argv.data(), envp.data(), {}};
    sigemptyset(&prepared.blocked);
    if (setup.blockedSignal != 0) {
        sigaddset(&prepared.blocked, setup.blockedSignal);
    }
    // NOLINTNEXTLINE(bugprone-unsafe-functions): posix_spawn(3) cannot set limits or be traced.
    const pid_t pid = vfork();
    if (pid == 0) {
        becomeChild(setup, prepared);
    }
    if (pid < 0) {
        ADD_FAILURE() << "vfork: " << std::strerror(errno);
    }
    return pid;
}
