# The tests' C program is built by the C compiler beside the C++ one, so that a cross or 32-bit
# toolchain builds both for the same machine, and clang's build is measured against clang's. A C
# compiler the user named, in CMAKE_C_COMPILER or CC, is taken as it is.
if(NOT DEFINED CMAKE_C_COMPILER AND NOT DEFINED ENV{CC})
    get_filename_component(cxx_name ${CMAKE_CXX_COMPILER} NAME)
    get_filename_component(cxx_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
    # Whole names alone, with a triplet before and a version after, so that clang++ is not taken
    # for a g++ and turned into clangcc.
    string(REGEX REPLACE "^(|.*-)g\\+\\+(|-[0-9]+)$" "\\1gcc\\2" c_name ${cxx_name})
    string(REGEX REPLACE "^(|.*-)clang\\+\\+(|-[0-9]+)$" "\\1clang\\2" c_name ${c_name})
    if(NOT c_name STREQUAL cxx_name AND EXISTS ${cxx_dir}/${c_name})
        set(CMAKE_C_COMPILER ${cxx_dir}/${c_name})
    endif()
endif()
# Before GoogleTest's sources can enable the default one.
enable_language(C)
