// Runs the program as the end-to-end tests need it: every descriptor, signal, limit and variable
// it starts with is set here, so that the test runner cannot change the outcome.

#include "program_run.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "close_fails.h"

#include "test_programs.h"

namespace program_run {
namespace {

// A descriptor that closes with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int descriptor) : descriptor_(descriptor) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        descriptor_ = std::exchange(other.descriptor_, -1);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return descriptor_; }
    void reset()
    {
        if (descriptor_ >= 0) {
            close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_ = -1;
};

// The kinds of channel a child's descriptor can be.
enum class ChannelKind { Pipe, Packets, Stream };

struct Channel {
    Fd read;
    Fd write;
};

// CLOEXEC keeps this process's ends out of the child, which gets only the copies put on 0 to 2.
Channel makeChannel(ChannelKind kind)
{
    std::array<int, 2> ends{-1, -1};
    int made = -1;
    switch (kind) {
    case ChannelKind::Pipe:
        made = pipe2(ends.data(), O_CLOEXEC);
        break;
    case ChannelKind::Packets:
        made = socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data());
        break;
    case ChannelKind::Stream:
        made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data());
        break;
    }
    if (made != 0) {
        ADD_FAILURE() << "making a channel for the child: " << std::strerror(errno);
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

Fd openOrFail(const char* path, int flags)
{
    Fd file(open(path, flags | O_CLOEXEC));
    if (file.get() < 0) {
        ADD_FAILURE() << "opening " << path << ": " << std::strerror(errno);
    }
    return file;
}

// A file in memory that holds text, with its offset at the end of the text.
Fd fileHolding(std::string_view text)
{
    Fd file(memfd_create("print-backwards-test", MFD_CLOEXEC));
    if (file.get() < 0) {
        ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
        return file;
    }
    if (write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "filling a file for the child: " << std::strerror(errno);
    }
    return file;
}

// A pseudo-terminal: the master, which this process reads, and the slave, which the child writes.
// Raw, so that the line discipline passes every byte through as written, with no CR before LF.
struct Terminal {
    Fd master;
    Fd slave;
};

// Why no pseudo-terminal can be had, or "" with one made.
std::string openTerminal(Terminal& terminal)
{
    terminal.master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.master.get() < 0) {
        return std::string("posix_openpt: ") + std::strerror(errno);
    }
    std::array<char, 128> name{};
    if (grantpt(terminal.master.get()) != 0 || unlockpt(terminal.master.get()) != 0 ||
        ptsname_r(terminal.master.get(), name.data(), name.size()) != 0) {
        return std::string("setting up the pseudo-terminal: ") + std::strerror(errno);
    }
    terminal.slave = Fd(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios settings{};
    if (terminal.slave.get() < 0 || tcgetattr(terminal.slave.get(), &settings) != 0) {
        return std::string("opening ") + name.data() + ": " + std::strerror(errno);
    }
    cfmakeraw(&settings);
    if (tcsetattr(terminal.slave.get(), TCSANOW, &settings) != 0) {
        return std::string("making the pseudo-terminal raw: ") + std::strerror(errno);
    }
    return "";
}

// Each read(2) until end of file: from a SOCK_SEQPACKET socket, each is one whole packet. A
// pseudo-terminal's master ends with EIO once no slave is open, rather than with end of file.
std::vector<std::string> readAll(const Fd& from, bool terminal = false)
{
    std::vector<std::string> reads;
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(from.get(), chunk.data(), chunk.size());
        if (got > 0) {
            reads.push_back(chunk.substr(0, static_cast<std::string::size_type>(got)));
        } else if (got == 0 || errno != EINTR) {
            if (got < 0 && (!terminal || errno != EIO)) {
                ADD_FAILURE() << "reading what the child left: " << std::strerror(errno);
            }
            return reads;
        }
    }
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string whole;
    for (const std::string& part : parts) {
        whole += part;
    }
    return whole;
}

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

// Gives this process a file size limit for the life of the object, and no core files, for the
// SIGXFSZ that the limit may bring; then puts back the limits it had.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previousSize_);
        getrlimit(RLIMIT_CORE, &previousCore_);
        const rlimit size{bytes, previousSize_.rlim_max};
        const rlimit core{0, previousCore_.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_CORE, &core) != 0) {
            ADD_FAILURE() << "setting the file size limit to " << bytes
                          << " bytes: " << std::strerror(errno);
        }
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previousSize_);
        setrlimit(RLIMIT_CORE, &previousCore_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit(ScopedFileSizeLimit&&) = delete;
    ScopedFileSizeLimit& operator=(ScopedFileSizeLimit&&) = delete;

private:
    rlimit previousSize_{};
    rlimit previousCore_{};
};

