// Tests of printArrayBackwards: what it writes to std::cout, how often it flushes, and that it
// honours and keeps the caller's formatting.

#include <climits>
#include <iomanip>
#include <ios>
#include <iostream>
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
// buffer and its whole format state, so that no test leaks into the next.
class CoutRecorder {
public:
    CoutRecorder() : saved_(std::cout.rdbuf(&buffer_)) { savedFormat_.copyfmt(std::cout); }
    ~CoutRecorder()
    {
        std::cout.copyfmt(savedFormat_);
        std::cout.rdbuf(saved_);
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
    const int* const arr = testCase.values.empty() ? nullptr : testCase.values.data();
    const CoutRecorder recorder;

    printArrayBackwards(arr, testCase.count);

    EXPECT_EQ(testCase.expected, recorder.text());
    EXPECT_EQ(1, recorder.flushes());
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
};

void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.name;
}

class PrintArrayBackwardsFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(PrintArrayBackwardsFormatTest, HonoursAndKeepsTheCallersFormatting)
{
    const FormatCase& formatCase = GetParam();
    const CoutRecorder recorder;
    formatCase.format(std::cout);
    const std::ios_base::fmtflags flags = std::cout.flags();
    const char fill = std::cout.fill();

    printArrayBackwards(formatCase.values.data(), static_cast<int>(formatCase.values.size()));

    EXPECT_EQ(formatCase.expected, recorder.text());
    EXPECT_EQ(flags, std::cout.flags());
    EXPECT_EQ(fill, std::cout.fill());
}

INSTANTIATE_TEST_SUITE_P(Formats, PrintArrayBackwardsFormatTest, testing::ValuesIn(kFormatCases),
                         testing::PrintToStringParamName());

}  // namespace
