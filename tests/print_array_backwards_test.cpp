// Tests of printArrayBackwards: what it writes to std::cout, how often it flushes, that it leaves
// the caller's array alone, and that it honours and keeps the whole of the caller's stream state.

#include <climits>
#include <iomanip>
#include <ios>
#include <iostream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

void printArrayBackwards(const int* arr, int arraySize);

namespace {

// Keeps every character written through it, unbuffered, and counts the flushes it is asked for.
class RecordingBuffer : public std::streambuf {
public:
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] int flushes() const { return flushes_; }

protected:
    int_type overflow(int_type character) override
    {
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            text_.push_back(traits_type::to_char_type(character));
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char_type* chars, std::streamsize count) override
    {
        text_.append(chars, static_cast<std::string::size_type>(count));
        return count;
    }

    int sync() override
    {
        ++flushes_;
        return 0;
    }

private:
    std::string text_;
    int flushes_ = 0;
};

// Points std::cout at a RecordingBuffer for its lifetime, then gives back the stream's own
// buffer, its whole format state and its error state, so that no test leaks into the next.
class CoutRecorder {
public:
    CoutRecorder() : saved_(std::cout.rdbuf(&buffer_)), savedState_(std::cout.rdstate())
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
    // A copy the routine could change, so that a change shows.
    std::vector<int> values = testCase.values;
    const int* const arr = values.empty() ? nullptr : values.data();
    const CoutRecorder recorder;

    printArrayBackwards(arr, testCase.count);

    EXPECT_EQ(testCase.expected, recorder.text());
    EXPECT_EQ(1, recorder.flushes());
    EXPECT_EQ(testCase.values, values);
}

INSTANTIATE_TEST_SUITE_P(Arrays, PrintArrayBackwardsTest, testing::ValuesIn(kCases),
                         testing::PrintToStringParamName());

TEST(PrintArrayBackwardsStreamTest, TwoCallsWriteTwoLinesEachFlushed)
{
    const std::vector<int> first{1, 2};
    const std::vector<int> second{3};
    const CoutRecorder recorder;

    printArrayBackwards(first.data(), 2);
    printArrayBackwards(second.data(), 1);

    EXPECT_EQ("2, 1, \n3, \n", recorder.text());
    EXPECT_EQ(2, recorder.flushes());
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
};

void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.name;
}

// All of a stream's state that a caller can set, but for its buffer.
struct StreamState {
    explicit StreamState(const std::ostream& out)
        : flags(out.flags()), width(out.width()), fill(out.fill()), precision(out.precision()),
          locale(out.getloc()), exceptions(out.exceptions()), error(out.rdstate())
    {
    }
    std::ios_base::fmtflags flags;
    std::streamsize width;
    char fill;
    std::streamsize precision;
    std::locale locale;
    std::ios_base::iostate exceptions;
    std::ios_base::iostate error;
};

bool operator==(const StreamState& left, const StreamState& right)
{
    return left.flags == right.flags && left.width == right.width && left.fill == right.fill &&
           left.precision == right.precision && left.locale == right.locale &&
           left.exceptions == right.exceptions && left.error == right.error;
}

// Locales print by name; one made with a facet of its own, as DigitGrouping's is, is named "*".
void PrintTo(const StreamState& state, std::ostream* out)
{
    *out << "flags " << std::hex << state.flags << ", width " << std::dec << state.width
         << ", fill '" << state.fill << "', precision " << state.precision << ", locale "
         << (state.locale == std::locale::classic() ? "classic" : state.locale.name())
         << ", exceptions " << state.exceptions << ", error state " << state.error;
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

    EXPECT_EQ(formatCase.expected, recorder.text());
    EXPECT_EQ(expected, StreamState(std::cout));
}

INSTANTIATE_TEST_SUITE_P(Formats, PrintArrayBackwardsFormatTest, testing::ValuesIn(kFormatCases),
                         testing::PrintToStringParamName());

}  // namespace
