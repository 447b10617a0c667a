// Tests of printArrayBackwards: what it writes to std::cout and nowhere else, how often it
// flushes, that it only reads the caller's array, and that it honours and keeps the whole of the
// caller's stream state.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iomanip>
#include <ios>
#include <iostream>
#include <locale>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <stdio_ext.h>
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

// Sets the program's global C++ locale, and with it the C locale, to a named one until the
// returned object goes, then puts back both as they were.
auto globalLocalesSetTo(const char* name)
{
    const std::string cLocale = std::setlocale(LC_ALL, nullptr);
    const std::locale previous = std::locale::global(std::locale(name));
    return ScopedRestore([previous, cLocale] {
        std::locale::global(previous);
        std::setlocale(LC_ALL, cLocale.c_str());
    });
}

// Makes stdout fully buffered, as a test runner's pipe has it, until the returned object goes, then
// line-buffered again where it was: on a terminal it is line-buffered from the start, and a routine
// that made it so would not show there. glibc's setvbuf() with no buffer changes the mode alone.
auto stdoutFullyBuffered()
{
    const bool wasLineBuffered = __flbf(stdout) != 0;
    if (wasLineBuffered) {
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, _IOFBF, 0);
    }
    return ScopedRestore([wasLineBuffered] {
        if (wasLineBuffered) {
            std::fflush(stdout);
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
        }
    });
}

// How many times a callback registered on std::cout has been called for std::cout itself: a
// caller's callbacks, which nothing that the routine has cause to do calls.
std::atomic<int>& callbacksOnCout()
{
    static std::atomic<int> calls{0};
    return calls;
}

// Registers the callback that counts them, once: a stream keeps its callbacks for its life.
void watchCallbacksOnCout()
{
    static const bool registered = [] {
        std::cout.register_callback(
            [](std::ios_base::event /*event*/, std::ios_base& stream, int /*index*/) {
                if (&stream == &std::cout) {
                    ++callbacksOnCout();
                }
            },
            0);
        return true;
    }();
    static_cast<void>(registered);
}

// Points std::cout at a buffer for its lifetime, and std::cerr and std::clog at buffers of their
// own, where the routine writes nothing; then gives back each stream's own buffer, and std::cout
// its whole format state and its error state, so that no test leaks into the next. The locale the
// environment names is a set one meanwhile, not the runner's: a routine that took it would change
// the stream's locale where the runner's LANG is set, and not where it is unset. The global C++
// and C locales are a caller's choice too, C.UTF-8, so that a routine that put back either's
// default, "C", would show; and stdout is fully buffered, wherever it leads.
class CoutRedirect {
public:
    explicit CoutRedirect(std::streambuf* buffer)
        : savedState_(std::cout.rdstate()), saved_(std::cout.rdbuf(buffer)),
          savedCerr_(std::cerr.rdbuf(&cerr_)), savedClog_(std::clog.rdbuf(&clog_))
    {
        // Before the copy, which goes back whole, callbacks and all.
        watchCallbacksOnCout();
        savedFormat_.copyfmt(std::cout);
    }
    ~CoutRedirect()
    {
        std::cerr.rdbuf(savedCerr_);
        std::clog.rdbuf(savedClog_);
        std::cout.copyfmt(savedFormat_);
        // rdbuf() clears the error state, so the saved one goes back after it.
        std::cout.rdbuf(saved_);
        std::cout.clear(savedState_);
    }
    CoutRedirect(const CoutRedirect&) = delete;
    CoutRedirect& operator=(const CoutRedirect&) = delete;
    CoutRedirect(CoutRedirect&&) = delete;
    CoutRedirect& operator=(CoutRedirect&&) = delete;

    // What reached std::cerr and std::clog.
    [[nodiscard]] std::string stray() const { return cerr_.text() + clog_.text(); }

private:
    decltype(variableSetTo("", "")) locale_ = variableSetTo("LC_ALL", "C.UTF-8");
    decltype(globalLocalesSetTo("")) globalLocales_ = globalLocalesSetTo("C.UTF-8");
    decltype(stdoutFullyBuffered()) stdoutBuffering_ = stdoutFullyBuffered();
    std::ios_base::iostate savedState_;
    std::streambuf* saved_;
    std::ios savedFormat_{nullptr};
    RecordingBuffer cerr_;
    RecordingBuffer clog_;
    std::streambuf* savedCerr_;
    std::streambuf* savedClog_;
};

