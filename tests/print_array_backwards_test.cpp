// Tests of printArrayBackwards: what it writes to std::cout and nowhere else, how often it
// flushes, that it only reads the caller's array, and that it honours and keeps the whole of the
// caller's stream state.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ios>
#include <iostream>
#include <locale>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "allocations.h"
#include "case_name.h"
#include "scoped_restore.h"
#include "visible.h"
#include "write_counts.h"

void printArrayBackwards(const int* arr, int arraySize);

namespace {

// What a RecordingBuffer does with what is written through it.
enum class Writes { Kept, Refused };

// Keeps every character written through it, unbuffered, or refuses them all as a full disk would,
// and counts the flushes it is asked for.
class RecordingBuffer : public std::streambuf {
public:
    // Room for this many characters is made beforehand, so that keeping them asks operator new
    // for nothing while the routine runs.
    explicit RecordingBuffer(Writes writes = Writes::Kept, std::size_t room = 4096)
        : writes_(writes)
    {
        text_.reserve(room);
    }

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

// Sets an environment variable until the returned object goes, then puts back what there was.
auto variableSetTo(const char* name, const char* value)
{
    std::optional<std::string> previous;
    if (const char* const was = std::getenv(name)) {
        previous = was;
    }
    setenv(name, value, 1);
    return ScopedRestore([name, previous] {
        if (previous) {
            setenv(name, previous->c_str(), 1);
        } else {
            unsetenv(name);
        }
    });
}

// Points std::cout at a RecordingBuffer for its lifetime, and std::cerr and std::clog at buffers
// of their own, where the routine writes nothing; then gives back each stream's own buffer, and
// std::cout its whole format state and its error state, so that no test leaks into the next. The
// locale the environment names is a set one meanwhile, not the runner's: a routine that took it
// would change the stream's locale where the runner's LANG is set, and not where it is unset.
class CoutRecorder {
public:
    explicit CoutRecorder(Writes writes = Writes::Kept, std::size_t room = 4096)
        : buffer_(writes, room), saved_(std::cout.rdbuf(&buffer_)),
          savedState_(std::cout.rdstate()), savedCerr_(std::cerr.rdbuf(&cerr_)),
          savedClog_(std::clog.rdbuf(&clog_))
    {
        savedFormat_.copyfmt(std::cout);
    }
    ~CoutRecorder()
    {
        std::cerr.rdbuf(savedCerr_);
        std::clog.rdbuf(savedClog_);
        std::cout.copyfmt(savedFormat_);
        // rdbuf() clears the error state, so the saved one goes back after it.
        std::cout.rdbuf(saved_);
        std::cout.clear(savedState_);
    }
    CoutRecorder(const CoutRecorder&) = delete;
    CoutRecorder& operator=(const CoutRecorder&) = delete;

