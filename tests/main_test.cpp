// Tests of main itself, as the tests build it beside GoogleTest's: its report of a stream that
// failed with no reason given.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ios>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_wait.h"
#include "fd.h"
#include "visible.h"

// The program's main, as the tests build it beside GoogleTest's.
int printBackwardsMain();

namespace {

// A stream that failed with no system call's reason: main says so, with no stale reason from
// errno, and exits 1. It runs in a child of its own, whose standard error a pipe takes while main
// runs: whatever it says, a sanitizer's report among them, shows in the failure message, and
// nothing it does to this process's descriptors or streams lasts.
TEST(PrintBackwardsMainTest, FailedStreamWithoutReasonIsReportedPlainly)
{
    auto [readEnd, writeEnd] = pipeEnds();
    ASSERT_LE(0, writeEnd.get());
    const auto waitable = waitableChildren();
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_LE(0, pid) << std::strerror(errno);
    if (pid == 0) {
        endWithParent(parent);
        // What main would write to the test program's own output goes to a buffer instead.
        std::stringbuf kept;
        std::cout.rdbuf(&kept);
        std::cout.setstate(std::ios_base::failbit);
        const int testsErr = dup(STDERR_FILENO);
        dup2(writeEnd.get(), STDERR_FILENO);
        errno = EIO;
        const int status = printBackwardsMain();
        std::fflush(stderr);
        // What AddressSanitizer says of the exit, as it does where no /proc shows it the stack, is
        // not main's.
        dup2(testsErr, STDERR_FILENO);
        _exit(status);
    }
    writeEnd.reset();

    const std::string said = joined(readAll(readEnd));
    const std::optional<siginfo_t> ended = waitFor(pid);
    if (!ended) {
        FAIL() << "the child was not waited for";
    }

    EXPECT_EQ(visible("print-backwards: write error\n"), visible(said));
    EXPECT_EQ(CLD_EXITED, ended->si_code) << "ended by signal " << ended->si_status;
    EXPECT_EQ(1, ended->si_status);
}

}  // namespace