// Points std::cout at a RecordingBuffer for its lifetime, as CoutRedirect does.
class CoutRecorder {
public:
    explicit CoutRecorder(Writes writes = Writes::Kept, std::size_t room = 4096)
        : buffer_(writes, room), redirect_(&buffer_)
    {
    }

    [[nodiscard]] const std::string& text() const { return buffer_.text(); }
    [[nodiscard]] int flushes() const { return buffer_.flushes(); }
    [[nodiscard]] std::string stray() const { return redirect_.stray(); }

private:
    RecordingBuffer buffer_;
    CoutRedirect redirect_;
};

// Asked with true, which changes nothing where the streams are synchronised already.
bool synchronisedWithStdio()
{
    return std::ios_base::sync_with_stdio(true);
}

// The error states of std::cin, std::cerr and std::clog.
std::array<std::ios_base::iostate, 3> otherStreamStates()
{
    return {std::cin.rdstate(), std::cerr.rdstate(), std::clog.rdstate()};
}

// The buffers that std::cout, std::cin, std::cerr and std::clog write through or read from.
std::array<const std::streambuf*, 4> standardBuffers()
{
    return {std::cout.rdbuf(), std::cin.rdbuf(), std::cerr.rdbuf(), std::clog.rdbuf()};
}

// All that a caller holds beside std::cout's own state that the routine must leave as it found
// it: the global locales; how stdout buffers, which way it is oriented and what it holds
// unflushed; whether the standard streams are synchronised with stdio, which buffer each writes
// through and the error state of the others; and how often std::cout's callbacks were called.
struct Surroundings {
    Surroundings()
        : cLocale(std::setlocale(LC_ALL, nullptr)), stdoutLineBuffered(__flbf(stdout) != 0),
          stdoutBufferSize(__fbufsize(stdout)), stdoutPending(__fpending(stdout)),
          stdoutOrientation(std::fwide(stdout, 0)), synchronised(synchronisedWithStdio()),
          buffers(standardBuffers()), errors(otherStreamStates()),
          callbacks(callbacksOnCout().load())
    {
    }
    std::locale global;
    std::string cLocale;
    bool stdoutLineBuffered;
    std::size_t stdoutBufferSize;
    std::size_t stdoutPending;
    int stdoutOrientation;
    bool synchronised;
    std::array<const std::streambuf*, 4> buffers;  // of std::cout, std::cin, std::cerr, std::clog
    std::array<std::ios_base::iostate, 3> errors;  // of std::cin, std::cerr, std::clog
    int callbacks;
};

bool operator==(const Surroundings& left, const Surroundings& right)
{
    return left.global == right.global && left.cLocale == right.cLocale &&
           left.stdoutLineBuffered == right.stdoutLineBuffered &&
           left.stdoutBufferSize == right.stdoutBufferSize &&
           left.stdoutPending == right.stdoutPending &&
           left.stdoutOrientation == right.stdoutOrientation &&
           left.synchronised == right.synchronised && left.buffers == right.buffers &&
           left.errors == right.errors && left.callbacks == right.callbacks;
}