// Any of descriptors 0 to 2 that the test runner left closed is opened on /dev/null for good, so
// that no descriptor made for a child lands there and is overwritten as the child's are set up.
void keepStandardDescriptorsOpen()
{
    for (;;) {
        const int descriptor = open("/dev/null", O_RDWR);
        if (descriptor > STDERR_FILENO) {
            close(descriptor);
            return;
        }
        if (descriptor < 0) {
            ADD_FAILURE() << "opening /dev/null: " << std::strerror(errno);
            return;
        }
    }
}

// The signal that the child starts with ignored, or 0 for none.
int ignoredSignal(Signals signals)
{
    switch (signals) {
    case Signals::SigpipeIgnored:
        return SIGPIPE;
    case Signals::SigxfszIgnored:
        return SIGXFSZ;
    case Signals::Default:
    case Signals::SigpipeBlocked:
        break;
    }
    return 0;
}

// The child's environment, as posix_spawn takes it. The runner's own loses the LD_ variables, which
// are for the dynamic loader: a careless parent's preload of a missing library would otherwise have
// the loader of a dynamically linked program complain on its standard error.
std::vector<std::string> environmentFor(const Start& start)
{
    if (!start.runnersEnvironment) {
        return start.environment;
    }
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_", 3) != 0) {
            variables.emplace_back(*variable);
        }
    }
    return variables;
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

// What to start: the file to run, and the argument list it gets.
struct Command {
    std::string path;
    std::vector<std::string> argv;
};

