# CMake reads CXX and CXXFLAGS from the environment only when a build folder is first configured,
# and a later configure of the same folder keeps what it found then without a word. So a
# reconfigure whose environment asks for another compiler, or for flags the folder does not use,
# says so, and how to start afresh; but only where starting afresh would take the environment's:
# a folder whose first configure was given its compiler or flags, by a preset or -D, would be
# given them again.

# Read only where set, so that CMake's --warn-uninitialized has nothing to say.
set(print_backwards_env_cxx "")
set(print_backwards_cxxflags "")
if(DEFINED ENV{CXX})
    set(print_backwards_env_cxx "$ENV{CXX}")
endif()
if(DEFINED ENV{CXXFLAGS})
    string(STRIP "$ENV{CXXFLAGS}" print_backwards_cxxflags)
endif()

# The real path of the compiler that a command names, or "" where none is found.
function(print_backwards_compiler_path command result)
    set(${result} "" PARENT_SCOPE)
    if(command STREQUAL "")
        return()
    endif()
    separate_arguments(words NATIVE_COMMAND "${command}")
    list(GET words 0 program)
    find_program(found NAMES ${program} NO_CACHE)
    if(found)
        file(REAL_PATH "${found}" found)
        set(${result} "${found}" PARENT_SCOPE)
    endif()
endfunction()

file(REAL_PATH "${CMAKE_CXX_COMPILER}" print_backwards_configured)
if(NOT DEFINED CACHE{PRINT_BACKWARDS_FIRST_ENVIRONMENT})
    # The first configure: whatever it found is what it was asked for, so there is nothing to say.
    # What it took from the environment is kept, for the configures after it. A compiler came from
    # CXX where CXX names it, or from CMake's own search (c++ first) where CXX was unset; flags came
    # from CXXFLAGS where they are exactly those.
    set(from_environment "")
    if(print_backwards_env_cxx STREQUAL "")
        print_backwards_compiler_path(c++ default_compiler)
    else()
        print_backwards_compiler_path("${print_backwards_env_cxx}" default_compiler)
    endif()
    if(default_compiler STREQUAL print_backwards_configured)
        list(APPEND from_environment CXX)
    endif()
    string(STRIP "${CMAKE_CXX_FLAGS}" configured_flags)
    if(configured_flags STREQUAL print_backwards_cxxflags)
        list(APPEND from_environment CXXFLAGS)
    endif()
    set(PRINT_BACKWARDS_FIRST_ENVIRONMENT "${from_environment};"
        CACHE INTERNAL "What the folder's first configure took from CXX and CXXFLAGS"
    )
    return()
endif()

set(print_backwards_ignored "")
if("CXX" IN_LIST PRINT_BACKWARDS_FIRST_ENVIRONMENT AND NOT print_backwards_env_cxx STREQUAL "")
    print_backwards_compiler_path("${print_backwards_env_cxx}" print_backwards_wanted)
    if(NOT print_backwards_wanted STREQUAL print_backwards_configured)
        list(APPEND print_backwards_ignored
             "CXX names ${print_backwards_env_cxx}, but it builds with ${CMAKE_CXX_COMPILER}"
        )
    endif()
endif()
if("CXXFLAGS" IN_LIST PRINT_BACKWARDS_FIRST_ENVIRONMENT AND NOT print_backwards_cxxflags STREQUAL "")
    string(FIND " ${CMAKE_CXX_FLAGS} " " ${print_backwards_cxxflags} " print_backwards_found)
    if(print_backwards_found EQUAL -1)
        list(APPEND print_backwards_ignored
             "CXXFLAGS is ${print_backwards_cxxflags}, but it builds with CMAKE_CXX_FLAGS \"${CMAKE_CXX_FLAGS}\""
        )
    endif()
endif()
if(print_backwards_ignored)
    list(JOIN print_backwards_ignored "; " print_backwards_ignored)
    message(
        WARNING
        "print-backwards: this folder keeps what it was first configured with, and the "
        "environment's CXX and CXXFLAGS are read only then: ${print_backwards_ignored}. To build "
        "with the environment's, configure afresh:\n"
        "  cmake --fresh -S '${PROJECT_SOURCE_DIR}' -B '${PROJECT_BINARY_DIR}'"
    )
endif()