void PrintTo(const Surroundings& world, std::ostream* out)
{
    *out << "global locale " << world.global.name() << ", C locale " << world.cLocale << ", stdout "
         << (world.stdoutLineBuffered ? "line" : "not line") << "-buffered in "
         << world.stdoutBufferSize << " bytes holding " << world.stdoutPending
         << " unflushed, oriented " << world.stdoutOrientation << ", "
         << (world.synchronised ? "" : "not ") << "synchronised with stdio, buffers";
    for (const std::streambuf* const buffer : world.buffers) {
        *out << ' ' << static_cast<const void*>(buffer);
    }
    *out << ", error states";
    for (const std::ios_base::iostate error : world.errors) {
        *out << ' ' << error;
    }
    *out << ", callbacks called " << world.callbacks << " times";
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

// A stream's state with failbit dropped where an error was expected and every bit of it is set:
// writing to a stream that has failed may set failbit as well, as libstdc++ does and libc++ does
// not, so that one bit is let pass there.
StreamState failbitLetPass(StreamState actual, std::ios_base::iostate expected)
{
    if (expected != std::ios_base::goodbit && (actual.error & expected) == expected) {
        actual.error &= expected | ~std::ios_base::failbit;
    }
    return actual;
}

// What one call did besides what went to the stream: any write(2) at all, to any descriptor, any
// memory asked of operator new, and what malloc holds after it more than before.
struct CallCounts {
    std::optional<long long> writeCalls;  // where they could be counted
    std::string whyNotCounted;            // where they could not
    long long allocations = 0;
    std::optional<long long> mallocGrowth;  // where malloc's count could be read
    std::string whyMallocUnseen;            // where it could not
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
    const MallocInUse mallocBefore = mallocInUse();
    const long long allocationsBefore = allocationsSoFar();
    call();
    counts.allocations = allocationsSoFar() - allocationsBefore;
    const MallocInUse mallocAfter = mallocInUse();
    counts.whyMallocUnseen = mallocBefore.whyUnseen;
    if (mallocBefore.bytes && mallocAfter.bytes) {
        counts.mallocGrowth = static_cast<long long>(*mallocAfter.bytes) -
                              static_cast<long long>(*mallocBefore.bytes);
    }
    const std::optional<WriteCalls> after = writeCallsSoFar();
    counts.whyNotCounted = whyNotCounted(writeCallsBetween(idle, before));
    const std::optional<WriteCalls> during = writeCallsBetween(before, after);
    if (during && counts.whyNotCounted.empty()) {
        counts.writeCalls = during->thread;
    }
    return counts;
}

// Expects a call that wrote to no descriptor and allocated nothing: it writes only to std::cout,
// and needs no memory of its own, however long the array, from operator new, malloc or any other
// allocator of malloc's.
void expectOnlyTheStream(const CoutRecorder& recorder, const CallCounts& counts)
{
    EXPECT_EQ("", visible(recorder.stray()));
    EXPECT_EQ(0, counts.allocations);
    if (counts.mallocGrowth) {
        EXPECT_EQ(0, *counts.mallocGrowth) << "bytes that malloc holds after the call, past before";
    }
    if (counts.writeCalls) {
        EXPECT_EQ(std::optional<long long>(0), counts.writeCalls);
    }
    std::string unchecked;
    if (!counts.writeCalls) {
        unchecked +=
            "; the routine's writes to descriptors were not counted: " + counts.whyNotCounted;
    }
    if (!counts.mallocGrowth) {
        unchecked += "; what malloc holds was not compared: " + counts.whyMallocUnseen;
    }
    if (!unchecked.empty()) {
        GTEST_SKIP() << "all else was checked" << unchecked;
    }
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
    // An element equal to another, the first or the last above all, is no end of the array.
    {"RepeatedValues", {5, 7, 5, 9, 7}, 5, "7, 9, 5, 7, 5, \n"},
    {"AllTheSame", {0, 0, 0}, 3, "0, 0, 0, \n"},
    // Each number of digits, at either side of where another digit begins.
    {"EveryWidth",
     {0,        9,        10,        99,        100,        999,     1000,
      9999,     10000,    99999,     100000,    999999,     1000000, 9999999,
      10000000, 99999999, 100000000, 999999999, 1000000000, INT_MAX},
     20,
     "2147483647, 1000000000, 999999999, 100000000, 99999999, 10000000, 9999999, 1000000, 999999, "
     "100000, 99999, 10000, 9999, 1000, 999, 100, 99, 10, 9, 0, \n"},
    {"EveryNegativeWidth",
     {-1,        -9,        -10,        -99,        -100,        -999,        -1000,
      -9999,     -10000,    -99999,     -100000,    -999999,     -1000000,    -9999999,
      -10000000, -99999999, -100000000, -999999999, -1000000000, INT_MIN + 1, INT_MIN},
     21,
     "-2147483648, -2147483647, -1000000000, -999999999, -100000000, -99999999, -10000000, "
     "-9999999, -1000000, -999999, -100000, -99999, -10000, -9999, -1000, -999, -100, -99, -10, "
     "-9, -1, \n"},
};

// Each case is called this many times over, so that memory that grows a little with each call,
// or what one call leaves that spoils the next, shows.
constexpr int kCallsPerCase = 32;

class PrintArrayBackwardsTest : public testing::TestWithParam<ArrayCase> {};

TEST_P(PrintArrayBackwardsTest, WritesLastToFirstOnOneFlushedLine)
{
    const ArrayCase& arrayCase = GetParam();
    const ReadOnlyArray values(arrayCase.values);
    const int* const arr = arrayCase.values.empty() ? nullptr : values.data();
    std::string expected;
    for (int call = 0; call < kCallsPerCase; ++call) {
        expected += arrayCase.expected;
    }
    // The caller's own line after the calls, which a state that they left must not lose.
    const std::string next = "next\n";
    const CoutRecorder recorder(Writes::Kept, expected.size() + next.size());
    const StreamState stateBefore(std::cout);
    const Surroundings before;

    const CallCounts counts = counted([&] {
        for (int call = 0; call < kCallsPerCase; ++call) {
            printArrayBackwards(arr, arrayCase.count);
        }
    });

    EXPECT_EQ(stateBefore, StreamState(std::cout));
    EXPECT_EQ(before, Surroundings());
    std::cout << next << std::flush;
    EXPECT_EQ(visible(expected + next), visible(recorder.text()));
    EXPECT_EQ(kCallsPerCase + 1, recorder.flushes());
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
// thread's stack would hold, and one past 2^20, so that a routine that stops at that power of two,
// or any below it, shows.
TEST(PrintArrayBackwardsSizeTest, MoreThanTwoToTheTwentiethElements)
{
    constexpr int kCount = (1 << 20) + 1;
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
    const StreamState stateBefore(std::cout);
    const Surroundings before;

    CallCounts counts;
    onSmallStack([&] { counts = counted([&] { printArrayBackwards(values.data(), kCount); }); });

    // Compared whole, but shown only in its size, were it to differ.
    EXPECT_EQ(expected.size(), recorder.text().size());
    EXPECT_TRUE(expected == recorder.text());
    EXPECT_EQ(1, recorder.flushes());
    EXPECT_EQ(stateBefore, StreamState(std::cout));
    EXPECT_EQ(before, Surroundings());
    expectOnlyTheStream(recorder, counts);
}

// Each call writes the array as it is then, and flushes its own line: a routine that kept what it
// wrote for the same array and count would write the first line again.
TEST(PrintArrayBackwardsStreamTest, EachCallWritesTheArrayAsItIsThen)
{
    std::vector<int> values{1, 2};
    const CoutRecorder recorder;
    const Surroundings before;

    printArrayBackwards(values.data(), 2);
    values = {3, 4};
    printArrayBackwards(values.data(), 2);
    printArrayBackwards(values.data(), 1);

    EXPECT_EQ(visible("2, 1, \n4, 3, \n3, \n"), visible(recorder.text()));
    EXPECT_EQ(3, recorder.flushes());
    EXPECT_EQ(before, Surroundings());
}

// A write that fails on a stream whose caller asked for exceptions throws the stream's own
// exception to that caller. Neither that failure nor a quiet one before it leaves anything
// behind: each next call does all its work, and on a stream that works again writes its line.
TEST(PrintArrayBackwardsStreamTest, FailedWriteThrowsWhereTheCallerAskedForExceptions)
{
    const std::vector<int> values{7};
    RecordingBuffer working;
    const CoutRecorder recorder(Writes::Refused);
    const Surroundings before;
    printArrayBackwards(values.data(), 1);
    EXPECT_TRUE(std::cout.bad());
    std::cout.clear();
    std::cout.exceptions(std::ios_base::badbit);

    EXPECT_THROW(printArrayBackwards(values.data(), 1), std::ios_base::failure);
    EXPECT_TRUE(std::cout.bad());
    EXPECT_EQ(before, Surroundings());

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
    // Every digit above 9, in capitals, with no base shown.
    {"UppercaseHex",
     [](std::ostream& out) { out << std::hex << std::uppercase; },
     {0xABCDEF, 0xFF, -1},
     "FFFFFFFF, FF, ABCDEF, \n"},
    // Each number of hexadecimal digits, at either side of where another digit begins.
    {"EveryHexWidth",
     [](std::ostream& out) { out << std::hex; },
     {0xF, 0x10, 0xFF, 0x100, 0xFFF, 0x1000, 0xFFFF, 0x10000, 0xFFFFF, 0x100000, 0xFFFFFF,
      0x1000000, 0xFFFFFFF, 0x10000000, INT_MAX},
     "7fffffff, 10000000, fffffff, 1000000, ffffff, 100000, fffff, 10000, ffff, 1000, fff, 100, "
     "ff, 10, f, \n"},
    // The extremes grouped and signed, where a routine that formatted digits itself would negate
    // INT_MIN.
    {"GroupedSignedExtremes",
     [](std::ostream& out) {
         out.imbue(std::locale(out.getloc(), new ApostropheGrouping));
         out << std::showpos;
     },
     {INT_MIN, INT_MAX},
     "+2'147'483'647, -2'147'483'648, \n"},
    // Every element goes through the stream's own num_put, whichever it is.
    {"OwnNumPut",
     [](std::ostream& out) { out.imbue(std::locale(out.getloc(), new BracketingNumPut)); },
     {5, 12},
     "[12], [5], \n"},
};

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
    const Surroundings before;

    printArrayBackwards(formatCase.values.data(), static_cast<int>(formatCase.values.size()));

    EXPECT_EQ(visible(formatCase.expected), visible(recorder.text()));
    // Every error bit the caller set must stay.
    EXPECT_EQ(expected, failbitLetPass(StreamState(std::cout), expected.error));
    EXPECT_EQ(before, Surroundings());
}

INSTANTIATE_TEST_SUITE_P(Formats, PrintArrayBackwardsFormatTest, testing::ValuesIn(kFormatCases),
                         testing::PrintToStringParamName());

// The caller's own exception, of no standard type, which only its buffer throws.
struct BufferError {};

// How a caller's own buffer fails.
enum class Fault {
    ShortWrite,   // the write that reaches character `at` takes only what lies before it
    WriteThrows,  // that write throws the caller's own exception, and takes nothing
    SyncFails,    // every sync() returns -1
    SyncThrows,   // every sync() throws the caller's own exception
};

// How a caller's own buffer fails, and where.
struct Failing {
    Fault fault;
    std::size_t at;  // the character whose write fails, for a fault in a write
};

constexpr Failing shortWriteAt(std::size_t character)
{
    return {Fault::ShortWrite, character};
}

constexpr Failing throwsAt(std::size_t character)
{
    return {Fault::WriteThrows, character};
}

constexpr Failing kSyncFails{Fault::SyncFails, SIZE_MAX};
constexpr Failing kSyncThrows{Fault::SyncThrows, SIZE_MAX};

// A caller's own buffer, which takes every write whole but fails in one way. Writes after a failed
// one are taken whole again, as a pipe's are after a short write, so that what a routine writes
// past the failure shows.
class FaultyBuffer : public std::streambuf {
public:
    explicit FaultyBuffer(Failing failing) : fault_(failing.fault), at_(failing.at) {}

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] int flushes() const { return flushes_; }

protected:
    int_type overflow(int_type character) override
    {
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        const char_type one = traits_type::to_char_type(character);
        return xsputn(&one, 1) == 1 ? character : traits_type::eof();
    }

    std::streamsize xsputn(const char_type* chars, std::streamsize count) override
    {
        auto taken = static_cast<std::size_t>(count);
        if ((fault_ == Fault::ShortWrite || fault_ == Fault::WriteThrows) && !failed_ &&
            text_.size() + taken > at_) {
            failed_ = true;
            if (fault_ == Fault::WriteThrows) {
                throw BufferError{};
            }
            taken = at_ - text_.size();
        }
        text_.append(chars, taken);
        return static_cast<std::streamsize>(taken);
    }

    int sync() override
    {
        ++flushes_;
        if (fault_ == Fault::SyncThrows) {
            throw BufferError{};
        }
        return fault_ == Fault::SyncFails ? -1 : 0;
    }

private:
    Fault fault_;
    std::size_t at_;
    bool failed_ = false;
    std::string text_;
    int flushes_ = 0;
};

