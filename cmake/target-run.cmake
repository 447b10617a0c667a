# Whether the programs this build makes run here, found by running one. A cross build's may: an
# x86-64 kernel runs i386 programs, and one with qemu-user's binfmt_misc handlers registered runs
# other architectures' too; CMAKE_CROSSCOMPILING_EMULATOR runs them otherwise. Sets, in the cache:
#  - PRINT_BACKWARDS_TARGET_REFUSAL: "" where they run, as the tests would start them; else why not.
#  - PRINT_BACKWARDS_EMULATOR_SETS_ARGV0: ON where an emulator runs them and a program asked for
#    another argv[0] gets it: a named emulator that takes qemu-user's "-0 NAME", or a binfmt_misc
#    handler with the P (preserve-argv0) flag, without which qemu-user gets the program's path.
#  - PRINT_BACKWARDS_TARGET_NATIVE: ON where they run on this kernel itself, with no emulator
#    between, as a program that asks the kernel its machine finds: qemu-user answers with the
#    target's, whether named as the emulator or started by a binfmt_misc handler.
# A native build with no emulator runs its programs by definition, and probes nothing.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/probe-inputs.cmake)

# The emulator's command, or none: what runs a target's program here.
set(print_backwards_runner "")
if(DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    set(print_backwards_runner ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
# Where exec refuses a program, execvp, which CMake starts programs with, hands the file to /bin/sh
# as a script; bash's exec instead refuses a binary file, with exec's reason. It gives the program
# the first argument after the script, its $0, as argv[0].
find_program(print_backwards_bash NAMES bash NO_CACHE)
set(print_backwards_exec "")
if(print_backwards_bash)
    set(print_backwards_exec ${print_backwards_bash} -c [[exec -a "$0" "$@"]])
endif()

# Links SOURCE into PROGRAM, with try_compile's options that follow; sets ${result} to "" where
# the program is kept, else to UNLINKED, or to UNKEPT with the reason it was not kept. The static
# link's probes share it.
function(print_backwards_link_probe program source unlinked unkept result)
    try_compile(
        linked
        SOURCE_FROM_CONTENT probe.cpp "${source}"
        ${ARGN}
        COPY_FILE ${program}
        COPY_FILE_ERROR copy_error
    )
    if(NOT linked)
        set(${result} "${unlinked}" PARENT_SCOPE)
    elseif(copy_error)
        set(${result} "${unkept}: ${copy_error}" PARENT_SCOPE)
    else()
        set(${result} "" PARENT_SCOPE)
    endif()
endfunction()

# Links the probe, a program that prints its argv[0] and the machine uname(2) names, into PROGRAM;
# sets ${result} to "" or why not. It is linked as the test program is, needing only the target's
# C library.
function(print_backwards_build_run_probe program result)
    set(options "")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set(options -static-libstdc++ -static-libgcc)
    endif()
    string(
        CONCAT source "#include <cstdio>\n#include <sys/utsname.h>\nint main(int, char** argv)\n{\n"
        "    utsname host{};\n"
        "    return uname(&host) != 0 || "
        "std::printf(\"%s\\n%s\\n\", argv[0], host.machine) < 0;\n}\n"
    )
    print_backwards_link_probe(
        ${program} "${source}" "a program for it does not link"
        "a program for it links, but cannot be kept" refusal LINK_OPTIONS ${options}
    )
    set(${result} "${refusal}" PARENT_SCOPE)
endfunction()

# Runs PROGRAM behind the emulator if there is one, with the emulator's arguments after it, and
# otherwise with ARGV0 as its argv[0]; sets ${result} to "" where it runs and prints EXPECTED as its
# argv[0], else to why not, and ${machine} to the machine it was told it runs on.
function(print_backwards_try_run program argv0 expected result machine)
    set(command ${print_backwards_runner} ${ARGN} ${program})
    if(print_backwards_exec)
        if(print_backwards_runner)
            list(GET print_backwards_runner 0 argv0)
        endif()
        list(PREPEND command ${print_backwards_exec} ${argv0})
    endif()
    execute_process(
        COMMAND ${command}
        RESULT_VARIABLE ran
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_STRIP_TRAILING_WHITESPACE
        TIMEOUT 60
    )
    string(REGEX REPLACE "\n.*" "" errors "${errors}")
    if(ran MATCHES "^[0-9]+$")
        set(ran "it exits with ${ran}")
    endif()
    if(NOT ran STREQUAL "it exits with 0")
        if(errors)
            string(APPEND ran ", saying: ${errors}")
        endif()
        set(${result} "${ran}" PARENT_SCOPE)
    elseif(NOT output MATCHES "^([^\n]*)\n([^\n]*)$" OR NOT CMAKE_MATCH_1 STREQUAL expected)
        set(${result} "it printed \"${output}\", not \"${expected}\" and a machine" PARENT_SCOPE)
    else()
        set(${result} "" PARENT_SCOPE)
        set(${machine} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
endfunction()

function(print_backwards_probe_target_run)
    set(refusal "")
    set(sets_argv0 OFF)
    set(native ON)
    if(CMAKE_CROSSCOMPILING OR print_backwards_runner)
        print_backwards_probe_inputs(
            inputs PRINT_BACKWARDS_TARGET_RUN_INPUTS ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        )
        if(NOT inputs)
            return()
        endif()
        set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/print-backwards-run-probe)
        set(program ${dir}/print-backwards-run-probe${CMAKE_EXECUTABLE_SUFFIX})
        print_backwards_build_run_probe(${program} refusal)
        set(machine "")
        if(NOT refusal)
            print_backwards_try_run(${program} ${program} ${program} refusal machine)
        endif()
        if(refusal OR print_backwards_runner OR NOT machine STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
            set(native OFF)
        endif()
        # A binfmt_misc handler without the P flag starts the program with its path as argv[0].
        set(argv0_refusal "not tried")
        if(NOT refusal AND print_backwards_runner)
            print_backwards_try_run(
                ${program} ${program} another-name argv0_refusal ignored -0 another-name
            )
        elseif(NOT refusal AND NOT native AND print_backwards_exec)
            print_backwards_try_run(${program} another-name another-name argv0_refusal ignored)
        endif()
        if(NOT argv0_refusal)
            set(sets_argv0 ON)
        endif()
        file(REMOVE_RECURSE ${dir})
        set(PRINT_BACKWARDS_TARGET_RUN_INPUTS "${inputs}" CACHE INTERNAL "What they came from")
    endif()
    set(PRINT_BACKWARDS_TARGET_REFUSAL "${refusal}" CACHE INTERNAL "Why programs do not run")
    set(PRINT_BACKWARDS_EMULATOR_SETS_ARGV0 ${sets_argv0} CACHE INTERNAL "The emulator takes -0")
    set(PRINT_BACKWARDS_TARGET_NATIVE ${native} CACHE INTERNAL "They run with no emulator between")
endfunction()

print_backwards_probe_target_run()