// Starts the command without a shell and with the case's environment alone, so that every byte
// seen is the program's own and nothing else the runner preloads or sets can reach it. A stdio
// entry of -1 leaves that descriptor closed. Every signal starts at its default and unblocked,
// whatever the runner's parent left, but for the case's own. posix_spawn cannot make the child
// ignore a signal nor set its limits, but both last across exec, so this process holds them for
// the spawn alone.
pid_t spawn(Command command, const std::array<int, 3>& stdio, const Start& start)
{
    const std::vector<char*> argv = pointersTo(command.argv);
    std::vector<std::string> variables = environmentFor(start);
    const std::vector<char*> envp = pointersTo(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        const int source = stdio.at(static_cast<std::size_t>(target));
        if (source < 0) {
            posix_spawn_file_actions_addclose(&actions, target);
        } else {
            posix_spawn_file_actions_adddup2(&actions, source, target);
        }
    }

    const int ignored = ignoredSignal(start.signals);
    sigset_t defaults;
    sigfillset(&defaults);
    if (ignored != 0) {
        sigdelset(&defaults, ignored);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    if (start.signals == Signals::SigpipeBlocked) {
        sigaddset(&blocked, SIGPIPE);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &blocked);

    pid_t pid = -1;
    int failed = 0;
    {
        std::optional<ScopedDisposition> ignoring;
        if (ignored != 0) {
            ignoring.emplace(ignored, SIG_IGN);
        }
        std::optional<ScopedFileSizeLimit> limit;
        if (start.out == Stdout::SmallFile) {
            limit.emplace(kFileSizeLimit);
        }
        failed = posix_spawn(&pid, command.path.c_str(), &actions, &attributes, argv.data(),
                             envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "posix_spawn " << command.path << ": " << std::strerror(failed);
        return -1;
    }
    return pid;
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

// Far beyond a run's few milliseconds, even under a sanitizer or an emulator, and well inside
// ctest's limit. The steps are this process's own, not the clock's: a stop and continue of the
// whole process group, for however long, costs one of them.
constexpr int kWaitSteps = 500;
constexpr std::chrono::milliseconds kWaitStep{10};

// The write(2) calls of every kind that a process has made, as /proc counts them: a count that a
// terminal or a file, which keep no boundaries between writes, cannot give. /proc keeps it while
// the process is a zombie, so it is read before the process is reaped.
int writeCallsOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/io";
    std::ifstream counts(path);
    std::string key;
    long long value = 0;
    while (counts >> key >> value) {
        if (key == "syscw:") {
            return static_cast<int>(value);
        }
    }
    ADD_FAILURE() << "reading the count of write calls in " << path;
    return -1;
}

// Whether /proc counts a process's writes here: a kernel built without task I/O accounting, or a
// sandbox's /proc, may not.
bool procCountsWrites()
{
    return std::ifstream("/proc/self/io").good();
}

// How the child ended, once it has, and how many writes it made; a child still running after the
// last step is killed. Under an emulator the count would be the emulator's, so none is taken.
std::string waitFor(pid_t pid, int& writeCalls)
{
    for (int step = 0; step < kWaitSteps; ++step) {
        siginfo_t ended{};
        const int waited =
            waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
        if (waited == 0 && ended.si_pid == pid) {
            if (kEmulator.empty() && procCountsWrites()) {
                writeCalls = writeCallsOf(pid);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            return describe(status);
        }
        if (waited < 0 && errno != EINTR) {
            const std::string reason = std::strerror(errno);
            ADD_FAILURE() << "waitid: " << reason;
            return "not waited for: " + reason;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the program was still running after " << kWaitSteps << " waits of "
                  << kWaitStep.count() << " ms, and was killed";
    return "still running at the deadline";
}

// The program, behind print-backwards-close-fails where the output needs it, and behind the
// emulator if the tests run under one. Only a program started directly gets an argv[0] other than
// its path: whyNotHere() keeps the other starts off an emulator.
Command commandFor(const Start& start)
{
    std::vector<std::string> argv(kEmulator.begin(), kEmulator.end());
    if (start.out == Stdout::CloseFails) {
        argv.emplace_back(kCloseFails);
        argv.insert(argv.end(), kEmulator.begin(), kEmulator.end());
    }
    argv.emplace_back(kProgram);
    std::string path = argv.front();
    switch (start.argv0) {
    case Argv0::Path:
        break;
    case Argv0::OtherName:
        argv.back() = "not-print-backwards";
        break;
    case Argv0::None:
        argv.clear();
        break;
    }
    if (start.argv0 != Argv0::None) {
        argv.insert(argv.end(), start.args.begin(), start.args.end());
    }
    return {std::move(path), std::move(argv)};
}

// Where the child's standard output goes, and what this process keeps to read it.
struct Output {
    Channel channel;  // for sockets and pipes
    Fd file;          // for a device or a file
    Terminal terminal;
    int childEnd = -1;
};

Output outputFor(Stdout where)
{
    Output output;
    switch (where) {
    case Stdout::Packets:
    case Stdout::CloseFails:
        output.channel = makeChannel(ChannelKind::Packets);
        output.childEnd = output.channel.write.get();
        break;
    case Stdout::ReaderGone:
    case Stdout::SocketReaderGone:
        output.channel =
            makeChannel(where == Stdout::ReaderGone ? ChannelKind::Pipe : ChannelKind::Stream);
        output.channel.read.reset();
        output.childEnd = output.channel.write.get();
        break;
    case Stdout::FullDevice:
        output.file = openOrFail("/dev/full", O_WRONLY);
        output.childEnd = output.file.get();
        break;
    case Stdout::ReadOnly:
        output.file = openOrFail("/dev/null", O_RDONLY);
        output.childEnd = output.file.get();
        break;
    case Stdout::SmallFile:
        output.file = fileHolding("");
        output.childEnd = output.file.get();
        break;
    case Stdout::AppendedFile:
    case Stdout::FileAfterText:
        output.file = fileHolding(kEarlierText);
        if (where == Stdout::AppendedFile && fcntl(output.file.get(), F_SETFL, O_APPEND) != 0) {
            ADD_FAILURE() << "opening the child's file for appending: " << std::strerror(errno);
        }
        output.childEnd = output.file.get();
        break;
    case Stdout::Terminal: {
        const std::string failed = openTerminal(output.terminal);
        if (!failed.empty()) {
            ADD_FAILURE() << failed;
        }
        output.childEnd = output.terminal.slave.get();
        break;
    }
    case Stdout::Closed:
        break;
    }
    return output;
}

// What the child wrote, once it has ended and this process has let go of the child's end.
std::vector<std::string> writesIn(Output& output, Stdout where)
{
    switch (where) {
    case Stdout::Packets:
    case Stdout::CloseFails:
        return readAll(output.channel.read);
    case Stdout::SmallFile:
    case Stdout::AppendedFile:
    case Stdout::FileAfterText:
        // From its start, past whatever the file held before the child wrote.
        lseek(output.file.get(), 0, SEEK_SET);
        return {joined(readAll(output.file))};
    case Stdout::Terminal:
        output.terminal.slave.reset();
        return {joined(readAll(output.terminal.master, true))};
    case Stdout::FullDevice:
    case Stdout::Closed:
    case Stdout::ReadOnly:
    case Stdout::ReaderGone:
    case Stdout::SocketReaderGone:
        break;
    }
    return {};
}

}  // namespace

Start Start::withArgs(std::vector<std::string> arguments) const
{
    Start changed = *this;
    changed.args = std::move(arguments);
    return changed;
}

Start Start::with(Argv0 first) const
{
    Start changed = *this;
    changed.argv0 = first;
    return changed;
}

Start Start::with(Stdin input) const
{
    Start changed = *this;
    changed.in = input;
    return changed;
}

Start Start::with(Stdout output) const
{
    Start changed = *this;
    changed.out = output;
    return changed;
}

Start Start::with(Stderr errors) const
{
    Start changed = *this;
    changed.err = errors;
    return changed;
}

Start Start::with(Signals dispositions) const
{
    Start changed = *this;
    changed.signals = dispositions;
    return changed;
}

Start Start::withRunnersEnvironment() const
{
    Start changed = *this;
    changed.runnersEnvironment = true;
    return changed;
}

Start Start::withVariable(std::string_view name, std::string_view value) const
{
    Start changed = *this;
    changed.environment.push_back(std::string(name) + "=" + std::string(value));
    return changed;
}

std::string exitedWith(int code)
{
    return "exited with " + std::to_string(code);
}

std::string killedBy(int signal)
{
    return "killed by signal " + std::to_string(signal);
}

std::string writeError(int errnum)
{
    return std::string("print-backwards: write error: ") + std::strerror(errnum) + "\n";
}

std::string whyNotHere(const Start& start)
{
    if (start.argv0 != Argv0::Path && !kEmulator.empty()) {
        return "an emulator starts the program with an argument list of its own making";
    }
    switch (start.out) {
    case Stdout::CloseFails:
        if (!kEmulator.empty()) {
            return "an emulator such as qemu-user refuses the seccomp filter this case needs";
        }
        if (kAuditArch == 0) {
            return "no seccomp architecture is known for this target";
        }
        break;
    case Stdout::SmallFile: {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
            limit.rlim_max < kFileSizeLimit) {
            return "the runner's hard file size limit, " + std::to_string(limit.rlim_max) +
                   " bytes, is below the case's " + std::to_string(kFileSizeLimit);
        }
        break;
    }
    case Stdout::FullDevice: {
        // A container may leave devices out of its /dev; any other failure fails the case.
        const Fd device(open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (device.get() < 0 && errno == ENOENT) {
            return "this machine has no /dev/full";
        }
        break;
    }
    case Stdout::Terminal: {
        Terminal terminal;
        const std::string failed = openTerminal(terminal);
        if (!failed.empty()) {
            return "this machine gives no pseudo-terminal: " + failed;
        }
        // A terminal keeps no boundaries between writes, so only /proc's count can tell them.
        if (kEmulator.empty() && !procCountsWrites()) {
            return "this machine's /proc does not count a process's writes (no /proc/self/io)";
        }
        break;
    }
    case Stdout::Packets:
    case Stdout::Closed:
    case Stdout::ReadOnly:
    case Stdout::ReaderGone:
    case Stdout::SocketReaderGone:
    case Stdout::AppendedFile:
    case Stdout::FileAfterText:
        break;
    }
    return "";
}

// Runs the command and waits for it, then reads what it left: the program writes too little to
// fill any channel, so nothing needs reading while it runs. Everything the outcome depends on is
// set here rather than inherited, so that the test runner cannot change it; that includes this
// process's SIGCHLD, which when ignored would have the child reaped unseen.
Outcome runProgram(const Start& start)
{
    keepStandardDescriptorsOpen();
    const ScopedDisposition reapable(SIGCHLD, SIG_DFL);

    // A pipe's unread bytes, or a file's bytes past its offset, are the input the child left.
    Fd input;
    Channel inputPipe;
    switch (start.in) {
    case Stdin::Pipe:
        inputPipe = makeChannel(ChannelKind::Pipe);
        if (write(inputPipe.write.get(), kInput.data(), kInput.size()) !=
            static_cast<ssize_t>(kInput.size())) {
            ADD_FAILURE() << "filling the child's standard input: " << std::strerror(errno);
        }
        input = std::move(inputPipe.read);
        break;
    case Stdin::File:
        input = fileHolding(kInput);
        lseek(input.get(), 0, SEEK_SET);
        break;
    case Stdin::Closed:
        break;
    }
    inputPipe.write.reset();
    Output output = outputFor(start.out);
    Channel err;
    if (start.err == Stderr::Pipe) {
        err = makeChannel(ChannelKind::Pipe);
    }

    Outcome run;
    const pid_t pid =
        spawn(commandFor(start), {input.get(), output.childEnd, err.write.get()}, start);
    output.channel.write.reset();
    err.write.reset();
    run.end = pid < 0 ? "never started" : waitFor(pid, run.writeCalls);

    run.writes = writesIn(output, start.out);
    if (err.read.get() >= 0) {
        run.err = joined(readAll(err.read));
    }
    if (input.get() >= 0) {
        run.unreadInput = joined(readAll(input));
    }
    return run;
}

}  // namespace program_run