// What reached the caller from the call: nothing, the stream's std::ios_base::failure, the
// caller's own exception, or something else.
enum class Caught { Nothing, Failure, Own, Other };

void PrintTo(Caught caught, std::ostream* out)
{
    constexpr std::array<const char*, 4> kNames{"nothing", "the stream's std::ios_base::failure",
                                                "the caller's own exception", "something else"};
    *out << kNames.at(static_cast<std::size_t>(caught));
}

struct BufferCase {
    const char* name;
    Failing failing;
    std::ios_base::iostate exceptions;  // what the caller asked the stream to throw on
    std::vector<int> values;
    const char* expected;  // what the buffer took
    int flushes;           // how often its sync() was called
    Caught caught;
};

constexpr std::ios_base::iostate kNone = std::ios_base::goodbit;
constexpr std::ios_base::iostate kBad = std::ios_base::badbit;
constexpr std::ios_base::iostate kEvery = kBad | std::ios_base::failbit | std::ios_base::eofbit;

// Each writes "9, 5, 7, 5, \n" or "12, -305, \n" whole where nothing fails. A stream goes bad at
// the first failure and writes nothing more, so the flush of a failed write is never asked for.
const BufferCase kBufferCases[] = {
    {"ShortSeparator", shortWriteAt(2), kNone, {5, 7, 5, 9}, "9,", 0, Caught::Nothing},
    {"ShortNumberWhereAsked", shortWriteAt(6), kBad, {-305, 12}, "12, -3", 0, Caught::Failure},
    {"SeparatorThrows", throwsAt(1), kNone, {5, 7, 5, 9}, "9", 0, Caught::Nothing},
    {"NumberThrowsWhereAsked", throwsAt(3), kBad, {5, 7, 5, 9}, "9, ", 0, Caught::Own},
    {"LineFeedThrowsWhereAllAsked", throwsAt(10), kEvery, {-305, 12}, "12, -305, ", 0, Caught::Own},
    {"SyncFails", kSyncFails, kNone, {5, 7, 5, 9}, "9, 5, 7, 5, \n", 1, Caught::Nothing},
    {"SyncFailsWhereAsked", kSyncFails, kBad, {-305, 12}, "12, -305, \n", 1, Caught::Failure},
    {"SyncThrows", kSyncThrows, kNone, {-305, 12}, "12, -305, \n", 1, Caught::Nothing},
    {"SyncThrowsWhereAsked", kSyncThrows, kBad, {5, 7, 5, 9}, "9, 5, 7, 5, \n", 1, Caught::Own},
};

