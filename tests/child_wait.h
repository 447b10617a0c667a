// Waiting for a child of the test program, whatever the parent that started the test program
// left: where SIGCHLD is ignored, the kernel reaps each child unseen, and the wait finds none.
// And how a child that tried what the machine may refuse fared.

#pragma once

#include <chrono>
#include <csignal>
#include <optional>

#include <sys/types.h>

#include "scoped_restore.h"

// How long a child may run before it is killed: far beyond a run's few milliseconds, even under a
// sanitizer or an emulator, and inside ctest's limit for the whole test.
constexpr std::chrono::seconds kChildDeadline{20};

// SIGCHLD's disposition and this thread's signal mask as they were, which it puts back.
struct SigchldAsItWas {
    struct sigaction disposition = {};
    sigset_t mask{};

    void operator()() const;
};

// Until the returned object goes, the children this thread starts are its own to wait for:
// SIGCHLD is at its default, and held blocked, so that waitFor() sleeps until the child ends
// rather than in steps. It must be made before the child starts, since one that ends while
// SIGCHLD is ignored is gone.
ScopedRestore<SigchldAsItWas> waitableChildren();

// Sleeps until a child changes state, or a signal comes, with waitableChildren() held; false,
// without sleeping, once the deadline has passed.
bool sleptForAChild(std::chrono::steady_clock::time_point deadline);

// How the child ended, as waitid(2) tells it, once it has; waitableChildren() must hold. A child
// still running at kChildDeadline is killed; that, or a wait that fails, fails the test and gives
// none.
std::optional<siginfo_t> waitFor(pid_t pid);

// To be called first in every child of this process, between fork and exec, with the parent's
// PID as it was before the fork: the child is killed as soon as its parent ends, however it ends,
// and ends at once where the parent ended before it could ask. Otherwise a child whose parent was
// killed between its fork and the tracer's hold would be left stopped for good, traced by init.
// Async-signal-safe.
void endWithParent(pid_t parent);

// The errno with which the child PID, which exits with 0 where it could do what it tried and with
// errno where it could not, exited. A child that did not start, or end by exit, fails the test,
// saying TRYING, and gives 0.
int childErrno(pid_t pid, const char* trying);
