// Tests of the program as built, run as a whole: its bytes and how many writes carry them, its
// stderr, its exit status, that it leaves standard input and the state of its descriptors alone,
// and that nothing it starts with, its arguments, environment, descriptors and signals, changes
// what it does.

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "program_run.h"
#include "visible.h"

namespace {

using program_run::Argv0;
using program_run::End;
using program_run::exitedWith;
using program_run::kEarlierText;
using program_run::kFileSizeLimit;
using program_run::killedBy;
using program_run::kUnknownLocale;
using program_run::Outcome;
using program_run::Program;
using program_run::Signals;
using program_run::Start;
using program_run::writeError;

const std::string kLine = "9, 8, 7, 6, 5, 4, 3, 2, 1, \n";
const std::string kCutLine = kLine.substr(0, kFileSizeLimit);

struct ProgramCase {
    const char* name;
    Start start;
    std::vector<std::string> expectedWrites;  // from a packet socket, each write; else all as one
    std::string expectedErr;
    End expectedEnd;
};

// The line, after whatever the output held before, and exit status 0.
ProgramCase prints(const char* name, const Start& start, std::string_view before = "")
{
    return {name, start, {std::string(before) + kLine}, "", exitedWith(0)};
}

// What got through, then the report of the write that failed with errnum where standard error is
// open, and exit status 1.
ProgramCase fails(const char* name, const Start& start, int errnum,
                  std::vector<std::string> writes = {})
{
    std::string report = start.err == program_run::closedDescriptor ? "" : writeError(errnum);
    return {name, start, std::move(writes), std::move(report), exitedWith(1)};
}

// What got through before the signal ended the program.
ProgramCase killed(const char* name, const Start& start, int signal,
                   std::vector<std::string> writes = {})
{
    return {name, start, std::move(writes), "", killedBy(signal)};
}

// A start with standard output of this kind, and all else as a shell would start it.
Start outputTo(program_run::DescriptorMaker output)
{
    return Start{}.with(&Start::out, output);
}

// A start with one locale variable naming a locale that no system has.
Start unknownLocaleIn(std::string_view variable)
{
    return Start{}.withVariable(variable, kUnknownLocale);
}

const ProgramCase kProgramCases[] = {
    prints("NoArguments", Start{}),
    prints("ArgumentsAreIgnored", Start{}.with(&Start::args, {"a", "-b", "--c"})),
    prints("HelpIsIgnored", Start{}.with(&Start::args, {"--help"})),
    prints("VersionIsIgnored", Start{}.with(&Start::args, {"--version"})),
    // The program's name in its messages is its own, whatever argv[0] says.
    fails("OtherArgv0OnFullDevice",
          outputTo(program_run::fullDevice).with(&Start::argv0, Argv0::OtherName), ENOSPC),
    // As Linux 5.18 and later start it, argv[0] is then an empty string.
    prints("EmptyArgumentList", Start{}.with(&Start::argv0, Argv0::None)),
    // Whatever the runner has set, LANG and LC_ALL among them, changes nothing.
    prints("RunnersEnvironment",
           Start{}.with(&Start::environment, program_run::runnersEnvironment())),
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
    // A locale that every system has: the line is still the C locale's, with no mark before it.
    prints("LangCUtf8", Start{}.withVariable("LANG", "C.UTF-8")),
    prints("UnknownLangWithArguments", unknownLocaleIn("LANG").with(&Start::args, {"a"})),
    fails("UnknownLangOnFullDevice",
          unknownLocaleIn("LANG").with(&Start::out, program_run::fullDevice), ENOSPC),
    prints("StdinClosed", Start{}.with(&Start::in, program_run::closedDescriptor)),
    // Its offset must not move: the rest of the file is for whatever runs next.
    prints("StdinFile", Start{}.with(&Start::in, program_run::inputFile)),
    prints("StderrClosed", Start{}.with(&Start::err, program_run::closedDescriptor)),
    fails("FullDeviceWithStderrClosed",
          outputTo(program_run::fullDevice).with(&Start::err, program_run::closedDescriptor),
          ENOSPC),
    // Nowhere to print and nowhere to say so: only the exit status tells.
    fails("StdoutAndStderrClosed",
          outputTo(program_run::closedDescriptor).with(&Start::err, program_run::closedDescriptor),
          EBADF),
    // As print-backwards | cat starts it: one write, however the pipe is buffered.
    prints("PipeThatIsRead", outputTo(program_run::pipeThatIsRead)),
    // What the file held is kept, and the line follows it.
    prints("AppendedFile", outputTo(program_run::appendedFile), kEarlierText),
    prints("FileAfterEarlierText", outputTo(program_run::fileAfterEarlierText), kEarlierText),
    // The same bytes in the same single write as anywhere else: no colour, no other buffering,
    // and the terminal's settings as they were.
    prints("Terminal", outputTo(program_run::terminal).withVariable("TERM", "xterm-256color")),
    // The line got through, but the file system reports at close that it was not kept.
    fails("CloseFails", Start{}.with(&Start::closeFails, true), EIO, {kLine}),
    fails("FullDevice", outputTo(program_run::fullDevice), ENOSPC),
    // One report, of the write: the close that would fail too is not tried.
    fails("ClosedStdout", outputTo(program_run::closedDescriptor), EBADF),
    fails("ReadOnlyStdout", outputTo(program_run::readOnlyDevice), EBADF),
    // A caller's non-blocking pipe with no room: the line is lost as surely as on a full device.
    fails("FullNonBlockingPipe", outputTo(program_run::fullNonBlockingPipe), EAGAIN),
    // As nohup leaves it once the terminal has gone: the write fails, and says why.
    fails("HungUpTerminalWithSighupIgnored",
          outputTo(program_run::hungUpTerminal).with(&Start::signals, Signals::SighupIgnored), EIO),
    // Like any Unix filter, the program is ended by SIGPIPE when nobody reads its output.
    killed("ReaderGone", outputTo(program_run::readerGonePipe), SIGPIPE),
    killed("SocketReaderGone", outputTo(program_run::readerGoneSocket), SIGPIPE),
    fails("ReaderGoneWithSigpipeIgnored",
          outputTo(program_run::readerGonePipe).with(&Start::signals, Signals::SigpipeIgnored),
          EPIPE),
    fails("ReaderGoneWithSigpipeBlocked",
          outputTo(program_run::readerGonePipe).with(&Start::signals, Signals::SigpipeBlocked),
          EPIPE),
    // The limit lets the first write through in part; writing the rest meets the limit itself.
    killed("FileSizeLimit", outputTo(program_run::smallFile), SIGXFSZ, {kCutLine}),
    fails("FileSizeLimitWithSigxfszIgnored",
          outputTo(program_run::smallFile).with(&Start::signals, Signals::SigxfszIgnored), EFBIG,
          {kCutLine}),
};

// The run that every run that prints is measured against where the calls cannot be traced: on a
// packet socket, where its one write shows as one packet. Every run that prints must make as many
// write calls as this one, where the kernel counts them. A sanitizer's runtime, or valgrind, makes
// writes of its own, in both alike. Run once in each test program, and only there.
const Outcome& referenceRun()
{
    static const Outcome run = program_run::runProgram(Start{});
    return run;
}

// What the run left, all but how many writes carried it: its bytes and report, how it ended, the
// input it left unread and its descriptors as it found them.
void expectWhatItLeft(const ProgramCase& programCase, const Outcome& run)
{
    // Through visible(), so that the bytes show whatever control characters they hold.
    EXPECT_EQ(visible(programCase.expectedWrites), visible(run.writes));
    EXPECT_EQ(visible(programCase.expectedErr), visible(run.err));
    EXPECT_EQ(programCase.expectedEnd, run.end);
    const bool inputOpen = programCase.start.in != program_run::closedDescriptor;
    EXPECT_EQ(visible(inputOpen ? program_run::kInput : ""), visible(run.unreadInput));
    EXPECT_EQ(run.descriptorsBefore, run.descriptorsAfter);
}

// A file, a pipe or a terminal keeps no boundaries between writes, but the kernel counts them:
// as many as the one write of a run on a packet socket.
void expectOneWrite(const Outcome& run)
{
    EXPECT_EQ(1U, referenceRun().writes.size());
    for (const Outcome* const counted : {&run, &referenceRun()}) {
        if (!counted->writeCalls) {
            GTEST_SKIP() << counted->whyNotCounted
                         << "; all but how many writes carried the bytes was checked";
        }
    }
    EXPECT_EQ(referenceRun().writeCalls, run.writeCalls);
}

// Every system call the program made, its writes among them, is one that the C program makes
// under the same start, as many times, but for what the C++ runtime adds. The C program must
// itself do what the case asks, or it is no measure.
void expectTheCProgramsCalls(const ProgramCase& programCase, const Outcome& run)
{
    const Outcome inC = program_run::runProgram(programCase.start, Program::InC);
    {
        SCOPED_TRACE("the C program whose system calls are the measure");
        expectWhatItLeft(programCase, inC);
    }
    ASSERT_TRUE(run.calls && inC.calls) << "a traced run that was not traced";
    EXPECT_EQ("", system_calls::differences(*run.calls, *inC.calls));
}

class PrintBackwardsProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(PrintBackwardsProgramTest, PrintsTheLineOrReportsItsLoss)
{
    const ProgramCase& programCase = GetParam();

    const Outcome run = program_run::runProgram(programCase.start);

    // The reason is this build's, the machine's or the runner's: no program can forge a skip.
    if (!run.whyUnavailable.empty()) {
        GTEST_SKIP() << run.whyUnavailable;
    }
    expectWhatItLeft(programCase, run);
    if (run.calls) {
        expectTheCProgramsCalls(programCase, run);
        return;
    }
    if (programCase.expectedEnd == exitedWith(0)) {
        expectOneWrite(run);
    }
    if (!IsSkipped()) {
        GTEST_SKIP() << "the system calls were not compared: " << run.whyNotTraced
                     << "; all else was checked";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest, testing::ValuesIn(kProgramCases),
                         testing::PrintToStringParamName());

}  // namespace