// Calls the routine with the array, and tells what reached the caller.
Caught callCatching(std::vector<int>& values)
{
    try {
        printArrayBackwards(values.data(), static_cast<int>(values.size()));
    } catch (const BufferError&) {
        return Caught::Own;
    } catch (const std::ios_base::failure&) {
        return Caught::Failure;
    } catch (...) {
        return Caught::Other;
    }
    return Caught::Nothing;
}

class PrintArrayBackwardsBufferTest : public testing::TestWithParam<BufferCase> {};

// A caller that swapped a buffer of its own into std::cout: every failure of it is the stream's,
// as badbit or, where the caller asked for it, as an exception, the buffer's own where it threw.
// The array is writable here, so that a routine that changed it for a while, and left it changed
// when a write threw, shows in its bytes.
TEST_P(PrintArrayBackwardsBufferTest, FailsAsTheCallersBufferDid)
{
    const BufferCase& bufferCase = GetParam();
    std::vector<int> values = bufferCase.values;
    FaultyBuffer buffer(bufferCase.failing);
    const CoutRedirect redirect(&buffer);
    std::cout.exceptions(bufferCase.exceptions);
    StreamState expected(std::cout);
    expected.error = std::ios_base::badbit;
    const Surroundings before;

    const Caught caught = callCatching(values);

    EXPECT_EQ(bufferCase.caught, caught);
    EXPECT_EQ(visible(bufferCase.expected), visible(buffer.text()));
    EXPECT_EQ(bufferCase.flushes, buffer.flushes());
    EXPECT_EQ(bufferCase.values, values);
    EXPECT_EQ(expected, failbitLetPass(StreamState(std::cout), expected.error));
    EXPECT_EQ(before, Surroundings());
}

