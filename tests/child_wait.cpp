// What child_wait.h declares.

#include "child_wait.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>

#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

// Far beyond a run's few milliseconds, even under a sanitizer or an emulator, and inside ctest's
// limit for the whole test.
constexpr std::chrono::seconds kDeadline{20};

// SIGCHLD alone.
sigset_t childEnded()
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    return child;
}

}  // namespace

ScopedDisposition::ScopedDisposition(int signal, void (*handler)(int)) : signal_(signal)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigaction(signal_, &action, &previous_);
}

ScopedDisposition::~ScopedDisposition()
{
    sigaction(signal_, &previous_, nullptr);
}

ScopedWaitableChildren::ScopedWaitableChildren() : reapable_(SIGCHLD, SIG_DFL)
{
    const sigset_t child = childEnded();
    pthread_sigmask(SIG_BLOCK, &child, &previous_);
}

ScopedWaitableChildren::~ScopedWaitableChildren()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<siginfo_t> waitFor(pid_t pid)
{
    const sigset_t child = childEnded();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "waitid: " << std::strerror(errno);
            return std::nullopt;
        }
        if (ended.si_pid == pid) {
            return ended;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the child was still running after " << kDeadline.count()
                          << " s, and was killed";
            return std::nullopt;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        sigtimedwait(&child, nullptr, &wait);
    }
}
