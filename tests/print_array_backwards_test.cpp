// Tests of printArrayBackwards: what it writes to std::cout and nowhere else, how often it
// flushes, that it only reads the caller's array, and that it honours and keeps the whole of the
// caller's stream state; and of main's report of a stream that failed with no reason given.

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iomanip>
#include <ios>
#include <iostream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "visible.h"

void printArrayBackwards(const int* arr, int arraySize);
// The program's main, as the tests build it beside GoogleTest's.
int printBackwardsMain();

namespace {

// What a RecordingBuffer does with what is written through it.
enum class Writes { Kept, Refused };

// Keeps every character written through it, unbuffered, or refuses them all as a full disk would,
// and counts the flushes it is asked for.
class RecordingBuffer : public std::streambuf {
public:
    explicit RecordingBuffer(Writes writes = Writes::Kept) : writes_(writes) {}

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] int flushes() const { return flushes_; }

protected:
    int_type overflow(int_type character) override
    {
        if (writes_ == Writes::Refused) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            text_.push_back(traits_type::to_char_type(character));
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char_type* chars, std::streamsize count) override
    {
        if (writes_ == Writes::Refused) {
            return 0;
        }
        text_.append(chars, static_cast<std::string::size_type>(count));
        return count;
    }

    int sync() override
    {
        ++flushes_;
        return 0;
    }

private:
    Writes writes_;
    std::string text_;
    int flushes_ = 0;
};

// Points std::cout at a RecordingBuffer for its lifetime, then gives back the stream's own
// buffer, its whole format state and its error state, so that no test leaks into the next.
class CoutRecorder {
public:
    explicit CoutRecorder(Writes writes = Writes::Kept)
        : buffer_(writes), saved_(std::cout.rdbuf(&buffer_)), savedState_(std::cout.rdstate())
    {
        savedFormat_.copyfmt(std::cout);
    }
    ~CoutRecorder()
    {
        std::cout.copyfmt(savedFormat_);
        // rdbuf() clears the error state, so the saved one goes back after it.
        std::cout.rdbuf(saved_);
        std::cout.clear(savedState_);
    }
    CoutRecorder(const CoutRecorder&) = delete;
    CoutRecorder& operator=(const CoutRecorder&) = delete;
    CoutRecorder(CoutRecorder&&) = delete;
    CoutRecorder& operator=(CoutRecorder&&) = delete;

    [[nodiscard]] const std::string& text() const { return buffer_.text(); }
    [[nodiscard]] int flushes() const { return buffer_.flushes(); }

private:
    RecordingBuffer buffer_;
    std::streambuf* saved_;
    std::ios_base::iostate savedState_;
    std::ios savedFormat_{nullptr};
};

// Catches, for its lifetime, what reaches std::cerr, std::clog and descriptors 1 and 2, where the
// test runner would read it as the test's own output; the routine writes none of it.
class StrayOutput {
public:
    StrayOutput()
        : savedCerr_(std::cerr.rdbuf(&cerr_)), savedClog_(std::clog.rdbuf(&clog_)),
          file_(memfd_create("print-backwards-stray-output", MFD_CLOEXEC))
    {
        std::fflush(stdout);
        std::fflush(stderr);
        savedStdout_ = dup(STDOUT_FILENO);
        savedStderr_ = dup(STDERR_FILENO);
        if (file_ < 0 || savedStdout_ < 0 || savedStderr_ < 0 || dup2(file_, STDOUT_FILENO) < 0 ||
            dup2(file_, STDERR_FILENO) < 0) {
            const std::string reason = std::strerror(errno);
            stop();
            ADD_FAILURE() << "catching descriptors 1 and 2: " << reason;
        }
    }
    ~StrayOutput() { stop(); }
    StrayOutput(const StrayOutput&) = delete;
    StrayOutput& operator=(const StrayOutput&) = delete;
    StrayOutput(StrayOutput&&) = delete;
    StrayOutput& operator=(StrayOutput&&) = delete;

