// Runs the program as the end-to-end tests need it: every descriptor, signal, limit and variable
// it starts with is set here, so that the test runner cannot change the outcome.

#include "program_run.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

// More than the program ever writes: a file that the child's output goes to needs this much room
// past what it already holds.
constexpr std::size_t kRoomForOutput = 4096;

// Why the runner's hard file size limit leaves no room for a file of this many bytes, or "".
std::string roomFor(std::size_t bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
        limit.rlim_max < bytes) {
        return "the runner's hard file size limit, " + std::to_string(limit.rlim_max) +
               " bytes, leaves no room for the " + std::to_string(bytes) + " this start needs";
    }
    return "";
}

// A regular file in memory that holds text, with its offset at the end of the text, where the
// runner's hard file size limit leaves room for this many bytes; where it does not, none, and why.
Made regularFile(std::string_view text, std::size_t room)
{
    Made made;
    made.notHere = roomFor(room);
    if (!made.notHere.empty()) {
        return made;
    }
    made.child = Fd(memfd_create("print-backwards-test", MFD_CLOEXEC));
    if (made.child.get() < 0) {
        ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
    } else if (write(made.child.get(), text.data(), text.size()) !=
               static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "filling a file for the child: " << std::strerror(errno);
    }
    return made;
}

// Every byte a file holds, from its start: the child's offset is no guide to what it wrote.
std::vector<std::string> wholeFile(Made& made)
{
    lseek(made.child.get(), 0, SEEK_SET);
    return {joined(readAll(made.child))};
}

// Where this process reads what the child writes to its end: the child's end must go first, or
// the reads never reach end of file.
std::vector<std::string> keptEnd(Made& made)
{
    made.child.reset();
    return readAll(made.kept);
}

Made fromDevice(const char* path, int flags)
{
    Made made;
    made.child = Fd(open(path, flags | O_CLOEXEC));
    // A container may leave devices out of its /dev; any other failure fails the case.
    if (made.child.get() < 0 && errno == ENOENT) {
        made.notHere = std::string("this machine has no ") + path;
    } else if (made.child.get() < 0) {
        ADD_FAILURE() << "opening " << path << ": " << std::strerror(errno);
    }
    return made;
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

private:
    int signal_;
    struct sigaction previous_ = {};
};

// SIGCHLD alone.
sigset_t childEnded()
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    return child;
}

// Holds SIGCHLD blocked for the life of the object, so that the wait below can sleep until the
// child ends rather than in steps; then puts back the mask there was.
class ScopedChildSignalHeld {
public:
    ScopedChildSignalHeld()
    {
        const sigset_t child = childEnded();
        pthread_sigmask(SIG_BLOCK, &child, &previous_);
    }
    ~ScopedChildSignalHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    ScopedChildSignalHeld(const ScopedChildSignalHeld&) = delete;
    ScopedChildSignalHeld& operator=(const ScopedChildSignalHeld&) = delete;

private:
    sigset_t previous_{};
};

// Sets a soft limit of this process for the life of the object, then puts back the one it had.
// The hard limit stays: it is the runner's, and no user can raise it.
class ScopedLimit {
public:
    // glibc's C++ declarations take an enumeration, not an int.
    using Resource = decltype(RLIMIT_FSIZE);