INSTANTIATE_TEST_SUITE_P(Buffers, PrintArrayBackwardsBufferTest, testing::ValuesIn(kBufferCases),
                         testing::PrintToStringParamName());

// What one thread wrote through a ThreadsBuffer.
struct ThreadsText {
    std::string text;
    int flushes = 0;
};

// Keeps what each thread writes through it apart, under a lock, as a buffer that a caller's
// threads share must: however their writes interleave, each thread's own text shows whether its
// lines came out whole. Each write first gives way to the other threads, before it reads what it
// was handed, so that their calls overlap on one core as on many.
class ThreadsBuffer : public std::streambuf {
public:
    [[nodiscard]] std::map<std::thread::id, ThreadsText> byThread() const
    {
        const std::scoped_lock hold(lock_);
        return byThread_;
    }

protected:
    int_type overflow(int_type character) override
    {
        std::this_thread::yield();
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            const std::scoped_lock hold(lock_);
            byThread_[std::this_thread::get_id()].text += traits_type::to_char_type(character);
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char_type* chars, std::streamsize count) override
    {
        std::this_thread::yield();
        const std::scoped_lock hold(lock_);
        byThread_[std::this_thread::get_id()].text.append(
            chars, static_cast<std::string::size_type>(count));
        return count;
    }

