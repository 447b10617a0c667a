// Tests of the program as built, run as a whole: its bytes and how many writes carry them, its
// stderr, its exit status, that it leaves standard input alone, and that no variable of its
// environment changes any of that.

#include <cerrno>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "close_fails.h"
#include "program_run.h"
#include "test_programs.h"

namespace {

using program_run::Environment;
using program_run::exitedWith;
using program_run::kFileSizeLimit;
using program_run::killedBy;
using program_run::Signals;
using program_run::Stdout;
using program_run::writeError;

const std::string kLine = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";

struct ProgramCase {
    const char* name;
    std::vector<std::string> args;
    Stdout where;
    Signals signals;
    std::vector<std::string> expectedWrites;  // from a file, all its bytes as one
    std::string expectedErr;
    std::string expectedEnd;
    Environment environment = Environment::Empty;
};

const ProgramCase kProgramCases[] = {
    // The whole line leaves in a single write(2).
    {"NoArguments", {}, Stdout::Packets, Signals::Default, {kLine}, "", exitedWith(0)},
    {"ArgumentsAreIgnored",
     {"a", "-b", "--c"},
     Stdout::Packets,
     Signals::Default,
     {kLine},
     "",
     exitedWith(0)},
    // Whatever the runner has set, LANG and LC_ALL among them, changes nothing.
    {"RunnersEnvironment",
     {},
     Stdout::Packets,
     Signals::Default,
     {kLine},
     "",
     exitedWith(0),
     Environment::Runners},
    // A program that took its locale from the environment would throw here.
    {"UnknownLocale",
     {},
     Stdout::Packets,
     Signals::Default,
     {kLine},
     "",
     exitedWith(0),
     Environment::UnknownLocale},
    // The line got through, but the file system reports at close that it was not kept.
    {"CloseFails",
     {},
     Stdout::CloseFails,
     Signals::Default,
     {kLine},
     writeError(EIO),
     exitedWith(1)},
    {"FullDevice", {}, Stdout::FullDevice, Signals::Default, {}, writeError(ENOSPC), exitedWith(1)},
    // One report, of the write: the close that would fail too is not tried.
    {"ClosedStdout", {}, Stdout::Closed, Signals::Default, {}, writeError(EBADF), exitedWith(1)},
    {"ReadOnlyStdout",
     {},
     Stdout::ReadOnly,
     Signals::Default,
     {},
     writeError(EBADF),
     exitedWith(1)},
    // Like any Unix filter, the program is ended by SIGPIPE when nobody reads its output.
    {"ReaderGone", {}, Stdout::ReaderGone, Signals::Default, {}, "", killedBy(SIGPIPE)},
    {"ReaderGoneWithSigpipeIgnored",
     {},
     Stdout::ReaderGone,
     Signals::SigpipeIgnored,
     {},
     writeError(EPIPE),
     exitedWith(1)},
    {"ReaderGoneWithSigpipeBlocked",
     {},
     Stdout::ReaderGone,
     Signals::SigpipeBlocked,
     {},
     writeError(EPIPE),
     exitedWith(1)},
    // The limit lets the first write through in part; writing the rest meets the limit itself.
    {"FileSizeLimit",
     {},
     Stdout::SmallFile,
     Signals::Default,
     {kLine.substr(0, kFileSizeLimit)},
     "",
     killedBy(SIGXFSZ)},
    {"FileSizeLimitWithSigxfszIgnored",
     {},
     Stdout::SmallFile,
     Signals::SigxfszIgnored,
     {kLine.substr(0, kFileSizeLimit)},
     writeError(EFBIG),
     exitedWith(1)},
};

// Names a case in test names and failure messages, where GoogleTest would otherwise dump its bytes.
void PrintTo(const ProgramCase& programCase, std::ostream* out)
{
    *out << programCase.name;
}

// Why the case cannot run here, or nothing where it can. Each reason is this build's own or the
// test runner's, never the program's, so that no program can turn its own failure into a skip.
std::string whyNotHere(const ProgramCase& programCase)
{
    if (programCase.where == Stdout::CloseFails) {
        if (!kEmulator.empty()) {
            return "an emulator such as qemu-user refuses the seccomp filter this case needs";
        }
        if (kAuditArch == 0) {
            return "no seccomp architecture is known for this target";
        }
    }
    if (programCase.where == Stdout::SmallFile) {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
            limit.rlim_max < kFileSizeLimit) {
            return "the runner's hard file size limit, " + std::to_string(limit.rlim_max) +
                   " bytes, is below the case's " + std::to_string(kFileSizeLimit);
        }
    }
    return "";
}

class PrintBackwardsProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(PrintBackwardsProgramTest, PrintsTheLineOrReportsItsLoss)
{
    const ProgramCase& programCase = GetParam();
    const std::string notHere = whyNotHere(programCase);
    if (!notHere.empty()) {
        GTEST_SKIP() << notHere;
    }

    const program_run::Outcome run = program_run::runProgram(
        programCase.args, programCase.where, programCase.signals, programCase.environment);

    EXPECT_EQ(programCase.expectedWrites, run.writes);
    EXPECT_EQ(programCase.expectedErr, run.err);
    EXPECT_EQ(programCase.expectedEnd, run.end);
    EXPECT_EQ(program_run::kInput, run.unreadInput);
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest, testing::ValuesIn(kProgramCases),
                         testing::PrintToStringParamName());

}  // namespace
