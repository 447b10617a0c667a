// Starting a child of the test program in a state given here, not inherited: whatever the runner
// left open, ignored, blocked or limited, the child starts with what its ChildSetup says.

#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// What the child starts with.
struct ChildSetup {
    std::string path;                            // the file it executes
    std::vector<std::string> argv;               // argv[0] too; empty for no arguments at all
    std::vector<std::string> environment;        // NAME=VALUE, the whole of it
    std::array<int, 3> descriptors{-1, -1, -1};  // put on 0 to 2; -1 starts one closed
    int ignoredSignal = 0;                       // ignored, or 0; every other at its default
    int blockedSignal = 0;                       // blocked, or 0; every other unblocked
    std::optional<rlim_t> fileSizeLimit;         // else the hard limit the runner left
    // The small stack, address space and descriptor limits that a native run starts within
    // (tests/child_start.cpp says how they were found).
    bool limited = false;
    long failingCall = -1;  // a call on descriptor 1 that fails with failingErrno, or -1 for none
    int failingErrno = 0;
    bool traced = false;  // stops at its exec, for system_calls::trace()
};

// Starts the child with vfork(2) and execve(2), without a shell, and with only descriptors 0 to 2
// open. A child that cannot set up the failing call or the tracer's hold ends with 126, and an
// exec that fails ends it with 127. Gives its PID, or -1 having failed the test.
pid_t spawn(ChildSetup setup);
