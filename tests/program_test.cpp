// Tests of the program as built, run as a whole: its bytes and how many writes carry them, its
// stderr, its exit status, and that it leaves standard input alone.

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX has programs declare environ themselves; glibc's own declaration shows only under
// _GNU_SOURCE, which g++ happens to define.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

const std::string kLine = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
// Waiting on the child on standard input, so that a program that reads it is caught.
const std::string kInput = "input that the program must leave unread\n";
// Far beyond a run's few milliseconds, even under a sanitizer; a program that hangs is killed
// then, and the case fails, well inside ctest's own limit.
constexpr std::chrono::seconds kDeadline{5};

// What the child's standard output is connected to.
enum class Stdout {
    Reader,      // an AF_UNIX SOCK_SEQPACKET socket pair, one packet for each write(2)
    CloseFails,  // the same, but close(2) of descriptor 1 fails with EIO, as NFS or FUSE may
    FullDevice,  // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1 at all
    ReadOnly,    // /dev/null opened for reading only
    ReaderGone   // a pipe whose read end is already closed
};

// How the child starts out with SIGPIPE.
enum class Sigpipe { Default, Ignored, Blocked };

struct Outcome {
    std::string end;  // how the child ended, in the words of describe()
    std::vector<std::string> writes;
    std::string err;
    std::string unreadInput;
};

// Two connected descriptors that close with the object; CLOEXEC keeps the spare ends out of the
// child. A pipe merges what is written into it; a SOCK_SEQPACKET pair keeps every write(2) apart
// as one packet, so what the reader gets shows how the line was written.
class Channel {
public:
    enum class Kind { Pipe, Packets };

    explicit Channel(Kind kind)
    {
        const int made = kind == Kind::Pipe
                             ? pipe2(fds_.data(), O_CLOEXEC)
                             : socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_.data());
        if (made != 0) {
            ADD_FAILURE() << "making a channel: " << std::strerror(errno);
        }
    }
    ~Channel()
    {
        closeRead();
        closeWrite();
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    Channel(Channel&&) = delete;
    Channel& operator=(Channel&&) = delete;

    [[nodiscard]] int readEnd() const { return fds_[0]; }
    [[nodiscard]] int writeEnd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

    // What one read(2) gets: from the SOCK_SEQPACKET pair, one whole packet. Closes the read end
    // at end of file or on an error, so that a closed end means there is nothing more to read.
    std::string readOnce()
    {
        // Larger than any write the program makes, so that no packet is cut short.
        constexpr std::size_t chunkSize = 65536;
        std::array<char, chunkSize> chunk{};
        const ssize_t got = read(fds_[0], chunk.data(), chunk.size());
        if (got > 0) {
            return {chunk.data(), static_cast<std::string::size_type>(got)};
        }
        if (got == 0 || errno != EINTR) {
            closeRead();
        }
        return {};
    }

private:
    static void closeFd(int& descriptor)
    {
        if (descriptor >= 0) {
            close(descriptor);
            descriptor = -1;
        }
    }

    std::array<int, 2> fds_{-1, -1};
};

// Gives a signal a disposition for the life of the object, then puts back the one it had.
class ScopedDisposition {
public:
    ScopedDisposition(int signal, void (*handler)(int)) : signal_(signal)
    {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigaction(signal_, &action, &previous_);
    }
    ~ScopedDisposition() { sigaction(signal_, &previous_, nullptr); }
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;
    ScopedDisposition(ScopedDisposition&&) = delete;
    ScopedDisposition& operator=(ScopedDisposition&&) = delete;

private:
    int signal_;
    struct sigaction previous_ = {};
};

#ifdef __x86_64__
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture known for this target"
#endif

// The kernel's BPF macros cast in the C style, so the filter is spelt out with these instead.
constexpr sock_filter statement(std::uint16_t code, std::uint32_t operand)
{
    return {code, 0, 0, operand};
}
constexpr sock_filter skipUnlessEqual(std::uint32_t value, std::uint8_t skip)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
}

// A seccomp filter that fails close(1) with EIO and lets every other system call through, so that
// nothing but the program's own close of standard output sees the failure. Calls made for another
// architecture's numbering are let through untouched.
constexpr std::array<sock_filter, 8> kFailingCloseOfStdout = {
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    skipUnlessEqual(kAuditArch, 5),
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    skipUnlessEqual(SYS_close, 3),
    // The low half of the first argument on a little-endian machine: the descriptor.
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
    skipUnlessEqual(STDOUT_FILENO, 1),
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
    statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// Everything the forked child needs, worked out before the fork, since between fork and exec the
// child may only make system calls.
struct ChildSetup {
    int input = -1;
    int output = -1;  // the descriptor for 1, or -1 to leave 1 closed
    int error = -1;
    sigset_t mask{};
    bool sigpipeIgnored = false;
    const sock_fprog* filter = nullptr;  // null for none
    char* const* argv = nullptr;
};

// Ends a child that could not become the program, with a word on its descriptor 2.
[[noreturn]] void fail(const char* step)
{
    for (const char* part : {"test harness: ", step, " failed\n"}) {
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, part, std::strlen(part));
    }
    constexpr int harnessFailure = 127;
    _exit(harnessFailure);
}