    // Puts everything back, and gives what was caught: std::cerr's, std::clog's, then the
    // descriptors'.
    std::string stop()
    {
        if (stopped_) {
            return caught_;
        }
        stopped_ = true;
        std::cerr.rdbuf(savedCerr_);
        std::clog.rdbuf(savedClog_);
        std::fflush(stdout);
        std::fflush(stderr);
        for (const auto& [saved, target] :
             {std::pair{savedStdout_, STDOUT_FILENO}, std::pair{savedStderr_, STDERR_FILENO}}) {
            if (saved >= 0) {
                dup2(saved, target);
                close(saved);
            }
        }
        caught_ = cerr_.text() + clog_.text();
        if (file_ >= 0) {
            std::string chunk(1 << 12, '\0');
            off_t offset = 0;
            for (ssize_t got = 0; (got = pread(file_, chunk.data(), chunk.size(), offset)) > 0;
                 offset += got) {
                caught_.append(chunk, 0, static_cast<std::string::size_type>(got));
            }
            close(file_);
        }
        return caught_;
    }

private:
    RecordingBuffer cerr_;
    RecordingBuffer clog_;
    std::streambuf* savedCerr_;
    std::streambuf* savedClog_;
    int file_;
    int savedStdout_ = -1;
    int savedStderr_ = -1;
    bool stopped_ = false;
    std::string caught_;
};

// A copy of the values on pages that can only be read, with an unreadable page right after the
// last element: a routine that writes to the array, or reads past its end, dies. With no values,
// nothing is mapped and data() is null.
class ReadOnlyArray {
public:
    explicit ReadOnlyArray(const std::vector<int>& values)
    {
        if (values.empty()) {
            return;
        }
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = values.size() * sizeof(int);
        dataPages_ = ((bytes + page - 1) / page) * page;
        size_ = dataPages_ + page;
        mapping_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping_ == MAP_FAILED) {
            mapping_ = nullptr;
            ADD_FAILURE() << "mmap: " << std::strerror(errno);
            return;
        }
        const std::size_t slots = dataPages_ / sizeof(int);
        int* const first = static_cast<int*>(mapping_) + (slots - values.size());
        std::copy(values.begin(), values.end(), first);
        if (mprotect(mapping_, dataPages_, PROT_READ) != 0 ||
            mprotect(static_cast<char*>(mapping_) + dataPages_, page, PROT_NONE) != 0) {
            ADD_FAILURE() << "mprotect: " << std::strerror(errno);
        }
        data_ = first;
    }
    ~ReadOnlyArray()
    {
        if (mapping_ != nullptr) {
            munmap(mapping_, size_);
        }
    }
    ReadOnlyArray(const ReadOnlyArray&) = delete;
    ReadOnlyArray& operator=(const ReadOnlyArray&) = delete;
    ReadOnlyArray(ReadOnlyArray&&) = delete;
    ReadOnlyArray& operator=(ReadOnlyArray&&) = delete;

    [[nodiscard]] const int* data() const { return data_; }

private:
    void* mapping_ = nullptr;
    std::size_t dataPages_ = 0;
    std::size_t size_ = 0;
    const int* data_ = nullptr;
};

struct Case {
    const char* name;
    std::vector<int> values;  // empty: the routine is handed a null pointer
    int count;
    const char* expected;
};

const Case kCases[] = {
    {"Empty", {}, 0, "\n"},
    // A null pointer with these counts crashes if the routine reads anything at all.
    {"MinusOne", {}, -1, "\n"},
    {"MostNegativeCount", {}, INT_MIN, "\n"},
    {"OneElement", {42}, 1, "42, \n"},
    {"OneToNine", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, "9, 8, 7, 6, 5, 4, 3, 2, 1, \n"},
    {"SeveralDigitsAndSigns", {-12, 0, 305, -7}, 4, "-7, 305, 0, -12, \n"},
    {"Extremes", {INT_MIN, INT_MAX}, 2, "2147483647, -2147483648, \n"},
    // Only the first count elements belong to the array, however many lie beyond.
    {"CountShorterThanStorage", {1, 2, 3}, 2, "2, 1, \n"},
};

