// print-backwards-tests' entry point: GoogleTest's own, but deaf to the runner's GoogleTest
// variables, and failing a run that ran no test.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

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
// variables would have every test pass on running none, so the settings go back to GoogleTest's
// defaults and the variables go: only this program's command line sets them.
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

}  // namespace

int main(int argc, char** argv)
{
    ignoreTheRunnersSettings();
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }

    int started = 0;
    // GoogleTest owns its listeners, and deletes them at exit.
    testing::UnitTest::GetInstance()->listeners().Append(
        std::make_unique<StartedTests>(started).release());
    const int failed = RUN_ALL_TESTS();
    if (started == 0) {
        std::fputs("print-backwards-tests: no test ran, so none passed\n", stderr);
        return 1;
    }
    return failed;
}
