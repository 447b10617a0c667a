// Tests of printArrayBackwards: what it writes to std::cout, and how often it flushes.

#include <climits>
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
// buffer and formatting so that no test leaks into the next.
class CoutRecorder {
public:
    CoutRecorder() : saved_(std::cout.rdbuf(&buffer_)), savedFlags_(std::cout.flags()) {}
    ~CoutRecorder()
    {
        std::cout.rdbuf(saved_);
        std::cout.flags(savedFlags_);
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
    std::ios_base::fmtflags savedFlags_;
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

// Names the case in test listings, where GoogleTest would otherwise dump its bytes.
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
                         [](const testing::TestParamInfo<Case>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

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

TEST(PrintArrayBackwardsStreamTest, HonoursAndKeepsTheCallersFormatting)
{
    const std::vector<int> values{16, 255};
    const CoutRecorder recorder;
    std::cout << std::hex << std::showbase;

    printArrayBackwards(values.data(), 2);

    EXPECT_EQ("0xff, 0x10, \n", recorder.text());
    EXPECT_EQ(std::ios_base::hex, std::cout.flags() & std::ios_base::basefield);
    EXPECT_TRUE((std::cout.flags() & std::ios_base::showbase) != 0);
}

}  // namespace
