# print_backwards_write_syscall_names(HEADER): writes HEADER, which defines kSyscallNames, each
# system call's name and number on the target, by which the tests name calls in their messages and
# pick those that take a descriptor. They come from the target's own <sys/syscall.h>, through the
# C++ compiler and flags of this build, so that a cross build has the target's calls. Made at
# every configure: it takes a fraction of a second.
include_guard(GLOBAL)

function(print_backwards_write_syscall_names header)
    get_filename_component(dir ${header} DIRECTORY)
    file(WRITE ${dir}/syscall-names-probe.h "#include <sys/syscall.h>\n")
    separate_arguments(cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} ${cxx_flags} -dM -E -x c++ ${dir}/syscall-names-probe.h
        OUTPUT_VARIABLE macros
        ERROR_QUIET
    )
    string(REGEX MATCHALL "#define SYS_[a-z0-9_]+ " defines "${macros}")
    set(syscall_names "")
    list(LENGTH defines syscall_count)
    foreach(define IN LISTS defines)
        string(REGEX REPLACE "#define SYS_([a-z0-9_]+) " "\\1" name ${define})
        string(APPEND syscall_names "    std::pair<const char*, long>{\"${name}\", SYS_${name}},\n")
    endforeach()
    file(
        CONFIGURE
        OUTPUT ${header}
        CONTENT
            "// Each system call's name and number on the target, from its <sys/syscall.h>.
#pragma once
#include <array>
#include <utility>
#include <sys/syscall.h>
constexpr std::array<std::pair<const char*, long>, ${syscall_count}> kSyscallNames{
${syscall_names}};
"
    )
endfunction()
