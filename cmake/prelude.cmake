# Included before project(). Configured in its own source tree, the project would scatter CMake's
# files among its sources; a parent project's own layout is the parent's business.
if(
    CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR
    AND CMAKE_SOURCE_DIR STREQUAL CMAKE_BINARY_DIR
)
    # CMake writes its cache even for a configure that stops here, and while that cache stands,
    # `cmake ..` from a subfolder takes the source tree for the build tree again.
    message(
        FATAL_ERROR
        "print-backwards: in-source builds are refused. This attempt has left CMakeCache.txt and "
        "CMakeFiles in the source tree; remove both, then configure into a folder:\n"
        "  rm -rf '${CMAKE_SOURCE_DIR}/CMakeCache.txt' '${CMAKE_SOURCE_DIR}/CMakeFiles'\n"
        "  cmake -S '${CMAKE_SOURCE_DIR}' -B '${CMAKE_SOURCE_DIR}/build'"
    )
endif()
