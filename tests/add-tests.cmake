# Read by ctest, not by cmake: adds one entry for each test that print-backwards-tests lists, each
# run alone, whose verdict is the program's exit status and nothing it prints. The listing is taken
# when ctest runs rather than when the build does, so that a cross-build runs nothing of the
# target. The file that includes this one sets the print_backwards_* variables it reads.

# An entry that fails, and says why, in place of the tests: the reason is the arguments after the
# name, joined.
macro(print_backwards_fail_tests name)
    string(CONCAT print_backwards_reason ${ARGN})
    add_test(
        ${name} ${print_backwards_cmake} "-DREASON=${print_backwards_reason}" -P
        ${print_backwards_failing_test}
    )
    return()
endmacro()

if(print_backwards_cannot_run_here)
    print_backwards_fail_tests(
        print-backwards-tests-cross-built
        "print-backwards-tests: this build is cross-compiled for ${print_backwards_processor}, "
        "and no CMAKE_CROSSCOMPILING_EMULATOR is set to run its tests here, where its programs do "
        "not run without one. Configure with one, such as qemu-user's (the arm64 preset sets it), "
        "or leave the tests out: configure with -DBUILD_TESTING=OFF, or build a Debian package "
        "with DEB_BUILD_OPTIONS=nocheck"
    )
endif()

if(NOT EXISTS ${print_backwards_tests})
    print_backwards_fail_tests(
        print-backwards-tests-not-built
        "print-backwards-tests: ${print_backwards_tests} has not been built: "
        "build it first (cmake --build)"
    )
endif()
execute_process(
    COMMAND ${print_backwards_emulator} ${print_backwards_tests} --gtest_list_tests
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    TIMEOUT 120
)
if(NOT failed STREQUAL "0")
    print_backwards_fail_tests(
        print-backwards-tests-not-listed
        "print-backwards-tests: listing its tests failed (${failed}): ${errors}"
    )
endif()

# GoogleTest lists each suite as "Suite." and its tests under it as "  Test", either followed by a
# comment that names its parameter. Each row of the program's table starts the program, and may
# skip for a reason of its own, the machine's, the emulator's or the runner's, so what it left is
# an entry of its own, whose verdict shows that. The rows' calls are compared for all of them or
# for none, as the build, the machine or the runner allows, so each instantiation's are one entry,
# whose output names any row that fails: an entry for each row would double the entries, each a
# start of ctest's and of the test program's. Every other suite runs in this process and is one
# entry: ctest takes milliseconds to start each, more than most of those tests take, and a skip
# among them still shows in the entry's output.
macro(print_backwards_add_entry name filter)
    add_test(${name} ${print_backwards_emulator} ${print_backwards_tests} --gtest_filter=${filter})
    # Each takes milliseconds, or seconds under an emulator; the limit only keeps a hang from
    # holding CI for ctest's default of 25 minutes.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
    math(EXPR listed "${listed} + 1")
endmacro()
set(listed 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
        set(suite ${CMAKE_MATCH_1})
        set(case_by_case OFF)
        set(calls_listed OFF)
        if(suite MATCHES "/PrintBackwardsProgramTest$")
            set(case_by_case ON)
        else()
            print_backwards_add_entry(${suite} ${suite}.*)
        endif()
    elseif(case_by_case AND line MATCHES "^  (MakesTheCProgramsCalls)/")
        if(NOT calls_listed)
            set(calls_listed ON)
            print_backwards_add_entry(${suite}.${CMAKE_MATCH_1} ${suite}.${CMAKE_MATCH_1}/*)
        endif()
    elseif(case_by_case AND line MATCHES "^  ([^ #]+)( +#.*)?$")
        print_backwards_add_entry(${suite}.${CMAKE_MATCH_1} ${suite}.${CMAKE_MATCH_1})
    endif()
endforeach()
if(listed EQUAL 0)
    print_backwards_fail_tests(
        print-backwards-tests-not-listed "print-backwards-tests listed no tests: ${listing}"
    )
endif()
