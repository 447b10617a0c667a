// Tests of the program as built, run as a whole: its bytes and how many writes carry them, its
// stderr, its exit status, that it leaves standard input and the state of its descriptors alone,
// and that nothing it starts with, its arguments, environment, descriptors and signals, changes
// what it does.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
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

using descriptor_kinds::appendedFile;
using descriptor_kinds::closedDescriptor;
using descriptor_kinds::datagramSocket;
using descriptor_kinds::DescriptorMaker;
using descriptor_kinds::fileAfterEarlierText;
using descriptor_kinds::fullDevice;
using descriptor_kinds::fullNonBlockingPipe;
using descriptor_kinds::hungUpTerminal;
using descriptor_kinds::inputFile;
using descriptor_kinds::kEarlierText;
using descriptor_kinds::kFileSizeLimit;
using descriptor_kinds::kInput;
using descriptor_kinds::pipeThatIsRead;
using descriptor_kinds::readerGonePipe;
using descriptor_kinds::readerGoneSocket;
using descriptor_kinds::readOnlyDevice;
using descriptor_kinds::smallFile;
using descriptor_kinds::terminal;
using descriptor_kinds::terminalWithTypeahead;
using program_run::Argv0;
using program_run::End;
using program_run::exitedWith;
using program_run::FailingCall;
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
    std::vector<std::string> expectedWrites;  // each write if the output keeps them apart; else one
    std::string expectedErr;
    End expectedEnd;
    // Sealed: its start differs from another row's only in what the harness alone gives the
    // child, the arguments, argv[0], the environment or a failing call, which no parent that
    // starts the test program can reach. The careless parent's run leaves sealed rows out.
    bool sealed = false;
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
    std::string report = start.err == closedDescriptor ? "" : writeError(errnum);
    return {name, start, std::move(writes), std::move(report), exitedWith(1)};
}

// What got through before the signal ended the program.
ProgramCase killed(const char* name, const Start& start, int signal,
                   std::vector<std::string> writes = {})
{
    return {name, start, std::move(writes), "", killedBy(signal)};
}

// The row, sealed.
ProgramCase sealed(ProgramCase row)
{
    row.sealed = true;
    return row;
}

// A start with standard output of this kind, and all else as a shell would start it.
Start outputTo(DescriptorMaker output)
{
    return Start{}.with(&Start::out, output);
}

// A start whose write or close of standard output fails with errnum.
Start failing(FailingCall::Call call, int errnum)
{
    return Start{}.with(&Start::failing, {call, errnum});
}

// The variables that shells, terminals and CI services set, each with a value that would change
// what a program that heeded it writes: wrapped, coloured, numbered or paged.
const std::vector<std::string> kShellVariables = {
    "COLUMNS=12",
    "LINES=2",
    "FORCE_COLOR=3",
    "CLICOLOR_FORCE=1",
    "CLICOLOR=1",
    "NO_COLOR=1",
    "COLORTERM=truecolor",
    "TERM=xterm-256color",
    "TERM_PROGRAM=vscode",
    "POSIXLY_CORRECT=1",
    "PWD=/",
    "OLDPWD=/tmp",
    "SHLVL=3",
    "CI=true",
    "GITHUB_ACTIONS=true",
    "HOME=/",
    "PATH=/usr/bin:/bin",
    "SHELL=/bin/sh",
    "PAGER=less",
    "LESS=-R",
    "TZ=UTC",
};

// A start with one locale variable naming a locale that no system has.
Start unknownLocaleIn(std::string_view variable)
{
    return Start{}.withVariable(variable, kUnknownLocale);
}

