// Runs the program as the end-to-end tests need it: every descriptor, signal, limit and variable
// it starts with is set here, so that the test runner cannot change the outcome.

#include "program_run.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

struct Channel {
    Fd read;
    Fd write;
};

// CLOEXEC keeps this process's ends out of the child, which gets only the copies put on 0 to 2.
Channel makeChannel(bool packets)
{
    std::array<int, 2> ends{-1, -1};
    const int made = packets ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data())
                             : pipe2(ends.data(), O_CLOEXEC);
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

// Each read(2) until end of file: from a SOCK_SEQPACKET socket, each is one whole packet.
std::vector<std::string> readAll(const Fd& from)
{
    std::vector<std::string> reads;
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(from.get(), chunk.data(), chunk.size());
        if (got > 0) {
            reads.push_back(chunk.substr(0, static_cast<std::string::size_type>(got)));
        } else if (got == 0 || errno != EINTR) {
            if (got < 0) {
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
std::vector<std::string> environmentFor(Environment environment)
{
    std::vector<std::string> variables;
    switch (environment) {
    case Environment::Empty:
        break;
    case Environment::Runners:
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "LD_", 3) != 0) {
                variables.emplace_back(*variable);
            }
        }
        break;
    case Environment::UnknownLocale:
        variables = {"LANG=xx_YY.UTF-8", "LC_ALL=xx_YY.UTF-8"};
        break;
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

// Starts the command without a shell and with the case's environment alone, so that every byte
// seen is the program's own and nothing else the runner preloads or sets can reach it. stdio[1] of
// -1 leaves descriptor 1 closed. Every signal starts at its default and unblocked, whatever the
// runner's parent left, but for the case's own. posix_spawn cannot make the child ignore a signal
// nor set its limits, but both last across exec, so this process holds them for the spawn alone.
pid_t spawn(std::vector<std::string> command, const std::array<int, 3>& stdio, Signals signals,
            Environment environment, bool limitFileSize)
{
    const std::vector<char*> argv = pointersTo(command);
    std::vector<std::string> variables = environmentFor(environment);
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

    const int ignored = ignoredSignal(signals);
    sigset_t defaults;
    sigfillset(&defaults);
    if (ignored != 0) {
        sigdelset(&defaults, ignored);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    if (signals == Signals::SigpipeBlocked) {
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
        if (limitFileSize) {
            limit.emplace(kFileSizeLimit);
        }
        failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "posix_spawn " << command[0] << ": " << std::strerror(failed);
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

// How the child ended, once it has; a child still running after the last step is killed.
std::string waitFor(pid_t pid)
{
    for (int step = 0; step < kWaitSteps; ++step) {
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
        std::this_thread::sleep_for(kWaitStep);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the program was still running after " << kWaitSteps << " waits of "
                  << kWaitStep.count() << " ms, and was killed";
    return "still running at the deadline";
}

// The program, behind print-backwards-close-fails where the output needs it, and behind the
// emulator if the tests run under one.
std::vector<std::string> commandFor(const std::vector<std::string>& args, Stdout where)
{
    std::vector<std::string> command(kEmulator.begin(), kEmulator.end());
    if (where == Stdout::CloseFails) {
        command.emplace_back(kCloseFails);
        command.insert(command.end(), kEmulator.begin(), kEmulator.end());
    }
    command.emplace_back(kProgram);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace

std::string exitedWith(int code)
{
    return "exited with " + std::to_string(code);
}

std::string killedBy(int signal)
{
    return "killed by signal " + std::to_string(signal);
}

// Runs the command and waits for it, then reads what it left: the program writes too
// little to fill any channel, so nothing needs reading while it runs. Everything the outcome
// depends on is set here rather than inherited, so that the test runner cannot change it; that
// includes this process's SIGCHLD, which when ignored would have the child reaped unseen.
Outcome runProgram(const std::vector<std::string>& args, Stdout where, Signals signals,
                   Environment environment)
{
    keepStandardDescriptorsOpen();
    const ScopedDisposition reapable(SIGCHLD, SIG_DFL);

    Channel input = makeChannel(false);
    if (write(input.write.get(), kInput.data(), kInput.size()) !=
        static_cast<ssize_t>(kInput.size())) {
        ADD_FAILURE() << "filling the child's standard input: " << std::strerror(errno);
    }
    input.write.reset();
    Channel out = makeChannel(where != Stdout::ReaderGone);
    Channel err = makeChannel(false);
    Fd device;
    switch (where) {
    case Stdout::FullDevice:
        device = openOrFail("/dev/full", O_WRONLY);
        break;
    case Stdout::ReadOnly:
        device = openOrFail("/dev/null", O_RDONLY);
        break;
    case Stdout::SmallFile:
        device = Fd(memfd_create("print-backwards-output", MFD_CLOEXEC));
        if (device.get() < 0) {
            ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
        }
        break;
    case Stdout::ReaderGone:
        out.read.reset();
        break;
    case Stdout::Packets:
    case Stdout::CloseFails:
    case Stdout::Closed:
        break;
    }
    int stdoutSource = device.get() >= 0 ? device.get() : out.write.get();
    if (where == Stdout::Closed) {
        stdoutSource = -1;
    }

    Outcome run;
    const pid_t pid =
        spawn(commandFor(args, where), {input.read.get(), stdoutSource, err.write.get()}, signals,
              environment, where == Stdout::SmallFile);
    out.write.reset();
    err.write.reset();
    run.end = pid < 0 ? "never started" : waitFor(pid);

    if (where == Stdout::SmallFile) {
        lseek(device.get(), 0, SEEK_SET);
        run.writes = {joined(readAll(device))};
    } else if (out.read.get() >= 0) {
        run.writes = readAll(out.read);
    }
    run.err = joined(readAll(err.read));
    run.unreadInput = joined(readAll(input.read));
    return run;
}

std::string writeError(int errnum)
{
    return std::string("print-backwards: write error: ") + std::strerror(errnum) + "\n";
}

}  // namespace program_run
