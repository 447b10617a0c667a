// What system_calls.h declares, with ptrace(2) and a seccomp filter that stops the child at each
// call's entry alone: the calls are this process's to see, with no tool to install, and tracing
// costs one stop per call rather than another program's start.

#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

// On powerpc TCGETS and its kin hold the size of the kernel's struct termios, which glibc's
// <termios.h> declares larger; these are the kernel's, as the traced calls give them.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_wait.h"
#include "seccomp_filter.h"
#include "syscall_names.h"
#include "test_programs.h"

namespace system_calls {
namespace {

// Calls that map, move or protect memory: the C++ runtime's larger image and its start-up's
// allocations make more of them than a C program does, so only whether each is made is compared.
// What the program may take is held to the limits its runs start with.
const std::set<long>& memoryCalls()
{
    static const std::set<long> calls{
        SYS_brk,   SYS_munmap, SYS_mprotect, SYS_mremap, SYS_madvise,
#ifdef SYS_mmap
        SYS_mmap,
#endif
#ifdef SYS_mmap2
        SYS_mmap2,
#endif
    };
    return calls;
}

// Calls that the vDSO answers in this process without entering the kernel, but for where the clock
// source cannot be read from user space, as on some virtual machines, now and then: how many reach
// the kernel is the machine's, not the program's.
const std::set<long>& clockCalls()
{
    static const std::set<long> calls{
        SYS_clock_gettime,
        SYS_clock_getres,
        SYS_gettimeofday,
        SYS_getcpu,
#ifdef SYS_clock_gettime64
        SYS_clock_gettime64,
#endif
#ifdef SYS_clock_getres_time64
        SYS_clock_getres_time64,
#endif
#ifdef SYS_time
        SYS_time,
#endif
    };
    return calls;
}

// Configure reads the names from the target's <sys/syscall.h>; with none, no call would be told
// apart by its descriptor, and the comparison would pass on what it never saw.
static_assert(!kSyscallNames.empty(), "configure found no system call in <sys/syscall.h>");

// The numbers of those of the named calls that this target has.
std::set<long> numbersOf(std::initializer_list<std::string_view> names)
{
    std::set<long> numbers;
    for (const auto& [name, number] : kSyscallNames) {
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            numbers.insert(number);
        }
    }
    return numbers;
}

// Calls whose first argument is a descriptor, or a directory's for a path relative to it: the
// same call on another descriptor is another call. Each target has some of them, i386 its
// 64-bit-offset forms beside the others.
const std::set<long>& descriptorCalls()
{
    static const std::set<long> calls = numbersOf({
        "read",
        "write",
        "pread64",
        "pwrite64",
        "readv",
        "writev",
        "preadv",
        "pwritev",
        "preadv2",
        "pwritev2",
        "close",
        "fstat",
        "fstat64",
        "newfstatat",
        "fstatat64",
        "statx",
        "openat",
        "openat2",
        "ioctl",
        "fcntl",
        "fcntl64",
        "lseek",
        "_llseek",
        "llseek",
        "dup",
        "dup2",
        "dup3",
        "fstatfs",
        "fstatfs64",
        "fsync",
        "fdatasync",
        "ftruncate",
        "ftruncate64",
        "fchmod",
        "fchmodat",
        "fchmodat2",
        "fchown",
        "fchown32",
        "fchownat",
        "fchdir",
        "flock",
        "getdents",
        "getdents64",
        "sendfile",
        "sendfile64",
        "splice",
        "tee",
        "fadvise64",
        "fadvise64_64",
        "fallocate",
        "sync_file_range",
        "readlinkat",
        "faccessat",
        "faccessat2",
        "mkdirat",
        "unlinkat",
        "renameat",
        "renameat2",
        "linkat",
        "utimensat",
        "futimesat",
        "fgetxattr",
        "fsetxattr",
        "flistxattr",
        "fremovexattr",
        "epoll_ctl",
        "close_range",
        "copy_file_range",
        "sendto",
        "sendmsg",
        "sendmmsg",
        "recvfrom",
        "recvmsg",
        "recvmmsg",
        "shutdown",
        "getsockopt",
        "setsockopt",
        "getsockname",
        "getpeername",
        "connect",
        "bind",
        "listen",
        "accept",
        "accept4",
        "inotify_add_watch",
    });
    return calls;
}

// Calls whose second argument says what is asked of the descriptor: TCGETS is not TCSETS.
const std::set<long>& requestCalls()
{
    static const std::set<long> calls = numbersOf({"ioctl", "fcntl", "fcntl64"});
    return calls;
}

// A call's number and arguments at its seccomp stop.
using SeccompEntry = decltype(__ptrace_syscall_info{}.seccomp);

// The call as compared, from its arguments as the kernel saw them.
Call callOf(const SeccompEntry& entry)
{
    Call call{static_cast<long>(entry.nr), std::nullopt, std::nullopt};
    if (descriptorCalls().count(call.number) != 0) {
        // A descriptor is an int, whatever width the kernel keeps the argument in.
        call.descriptor = static_cast<int>(entry.args[0]);
    }
    if (requestCalls().count(call.number) != 0) {
        call.request = static_cast<unsigned int>(entry.args[1]);
    }
    return call;
}

std::string nameOf(long number)
{
    for (const auto& [name, value] : kSyscallNames) {
        if (value == number) {
            return name;
        }
    }
    return "system call " + std::to_string(number);
}

// A request by its name where it is one that a terminal's or a stream's set-up may ask, else in
// hexadecimal.
std::string requestName(const Call& call)
{
    const unsigned long long request = call.request.value_or(0);
    using Names = std::initializer_list<std::pair<unsigned long long, const char*>>;
    static const Names ioctls = {
        {TCGETS, "TCGETS"},         {TCSETS, "TCSETS"},         {TCSETSW, "TCSETSW"},
        {TCSETSF, "TCSETSF"},       {TCFLSH, "TCFLSH"},         {TCXONC, "TCXONC"},
        {TIOCGWINSZ, "TIOCGWINSZ"}, {TIOCSWINSZ, "TIOCSWINSZ"}, {FIONREAD, "FIONREAD"},
        {FIONBIO, "FIONBIO"},       {TIOCGPGRP, "TIOCGPGRP"},   {TIOCSPGRP, "TIOCSPGRP"},
    };
    static const Names fcntls = {
        {F_DUPFD, "F_DUPFD"}, {F_DUPFD_CLOEXEC, "F_DUPFD_CLOEXEC"},
        {F_GETFD, "F_GETFD"}, {F_SETFD, "F_SETFD"},
        {F_GETFL, "F_GETFL"}, {F_SETFL, "F_SETFL"},
    };
    for (const auto& [value, name] : call.number == SYS_ioctl ? ioctls : fcntls) {
        if (value == request) {
            return name;
        }
    }
    std::ostringstream hex;
    hex << "0x" << std::hex << request;
    return hex.str();
}

std::string nameOf(const Call& call)
{
    std::string name = nameOf(call.number);
    if (call.descriptor) {
        name += "(" + std::to_string(*call.descriptor);
        if (call.request) {
            name += ", " + requestName(call);
        }
        name += ")";
    }
    return name;
}

// Under valgrind the child runs on valgrind's emulated processor until its exec, and valgrind's
// own calls there would meet the filter before the tracer asks for them.
constexpr const char* kUnderValgrind =
    "under valgrind, whose own system calls in the child before exec a tracer's filter would stop";

// The tracer that holds this process, as "NAME (PID N)", where /proc names one; otherwise "".
std::string ownTracer()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view key = "TracerPid:";
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        const long pid = std::strtol(line.c_str() + key.size(), nullptr, 10);
        if (pid <= 0) {
            return "";
        }
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return (name.empty() ? std::string("a process") : name) + " (PID " + std::to_string(pid) +
               ")";
    }
    return "";
}