    int sync() override
    {
        const std::scoped_lock hold(lock_);
        ++byThread_[std::this_thread::get_id()].flushes;
        return 0;
    }

private:
    mutable std::mutex lock_;
    std::map<std::thread::id, ThreadsText> byThread_;
};

// How many of the lines a thread wrote are `line`, and the first few of those that are not.
struct Lines {
    int right = 0;
    std::vector<std::string> wrong;
};

Lines linesIn(const ThreadsText& written, const std::string& line)
{
    constexpr std::size_t kShown = 3;
    Lines lines;
    std::istringstream text(written.text);
    std::string each;
    while (std::getline(text, each)) {
        // getline drops the line feed, and the last line may have none.
        if (each + '\n' == line && !text.eof()) {
            ++lines.right;
        } else if (lines.wrong.size() < kShown) {
            lines.wrong.push_back(visible(each));
        }
    }
    return lines;
}

// Expects a thread to have written `line` whole, and flushed it, on each of `calls` calls.
void expectLinesOf(const std::map<std::thread::id, ThreadsText>& written, std::thread::id thread,
                   const std::string& line, int calls)
{
    const auto found = written.find(thread);
    ASSERT_NE(written.end(), found) << "the thread wrote nothing";
    const Lines lines = linesIn(found->second, line);
    EXPECT_EQ(calls, lines.right);
    EXPECT_EQ(std::vector<std::string>{}, lines.wrong);
    EXPECT_EQ(calls, found->second.flushes);
}

// Two of a caller's threads call the routine at once on the shared std::cout, each with an array
// of its own, as often as it takes for their calls to overlap: each must write its own lines
// whole, whatever the other does. A routine that keeps a buffer or a guard for every thread's
// calls to share corrupts or loses some.
TEST(PrintArrayBackwardsThreadTest, TwoThreadsAtOnceEachWriteTheirOwnLines)
{
    constexpr int kCalls = 500;
    std::array<std::vector<int>, 2> arrays{{{111111111, 11, 1}, {-222222222, 22, 2}}};
    const std::array<std::string, 2> lines{"1, 11, 111111111, \n", "2, 22, -222222222, \n"};
    const std::array<std::vector<int>, 2> kept = arrays;
    ThreadsBuffer buffer;
    const CoutRedirect redirect(&buffer);
    const StreamState stateBefore(std::cout);
    const Surroundings before;

    std::atomic<int> unstarted{2};
    const auto work = [&unstarted](std::vector<int>& values) {
        --unstarted;
        while (unstarted.load() != 0) {
            std::this_thread::yield();
        }
        for (int call = 0; call < kCalls; ++call) {
            printArrayBackwards(values.data(), static_cast<int>(values.size()));
        }
    };
    std::thread first(work, std::ref(arrays[0]));
    std::thread second(work, std::ref(arrays[1]));
    const std::array<std::thread::id, 2> ids{first.get_id(), second.get_id()};
    first.join();
    second.join();

    const std::map<std::thread::id, ThreadsText> written = buffer.byThread();
    EXPECT_EQ(2U, written.size()) << "threads that wrote to std::cout";
    for (std::size_t which = 0; which < ids.size(); ++which) {
        SCOPED_TRACE(testing::Message() << "thread " << which);
        expectLinesOf(written, ids.at(which), lines.at(which), kCalls);
    }
    EXPECT_EQ(kept, arrays);
    EXPECT_EQ(stateBefore, StreamState(std::cout));
    EXPECT_EQ(before, Surroundings());
}

}  // namespace