const ProgramCase kProgramCases[] = {
    prints("NoArguments", Start{}),
    sealed(prints("ArgumentsAreIgnored", Start{}.with(&Start::args, {"a", "-b", "--c"}))),
    sealed(prints("HelpIsIgnored", Start{}.with(&Start::args, {"--help"}))),
    sealed(prints("VersionIsIgnored", Start{}.with(&Start::args, {"--version"}))),
    // The program's name in its messages is its own, whatever argv[0] says.
    sealed(fails("OtherArgv0OnFullDevice",
                 outputTo(fullDevice).with(&Start::argv0, Argv0::OtherName), ENOSPC)),
    // Started by a link of another name, which argv[0] and the path it was run by both name.
    sealed(fails("SymlinkOnFullDevice", outputTo(fullDevice).with(&Start::argv0, Argv0::Symlink),
                 ENOSPC)),
    // As Linux 5.18 and later start it, argv[0] is then an empty string.
    sealed(prints("EmptyArgumentList", Start{}.with(&Start::argv0, Argv0::None))),
    // Whatever the runner has set, LANG and LC_ALL among them, changes nothing.
    prints("RunnersEnvironment",
           Start{}.with(&Start::environment, program_run::runnersEnvironment())),
    // Nothing that a shell, a terminal or a CI service sets wraps, colours or numbers the line, and
    // no argument is taken as a count, a width or a limit.
    sealed(prints("ShellVariablesAndNumbers",
                  Start{}
                      .with(&Start::environment, kShellVariables)
                      .with(&Start::args, {"3", "-n", "2", "-1", "--count=3", "--", "-5"}))),
    // A program that took its locale from the environment would throw in each of these.
    sealed(prints("UnknownLocale", unknownLocaleIn("LANG").withVariable("LC_ALL", kUnknownLocale))),
    sealed(prints("UnknownLang", unknownLocaleIn("LANG"))),
    sealed(prints("UnknownLcAll", unknownLocaleIn("LC_ALL"))),
    sealed(prints("UnknownLcCtype", unknownLocaleIn("LC_CTYPE"))),
    sealed(prints("UnknownLcNumeric", unknownLocaleIn("LC_NUMERIC"))),
    sealed(prints("UnknownLcTime", unknownLocaleIn("LC_TIME"))),
    sealed(prints("UnknownLcCollate", unknownLocaleIn("LC_COLLATE"))),
    sealed(prints("UnknownLcMonetary", unknownLocaleIn("LC_MONETARY"))),
    sealed(prints("UnknownLcMessages", unknownLocaleIn("LC_MESSAGES"))),
    sealed(prints("UnknownLcPaper", unknownLocaleIn("LC_PAPER"))),
    sealed(prints("UnknownLcName", unknownLocaleIn("LC_NAME"))),
    sealed(prints("UnknownLcAddress", unknownLocaleIn("LC_ADDRESS"))),
    sealed(prints("UnknownLcTelephone", unknownLocaleIn("LC_TELEPHONE"))),
    sealed(prints("UnknownLcMeasurement", unknownLocaleIn("LC_MEASUREMENT"))),
    sealed(prints("UnknownLcIdentification", unknownLocaleIn("LC_IDENTIFICATION"))),
    // A locale that every system has: the line is still the C locale's, with no mark before it.
    sealed(prints("LangCUtf8", Start{}.withVariable("LANG", "C.UTF-8"))),
    sealed(prints("UnknownLangWithArguments", unknownLocaleIn("LANG").with(&Start::args, {"a"}))),
    sealed(fails("UnknownLangOnFullDevice", unknownLocaleIn("LANG").with(&Start::out, fullDevice),
                 ENOSPC)),
    prints("StdinClosed", Start{}.with(&Start::in, closedDescriptor)),
    // Its offset must not move: the rest of the file is for whatever runs next.
    prints("StdinFile", Start{}.with(&Start::in, inputFile)),
    // As a console starts it: what the user typed ahead, and the terminal's settings, are kept.
    prints("StdinTerminalWithTypeahead", Start{}.with(&Start::in, terminalWithTypeahead)),
    prints("StderrClosed", Start{}.with(&Start::err, closedDescriptor)),
    fails("FullDeviceWithStderrClosed", outputTo(fullDevice).with(&Start::err, closedDescriptor),
          ENOSPC),
    // Nowhere to print and nowhere to say so: only the exit status tells.
    fails("StdoutAndStderrClosed", outputTo(closedDescriptor).with(&Start::err, closedDescriptor),
          EBADF),
    // As print-backwards | cat starts it: one write, however the pipe is buffered.
    prints("PipeThatIsRead", outputTo(pipeThatIsRead)),
    // Each write is a datagram of its own, as on the packet socket: the line must be one.
    prints("DatagramSocket", outputTo(datagramSocket)),
    // What the file held is kept, and the line follows it.
    prints("AppendedFile", outputTo(appendedFile), kEarlierText),
    prints("FileAfterEarlierText", outputTo(fileAfterEarlierText), kEarlierText),
    // The same bytes in the same single write as anywhere else: no colour, no other buffering,
    // and the terminal's settings as they were.
    prints("Terminal", outputTo(terminal).withVariable("TERM", "xterm-256color")),
    // The line got through, but the file system reports at close that it was not kept.
    fails("CloseFails", failing(FailingCall::Call::Close, EIO), EIO, {kLine}),
    fails("FullDevice", outputTo(fullDevice), ENOSPC),
    // One report, of the write: the close that would fail too is not tried.
    fails("ClosedStdout", outputTo(closedDescriptor), EBADF),
    fails("ReadOnlyStdout", outputTo(readOnlyDevice), EBADF),
    // A caller's non-blocking pipe with no room: the line is lost as surely as on a full device.
    fails("FullNonBlockingPipe", outputTo(fullNonBlockingPipe), EAGAIN),
    // As nohup leaves it once the terminal has gone: the write fails, and says why.
    fails("HungUpTerminalWithSighupIgnored",
          outputTo(hungUpTerminal).with(&Start::signals, Signals::SighupIgnored), EIO),
    // Like any Unix filter, the program is ended by SIGPIPE when nobody reads its output.
    killed("ReaderGone", outputTo(readerGonePipe), SIGPIPE),
    killed("SocketReaderGone", outputTo(readerGoneSocket), SIGPIPE),
    fails("ReaderGoneWithSigpipeIgnored",
          outputTo(readerGonePipe).with(&Start::signals, Signals::SigpipeIgnored), EPIPE),
    fails("ReaderGoneWithSigpipeBlocked",
          outputTo(readerGonePipe).with(&Start::signals, Signals::SigpipeBlocked), EPIPE),
    // The limit lets the first write through in part; writing the rest meets the limit itself.
    killed("FileSizeLimit", outputTo(smallFile), SIGXFSZ, {kCutLine}),
    fails("FileSizeLimitWithSigxfszIgnored",
          outputTo(smallFile).with(&Start::signals, Signals::SigxfszIgnored), EFBIG, {kCutLine}),
};

