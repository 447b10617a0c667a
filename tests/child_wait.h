// Waiting for a child of the test program, whatever the parent that started the test program
// left: where SIGCHLD is ignored, the kernel reaps each child unseen, and the wait finds none.

#pragma once

#include <csignal>
#include <optional>

#include <sys/types.h>
#include <sys/wait.h>

// Gives a signal a disposition for the life of the object, then puts back the one it had.
class ScopedDisposition {
public:
    ScopedDisposition(int signal, void (*handler)(int));
    ~ScopedDisposition();
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;

private:
    int signal_;
    struct sigaction previous_ = {};
};

// For the life of the object, the children this thread starts are its own to wait for: SIGCHLD
// is at its default, and held blocked, so that waitFor() sleeps until the child ends rather than
// in steps. Then puts back the disposition and the mask there were. It must be made before the
// child starts, since one that ends while SIGCHLD is ignored is gone.
class ScopedWaitableChildren {
public:
    ScopedWaitableChildren();
    ~ScopedWaitableChildren();
    ScopedWaitableChildren(const ScopedWaitableChildren&) = delete;
    ScopedWaitableChildren& operator=(const ScopedWaitableChildren&) = delete;

private:
    ScopedDisposition reapable_;
    sigset_t previous_{};
};

// How the child ended, as waitid(2) tells it, once it has: a ScopedWaitableChildren must hold. A
// child still running at a deadline far beyond any run is killed; that, or a wait that fails,
// fails the test and gives none.
std::optional<siginfo_t> waitFor(pid_t pid);
