// Tests of the program as built, run as a whole: its bytes and how many writes carry them, its
// stderr, its exit status, that it leaves standard input alone, and that nothing it starts with,
// its arguments, environment, descriptors and signals, changes any of that.

#include <cerrno>
#include <csignal>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "visible.h"

namespace {

using program_run::Argv0;
using program_run::exitedWith;
using program_run::kEarlierText;
using program_run::kFileSizeLimit;
using program_run::killedBy;
using program_run::kUnknownLocale;
using program_run::Signals;
using program_run::Start;
using program_run::Stderr;
using program_run::Stdin;
using program_run::Stdout;
using program_run::writeError;

const std::string kLine = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
const std::string kCutLine = kLine.substr(0, kFileSizeLimit);

struct ProgramCase {
    const char* name;
    Start start;
    std::vector<std::string> expectedWrites;  // from a file or a terminal, all its bytes as one
    std::string expectedErr;
    std::string expectedEnd;
    bool writesAsOnSocket = false;  // as many write calls in all as a run that prints on a socket
};

// The line, after whatever the output held before, in the one write(2) that a run on a socket
// makes, and exit status 0.
ProgramCase prints(const char* name, const Start& start, std::string_view before = "")
{
    return {name, start, {std::string(before) + kLine}, "", exitedWith(0), true};
}

// What got through, then the report of the write that failed with errnum where standard error is
// open, and exit status 1.
ProgramCase fails(const char* name, const Start& start, int errnum,
                  std::vector<std::string> writes = {})
{
    std::string report = start.err == Stderr::Closed ? "" : writeError(errnum);
    return {name, start, std::move(writes), std::move(report), exitedWith(1)};
}

// What got through before the signal ended the program.
ProgramCase killed(const char* name, const Start& start, int signal,
                   std::vector<std::string> writes = {})
{
    return {name, start, std::move(writes), "", killedBy(signal)};
}

// A start with standard output of this kind, and all else as a shell would start it.
Start on(Stdout output)
{
    return Start{}.with(output);
}

// A start with one locale variable naming a locale that no system has.
Start unknownLocaleIn(std::string_view variable)
{
    return Start{}.withVariable(variable, kUnknownLocale);
}

const ProgramCase kProgramCases[] = {
    prints("NoArguments", Start{}),
    prints("ArgumentsAreIgnored", Start{}.withArgs({"a", "-b", "--c"})),
    // The program's name in its messages is its own, whatever argv[0] says.
    fails("OtherArgv0OnFullDevice", on(Stdout::FullDevice).with(Argv0::OtherName), ENOSPC),
    // As Linux 5.18 and later start it, argv[0] is then an empty string.
    prints("EmptyArgumentList", Start{}.with(Argv0::None)),
    // Whatever the runner has set, LANG and LC_ALL among them, changes nothing.
    prints("RunnersEnvironment", Start{}.withRunnersEnvironment()),
    // A program that took its locale from the environment would throw in each of these.
    prints("UnknownLocale", unknownLocaleIn("LANG").withVariable("LC_ALL", kUnknownLocale)),
    prints("UnknownLang", unknownLocaleIn("LANG")),
    prints("UnknownLcAll", unknownLocaleIn("LC_ALL")),
    prints("UnknownLcCtype", unknownLocaleIn("LC_CTYPE")),
    prints("UnknownLcNumeric", unknownLocaleIn("LC_NUMERIC")),
    prints("UnknownLcTime", unknownLocaleIn("LC_TIME")),
    prints("UnknownLcCollate", unknownLocaleIn("LC_COLLATE")),
    prints("UnknownLcMonetary", unknownLocaleIn("LC_MONETARY")),
    prints("UnknownLcMessages", unknownLocaleIn("LC_MESSAGES")),
    prints("UnknownLcPaper", unknownLocaleIn("LC_PAPER")),
    prints("UnknownLcName", unknownLocaleIn("LC_NAME")),
    prints("UnknownLcAddress", unknownLocaleIn("LC_ADDRESS")),
    prints("UnknownLcTelephone", unknownLocaleIn("LC_TELEPHONE")),
    prints("UnknownLcMeasurement", unknownLocaleIn("LC_MEASUREMENT")),
    prints("UnknownLcIdentification", unknownLocaleIn("LC_IDENTIFICATION")),
    prints("UnknownLangWithArguments", unknownLocaleIn("LANG").withArgs({"a"})),
    fails("UnknownLangOnFullDevice", unknownLocaleIn("LANG").with(Stdout::FullDevice), ENOSPC),
    prints("StdinClosed", Start{}.with(Stdin::Closed)),
    // Its offset must not move: the rest of the file is for whatever runs next.
    prints("StdinFile", Start{}.with(Stdin::File)),
    prints("StderrClosed", Start{}.with(Stderr::Closed)),
    fails("FullDeviceWithStderrClosed", on(Stdout::FullDevice).with(Stderr::Closed), ENOSPC),
    // What the file held is kept, and the line follows it.
    prints("AppendedFile", on(Stdout::AppendedFile), kEarlierText),
    prints("FileAfterText", on(Stdout::FileAfterText), kEarlierText),
    // The same bytes in the same single write as anywhere else: no colour, no other buffering.
    prints("Terminal", on(Stdout::Terminal)),
    // The line got through, but the file system reports at close that it was not kept.
    fails("CloseFails", on(Stdout::CloseFails), EIO, {kLine}),
    fails("FullDevice", on(Stdout::FullDevice), ENOSPC),
    // One report, of the write: the close that would fail too is not tried.
    fails("ClosedStdout", on(Stdout::Closed), EBADF),
    fails("ReadOnlyStdout", on(Stdout::ReadOnly), EBADF),
    // Like any Unix filter, the program is ended by SIGPIPE when nobody reads its output.
    killed("ReaderGone", on(Stdout::ReaderGone), SIGPIPE),
    killed("SocketReaderGone", on(Stdout::SocketReaderGone), SIGPIPE),
    fails("ReaderGoneWithSigpipeIgnored", on(Stdout::ReaderGone).with(Signals::SigpipeIgnored),
          EPIPE),
    fails("ReaderGoneWithSigpipeBlocked", on(Stdout::ReaderGone).with(Signals::SigpipeBlocked),
          EPIPE),
    // The limit lets the first write through in part; writing the rest meets the limit itself.
    killed("FileSizeLimit", on(Stdout::SmallFile), SIGXFSZ, {kCutLine}),
    fails("FileSizeLimitWithSigxfszIgnored", on(Stdout::SmallFile).with(Signals::SigxfszIgnored),
          EFBIG, {kCutLine}),
};

// Names a case in test names and failure messages, where GoogleTest would otherwise dump its bytes.
void PrintTo(const ProgramCase& programCase, std::ostream* out)
{
    *out << programCase.name;
}

// A terminal or a file keeps no boundaries between writes, but /proc counts them, where the program
// runs natively: as many as on a socket, where the one write shows as one packet. A sanitizer's
// runtime makes a few writes of its own, in both runs alike.
void expectWritesAsOnSocket(int writeCalls)
{
    const program_run::Outcome onSocket = program_run::runProgram(Start{});
    EXPECT_EQ(1U, onSocket.writes.size());
    EXPECT_EQ(onSocket.writeCalls, writeCalls);
}

class PrintBackwardsProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(PrintBackwardsProgramTest, PrintsTheLineOrReportsItsLoss)
{
    const ProgramCase& programCase = GetParam();
    // The reason is this build's, the machine's or the runner's: no program can forge a skip.
    const std::string notHere = program_run::whyNotHere(programCase.start);
    if (!notHere.empty()) {
        GTEST_SKIP() << notHere;
    }

    const program_run::Outcome run = program_run::runProgram(programCase.start);

    // Through visible(), so that nothing the program writes reaches the runner as it was written.
    EXPECT_EQ(visible(programCase.expectedWrites), visible(run.writes));
    EXPECT_EQ(visible(programCase.expectedErr), visible(run.err));
    EXPECT_EQ(programCase.expectedEnd, run.end);
    if (programCase.writesAsOnSocket && run.writeCalls >= 0) {
        expectWritesAsOnSocket(run.writeCalls);
    }
    const std::string_view input = programCase.start.in == Stdin::Closed ? "" : program_run::kInput;
    EXPECT_EQ(visible(input), visible(run.unreadInput));
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest, testing::ValuesIn(kProgramCases),
                         testing::PrintToStringParamName());

}  // namespace