// Names a case in test names and failure messages, where GoogleTest would otherwise dump its bytes.
void PrintTo(const Case& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class PrintArrayBackwardsTest : public testing::TestWithParam<Case> {};

TEST_P(PrintArrayBackwardsTest, WritesLastToFirstOnOneFlushedLine)
{
    const Case& testCase = GetParam();
    const ReadOnlyArray values(testCase.values);
    const int* const arr = testCase.values.empty() ? nullptr : values.data();
    const CoutRecorder recorder;
    StrayOutput stray;

    printArrayBackwards(arr, testCase.count);

    // Through visible(), so that nothing the routine writes reaches the runner as it was written.
    EXPECT_EQ("", visible(stray.stop()));
    EXPECT_EQ(visible(testCase.expected), visible(recorder.text()));
    EXPECT_EQ(1, recorder.flushes());
}

INSTANTIATE_TEST_SUITE_P(Arrays, PrintArrayBackwardsTest, testing::ValuesIn(kCases),
                         testing::PrintToStringParamName());

// Far more elements than any buffer, any narrower index or any recursion of a routine would hold.
TEST(PrintArrayBackwardsSizeTest, AMillionElements)
{
    constexpr int kCount = 1'000'000;
    std::vector<int> ascending(kCount);
    std::string expected;
    for (int value = kCount; value >= 1; --value) {
        ascending[static_cast<std::size_t>(value - 1)] = value;
        expected += std::to_string(value) + ", ";
    }
    expected += '\n';
    const ReadOnlyArray values(ascending);
    const CoutRecorder recorder;

    printArrayBackwards(values.data(), kCount);

    // Compared whole, but shown only in its size, were it to differ.
    EXPECT_EQ(expected.size(), recorder.text().size());
    EXPECT_TRUE(expected == recorder.text());
    EXPECT_EQ(1, recorder.flushes());
}

// Each call writes its own line and flushes it, the third as much as the first.
TEST(PrintArrayBackwardsStreamTest, EachOfThreeCallsWritesAndFlushesItsOwnLine)
{
    const std::vector<int> values{1, 2};
    const CoutRecorder recorder;
    const std::vector<std::string> expectedAfterEach{"2, 1, \n", "2, 1, \n1, \n",
                                                     "2, 1, \n1, \n\n"};

    for (int call = 0; call < 3; ++call) {
        printArrayBackwards(values.data(), 2 - call);
        EXPECT_EQ(visible(expectedAfterEach.at(static_cast<std::size_t>(call))),
                  visible(recorder.text()));
        EXPECT_EQ(call + 1, recorder.flushes());
    }
}

// A write that fails on a stream whose caller asked for exceptions throws to that caller.
TEST(PrintArrayBackwardsStreamTest, FailedWriteThrowsWhereTheCallerAskedForExceptions)
{
    const std::vector<int> values{7};
    const CoutRecorder recorder(Writes::Refused);
    std::cout.exceptions(std::ios_base::badbit);

    EXPECT_THROW(printArrayBackwards(values.data(), 1), std::exception);
    EXPECT_TRUE(std::cout.bad());
}

// A stream that failed with no system call's reason: main says so, with no stale reason from
// errno, and exits 1.
TEST(PrintBackwardsMainTest, FailedStreamWithoutReasonIsReportedPlainly)
{
    const CoutRecorder recorder;
    std::cout.setstate(std::ios_base::failbit);
    StrayOutput stray;
    errno = EIO;

    const int status = printBackwardsMain();

    EXPECT_EQ(visible("print-backwards: write error\n"), visible(stray.stop()));
    EXPECT_EQ(1, status);
}

// Groups digits in threes with an apostrophe, as no locale that ships with a system need do.
// std::locale takes the facet and deletes it with the last locale that holds it.
class ApostropheGrouping : public std::numpunct<char> {
protected:
    [[nodiscard]] char do_thousands_sep() const override { return '\''; }
    [[nodiscard]] std::string do_grouping() const override { return "\3"; }
};

struct FormatCase {
    const char* name;
    void (*format)(std::ostream&);  // what the caller does to std::cout before the call
    std::vector<int> values;
    const char* expected;
};

const FormatCase kFormatCases[] = {
    {"HexWithBase",
     [](std::ostream& out) { out << std::hex << std::showbase; },
     {16, 255},
     "0xff, 0x10, \n"},
    // A width lasts for one insertion, so it pads the first element alone; the fill stays.
    {"WidthAndFill",
     [](std::ostream& out) { out << std::setw(4) << std::setfill('*'); },
     {1, 2, 3},
     "***3, 2, 1, \n"},
    // Integers ignore the precision, but a routine that put back the default would lose this one.
    {"Precision", [](std::ostream& out) { out.precision(2); }, {1, 2}, "2, 1, \n"},
    {"DigitGrouping",
     [](std::ostream& out) { out.imbue(std::locale(out.getloc(), new ApostropheGrouping)); },
     {1234567, -1000},
     "-1'000, 1'234'567, \n"},
    {"ExceptionMask",
     [](std::ostream& out) { out.exceptions(std::ios_base::badbit); },
     {7},
     "7, \n"},
    // A stream that has already failed writes nothing, and its failure must stay for the caller.
    {"AlreadyFailed", [](std::ostream& out) { out.setstate(std::ios_base::failbit); }, {7}, ""},
    {"AlreadyBad", [](std::ostream& out) { out.setstate(std::ios_base::badbit); }, {7}, ""},
    {"TiedToAnotherStream", [](std::ostream& out) { out.tie(&std::clog); }, {7}, "7, \n"},
};

void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.name;
}

