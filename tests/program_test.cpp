// Tests of the installed program as a whole: its bytes, its stderr and its exit status.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const std::string kLine = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";

// What the child's standard output is connected to.
enum class Stdout {
    Pipe,              // read back by the test
    FullDevice,        // /dev/full: every write fails with ENOSPC
    Closed,            // no descriptor 1 at all
    ReadOnly,          // /dev/null opened for reading only
    ReaderGone,        // a pipe whose read end is already closed, SIGPIPE at its default
    ReaderGoneIgnored  // the same, with SIGPIPE ignored as the child starts
};

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// A pipe whose ends close with it; O_CLOEXEC keeps the spare ends out of the child.
class Pipe {
public:
    Pipe()
    {
        if (pipe2(fds_.data(), O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    Pipe(Pipe&&) = delete;
    Pipe& operator=(Pipe&&) = delete;

    [[nodiscard]] int readEnd() const { return fds_[0]; }
    [[nodiscard]] int writeEnd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

    std::string drain()
    {
        std::string text;
        constexpr std::size_t chunkSize = 4096;
        std::array<char, chunkSize> chunk{};
        ssize_t got = 0;
        while ((got = read(fds_[0], chunk.data(), chunk.size())) > 0) {
            text.append(chunk.data(), static_cast<std::string::size_type>(got));
        }
        return text;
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

// Starts the program without a shell, so that every byte seen is the program's own.
Outcome runProgram(const std::vector<std::string>& args, Stdout where)
{
    Pipe out;
    Pipe err;
    if (where == Stdout::ReaderGone || where == Stdout::ReaderGoneIgnored) {
        out.closeRead();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (where) {
    case Stdout::Pipe:
    case Stdout::ReaderGone:
    case Stdout::ReaderGoneIgnored:
        posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), 1);
        break;
    case Stdout::FullDevice:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case Stdout::Closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case Stdout::ReadOnly:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_RDONLY, 0);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err.writeEnd(), 2);

    // The child gets SIGPIPE at its default unless the case asks for it ignored; an ignored
    // disposition is the one kind that survives exec, so the test holds it just for the spawn.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t toDefault;
    sigemptyset(&toDefault);
    if (where != Stdout::ReaderGoneIgnored) {
        sigaddset(&toDefault, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attr, &toDefault);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    std::string path = PRINT_BACKWARDS_PATH;
    std::vector<char*> argv{path.data()};
    std::vector<std::string> argStorage = args;
    for (std::string& arg : argStorage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    Outcome run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    sigaction(SIGPIPE, &previous, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << path << ": " << std::strerror(spawned);
        return run;
    }

    out.closeWrite();
    err.closeWrite();
    if (where == Stdout::Pipe) {
        run.out = out.drain();
    }
    run.err = err.drain();
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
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

std::string writeError(int errnum)
{
    return std::string("print-backwards: write error: ") + std::strerror(errnum) + "\n";
}

struct ProgramCase {
    const char* name;
    std::vector<std::string> args;
    Stdout where;
    std::string expectedOut;
    std::string expectedErr;
    std::string expectedEnd;
};

const ProgramCase kProgramCases[] = {
    {"NoArguments", {}, Stdout::Pipe, kLine, "", exitedWith(0)},
    {"ArgumentsAreIgnored", {"a", "-b", "--c"}, Stdout::Pipe, kLine, "", exitedWith(0)},
    {"FullDevice", {}, Stdout::FullDevice, "", writeError(ENOSPC), exitedWith(1)},
    {"ClosedStdout", {}, Stdout::Closed, "", writeError(EBADF), exitedWith(1)},
    {"ReadOnlyStdout", {}, Stdout::ReadOnly, "", writeError(EBADF), exitedWith(1)},
    // Like any Unix filter, the program is ended by SIGPIPE when nobody reads its output.
    {"ReaderGone", {}, Stdout::ReaderGone, "", "", killedBy(SIGPIPE)},
    {"ReaderGoneWithSigpipeIgnored",
     {},
     Stdout::ReaderGoneIgnored,
     "",
     writeError(EPIPE),
     exitedWith(1)},
};

// Names the case in test listings, where GoogleTest would otherwise dump its bytes.
void PrintTo(const ProgramCase& programCase, std::ostream* out)
{
    *out << programCase.name;
}

class PrintBackwardsProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(PrintBackwardsProgramTest, PrintsTheLineOrReportsItsLoss)
{
    const ProgramCase& programCase = GetParam();

    const Outcome run = runProgram(programCase.args, programCase.where);

    EXPECT_EQ(programCase.expectedOut, run.out);
    EXPECT_EQ(programCase.expectedErr, run.err);
    EXPECT_EQ(programCase.expectedEnd, describe(run.status));
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest, testing::ValuesIn(kProgramCases),
                         [](const testing::TestParamInfo<ProgramCase>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

}  // namespace