    ScopedLimit(Resource resource, std::optional<rlim_t> soft) : resource_(resource)
    {
        getrlimit(resource_, &previous_);
        const rlimit changed{soft.value_or(previous_.rlim_max), previous_.rlim_max};
        if (setrlimit(resource_, &changed) != 0) {
            ADD_FAILURE() << "setting limit " << resource_ << ": " << std::strerror(errno);
        }
    }
    ~ScopedLimit() { setrlimit(resource_, &previous_); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    Resource resource_;
    rlimit previous_{};
};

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

// The program, behind print-backwards-close-fails where its close must fail, and behind the
// emulator if the tests run under one, which gives it another argv[0] where it takes qemu-user's
// "-0 NAME"; whyNotHere() keeps the starts that an emulator cannot make off one.
Command commandFor(const Start& start)
{
    std::vector<std::string> argv(kEmulator.begin(), kEmulator.end());
    if (start.closeFails) {
        argv.emplace_back(kCloseFails);
        argv.insert(argv.end(), kEmulator.begin(), kEmulator.end());
    }
    argv.emplace_back(kProgram);
    std::string path = argv.front();
    switch (start.argv0) {
    case Argv0::Path:
        break;
    case Argv0::OtherName:
        if (kEmulator.empty()) {
            argv.back() = "not-print-backwards";
        } else {
            argv.insert(argv.end() - 1, {"-0", "not-print-backwards"});
        }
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

// Why this machine refuses the seccomp filter that print-backwards-close-fails installs, or "": a
// child of this process tries one that lets everything through.
std::string seccompRefusal()
{
    const pid_t pid = fork();
    if (pid == 0) {
        sock_filter allow{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW};
        const sock_fprog filter{1, &allow};
        const bool installed = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                               prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
        _exit(installed ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        ADD_FAILURE() << "trying a seccomp filter in a child: " << std::strerror(errno);
        return "";
    }
    if (WEXITSTATUS(status) != 0) {
        return std::string("this machine refuses a seccomp filter: ") +
               std::strerror(WEXITSTATUS(status));
    }
    return "";
}

// Why the start cannot be made here, whatever its descriptors: each reason is this build's or the
// machine's, never the program's.
std::string whyNotHere(const Start& start)
{
    // qemu-user's "-0 NAME" gives another argv[0], but none gives no argument list at all.
    const bool emulatorMakesArgv0 =
        start.argv0 == Argv0::None || (start.argv0 == Argv0::OtherName && !kEmulatorSetsArgv0);
    if (!kEmulator.empty() && emulatorMakesArgv0) {
        return "an emulator starts the program with an argument list of its own making";
    }
    if (start.closeFails) {
        if (!kEmulator.empty()) {
            return "an emulator such as qemu-user refuses the seccomp filter this case needs";
        }
        if (kAuditArch == 0) {
            return "no seccomp architecture is known for this target";
        }
        return seccompRefusal();
    }
    return "";
}

// Starts the command without a shell and with the case's environment alone, so that every byte
// seen is the program's own and nothing else the runner preloads or sets can reach it. Every
// signal starts at its default and unblocked, whatever the runner's parent left, but for the
// case's own. posix_spawn cannot make the child ignore a signal nor set its limits, but both last
// across exec, so this process holds them for the spawn alone.
pid_t spawn(Command command, const std::array<Made, 3>& made, const Start& start)
{
    const std::vector<char*> argv = pointersTo(command.argv);
    std::vector<std::string> variables = start.environment;
    const std::vector<char*> envp = pointersTo(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        const int source = made.at(static_cast<std::size_t>(target)).child.get();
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
        const std::optional<long long> limit = made[STDOUT_FILENO].fileSizeLimit;
        const ScopedLimit fileSize(RLIMIT_FSIZE,
                                   limit ? std::optional<rlim_t>(*limit) : std::nullopt);
        // No core files, for the SIGXFSZ that a file size limit may bring.
        const ScopedLimit noCores(RLIMIT_CORE, 0);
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

// Far beyond a run's few milliseconds, even under a sanitizer or an emulator, and inside ctest's
// limit for the whole test.
constexpr std::chrono::seconds kDeadline{20};

// How the child ended, once it has; one still running at the deadline is killed. SIGCHLD is held
// blocked, so each wait sleeps until the child ends or the time is up.
End waitFor(pid_t pid)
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
            return {};
        }
        if (ended.si_pid == pid) {
            return ended.si_code == CLD_EXITED ? exitedWith(ended.si_status)
                                               : killedBy(ended.si_status);
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the program was still running after " << kDeadline.count()
                          << " s, and was killed";
            return {};
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        sigtimedwait(&child, nullptr, &wait);
    }
}

// The file status flags of each descriptor the child got, and a terminal's settings.
std::string stateOf(const std::array<Made, 3>& made)
{
    std::string state;
    for (std::size_t target = 0; target < made.size(); ++target) {
        const int descriptor = made.at(target).child.get();
        state += "descriptor " + std::to_string(target) + ": ";
        if (descriptor < 0) {
            state += "none; ";
            continue;
        }
        state += "flags " + std::to_string(fcntl(descriptor, F_GETFL));
        termios settings{};
        if (tcgetattr(descriptor, &settings) == 0) {
            state += ", terminal " + std::to_string(settings.c_iflag) + " " +
                     std::to_string(settings.c_oflag) + " " + std::to_string(settings.c_cflag) +
                     " " + std::to_string(settings.c_lflag);
            for (const cc_t character : settings.c_cc) {
                state += " " + std::to_string(character);
            }
        }
        state += "; ";
    }
    return state;
}

}  // namespace

Made inputPipe()
{
    Made made;
    auto [read, write] = ends();
    if (::write(write.get(), kInput.data(), kInput.size()) != static_cast<ssize_t>(kInput.size())) {
        ADD_FAILURE() << "filling the child's standard input: " << std::strerror(errno);
    }
    made.child = std::move(read);
    // A pipe's unread bytes are the input the child left.
    made.readBack = [](Made& self) { return readAll(self.child); };
    return made;
}

Made inputFile()
{
    Made made = regularFile(kInput, kInput.size());
    lseek(made.child.get(), 0, SEEK_SET);
    // The bytes past the offset, which the child shares, are the input it left.
    made.readBack = [](Made& self) { return readAll(self.child); };
    return made;
}

Made packetSocket()
{
    Made made;
    std::tie(made.kept, made.child) = ends(SOCK_SEQPACKET);
    made.readBack = keptEnd;
    return made;
}

Made pipeThatIsRead()
{
    Made made;
    std::tie(made.kept, made.child) = ends();
    made.readBack = [](Made& self) -> std::vector<std::string> { return {joined(keptEnd(self))}; };
    return made;
}

Made readerGonePipe()
{
    Made made;
    std::tie(std::ignore, made.child) = ends();
    return made;
}

Made readerGoneSocket()
{
    Made made;
    std::tie(std::ignore, made.child) = ends(SOCK_STREAM);
    return made;
}

Made fullDevice()
{
    return fromDevice("/dev/full", O_WRONLY);
}

Made readOnlyDevice()
{
    return fromDevice("/dev/null", O_RDONLY);
}

Made smallFile()
{
    Made made = regularFile("", kFileSizeLimit);
    made.fileSizeLimit = kFileSizeLimit;
    made.readBack = wholeFile;
    return made;
}

Made appendedFile()
{
    Made made = regularFile(kEarlierText, kEarlierText.size() + kRoomForOutput);
    lseek(made.child.get(), 0, SEEK_SET);
    if (made.child.get() >= 0 && fcntl(made.child.get(), F_SETFL, O_APPEND) != 0) {
        ADD_FAILURE() << "opening the child's file for appending: " << std::strerror(errno);
    }
    made.readBack = wholeFile;
    return made;
}

Made fileAfterEarlierText()
{
    Made made = regularFile(kEarlierText, kEarlierText.size() + kRoomForOutput);
    made.readBack = wholeFile;
    return made;
}

Made terminal()
{
    Made made;
    made.kept = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    std::array<char, 128> name{};
    if (made.kept.get() < 0 || grantpt(made.kept.get()) != 0 || unlockpt(made.kept.get()) != 0 ||
        ptsname_r(made.kept.get(), name.data(), name.size()) != 0) {
        made.notHere =
            std::string("this machine gives no pseudo-terminal: ") + std::strerror(errno);
        return made;
    }
    made.child = Fd(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (made.child.get() < 0) {
        ADD_FAILURE() << "opening " << name.data() << ": " << std::strerror(errno);
    }
    // A new terminal turns each line feed into CR LF on the way out, as users' terminals do; that
    // is undone here, so that what comes back is what the program wrote. A program that changed
    // the settings shows in Outcome's comparison of them.
    made.readBack = [](Made& self) -> std::vector<std::string> {
        self.child.reset();
        std::string shown = joined(readAll(self.kept, true));
        for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos; ++at) {
            shown.erase(at, 1);
        }
        return {shown};
    };
    return made;
}

Made errorPipe()
{
    Made made;
    std::tie(made.kept, made.child) = ends();
    made.readBack = keptEnd;
    return made;
}

Made closedDescriptor()
{
    return {};
}

Start Start::withVariable(std::string_view name, std::string_view value) const
{
    Start changed = *this;
    changed.environment.push_back(std::string(name) + "=" + std::string(value));
    return changed;
}

std::vector<std::string> runnersEnvironment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_", 3) != 0) {
            variables.emplace_back(*variable);
        }
    }
    return variables;
}

