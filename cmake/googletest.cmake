# Picks the GoogleTest that the tests link with, and sets print_backwards_gtest to it: the
# installed one where this build's compiler and flags can link a test with it; else one built here
# from GoogleTest's sources, as a build on another C++ standard library than the installed one's
# needs (Debian's libgtest is built for libstdc++, and its googletest package holds the sources).
# Left empty where there is neither, or where these flags cannot link a plain program at all, and
# print_backwards_gtest_missing then says which, and print_backwards_gtest_remedy what to do
# where the reason itself does not say.

set(PRINT_BACKWARDS_GOOGLETEST_SOURCE
    /usr/src/googletest
    CACHE PATH "GoogleTest's sources, built when the installed GoogleTest does not link here"
)
set(print_backwards_gtest "")
set(print_backwards_gtest_missing "")
set(print_backwards_gtest_remedy "")

# Looked for at every configure, so that installing GoogleTest is enough: a package not found is
# looked for again, and what is found is part of what the probes below depend on.
find_package(GTest QUIET)
set(print_backwards_source_usable OFF)
if(EXISTS ${PRINT_BACKWARDS_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(print_backwards_source_usable ON)
endif()

# Linking the probes takes seconds, so their answers are kept with what they depend on and probed
# again only when that changes.
include(${CMAKE_CURRENT_LIST_DIR}/probe-inputs.cmake)
print_backwards_probe_inputs(
    print_backwards_inputs PRINT_BACKWARDS_GTEST_INPUTS ${CMAKE_CURRENT_LIST_FILE} GTest_FOUND
    GTest_DIR GTEST_LIBRARY GTEST_INCLUDE_DIR
)
if(print_backwards_inputs)
    block(SCOPE_FOR VARIABLES PROPAGATE installed_links plain_links)
        include(CheckCXXSourceCompiles)
        set(CMAKE_REQUIRED_QUIET ON)
        if(CMAKE_BUILD_TYPE)
            set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
        endif()
        # Flags that cannot link a plain program (CXXFLAGS=-fno-pie where the compiler links PIEs
        # by default, say) would fail a GoogleTest built here as well.
        unset(PRINT_BACKWARDS_PLAIN_LINK CACHE)
        check_cxx_source_compiles(
            "#include <iostream>\nint main() { std::cout << 1 << std::endl; }"
            PRINT_BACKWARDS_PLAIN_LINK
        )
        set(plain_links ${PRINT_BACKWARDS_PLAIN_LINK})
        set(installed_links OFF)
        unset(PRINT_BACKWARDS_GTEST_LINKS CACHE)
        if(GTest_FOUND)
            set(CMAKE_REQUIRED_LIBRARIES GTest::gtest_main)
            check_cxx_source_compiles(
                "#include <gtest/gtest.h>\nTEST(Probe, Links) { EXPECT_EQ(1, 1); }"
                PRINT_BACKWARDS_GTEST_LINKS
            )
            set(installed_links ${PRINT_BACKWARDS_GTEST_LINKS})
        endif()
    endblock()
    set(PRINT_BACKWARDS_GTEST_INSTALLED_LINKS ${installed_links} CACHE INTERNAL "")
    set(PRINT_BACKWARDS_GTEST_PLAIN_LINKS ${plain_links} CACHE INTERNAL "")
    set(PRINT_BACKWARDS_GTEST_INPUTS ${print_backwards_inputs} CACHE INTERNAL "")
endif()

# Either may be empty, so each is a variable of its own before if() reads it.
set(print_backwards_installed_links "$CACHE{PRINT_BACKWARDS_GTEST_INSTALLED_LINKS}")
set(print_backwards_plain_links "$CACHE{PRINT_BACKWARDS_GTEST_PLAIN_LINKS}")
if(print_backwards_installed_links)
    set(print_backwards_gtest GTest::gtest)
elseif(NOT print_backwards_plain_links)
    string(
        CONCAT print_backwards_gtest_missing
        "these flags cannot link even a plain C++ program (CMAKE_CXX_FLAGS is "
        "\"${CMAKE_CXX_FLAGS}\"), let alone one with GoogleTest"
    )
    string(
        CONCAT print_backwards_gtest_remedy
        ". To build them, configure afresh with flags that link: leave out the one that cannot, "
        "or add what it needs to the link (-fno-pie needs -DCMAKE_EXE_LINKER_FLAGS=-no-pie)"
    )
elseif(print_backwards_source_usable)
    message(
        STATUS
        "print-backwards: building GoogleTest from ${PRINT_BACKWARDS_GOOGLETEST_SOURCE}, as "
        "no installed GoogleTest links with these flags"
    )
    # EXCLUDE_FROM_ALL keeps GoogleTest's own install rules out of the program's install, and
    # builds only the gtest that the tests link with.
    add_subdirectory(
        ${PRINT_BACKWARDS_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest
        EXCLUDE_FROM_ALL SYSTEM
    )
    set(print_backwards_gtest gtest)
elseif(GTest_FOUND)
    string(
        CONCAT print_backwards_gtest_missing
        "the installed GoogleTest does not link with these flags, and there are no GoogleTest "
        "sources in ${PRINT_BACKWARDS_GOOGLETEST_SOURCE} to build instead (install googletest, or "
        "set PRINT_BACKWARDS_GOOGLETEST_SOURCE)"
    )
else()
    set(print_backwards_gtest_missing "GoogleTest is not installed (install libgtest-dev)")
endif()