// Why a child of this process cannot be traced, or "": one does what traceMe() does, and tells
// which step failed and why in a page it shares with this process, since its exit status has
// room for errno alone.
std::string traceRefusal()
{
    struct Refusal {
        TraceStep step;
        int errnum;
    };
    void* const page =
        mmap(nullptr, sizeof(Refusal), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        ADD_FAILURE() << "mapping a page to share with a child: " << std::strerror(errno);
        return "";
    }
    auto* const refusal = new (page) Refusal{TraceStep::Done, 0};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        endWithParent(parent);
        const TraceStep step = traceMe();
        *refusal = {step, errno};
        _exit(0);
    }
    childErrno(pid, "trying to be traced in a child");
    const Refusal found = *refusal;
    munmap(page, sizeof(Refusal));
    const std::string reason = std::strerror(found.errnum);
    switch (found.step) {
    case TraceStep::Done:
        break;
    case TraceStep::Ptrace:
        if (const std::string tracer = ownTracer(); !tracer.empty()) {
            return "this process is traced by the runner's tracer, " + tracer +
                   ", which holds its children too, and a process has one tracer alone: ptrace: " +
                   reason;
        }
        return "this machine refuses to let this process trace its child: ptrace: " + reason;
    case TraceStep::NoNewPrivileges:
        return "this machine refuses the no_new_privs that a seccomp filter needs: " + reason;
    case TraceStep::SeccompFilter:
        return "this machine refuses a seccomp filter, through which the tracer sees each call: " +
               reason;
    }
    return "";
}

