# Read by ctest, not by cmake: adds entries for the tests that print-backwards-tests lists, a few
# to an entry as said below, whose verdict is the program's exit status and nothing it prints. The
# listing is taken when ctest runs rather than when the build does, so that a cross-build runs
# nothing of the target. The file that includes this one sets the print_backwards_* variables it
# reads.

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
# comment that names its parameter. ctest takes milliseconds to start an entry, more than most of
# these tests take, so entries are few: the routine's suites, which start no child, are one entry;
# each other suite is one; and each test of the program's table is one entry for all its rows.
# An entry passes when none of its tests failed, and skips when all of them skipped, so the rows'
# calls, which are compared for all of them or for none, as the build, the machine or the runner
# allows, skip as an entry of their own where they cannot be compared, while the rows' other test
# passes; a row that skips for a reason of its own says so in its entry's output.
macro(print_backwards_add_entry name filter)
    add_test(${name} ${print_backwards_emulator} ${print_backwards_tests} --gtest_filter=${filter})
    # Each takes milliseconds, or seconds under an emulator; the limit only keeps a hang from
    # holding CI for ctest's default of 25 minutes.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
    math(EXPR listed "${listed} + 1")
endmacro()
# ctest reads this file with no policies set, so a list is searched with list(FIND), not IN_LIST.
macro(print_backwards_add_entry_once name filter)
    list(FIND entries ${name} found)
    if(found EQUAL -1)
        list(APPEND entries ${name})
        print_backwards_add_entry(${name} ${filter})
    endif()
endmacro()
set(listed 0)
set(entries "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
        set(suite ${CMAKE_MATCH_1})
        set(by_test OFF)
        if(suite MATCHES "/PrintBackwardsProgramTest$")
            set(by_test ON)
        elseif(suite MATCHES "PrintArrayBackwards[A-Za-z]*Test$")
            print_backwards_add_entry_once(PrintArrayBackwards *PrintArrayBackwards*Test.*)
        else()
            print_backwards_add_entry(${suite} ${suite}.*)
        endif()
    elseif(by_test AND line MATCHES "^  ([^ #/]+)/")
        print_backwards_add_entry_once(${suite}.${CMAKE_MATCH_1} ${suite}.${CMAKE_MATCH_1}/*)
    endif()
endforeach()
if(listed EQUAL 0)
    print_backwards_fail_tests(
        print-backwards-tests-not-listed "print-backwards-tests listed no tests: ${listing}"
    )
endif()
