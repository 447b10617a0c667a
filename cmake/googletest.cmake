# Picks the GoogleTest that the tests link with, and sets print_backwards_gtest_main to it: the
# installed one where this build's compiler and flags can link a test with it; else one built here
# from GoogleTest's sources, as a build on another C++ standard library than the installed one's
# needs (Debian's libgtest is built for libstdc++, and its googletest package holds the sources).
# Left empty where there is neither, or where these flags cannot link a plain program at all.

set(PRINT_BACKWARDS_GOOGLETEST_SOURCE
    /usr/src/googletest
    CACHE PATH "GoogleTest's sources, built when the installed GoogleTest does not link here"
)
set(print_backwards_gtest_main "")

# Looked for and tried again at every configure, so that installing a package or changing the
# flags is enough.
find_package(GTest QUIET)
block(SCOPE_FOR VARIABLES PROPAGATE installed_links plain_links)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_QUIET ON)
    if(CMAKE_BUILD_TYPE)
        set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
    endif()
    # Flags that cannot link a plain program (CXXFLAGS=-fno-pie where the compiler links PIEs by
    # default, say) would fail a GoogleTest built here as well.
    unset(PRINT_BACKWARDS_PLAIN_LINK CACHE)
    check_cxx_source_compiles(
        "#include <iostream>\nint main() { std::cout << 1 << std::endl; }" PRINT_BACKWARDS_PLAIN_LINK
    )
    set(plain_links ${PRINT_BACKWARDS_PLAIN_LINK})
    if(GTest_FOUND)
        set(CMAKE_REQUIRED_LIBRARIES GTest::gtest_main)
        unset(PRINT_BACKWARDS_GTEST_LINKS CACHE)
        check_cxx_source_compiles(
            "#include <gtest/gtest.h>\nTEST(Probe, Links) { EXPECT_EQ(1, 1); }"
            PRINT_BACKWARDS_GTEST_LINKS
        )
        set(installed_links ${PRINT_BACKWARDS_GTEST_LINKS})
    endif()
endblock()

if(installed_links)
    set(print_backwards_gtest_main GTest::gtest_main)
elseif(plain_links AND EXISTS ${PRINT_BACKWARDS_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(
        STATUS
        "print-backwards: building GoogleTest from ${PRINT_BACKWARDS_GOOGLETEST_SOURCE}, as "
        "no installed GoogleTest links with these flags"
    )
    block(SCOPE_FOR VARIABLES)
        # Its options would otherwise install GoogleTest with the program, and build GoogleMock.
        set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
        set(INSTALL_GTEST OFF)
        set(BUILD_GMOCK OFF)
        add_subdirectory(
            ${PRINT_BACKWARDS_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest
            EXCLUDE_FROM_ALL SYSTEM
        )
    endblock()
    set(print_backwards_gtest_main gtest_main)
endif()
