// Runs the program as the end-to-end tests need it: a start becomes the child's whole setup, which
// child_start.cpp gives it, so that the test runner cannot change the outcome; then the run's
// end, calls, writes and descriptors are read back.

#include "program_run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "address_sanitizer.h"
#include "child_start.h"
#include "child_wait.h"
#include "failing_call.h"
#include "scoped_restore.h"
#include "seccomp_filter.h"
#include "system_calls.h"
#include "write_counts.h"

#include "test_programs.h"

namespace program_run {
namespace {

using descriptor_kinds::ChildDescriptor;

// glibc's C++ declarations of the limits take an enumeration, not an int.
using Resource = decltype(RLIMIT_FSIZE);

// Sets a soft limit of this process until the returned object goes, then puts back the one it
// had; none is the hard limit. The hard limit stays: it is the runner's, and no user can raise it.
auto softLimit(Resource resource, std::optional<rlim_t> soft)
{
    rlimit previous{};
    getrlimit(resource, &previous);
    const rlimit changed{soft.value_or(previous.rlim_max), previous.rlim_max};
    if (setrlimit(resource, &changed) != 0) {
        ADD_FAILURE() << "setting limit " << resource << ": " << std::strerror(errno);
    }
    return ScopedRestore([resource, previous] { setrlimit(resource, &previous); });
}

// The signal that the child starts with ignored, or 0 for none.
int ignoredSignal(Signals signals)
{
    switch (signals) {
    case Signals::SigpipeIgnored:
        return SIGPIPE;
    case Signals::SigxfszIgnored:
        return SIGXFSZ;
    case Signals::SighupIgnored:
        return SIGHUP;
    case Signals::Default:
    case Signals::SigpipeBlocked:
        break;
    }
    return 0;
}

// What to start: the file to run, and the argument list it gets.
struct Command {
    std::string path;
    std::vector<std::string> argv;
};

// The program, behind the emulator if the tests run under one, which gives it another argv[0]
// where it takes qemu-user's "-0 NAME"; whyStartUnavailable() keeps the starts that an emulator
// cannot make off one.
Command commandFor(const Start& start, Program program)
{
    std::vector<std::string> argv(kEmulator.begin(), kEmulator.end());
    if (start.argv0 == Argv0::Symlink) {
        argv.emplace_back(program == Program::AsBuilt ? kProgramLink : kInCLink);
    } else {
        argv.emplace_back(program == Program::AsBuilt ? kProgram : kInC);
    }
    std::string path = argv.front();
    switch (start.argv0) {
    case Argv0::Path:
    case Argv0::Symlink:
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

// The errno with which a seccomp filter is refused here, or 0: a child of this process, which runs
// as the programs do, under the emulator if they run under one, tries one that lets all through.
int seccompRefusal()
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        endWithParent(parent);
        sock_filter allowAll[] = {seccomp_filter::give(SECCOMP_RET_ALLOW)};
        _exit(seccomp_filter::install(allowAll) == seccomp_filter::Installed::Done ? 0 : errno);
    }
    return childErrno(pid, "trying a seccomp filter in a child");
}

const std::string& whyValgrindRunsChildren();

// Why the start cannot be made here, whatever its descriptors: each reason is this build's, the
// machine's or the runner's, never the program's.
std::string whyStartUnavailable(const Start& start)
{
    if (kStaticLink && !whyValgrindRunsChildren().empty()) {
        return whyValgrindRunsChildren() +
               ", and cannot follow a static program's own C library: it would report that "
               "library's start-up on the program's standard error";
    }
    if (kAddressSanitizer && access("/proc/self", F_OK) != 0) {
        return "AddressSanitizer's runtime reads /proc, which this machine has not mounted: it "
               "would warn on the program's standard error, and LeakSanitizer end it with an "
               "error, where no variable can turn it off";
    }
    // qemu-user's "-0 NAME", or the P flag of the binfmt_misc handler that starts qemu, passes
    // another argv[0] on, as configure found; a named emulator passes on no empty argument list.
    if (start.argv0 != Argv0::Path && start.argv0 != Argv0::Symlink && kEmulated) {
        if (!kEmulator.empty() && (start.argv0 == Argv0::None || !kEmulatorSetsArgv0)) {
            return "an emulator starts the program with an argument list of its own making";
        }
        if (kEmulator.empty() && !kEmulatorSetsArgv0) {
            return "configure found no other argv[0] reaching a program through the binfmt_misc "
                   "handler that runs it: qemu-user gets the program's path unless the handler has "
                   "the P (preserve-argv0) flag";
        }
    }
    if (start.failing.call != FailingCall::Call::None) {
        if (!kEmulated && kAuditArch == 0) {
            return "no seccomp architecture is known for this target";
        }
        // The machine's answer, asked once: a fork of this large process each time would cost
        // more than the run.
        static const int refused = seccompRefusal();
        if (kEmulated && refused != 0) {
            return std::string("the emulator that runs the programs refuses a seccomp filter: ") +
                   std::strerror(refused);
        }
        if (kEmulated) {
            return "a seccomp filter under an emulator sees the emulator's system calls, not the "
                   "program's";
        }
        if (refused != 0) {
            return std::string("this machine refuses a seccomp filter: ") + std::strerror(refused);
        }
    }
    return "";
}

// Where wanted, holds this process, and the children it starts, on the processor it is running on
// until the returned object goes. A traced child stops at each system call for this process, and
// waking a tracer on another processor costs many times the call itself.
auto oneProcessorIf(bool wanted)
{
    cpu_set_t previous;
    CPU_ZERO(&previous);
    const int processor = wanted ? sched_getcpu() : -1;
    bool held = processor >= 0 && sched_getaffinity(0, sizeof previous, &previous) == 0;
    if (held) {
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(static_cast<std::size_t>(processor), &here);
        held = sched_setaffinity(0, sizeof here, &here) == 0;
    }
    return ScopedRestore([held, previous] {
        if (held) {
            sched_setaffinity(0, sizeof previous, &previous);
        }
    });
}

// The case's environment, and the sanitizer variables the runner set where the case sets none of
// its own. Like the emulator, they serve the build, not the case: where LeakSanitizer cannot run,
// under a tracer or in a PID namespace that sees another's /proc, the runner's detect_leaks=0
// must reach the program as it reaches the tests.
std::vector<std::string> environmentFor(const Start& start)
{
    std::vector<std::string> variables = start.environment;
    for (const char* const name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const std::string assignment = std::string(name) + "=";
        const char* const value = std::getenv(name);
        if (value != nullptr &&
            std::none_of(variables.begin(), variables.end(), [&assignment](const std::string& set) {
                return set.rfind(assignment, 0) == 0;
            })) {
            variables.push_back(assignment + value);
        }
    }
    return variables;
}

// What the child starts with, as the start says: the command, the case's environment and the
// runner's sanitizer variables alone, so that every byte seen is the program's own and nothing
// else the runner preloads or sets can reach it; the descriptors made for it; the start's
// signals, file size limit and failing call. Where limited, within the small limits too; where
// traced, it stops at exec for this process.
ChildSetup setupFor(Command command, const std::array<ChildDescriptor, 3>& descriptors,
                    const Start& start, bool traced, bool limited)
{
    ChildSetup setup;
    setup.path = std::move(command.path);
    setup.argv = std::move(command.argv);
    setup.environment = environmentFor(start);
    for (std::size_t target = 0; target < descriptors.size(); ++target) {
        setup.descriptors.at(target) = descriptors.at(target).child.get();
    }
    setup.ignoredSignal = ignoredSignal(start.signals);
    setup.blockedSignal = start.signals == Signals::SigpipeBlocked ? SIGPIPE : 0;
    if (const std::optional<long long> size = descriptors[STDOUT_FILENO].fileSizeLimit) {
        setup.fileSizeLimit = static_cast<rlim_t>(*size);
    }
    setup.limited = limited;
    if (start.failing.call != FailingCall::Call::None) {
        setup.failingCall = start.failing.call == FailingCall::Call::Write ? SYS_write : SYS_close;
        setup.failingErrno = start.failing.errnum;
    }
    setup.traced = traced;
    return setup;
}

// How the child ended; not at all where it was not waited for, which has failed the test.
End endOf(pid_t pid)
{
    const std::optional<siginfo_t> ended = waitFor(pid);
    if (!ended) {
        return {};
    }
    return ended->si_code == CLD_EXITED ? exitedWith(ended->si_status) : killedBy(ended->si_status);
}

// Where valgrind runs this process's children too (--trace-children=yes), says so; otherwise "".
// This very program, started as a child to answer, tells by its exit status: natively it answers
// 1, and valgrind's own statuses (--error-exitcode, a start that failed) mean valgrind too. Its
// descriptors are files, which valgrind's reports cannot fill. Asked once, with
// waitableChildren() held.
const std::string& whyValgrindRunsChildren()
{
    static const std::string why = [] {
        std::array<char, 4096> path{};
        if (!system_calls::underValgrind() ||
            readlink("/proc/self/exe", path.data(), path.size() - 1) <= 0) {
            return std::string();
        }
        const std::array<ChildDescriptor, 3> files{descriptor_kinds::inputFile(),
                                                   descriptor_kinds::fileAfterEarlierText(),
                                                   descriptor_kinds::fileAfterEarlierText()};
        const Start start;
        const Command ask{path.data(), {path.data(), system_calls::kUnderValgrindQuestion}};
        if (endOf(spawn(setupFor(ask, files, start, false, false))) == exitedWith(1)) {
            return std::string();
        }
        return std::string("valgrind runs this process's children too");
    }();
    return why;
}

// Under valgrind, says that the child starts without the small limits, and goes on: valgrind runs
// its code up to its exec, and may run the program too, in more than they allow. The build's
// reasons, an emulator's or a sanitizer's, keep the calls untraced and say so there.
void sayWhyUnlimited()
{
    if (*kNotLimited == '\0' && system_calls::underValgrind()) {
        GTEST_SKIP() << "the child starts without the small stack, address space and descriptor "
                        "limits of a native run: valgrind, which runs it up to its exec, and the "
                        "program too where it traces children, needs more; all else is checked";
    }
}

// The file status flags of each descriptor the child got, and a terminal's settings.
std::string stateOf(const std::array<ChildDescriptor, 3>& descriptors)
{
    std::string state;
    for (std::size_t target = 0; target < descriptors.size(); ++target) {
        const int descriptor = descriptors.at(target).child.get();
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

// Why one of the child's descriptors cannot be made here, or "" where each can.
std::string whyAnyUnavailable(const std::array<ChildDescriptor, 3>& descriptors)
{
    for (const ChildDescriptor& descriptor : descriptors) {
        if (!descriptor.whyUnavailable.empty()) {
            return descriptor.whyUnavailable;
        }
    }
    return "";
}

// Why valgrind, where it runs the child, cannot start it with these descriptors, or "": with no
// standard error, or under a file size limit too small for the files of its own it makes.
std::string whyValgrindCannot(const Start& start, const std::array<ChildDescriptor, 3>& descriptors)
{
    if (whyValgrindRunsChildren().empty()) {
        return "";
    }
    if (start.err == descriptor_kinds::closedDescriptor) {
        return whyValgrindRunsChildren() + ", and cannot start with standard error closed";
    }
    if (descriptors[STDOUT_FILENO].fileSizeLimit) {
        return whyValgrindRunsChildren() + ", and cannot start under a file size limit this small";
    }
    return "";
}

// Starts the child and waits for it, and counts the write calls it made, where they can be told,
// and every system call, where it can be traced.
void runCounted(const Start& start, Program program, Tracing tracing,
                const std::array<ChildDescriptor, 3>& descriptors, Outcome& run)
{
    run.whyNotTraced = tracing == Tracing::Off ? "no test compares this run's calls"
                                               : system_calls::whyNotTraced();
    const bool traced = run.whyNotTraced.empty();
    const auto held = oneProcessorIf(traced);
    const bool limited = *kNotLimited == '\0' && !system_calls::underValgrind();
    sayWhyUnlimited();
    // Between the two counts this process asks for no write, so the difference is the child's.
    const std::optional<WriteCalls> before = writeCallsSoFar();
    const pid_t pid =
        spawn(setupFor(commandFor(start, program), descriptors, start, traced, limited));
    if (pid >= 0 && traced) {
        system_calls::Traced calls = system_calls::trace(pid, kChildDeadline);
        if (calls.ended) {
            run.end = WIFEXITED(calls.status) ? exitedWith(WEXITSTATUS(calls.status))
                                              : killedBy(WTERMSIG(calls.status));
            run.calls = std::move(calls.counts);
        }
    } else if (pid >= 0) {
        run.end = endOf(pid);
    }
    const std::optional<WriteCalls> after = writeCallsSoFar();
    const std::optional<WriteCalls> across = writeCallsBetween(before, after);
    run.whyNotCounted = whyNotCounted(across);
    if (across && run.whyNotCounted.empty()) {
        // The reaped child's, which Linux added to this process's own.
        run.writeCalls = across->process - across->thread;
    }
}

// What the child left in each of its descriptors, once it has ended.
void readBackInto(std::array<ChildDescriptor, 3>& descriptors, Outcome& run)
{
    const auto readBack = [](ChildDescriptor& descriptor) {
        return descriptor.readBack == nullptr ? std::vector<std::string>{}
                                              : descriptor.readBack(descriptor);
    };
    run.unreadInput = joined(readBack(descriptors[STDIN_FILENO]));
    run.writes = readBack(descriptors[STDOUT_FILENO]);
    run.err = joined(readBack(descriptors[STDERR_FILENO]));
}

}  // namespace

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
Outcome runProgram(const Start& start, Program program, Tracing tracing)
{
    const auto waitable = waitableChildren();
    // Room to make the files a start needs, whatever soft limit the runner left.
    const auto roomy = softLimit(RLIMIT_FSIZE, std::nullopt);
    Outcome run;
    run.whyUnavailable = whyStartUnavailable(start);
    if (!run.whyUnavailable.empty()) {
        return run;
    }
    std::array<ChildDescriptor, 3> descriptors{start.in(), start.out(), start.err()};
    run.whyUnavailable = whyAnyUnavailable(descriptors);
    if (run.whyUnavailable.empty()) {
        run.whyUnavailable = whyValgrindCannot(start, descriptors);
    }
    if (!run.whyUnavailable.empty()) {
        return run;
    }

    run.descriptorsBefore = stateOf(descriptors);
    runCounted(start, program, tracing, descriptors, run);
    run.descriptorsAfter = stateOf(descriptors);

    readBackInto(descriptors, run);
    return run;
}

}  // namespace program_run
