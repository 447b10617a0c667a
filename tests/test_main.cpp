// print-backwards-tests' entry point: GoogleTest's own, but deaf to the runner's GoogleTest
// variables, failing a run that ran no test, and telling a run whose every test skipped by its
// exit status alone.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system_calls.h"

namespace {

// ctest's SKIP_RETURN_CODE for this program: a run whose every test skipped, as automake's
// harness has it. No text the code under test writes can decide a verdict; only this can.
constexpr int kEverythingSkipped = 77;

// Counts the tests that began, skipped ones among them.
class StartedTests : public testing::EmptyTestEventListener {
public:
    explicit StartedTests(int& count) : count_(count) {}

private:
    void OnTestStart(const testing::TestInfo& /*test*/) override { ++count_; }

    int& count_;
};

// GoogleTest reads GTEST_* variables, and Bazel's TESTBRIDGE_* ones, for the default of each of
// its settings, some before main and some as the tests run. A runner's GTEST_REPEAT=0 or shard
// variables would have every test pass on running none. So the sixteen settings below, which
// decide what runs, how often and in what order, whether a failure counts and where results go,
// go back to GoogleTest's defaults, and the variables go: only this program's command line sets
// them. The rest may stay as the runner left them: death_test_style and death_test_use_fork serve
// death tests, of which there are none; recreate_environments_when_repeating serves repeat, which
// is 1; and print_utf8, stack_trace_depth and show_internal_stack_frames only shape a message.
void ignoreTheRunnersSettings()
{
    GTEST_FLAG_SET(also_run_disabled_tests, false);
    GTEST_FLAG_SET(break_on_failure, false);
    GTEST_FLAG_SET(brief, false);
    GTEST_FLAG_SET(catch_exceptions, true);
    GTEST_FLAG_SET(color, "auto");
    GTEST_FLAG_SET(fail_fast, false);
    GTEST_FLAG_SET(filter, "*");
    GTEST_FLAG_SET(flagfile, "");
    GTEST_FLAG_SET(list_tests, false);
    GTEST_FLAG_SET(output, "");
    GTEST_FLAG_SET(print_time, true);
    GTEST_FLAG_SET(random_seed, 0);
    GTEST_FLAG_SET(repeat, 1);
    GTEST_FLAG_SET(shuffle, false);
    GTEST_FLAG_SET(stream_result_to, "");
    GTEST_FLAG_SET(throw_on_failure, false);

    std::vector<std::string> names;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("GTEST_", 0) == 0 || entry.rfind("TESTBRIDGE_", 0) == 0 ||
            entry.rfind("TEST_PREMATURE_EXIT_FILE=", 0) == 0 ||
            entry.rfind("XML_OUTPUT_FILE=", 0) == 0) {
            names.push_back(entry.substr(0, entry.find('=')));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
}

// Any of descriptors 0 to 2 that the runner left closed is filled for good, so that no descriptor
// the tests make lands there, where the code under test would write to it. Those left open are
// not touched: a sandbox may have no device that can be opened. Each is filled with /dev/null,
// or where that cannot be opened with an empty file in memory, and lands on the lowest free
// descriptor, which is the one to fill.
void keepStandardDescriptorsOpen()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0) {
            continue;
        }
        if (open("/dev/null", O_RDWR) >= 0) {
            continue;
        }
        const int nullError = errno;
        if (memfd_create("print-backwards-tests-standard-descriptor", 0) >= 0) {
            continue;
        }
        std::fprintf(stderr,
                     "print-backwards-tests: filling descriptor %d: opening /dev/null: %s; "
                     "making a file in memory: %s\n",
                     descriptor, std::strerror(nullError), std::strerror(errno));
        std::exit(1);
    }
}

// Code under test that ends the process in the middle of a test would otherwise leave whatever
// status it chose, 0 or kEverythingSkipped among them.
void failAnExitDuringATest()
{
    if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        std::fputs("print-backwards-tests: the process exited during a test\n", stderr);
        _exit(1);
    }
}

}  // namespace

// LeakSanitizer's defaults for this program, in a build under it: its check at exit reads /proc,
// and so does its runtime to find the runner's LSAN_OPTIONS and ASAN_OPTIONS. Without /proc it
// would end every run with an error of its own, whatever the tests did, and nothing the runner
// sets could stop it, so there it checks nothing.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's own name for the hook.
extern "C" const char* __lsan_default_options()
{
    return access("/proc/self", F_OK) == 0 ? "" : "detect_leaks=0";
}

int main(int argc, char** argv)
{
    // program_run.cpp's question, asked of a child: does valgrind run this process's children?
    if (argc == 2 && std::strcmp(argv[1], system_calls::kUnderValgrindQuestion) == 0) {
        return system_calls::underValgrind() ? 0 : 1;
    }
    keepStandardDescriptorsOpen();
    ignoreTheRunnersSettings();
    testing::InitGoogleTest(&argc, argv);
    std::atexit(failAnExitDuringATest);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }

    int started = 0;
    // GoogleTest owns its listeners, and deletes them at exit.
    testing::UnitTest::GetInstance()->listeners().Append(
        std::make_unique<StartedTests>(started).release());
    if (RUN_ALL_TESTS() != 0) {
        return 1;
    }
    if (started == 0) {
        std::fputs("print-backwards-tests: no test ran, so none passed\n", stderr);
        return 1;
    }
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    return run.successful_test_count() == 0 && run.skipped_test_count() > 0 ? kEverythingSkipped
                                                                            : 0;
}