// Never returns: execs the program or fails.
[[noreturn]] void becomeProgram(const ChildSetup& setup)
{
    if (dup2(setup.error, STDERR_FILENO) < 0 || dup2(setup.input, STDIN_FILENO) < 0) {
        fail("dup2");
    }
    if (setup.output < 0) {
        close(STDOUT_FILENO);
    } else if (dup2(setup.output, STDOUT_FILENO) < 0) {
        fail("dup2");
    }
    // Every signal at its default, whatever the test runner's parent left, then the case's own.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        sigaction(signal, &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    if ((setup.sigpipeIgnored && sigaction(SIGPIPE, &action, nullptr) != 0) ||
        sigprocmask(SIG_SETMASK, &setup.mask, nullptr) != 0) {
        fail("setting up signals");
    }
    if (setup.filter != nullptr &&
        (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, setup.filter) != 0)) {
        fail("installing the seccomp filter");
    }
    execve(setup.argv[0], setup.argv, environ);
    fail("execve");
}

// How a child ended, in words that make a failed comparison readable.
std::string exitedWith(int code)
{
    return "exited with " + std::to_string(code);
}
std::string killedBy(int signal)
{
    return "killed by signal " + std::to_string(signal);
}

std::string describe(int status)
{
    if (WIFEXITED(status)) {
        return exitedWith(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return killedBy(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

// The device a case puts on the child's stdout, opened here rather than in the child so that a
// failure shows as a test failure with its reason; -1 where the case needs none.
int openDevice(Stdout where)
{
    if (where != Stdout::FullDevice && where != Stdout::ReadOnly) {
        return -1;
    }
    const bool full = where == Stdout::FullDevice;
    const int device = open(full ? "/dev/full" : "/dev/null", full ? O_WRONLY : O_RDONLY);
    if (device < 0) {
        ADD_FAILURE() << "opening a device for the child's stdout: " << std::strerror(errno);
    }
    return device;
}

int stdoutFor(Stdout where, const Channel& out, int device)
{
    switch (where) {
    case Stdout::Reader:
    case Stdout::CloseFails:
    case Stdout::ReaderGone:
        return out.writeEnd();
    case Stdout::FullDevice:
    case Stdout::ReadOnly:
        return device;
    case Stdout::Closed:
        break;
    }
    return -1;
}

using Deadline = std::chrono::steady_clock::time_point;

bool passed(Deadline deadline)
{
    return std::chrono::steady_clock::now() > deadline;
}

std::string killAtDeadline(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the program was still running after " << kDeadline.count()
                  << " s, and was killed";
    return "still running at the deadline";
}

// Reads both streams as they come, so that neither can stall the child while the other is
// drained, until both are at end of file.
void collectOutput(Channel& out, Channel& err, Outcome& run, Deadline deadline)
{
    while (out.readEnd() >= 0 || err.readEnd() >= 0) {
        if (passed(deadline)) {
            return;
        }
        std::array<pollfd, 2> streams{{{out.readEnd(), POLLIN, 0}, {err.readEnd(), POLLIN, 0}}};
        constexpr int pollMilliseconds = 10;
        if (poll(streams.data(), streams.size(), pollMilliseconds) <= 0) {
            continue;
        }
        if (streams[0].revents != 0) {
            std::string packet = out.readOnce();
            if (!packet.empty()) {
                run.writes.push_back(std::move(packet));
            }
        }
        if (streams[1].revents != 0) {
            run.err += err.readOnce();
        }
    }
}

// How the child ended, once it has.
std::string reap(pid_t pid, Deadline deadline)
{
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            return describe(status);
        }
        if (reaped < 0 && errno != EINTR) {
            const std::string reason = std::strerror(errno);
            ADD_FAILURE() << "waitpid: " << reason;
            return "not waited for: " + reason;
        }
        if (passed(deadline)) {
            return killAtDeadline(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Starts the program without a shell, so that every byte seen is the program's own, and waits for
// it. Everything the outcome depends on is set here rather than inherited, so that the test
// runner's parent cannot change it: the child's signals, and this process's SIGCHLD, which when
// ignored would have the child reaped before waitpid could see how it ended.
Outcome runProgram(const std::vector<std::string>& args, Stdout where, Sigpipe sigpipe)
{
    const ScopedDisposition reapable(SIGCHLD, SIG_DFL);
    Outcome run;

    Channel input(Channel::Kind::Pipe);
    if (write(input.writeEnd(), kInput.data(), kInput.size()) !=
        static_cast<ssize_t>(kInput.size())) {
        ADD_FAILURE() << "filling the child's standard input: " << std::strerror(errno);
    }
    input.closeWrite();
    Channel out(where == Stdout::ReaderGone ? Channel::Kind::Pipe : Channel::Kind::Packets);
    Channel err(Channel::Kind::Pipe);
    if (where == Stdout::ReaderGone) {
        out.closeRead();
    }
    const int device = openDevice(where);

    std::string path = PRINT_BACKWARDS_PATH;
    std::vector<std::string> argStorage = args;
    std::vector<char*> argv{path.data()};
    for (std::string& arg : argStorage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // The kernel takes the filter through a pointer to non-const.
    std::array<sock_filter, kFailingCloseOfStdout.size()> filterCode = kFailingCloseOfStdout;
    const sock_fprog filter{filterCode.size(), filterCode.data()};
    ChildSetup setup;
    setup.input = input.readEnd();
    setup.output = stdoutFor(where, out, device);
    setup.error = err.writeEnd();
    sigemptyset(&setup.mask);
    if (sigpipe == Sigpipe::Blocked) {
        sigaddset(&setup.mask, SIGPIPE);
    }
    setup.sigpipeIgnored = sigpipe == Sigpipe::Ignored;
    setup.filter = where == Stdout::CloseFails ? &filter : nullptr;
    setup.argv = argv.data();

    const pid_t pid = fork();
    if (pid == 0) {
        becomeProgram(setup);
    }
    if (device >= 0) {
        close(device);
    }
    out.closeWrite();
    err.closeWrite();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        run.end = "never started";
        return run;
    }

    const Deadline deadline = std::chrono::steady_clock::now() + kDeadline;
    collectOutput(out, err, run, deadline);
    run.end = reap(pid, deadline);
    while (input.readEnd() >= 0) {
        run.unreadInput += input.readOnce();
    }
    return run;
}

std::string writeError(int errnum)
{
    return std::string("print-backwards: write error: ") + std::strerror(errnum) + "\n";
}

struct ProgramCase {
    const char* name;
    std::vector<std::string> args;
    Stdout where;
    Sigpipe sigpipe;
    std::vector<std::string> expectedWrites;
    std::string expectedErr;
    std::string expectedEnd;
};

const ProgramCase kProgramCases[] = {
    // The whole line leaves in a single write(2).
    {"NoArguments", {}, Stdout::Reader, Sigpipe::Default, {kLine}, "", exitedWith(0)},
    {"ArgumentsAreIgnored",
     {"a", "-b", "--c"},
     Stdout::Reader,
     Sigpipe::Default,
     {kLine},
     "",
     exitedWith(0)},
    // The line got through, but the file system reports at close that it was not kept.
    {"CloseFails",
     {},
     Stdout::CloseFails,
     Sigpipe::Default,
     {kLine},
     writeError(EIO),
     exitedWith(1)},
    {"FullDevice", {}, Stdout::FullDevice, Sigpipe::Default, {}, writeError(ENOSPC), exitedWith(1)},
    // One report, of the write: the close that would fail too is not tried.
    {"ClosedStdout", {}, Stdout::Closed, Sigpipe::Default, {}, writeError(EBADF), exitedWith(1)},
    {"ReadOnlyStdout",
     {},
     Stdout::ReadOnly,
     Sigpipe::Default,
     {},
     writeError(EBADF),
     exitedWith(1)},
    // Like any Unix filter, the program is ended by SIGPIPE when nobody reads its output.
    {"ReaderGone", {}, Stdout::ReaderGone, Sigpipe::Default, {}, "", killedBy(SIGPIPE)},
    {"ReaderGoneWithSigpipeIgnored",
     {},
     Stdout::ReaderGone,
     Sigpipe::Ignored,
     {},
     writeError(EPIPE),
     exitedWith(1)},
    {"ReaderGoneWithSigpipeBlocked",
     {},
     Stdout::ReaderGone,
     Sigpipe::Blocked,
     {},
     writeError(EPIPE),
     exitedWith(1)},
};

// Names a case in test names and failure messages, where GoogleTest would otherwise dump its bytes.
void PrintTo(const ProgramCase& programCase, std::ostream* out)
{
    *out << programCase.name;
}

class PrintBackwardsProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(PrintBackwardsProgramTest, PrintsTheLineOrReportsItsLoss)
{
    const ProgramCase& programCase = GetParam();

    const Outcome run = runProgram(programCase.args, programCase.where, programCase.sigpipe);

    EXPECT_EQ(programCase.expectedWrites, run.writes);
    EXPECT_EQ(programCase.expectedErr, run.err);
    EXPECT_EQ(programCase.expectedEnd, run.end);
    EXPECT_EQ(kInput, run.unreadInput);
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest, testing::ValuesIn(kProgramCases),
                         testing::PrintToStringParamName());

}  // namespace