// A write of standard output that fails with errnum, so that nothing reaches it.
ProgramCase writeFails(const char* name, int errnum)
{
    return sealed(fails(name, failing(FailingCall::Call::Write, errnum), errnum));
}

// A close of standard output that fails with errnum, once the line has got through.
ProgramCase closeFails(const char* name, int errnum)
{
    return sealed(fails(name, failing(FailingCall::Call::Close, errnum), errnum, {kLine}));
}

// Every reason that write(2) and close(2) give, on a file, a device, a pipe or a socket, reported
// as itself, with status 1: the line is lost, whatever the reason. EPIPE from a filter brings no
// SIGPIPE. EINTR and EAGAIN are lost writes too: the program installs no signal handler and sets
// no O_NONBLOCK, so neither is its own to wait out, and a retry could spin where the call fails
// each time. Linux has closed the descriptor whatever close(2) says, so a close is not retried.
const ProgramCase kFailingCallCases[] = {
    writeFails("WriteEagain", EAGAIN),
    writeFails("WriteEbadf", EBADF),
    writeFails("WriteEdestaddrreq", EDESTADDRREQ),
    writeFails("WriteEdquot", EDQUOT),
    writeFails("WriteEfault", EFAULT),
    writeFails("WriteEfbig", EFBIG),
    writeFails("WriteEintr", EINTR),
    writeFails("WriteEinval", EINVAL),
    writeFails("WriteEio", EIO),
    writeFails("WriteEnospc", ENOSPC),
    writeFails("WriteEperm", EPERM),
    writeFails("WriteEpipe", EPIPE),
    writeFails("WriteEconnreset", ECONNRESET),
    writeFails("WriteEnxio", ENXIO),
    writeFails("WriteEstale", ESTALE),
    writeFails("WriteEnotconn", ENOTCONN),
    writeFails("WriteEnetdown", ENETDOWN),
    writeFails("WriteEnetunreach", ENETUNREACH),
    writeFails("WriteEhostunreach", EHOSTUNREACH),
    writeFails("WriteEtimedout", ETIMEDOUT),
    closeFails("CloseEbadf", EBADF),
    closeFails("CloseEintr", EINTR),
    closeFails("CloseEnospc", ENOSPC),
    closeFails("CloseEdquot", EDQUOT),
};

// Whether the two starts differ only in what the harness seals.
bool differOnlyInWhatIsSealed(const Start& one, const Start& other)
{
    return one.in == other.in && one.out == other.out && one.err == other.err &&
           one.signals == other.signals;
}

// Why the row's seal is refused, or "": it is sealed, but no unsealed row starts with its
// descriptors and signals, which the careless parent's run would then never try.
std::string whySealRefused(const ProgramCase& row)
{
    std::string refusal;
    if (row.sealed && std::none_of(std::begin(kProgramCases), std::end(kProgramCases),
                                   [&row](const ProgramCase& other) {
                                       return !other.sealed &&
                                              differOnlyInWhatIsSealed(row.start, other.start);
                                   })) {
        refusal = "it is sealed, but no unsealed row starts with its descriptors and signals";
    }
    return refusal;
}

// The table's rows that are sealed, or those that are not. A row whose seal is refused ends the
// test program, saying why, before any test is listed or run.
template <std::size_t size>
std::vector<ProgramCase> rowsWhereSealedIs(const ProgramCase (&table)[size], bool sealed)
{
    std::vector<ProgramCase> rows;
    for (const ProgramCase& row : table) {
        const std::string refusal = whySealRefused(row);
        if (!refusal.empty()) {
            std::fprintf(stderr, "print-backwards-tests: the row %s is refused: %s\n", row.name,
                         refusal.c_str());
            std::exit(1);
        }
        if (row.sealed == sealed) {
            rows.push_back(row);
        }
    }
    return rows;
}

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
    const bool inputOpen = programCase.start.in != closedDescriptor;
    EXPECT_EQ(visible(inputOpen ? kInput : ""), visible(run.unreadInput));
    EXPECT_EQ(run.descriptorsBefore, run.descriptorsAfter);
}