End exitedWith(int status)
{
    return {End::Way::Exited, status};
}

End killedBy(int signal)
{
    return {End::Way::Killed, signal};
}

void PrintTo(const End& end, std::ostream* out)
{
    switch (end.way) {
    case End::Way::Exited:
        *out << "exited with " << end.value;
        break;
    case End::Way::Killed:
        *out << "killed by signal " << end.value << " (" << strsignal(end.value) << ")";
        break;
    case End::Way::NotWaitedFor:
        *out << "not started, or not waited for";
        break;
    }
}

std::string writeError(int errnum)
{
    return std::string("print-backwards: write error: ") + std::strerror(errnum) + "\n";
}

// Makes the child's descriptors, runs it and waits for it, then reads what it left: the program
// writes too little to fill any channel, so nothing needs reading while it runs. Everything the
// outcome depends on is set here rather than inherited, so that the test runner cannot change it;
// that includes this process's SIGCHLD, which when ignored would have the child reaped unseen.
Outcome runProgram(const Start& start)
{
    const ScopedDisposition reapable(SIGCHLD, SIG_DFL);
    const ScopedChildSignalHeld held;
    // Room to make the files a start needs, whatever soft limit the runner left.
    const ScopedLimit roomy(RLIMIT_FSIZE, std::nullopt);
    Outcome run;
    run.notHere = whyNotHere(start);
    if (!run.notHere.empty()) {
        return run;
    }
    std::array<Made, 3> made{start.in(), start.out(), start.err()};
    for (const Made& descriptor : made) {
        if (!descriptor.notHere.empty()) {
            run.notHere = descriptor.notHere;
            return run;
        }
    }

    run.descriptorsBefore = stateOf(made);
    // Between the two counts this process asks for no write, so the difference is the child's.
    const std::optional<WriteCalls> before = writeCallsSoFar();
    const pid_t pid = spawn(commandFor(start), made, start);
    if (pid >= 0) {
        run.end = waitFor(pid);
    }
    const std::optional<WriteCalls> after = writeCallsSoFar();
    const std::optional<WriteCalls> across = writeCallsBetween(before, after);
    run.whyNotCounted = whyNotCounted(across);
    if (across && run.whyNotCounted.empty()) {
        // The reaped child's, which Linux added to this process's own.
        run.writeCalls = across->process - across->thread;
    }
    run.descriptorsAfter = stateOf(made);

    const auto readBack = [](Made& descriptor) {
        return descriptor.readBack == nullptr ? std::vector<std::string>{}
                                              : descriptor.readBack(descriptor);
    };
    run.unreadInput = joined(readBack(made[STDIN_FILENO]));
    run.writes = readBack(made[STDOUT_FILENO]);
    run.err = joined(readBack(made[STDERR_FILENO]));
    return run;
}

}  // namespace program_run
