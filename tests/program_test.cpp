// Tests of the installed program as a whole: its bytes and how many writes carry them, its stderr
// and its exit status.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX has programs declare environ themselves; glibc's own declaration shows only under
// _GNU_SOURCE, which g++ happens to define.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

const std::string kLine = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";

// What the child's standard output is connected to.
enum class Stdout {
    Reader,      // a packet socket read back by the test, one packet for each write(2)
    FullDevice,  // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1 at all
    ReadOnly,    // /dev/null opened for reading only
    ReaderGone   // a pipe whose read end is already closed
};

// How the child starts out with SIGPIPE.
enum class Sigpipe { Default, Ignored, Blocked };

struct Outcome {
    int status = 0;
    std::vector<std::string> writes;
    std::string err;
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

    [[nodiscard]] int writeEnd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

    // Everything until end of file, as the reads returned it.
    std::vector<std::string> readAll()
    {
        std::vector<std::string> chunks;
        // Larger than any write the program makes, so that no packet is cut short.
        constexpr std::size_t chunkSize = 65536;
        std::vector<char> chunk(chunkSize);
        ssize_t got = 0;
        while ((got = read(fds_[0], chunk.data(), chunk.size())) > 0) {
            chunks.emplace_back(chunk.data(), static_cast<std::string::size_type>(got));
        }
        return chunks;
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

std::string joined(const std::vector<std::string>& chunks)
{
    std::string text;
    for (const std::string& chunk : chunks) {
        text += chunk;
    }
    return text;
}

// Starts the program without a shell, so that every byte seen is the program's own. Its signal
// dispositions and mask are set here rather than inherited, so that the test runner's own cannot
// change the outcome.
Outcome runProgram(const std::vector<std::string>& args, Stdout where, Sigpipe sigpipe)
{
    Channel out(where == Stdout::ReaderGone ? Channel::Kind::Pipe : Channel::Kind::Packets);
    Channel err(Channel::Kind::Pipe);
    if (where == Stdout::ReaderGone) {
        out.closeRead();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (where) {
    case Stdout::Reader:
    case Stdout::ReaderGone:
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

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t toDefault;
    sigemptyset(&toDefault);
    if (sigpipe != Sigpipe::Ignored) {
        sigaddset(&toDefault, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attr, &toDefault);
    sigset_t mask;
    sigemptyset(&mask);
    if (sigpipe == Sigpipe::Blocked) {
        sigaddset(&mask, SIGPIPE);
    }
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // An ignored disposition is the one kind that survives exec, and posix_spawn cannot ask for
    // it, so the test holds SIGPIPE ignored just for the spawn.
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
    if (where == Stdout::Reader) {
        run.writes = out.readAll();
    }
    run.err = joined(err.readAll());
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
    {"FullDevice", {}, Stdout::FullDevice, Sigpipe::Default, {}, writeError(ENOSPC), exitedWith(1)},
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
    EXPECT_EQ(programCase.expectedEnd, describe(run.status));
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest, testing::ValuesIn(kProgramCases),
                         testing::PrintToStringParamName());

}  // namespace