// Lets a stopped tracee go on to its next traced call, delivering the signal if any.
void resume(pid_t pid, int signal = 0)
{
    ptrace(PTRACE_CONT, pid, nullptr, signal);
}

// A stop that waitpid(2) reported, and the process it stopped.
struct Stop {
    pid_t stopped;
    int status;
};

// Lets a stopped tracee go on, counting the call it stopped at, if any; says whether the traced
// child has passed its stop at exec.
bool onStop(pid_t pid, const Stop& stop, bool started, std::set<pid_t>& tracees, Counts& counts)
{
    const pid_t stopped = stop.stopped;
    const int status = stop.status;
    const int signal = WSTOPSIG(status);
    const int event = status >> 16;
    if (stopped == pid && !started) {
        // The stop at exec, before any call of the program's own.
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                   PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        resume(pid);
        return true;
    }
    if (event == PTRACE_EVENT_SECCOMP) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, stopped, sizeof info, &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
            ++counts[callOf(info.seccomp)];
        }
        resume(stopped);
    } else if (event == PTRACE_EVENT_EXEC) {
        ++counts[Call{SYS_execve, std::nullopt, std::nullopt}];
        resume(stopped);
    } else if (event != 0 || (signal == SIGSTOP && tracees.insert(stopped).second)) {
        // A fork or clone, or a new process's first stop: no signal of the program's.
        resume(stopped);
    } else {
        resume(stopped, signal);
    }
    return started;
}

}  // namespace

const std::string& whyNotTraced()
{
    static const std::string why = [] {
        if (*kNotTraced != '\0') {
            return std::string(kNotTraced);
        }
        if (underValgrind()) {
            return std::string(kUnderValgrind);
        }
        return traceRefusal();
    }();
    return why;
}

bool underValgrind()
{
    const char* const preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

TraceStep traceMe()
{
    using namespace seccomp_filter;
    // Every call stops for the tracer but those that start and end the process: an exec shows as
    // its event, and a call the filter meant to trace before the tracer asked would fail instead.
    sock_filter steps[] = {
        load(kCallNumber),
        // execve, exit and exit_group each reach an ALLOW; any other call skips it.
        skipUnlessEqual(callNumber(SYS_execve), 1),
        give(SECCOMP_RET_ALLOW),
        skipUnlessEqual(callNumber(SYS_exit), 1),
        give(SECCOMP_RET_ALLOW),
        skipUnlessEqual(callNumber(SYS_exit_group), 1),
        give(SECCOMP_RET_ALLOW),
        give(SECCOMP_RET_TRACE),
    };
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        return TraceStep::Ptrace;
    }
    switch (install(steps)) {
    case Installed::Done:
        break;
    case Installed::NoNewPrivilegesRefused:
        return TraceStep::NoNewPrivileges;
    case Installed::FilterRefused:
        return TraceStep::SeccompFilter;
    }
    return TraceStep::Done;
}

Traced trace(pid_t pid, std::chrono::seconds allowed)
{
    Traced traced;
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    // Every process traced and not yet ended; one that stops before its parent's fork event tells
    // of it is new all the same.
    std::set<pid_t> tracees{pid};
    bool started = false;
    while (!traced.ended) {
        int status = 0;
        const pid_t stopped = waitpid(-1, &status, __WALL | WNOHANG);
        if (stopped < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            break;
        }
        if (stopped <= 0) {
            if (!sleptForAChild(deadline)) {
                ADD_FAILURE() << "the program was still running after " << allowed.count()
                              << " s, and was killed";
                break;
            }
            continue;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            tracees.erase(stopped);
            if (stopped == pid) {
                traced.status = status;
                traced.ended = true;
            }
            continue;
        }
        started = onStop(pid, {stopped, status}, started, tracees, traced.counts);
    }
    for (const pid_t left : tracees) {
        kill(left, SIGKILL);
        waitpid(left, nullptr, __WALL);
    }
    return traced;
}

std::string differences(const Counts& program, const Counts& reference)
{
    std::set<Call> calls;
    for (const auto* const counts : {&program, &reference}) {
        for (const auto& [call, count] : *counts) {
            calls.insert(call);
        }
    }
    const auto countIn = [](const Counts& counts, const Call& call) {
        const auto found = counts.find(call);
        return found == counts.end() ? 0L : found->second;
    };
    std::string found;
    for (const Call& call : calls) {
        if (clockCalls().count(call.number) != 0) {
            continue;
        }
        const long made = countIn(program, call);
        const long expected = countIn(reference, call);
        const bool same =
            memoryCalls().count(call.number) != 0 ? (made > 0) == (expected > 0) : made == expected;
        if (!same) {
            found += nameOf(call) + ": " + std::to_string(made) + " where the C program makes " +
                     std::to_string(expected) + "; ";
        }
    }
    return found;
}

}  // namespace system_calls