// A file, a pipe or a terminal keeps no boundaries between writes, but the kernel counts them:
// as many as the one write of a run on a packet socket.
void expectOneWrite(const Outcome& run)
{
    EXPECT_EQ(1U, referenceRun().writes.size());
    for (const Outcome* const counted : {&run, &referenceRun()}) {
        if (!counted->writeCalls) {
            GTEST_SKIP() << "how many writes carried the bytes was not checked: "
                         << counted->whyNotCounted;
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
    if (!run.calls || !inC.calls) {
        FAIL() << "a traced run that was not traced";
    }
    // A tracer that stopped at no call would find any two programs alike.
    EXPECT_LT(1U, inC.calls->size()) << "the tracer saw at most one call of the C program's";
    EXPECT_EQ("", system_calls::differences(*run.calls, *inC.calls));
}

// The row's run, made once in a process that runs both its tests, as the careless parent's does,
// where under an emulator or a sanitizer a second run would cost as much again. A failure in the
// making belongs to each test that reads it.
const Outcome& runOf(const ProgramCase& programCase)
{
    struct Shared {
        Outcome run;
        bool failed = false;
    };
    static std::map<std::string, Shared> runs;
    // An instantiation's rows have names of their own, which GoogleTest sees to.
    const std::string key =
        std::string(testing::UnitTest::GetInstance()->current_test_suite()->name()) + "/" +
        programCase.name;
    auto found = runs.find(key);
    if (found == runs.end()) {
        Outcome run = program_run::runProgram(programCase.start);
        found = runs.emplace(key, Shared{std::move(run), testing::Test::HasFailure()}).first;
    } else if (found->second.failed) {
        ADD_FAILURE() << "making the run, shared with the row's other test, failed there";
    }
    return found->second.run;
}

class PrintBackwardsProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(PrintBackwardsProgramTest, PrintsTheLineOrReportsItsLoss)
{
    const ProgramCase& programCase = GetParam();
    const Outcome& run = runOf(programCase);
    // The reason is this build's, the machine's or the runner's: no program can forge a skip.
    if (!run.whyUnavailable.empty()) {
        GTEST_SKIP() << run.whyUnavailable;
    }
    expectWhatItLeft(programCase, run);
}

// A verdict of its own, so that where no call can be seen, under an emulator, a sanitizer or
// valgrind, the row's other test still passes on all it checked.
TEST_P(PrintBackwardsProgramTest, MakesTheCProgramsCalls)
{
    const ProgramCase& programCase = GetParam();
    const Outcome& run = runOf(programCase);
    if (!run.whyUnavailable.empty()) {
        GTEST_SKIP() << run.whyUnavailable;
    }
    if (run.whyNotTraced.empty()) {
        expectTheCProgramsCalls(programCase, run);
        return;
    }
    if (programCase.expectedEnd == exitedWith(0)) {
        expectOneWrite(run);
    }
    if (!IsSkipped()) {
        GTEST_SKIP() << "the system calls were not compared: " << run.whyNotTraced;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintBackwardsProgramTest,
                         testing::ValuesIn(rowsWhereSealedIs(kProgramCases, false)),
                         testing::PrintToStringParamName());
// tests/CMakeLists.txt leaves these out of the careless parent's run by this name.
INSTANTIATE_TEST_SUITE_P(Sealed, PrintBackwardsProgramTest,
                         testing::ValuesIn(rowsWhereSealedIs(kProgramCases, true)),
                         testing::PrintToStringParamName());

class PrintBackwardsFailingCallTest : public testing::TestWithParam<ProgramCase> {};

// What a row's run left, and the table one ctest entry: they are many, and none needs a skip of
// its own, since under an emulator all of them skip alike and elsewhere none does. Their calls
// are not traced: the call that fails, the filter's, no tracer sees, and the others are those that
// FullDevice and CloseFails compare.
TEST_P(PrintBackwardsFailingCallTest, ReportsTheReasonAsItself)
{
    const ProgramCase& programCase = GetParam();
    const Outcome run =
        program_run::runProgram(programCase.start, Program::AsBuilt, program_run::Tracing::Off);
    if (!run.whyUnavailable.empty()) {
        GTEST_SKIP() << run.whyUnavailable;
    }
    expectWhatItLeft(programCase, run);
}

// The failing call is the harness's, which no parent reaches.
INSTANTIATE_TEST_SUITE_P(Sealed, PrintBackwardsFailingCallTest,
                         testing::ValuesIn(rowsWhereSealedIs(kFailingCallCases, true)),
                         testing::PrintToStringParamName());

}  // namespace
