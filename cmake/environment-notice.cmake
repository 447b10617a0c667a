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

# The words of a command line, which are what the compiler is given: flags that differ only in
# how they are spaced are the same flags.
function(print_backwards_flag_words flags result)
    separate_arguments(words UNIX_COMMAND "${flags}")
    set(${result} "${words}" PARENT_SCOPE)
endfunction()

print_backwards_flag_words("${print_backwards_cxxflags}" print_backwards_env_words)
print_backwards_flag_words("${CMAKE_CXX_FLAGS}" print_backwards_configured_words)

# The presets name themselves in the cache, so that the way to start afresh keeps the preset.
set(print_backwards_preset "")
if(DEFINED CACHE{PRINT_BACKWARDS_PRESET})
    set(print_backwards_preset "${PRINT_BACKWARDS_PRESET}")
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
    # from CXXFLAGS where they are the same words.
    set(from_environment "")
    if(print_backwards_env_cxx STREQUAL "")
        print_backwards_compiler_path(c++ default_compiler)
    else()
        print_backwards_compiler_path("${print_backwards_env_cxx}" default_compiler)
    endif()
    if(default_compiler STREQUAL print_backwards_configured)
        list(APPEND from_environment CXX)
    endif()
    if(print_backwards_configured_words STREQUAL print_backwards_env_words)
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
if("CXXFLAGS" IN_LIST PRINT_BACKWARDS_FIRST_ENVIRONMENT AND print_backwards_env_words)
    string(FIND ";${print_backwards_configured_words};" ";${print_backwards_env_words};"
                print_backwards_found
    )
    if(print_backwards_found EQUAL -1)
        string(CONCAT print_backwards_mismatch "CXXFLAGS is \"${print_backwards_cxxflags}\", "
               "but it builds with CMAKE_CXX_FLAGS \"${CMAKE_CXX_FLAGS}\""
        )
        list(APPEND print_backwards_ignored "${print_backwards_mismatch}")
    endif()
endif()
if(print_backwards_ignored)
    # Each on a line of its own, indented, which CMake prints as it is, spaces and all.
    list(JOIN print_backwards_ignored "\n  " print_backwards_ignored)
    if(print_backwards_preset STREQUAL "")
        set(print_backwards_fresh
            "cmake --fresh -S '${PROJECT_SOURCE_DIR}' -B '${PROJECT_BINARY_DIR}'"
        )
    else()
        # Afresh with the preset, or the cache would lose what the preset set; and with the folder
        # too where it is not the preset's own, build/NAME.
        set(print_backwards_fresh
            "cmake --fresh -S '${PROJECT_SOURCE_DIR}' --preset ${print_backwards_preset}"
        )
        if(NOT PROJECT_BINARY_DIR STREQUAL "${PROJECT_SOURCE_DIR}/build/${print_backwards_preset}")
            string(APPEND print_backwards_fresh " -B '${PROJECT_BINARY_DIR}'")
        endif()
    endif()
    message(
        WARNING
        "print-backwards: this folder keeps what it was first configured with, and the "
        "environment's CXX and CXXFLAGS are read only then:\n"
        "  ${print_backwards_ignored}\n"
        "To build with the environment's, configure afresh:\n"
        "  ${print_backwards_fresh}"
    )
endif()