    [[nodiscard]] const std::string& text() const { return buffer_.text(); }
    [[nodiscard]] int flushes() const { return buffer_.flushes(); }
    // What reached std::cerr and std::clog.
    [[nodiscard]] std::string stray() const { return cerr_.text() + clog_.text(); }

private:
    decltype(variableSetTo("", "")) locale_ = variableSetTo("LC_ALL", "C.UTF-8");
    RecordingBuffer buffer_;
    std::streambuf* saved_;
    std::ios_base::iostate savedState_;
    std::ios savedFormat_{nullptr};
    RecordingBuffer cerr_;
    RecordingBuffer clog_;
    std::streambuf* savedCerr_;
    std::streambuf* savedClog_;
};

// What one call did besides what went to the stream: any write(2) at all, to any descriptor, and
// any memory asked of operator new.
struct CallCounts {
    std::optional<long long> writeCalls;  // where they could be counted
    std::string whyNotCounted;            // where they could not
    long long allocations = 0;
};

// Makes the call, and counts what it did. First, std::cout formats a number into a buffer of its
// own on this thread, in its own locale: the standard library may allocate a cache for a locale
// the first time it formats a number in it, and UndefinedBehaviorSanitizer writes to a pipe the
// first time it checks a stream's type on a thread. Neither is the routine's doing.
template <typename Call> CallCounts counted(const Call& call)
{
    RecordingBuffer scratch;
    const std::ios_base::iostate state = std::cout.rdstate();
    std::streambuf* const kept = std::cout.rdbuf(&scratch);
    std::cout << 1;
    std::cout.rdbuf(kept);
    std::cout.clear(state);
    CallCounts counts;
    // Counted twice with nothing between: a tool that writes on this process's behalf (valgrind
    // does) shows here, and then no count of the call's can be told from its own.
    const std::optional<WriteCalls> idle = writeCallsSoFar();
    const std::optional<WriteCalls> before = writeCallsSoFar();
    const long long allocationsBefore = allocationsSoFar();
    call();
    counts.allocations = allocationsSoFar() - allocationsBefore;
    const std::optional<WriteCalls> after = writeCallsSoFar();
    counts.whyNotCounted = whyNotCounted(writeCallsBetween(idle, before));
    const std::optional<WriteCalls> during = writeCallsBetween(before, after);
    if (during && counts.whyNotCounted.empty()) {
        counts.writeCalls = during->thread;
    }
    return counts;
}

// Expects a call that wrote to no descriptor and allocated nothing: it writes only to std::cout,
// and needs no memory of its own, however long the array.
void expectOnlyTheStream(const CoutRecorder& recorder, const CallCounts& counts)
{
    EXPECT_EQ("", visible(recorder.stray()));
    EXPECT_EQ(0, counts.allocations);
    if (!counts.writeCalls) {
        GTEST_SKIP() << counts.whyNotCounted
                     << "; all but the routine's writes to descriptors was checked";
    }
    EXPECT_EQ(std::optional<long long>(0), counts.writeCalls);
}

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

struct ArrayCase {
    const char* name;
    std::vector<int> values;  // empty: the routine is handed a null pointer
    int count;
    const char* expected;
};

const ArrayCase kArrayCases[] = {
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

class PrintArrayBackwardsTest : public testing::TestWithParam<ArrayCase> {};

TEST_P(PrintArrayBackwardsTest, WritesLastToFirstOnOneFlushedLine)
{
    const ArrayCase& arrayCase = GetParam();
    const ReadOnlyArray values(arrayCase.values);
    const int* const arr = arrayCase.values.empty() ? nullptr : values.data();
    const CoutRecorder recorder;

    const CallCounts counts = counted([&] { printArrayBackwards(arr, arrayCase.count); });

    EXPECT_EQ(visible(arrayCase.expected), visible(recorder.text()));
    EXPECT_EQ(1, recorder.flushes());
    expectOnlyTheStream(recorder, counts);
}

INSTANTIATE_TEST_SUITE_P(Arrays, PrintArrayBackwardsTest, testing::ValuesIn(kArrayCases),
                         testing::PrintToStringParamName());

// Runs the call on a thread with the smallest stack a thread may have (16 KiB on x86, 128 KiB on
// arm64), as a caller's may: a routine that kept a buffer or a copy of the array there would die.
// The stream's own call, std::cout << 12345 << ", " << std::endl counted as here, reaches 7 KiB
// into a painted stack on x86-64, 5 on i386 and 11 under AddressSanitizer, so that is room enough.
// The guard is far past a page, so that an overflowing frame faults rather than landing beyond it;
// frames that clang's AddressSanitizer moves to a stack of its own (up to tens of KiB) escape it.
template <typename Call> void onSmallStack(Call call)
{
    constexpr std::size_t kGuardBytes = std::size_t{1} << 20;
    const long smallest = sysconf(_SC_THREAD_STACK_MIN);
    ASSERT_LT(0, smallest) << "this system names no smallest stack for a thread";
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(smallest)));
    ASSERT_EQ(0, pthread_attr_setguardsize(&attributes, kGuardBytes));
    pthread_t thread{};
    const auto run = [](void* argument) -> void* {
        (*static_cast<Call*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&thread, &attributes, run, &call));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Far more elements than any buffer, any narrower index, any recursion of a routine or a small
// thread's stack would hold.
TEST(PrintArrayBackwardsSizeTest, AMillionElements)
{
    constexpr int kCount = 1'000'000;
    std::vector<int> ascending(kCount);
    std::iota(ascending.begin(), ascending.end(), 1);
    std::string expected;
    expected.reserve(std::size_t{kCount} * 9);
    std::array<char, 16> digits{};
    for (auto value = ascending.rbegin(); value != ascending.rend(); ++value) {
        const std::to_chars_result written =
            std::to_chars(digits.data(), digits.data() + digits.size(), *value);
        expected.append(digits.data(), written.ptr);
        expected += ", ";
    }
    expected += '\n';
    const ReadOnlyArray values(ascending);
    const CoutRecorder recorder(Writes::Kept, expected.size());

    CallCounts counts;
    onSmallStack([&] { counts = counted([&] { printArrayBackwards(values.data(), kCount); }); });

    // Compared whole, but shown only in its size, were it to differ.
    EXPECT_EQ(expected.size(), recorder.text().size());
    EXPECT_TRUE(expected == recorder.text());
    EXPECT_EQ(1, recorder.flushes());
    expectOnlyTheStream(recorder, counts);
}

// Each call writes the array as it is then, and flushes its own line: a routine that kept what it
// wrote for the same array and count would write the first line again.
TEST(PrintArrayBackwardsStreamTest, EachCallWritesTheArrayAsItIsThen)
{
    std::vector<int> values{1, 2};
    const CoutRecorder recorder;

    printArrayBackwards(values.data(), 2);
    values = {3, 4};
    printArrayBackwards(values.data(), 2);
    printArrayBackwards(values.data(), 1);

    EXPECT_EQ(visible("2, 1, \n4, 3, \n3, \n"), visible(recorder.text()));
    EXPECT_EQ(3, recorder.flushes());
}

// A write that fails on a stream whose caller asked for exceptions throws the stream's own
// exception to that caller. Neither that failure nor a quiet one before it leaves anything
// behind: each next call does all its work, and on a stream that works again writes its line.
TEST(PrintArrayBackwardsStreamTest, FailedWriteThrowsWhereTheCallerAskedForExceptions)
{
    const std::vector<int> values{7};
    RecordingBuffer working;
    const CoutRecorder recorder(Writes::Refused);
    printArrayBackwards(values.data(), 1);
    EXPECT_TRUE(std::cout.bad());
    std::cout.clear();
    std::cout.exceptions(std::ios_base::badbit);

    EXPECT_THROW(printArrayBackwards(values.data(), 1), std::ios_base::failure);
    EXPECT_TRUE(std::cout.bad());

    // The caller recovers: a buffer that works, whose rdbuf() clears the error state.
    std::cout.rdbuf(&working);
    printArrayBackwards(values.data(), 1);

    EXPECT_EQ(visible("7, \n"), visible(working.text()));
    EXPECT_EQ(1, working.flushes());
}

// Groups digits in threes with an apostrophe, as no locale that ships with a system need do.
// std::locale takes the facet and deletes it with the last locale that holds it.
class ApostropheGrouping : public std::numpunct<char> {
protected:
    [[nodiscard]] char do_thousands_sep() const override { return '\''; }
    [[nodiscard]] std::string do_grouping() const override { return "\3"; }
};

// Marks each number it formats with brackets, so that what went through it shows in the text.
class BracketingNumPut : public std::num_put<char> {
protected:
    iter_type do_put(iter_type out, std::ios_base& stream, char_type fill,
                     long value) const override
    {
        *out++ = '[';
        out = std::num_put<char>::do_put(out, stream, fill, value);
        *out++ = ']';
        return out;
    }
};

// Holds what is written through it until a flush, then passes it on to the next buffer, as a file
// stream's buffer does. It holds up to 64 characters.
class HoldingBuffer : public std::streambuf {
public:
    explicit HoldingBuffer(std::streambuf* next) : next_(next)
    {
        setp(held_.data(), held_.data() + held_.size());
    }

protected:
    int sync() override
    {
        const std::streamsize count = pptr() - pbase();
        if (next_->sputn(pbase(), count) != count) {
            return -1;
        }
        setp(held_.data(), held_.data() + held_.size());
        return 0;
    }

private:
    std::streambuf* next_;
    std::array<char, 64> held_{};
};

struct FormatCase {
    const char* name;
    void (*format)(std::ostream&);  // what the caller does to std::cout before the call
    std::vector<int> values;
    const char* expected;
    // What a stream that std::cout is tied to holds unflushed when the call begins; null for none.
    const char* heldByTie = nullptr;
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
    // Each that a caller may set, kept as it was; only the base, uppercase and showbase show here.
    {"EveryFlag",
     [](std::ostream& out) {
         out.flags(std::ios_base::boolalpha | std::ios_base::hex | std::ios_base::left |
                   std::ios_base::showbase | std::ios_base::showpoint | std::ios_base::showpos |
                   std::ios_base::skipws | std::ios_base::unitbuf | std::ios_base::uppercase);
     },
     {10, 255},
     "0XFF, 0XA, \n"},
    {"ShowPositive", [](std::ostream& out) { out << std::showpos; }, {1, -2}, "-2, +1, \n"},
    {"Octal", [](std::ostream& out) { out << std::oct; }, {8, 9}, "11, 10, \n"},
    {"EveryExceptionBit",
     [](std::ostream& out) {
         out.exceptions(std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit);
     },
     {7},
     "7, \n"},
    // The line feed is not a formatted insertion, so with no elements the width is left unused.
    {"WidthWithNoElements", [](std::ostream& out) { out << std::setw(4); }, {}, "\n"},
    // A stream that has already failed writes nothing, and its failure must stay for the caller.
    {"AlreadyFailed", [](std::ostream& out) { out.setstate(std::ios_base::failbit); }, {7}, ""},
    {"AlreadyBad", [](std::ostream& out) { out.setstate(std::ios_base::badbit); }, {7}, ""},
    {"AlreadyAtEnd", [](std::ostream& out) { out.setstate(std::ios_base::eofbit); }, {7}, ""},
    {"TiedToAnotherStream", [](std::ostream& out) { out.tie(&std::clog); }, {7}, "7, \n"},
    // The stream that std::cout is tied to writes into the same record, so its flush shows there.
    {"TiedStreamFlushedFirst", [](std::ostream& /*out*/) {}, {7}, "held, 7, \n", "held, "},
    // A width pads the first element alone, as above, wherever the adjustment puts the fill.
    {"LeftAdjusted",
     [](std::ostream& out) { out << std::left << std::setw(5) << std::setfill('*'); },
     {2, -3},
     "-3***, 2, \n"},
    {"InternalAdjusted",
     [](std::ostream& out) { out << std::internal << std::setw(5) << std::setfill('*'); },
     {2, -3},
     "-***3, 2, \n"},
    // Under hex and oct a negative int is written as its own unsigned digits, 32 bits of them.
    {"NegativeHex",
     [](std::ostream& out) { out << std::hex; },
     {INT_MIN, -1},
     "ffffffff, 80000000, \n"},
    {"NegativeOctal",
     [](std::ostream& out) { out << std::oct; },
     {INT_MIN, -1},
     "37777777777, 20000000000, \n"},
    // Every element goes through the stream's own num_put, whichever it is.
    {"OwnNumPut",
     [](std::ostream& out) { out.imbue(std::locale(out.getloc(), new BracketingNumPut)); },
     {5, 12},
     "[12], [5], \n"},
};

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
    HoldingBuffer held(std::cout.rdbuf());
    std::ostream tied(&held);
    if (formatCase.heldByTie != nullptr) {
        tied << formatCase.heldByTie;
        std::cout.tie(&tied);
    }
    formatCase.format(std::cout);
    // What the stream should hold after the call: as before, but that the first element uses up
    // a width.
    StreamState expected(std::cout);
    if (expected.error == std::ios_base::goodbit && !formatCase.values.empty()) {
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