// The streams that a stream and the other standard ones are tied to: a tie is set on the stream
// that flushes another, so a change to any of them shows only here.
std::array<const std::ostream*, 4> tiesAround(const std::ostream& out)
{
    return {out.tie(), std::cin.tie(), std::cerr.tie(), std::clog.tie()};
}

// All of a stream's state that a caller can set, but for its buffer, and the ties around it.
struct StreamState {
    explicit StreamState(const std::ostream& out)
        : flags(out.flags()), width(out.width()), fill(out.fill()), precision(out.precision()),
          locale(out.getloc()), exceptions(out.exceptions()), error(out.rdstate()),
          ties(tiesAround(out))
    {
    }
    std::ios_base::fmtflags flags;
    std::streamsize width;
    char fill;
    std::streamsize precision;
    std::locale locale;
    std::ios_base::iostate exceptions;
    std::ios_base::iostate error;
    std::array<const std::ostream*, 4> ties;  // of the stream, std::cin, std::cerr, std::clog
};

bool operator==(const StreamState& left, const StreamState& right)
{
    return left.flags == right.flags && left.width == right.width && left.fill == right.fill &&
           left.precision == right.precision && left.locale == right.locale &&
           left.exceptions == right.exceptions && left.error == right.error &&
           left.ties == right.ties;
}

const char* nameOf(const std::ostream* tie)
{
    if (tie == nullptr) {
        return "none";
    }
    return tie == &std::cout ? "cout" : "another stream";
}

// Locales print by name; one made with a facet of its own, as DigitGrouping's is, is named "*".
void PrintTo(const StreamState& state, std::ostream* out)
{
    *out << "flags " << std::hex << state.flags << ", width " << std::dec << state.width
         << ", fill '" << state.fill << "', precision " << state.precision << ", locale "
         << (state.locale == std::locale::classic() ? "classic" : state.locale.name())
         << ", exceptions " << state.exceptions << ", error state " << state.error << ", ties";
    for (const std::ostream* const tie : state.ties) {
        *out << ' ' << nameOf(tie);
    }
}

class PrintArrayBackwardsFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(PrintArrayBackwardsFormatTest, HonoursAndKeepsTheCallersStreamState)
{
    const FormatCase& formatCase = GetParam();
    const CoutRecorder recorder;
    formatCase.format(std::cout);
    // What the stream should hold after the call: as before, but that a width is used up.
    StreamState expected(std::cout);
    if (expected.error == std::ios_base::goodbit) {
        expected.width = 0;
    }

    printArrayBackwards(formatCase.values.data(), static_cast<int>(formatCase.values.size()));

    EXPECT_EQ(visible(formatCase.expected), visible(recorder.text()));
    // Every error bit the caller set must stay. Writing to a stream that has failed may set
    // failbit as well, as libstdc++ does and libc++ does not, so that one bit is let pass there.
    StreamState actual(std::cout);
    if (expected.error != std::ios_base::goodbit &&
        (actual.error & expected.error) == expected.error) {
        actual.error &= expected.error | ~std::ios_base::failbit;
    }
    EXPECT_EQ(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Formats, PrintArrayBackwardsFormatTest, testing::ValuesIn(kFormatCases),
                         testing::PrintToStringParamName());

}  // namespace
