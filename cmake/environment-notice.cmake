# CMake reads CXX and CXXFLAGS from the environment only when a build folder is first configured,
# and a later configure of the same folder keeps what it found then without a word. So a
# reconfigure whose environment asks for another compiler, or for flags the folder does not use,
# says so, and how to start afresh.

set(print_backwards_ignored "")
# Read only where set, so that CMake's --warn-uninitialized has nothing to say.
set(print_backwards_env_cxx "")
set(print_backwards_cxxflags "")
if(DEFINED ENV{CXX})
    set(print_backwards_env_cxx "$ENV{CXX}")
endif()
if(DEFINED ENV{CXXFLAGS})
    string(STRIP "$ENV{CXXFLAGS}" print_backwards_cxxflags)
endif()
if(NOT print_backwards_env_cxx STREQUAL "")
    separate_arguments(print_backwards_cxx NATIVE_COMMAND "${print_backwards_env_cxx}")
    list(GET print_backwards_cxx 0 print_backwards_cxx)
    find_program(print_backwards_cxx_path NAMES ${print_backwards_cxx} NO_CACHE)
    set(print_backwards_same_compiler OFF)
    if(print_backwards_cxx_path)
        file(REAL_PATH "${print_backwards_cxx_path}" print_backwards_wanted)
        file(REAL_PATH "${CMAKE_CXX_COMPILER}" print_backwards_configured)
        if(print_backwards_wanted STREQUAL print_backwards_configured)
            set(print_backwards_same_compiler ON)
        endif()
    endif()
    if(NOT print_backwards_same_compiler)
        list(APPEND print_backwards_ignored
             "CXX names ${print_backwards_env_cxx}, but it builds with ${CMAKE_CXX_COMPILER}"
        )
    endif()
endif()
if(NOT print_backwards_cxxflags STREQUAL "")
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
        "with the environment's, configure afresh (CMake 3.24 or later):\n"
        "  cmake --fresh -S '${PROJECT_SOURCE_DIR}' -B '${PROJECT_BINARY_DIR}'"
    )
endif()
