// What child_wait.h declares.

#include "child_wait.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scoped_restore.h"

namespace {

// The signal set that holds SIGCHLD alone, which the hold and the wait share.
sigset_t sigchldSet()
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    return child;
}

}  // namespace

void SigchldAsItWas::operator()() const
{
    // Mask first, while SIGCHLD is still at its default: one left pending is then dropped if this
    // unblocks it, where the other order could hand it to a restored handler.
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGCHLD, &disposition, nullptr);
}

ScopedRestore<SigchldAsItWas> waitableChildren()
{
    SigchldAsItWas previous;
    struct sigaction reapable = {};
    reapable.sa_handler = SIG_DFL;
    // The zeroed flags matter too: an inherited SA_NOCLDWAIT would have the kernel reap children
    // unseen, as SIG_IGN does.
    sigaction(SIGCHLD, &reapable, &previous.disposition);
    const sigset_t child = sigchldSet();
    pthread_sigmask(SIG_BLOCK, &child, &previous.mask);
    return ScopedRestore(previous);
}

bool sleptForAChild(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) {
        return false;
    }
    // timespec wants nanoseconds below one second: 2.5 s left becomes {2, 500000000}.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((left - seconds).count())};
    const sigset_t child = sigchldSet();
    // The result is dropped, since signal, interruption and timeout all send the caller back to
    // look at its child. A SIGCHLD that came before this call is pending, so it returns at once.
    sigtimedwait(&child, nullptr, &wait);
    return true;
}

std::optional<siginfo_t> waitFor(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    for (;;) {
        // Zeroed on each turn: with WNOHANG, waitid also succeeds when the child is still running,
        // and si_pid then stays 0.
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
        if (!sleptForAChild(deadline)) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so that no zombie is left.
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the child was still running after " << kChildDeadline.count()
                          << " s, and was killed";
            return std::nullopt;
        }
    }
}

void endWithParent(pid_t parent)
{
    // The signal comes when the thread that forked ends, not the process: the harness starts every
    // child from the thread that runs the tests, which outlives each child it waits for.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // Asked after the prctl, so that a parent ending between the two steps is still noticed.
    if (getppid() != parent) {
        _exit(1);
    }
}

int childErrno(pid_t pid, const char* trying)
{
    int status = 0;
    // A negative PID must not reach waitpid, which would take -1 as any child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        ADD_FAILURE() << trying << ": " << std::strerror(errno);
        return 0;
    }
    return WEXITSTATUS(status);
}
