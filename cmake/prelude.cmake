# Included before project(). Configured in its own source tree, the project would scatter CMake's
# files among its sources; a parent project's own layout is the parent's business.
if(CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR AND CMAKE_SOURCE_DIR STREQUAL CMAKE_BINARY_DIR)
    message(
        FATAL_ERROR
        "print-backwards: in-source builds are refused; configure into a folder: cmake -B build"
    )
endif()
