# print_backwards_link_statically(TARGET): links TARGET with the first of these links that does
# what it names with this build's flags, or leaves it dynamic; either way configure says which, in
# one line. bench/README.md has the figures.
#  - A static PIE with packed relative relocations (DT_RELR): the fewest instructions at start-up
#    on GCC 14 and 16; on GCC 12, 1.39 times plain -static, which is cheapest there.
#    Since GCC 13, a plain static link has libgcc walk every unwind entry at start-up.
#  - -static-pie and -static, for linkers or C libraries without DT_RELR or static PIEs.
# --gc-sections rides along: it drops the parts of libc and libstdc++ the program does not use.
#
# A probe links and runs a small program for each link, which takes seconds, so the choice is kept
# in the cache with what it was made from, and made again only when one of those changes.

include(${CMAKE_CURRENT_LIST_DIR}/probe-inputs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/target-run.cmake)
set(print_backwards_static_link_module ${CMAKE_CURRENT_LIST_FILE})
# The probes link through target-run.cmake's print_backwards_link_probe, so its text counts too.
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/target-run.cmake print_backwards_link_probe_digest)

# Links the probe program into PROGRAM with the link NAME (its options in one string) and the
# flags this build uses; sets ${result} to "" or why not.
function(print_backwards_link_probe_program name program result)
    file(REMOVE ${program})
    separate_arguments(link UNIX_COMMAND "${name} -Wl,--gc-sections")
    print_backwards_link_probe(
        ${program} "#include <iostream>\nint main() { std::cout << 1 << std::endl; }"
        "${name} does not link" "${name} links, but its program cannot be kept" refusal
        COMPILE_DEFINITIONS ${probe_compile_options}
        LINK_OPTIONS ${probe_link_options} ${link}
        OUTPUT_VARIABLE log
    )
    set(${result} "${refusal}" PARENT_SCOPE)
endfunction()

# Sets ${result} to "" where PROGRAM is what the link NAME names, else to why not. A linker may
# take an option it cannot honour with only a warning (binutils 2.40 on aarch64 and lld 14 do so
# for -z pack-relative-relocs), so the program is read to see what it is.
function(print_backwards_read_probe_program name program result)
    set(${result} "" PARENT_SCOPE)
    if(NOT CMAKE_READELF)
        return()
    endif()
    execute_process(
        COMMAND ${CMAKE_READELF} -W -h -l -d ${program}
        RESULT_VARIABLE read
        OUTPUT_VARIABLE headers
        ERROR_QUIET
    )
    if(NOT read EQUAL 0)
        set(${result} "${name} links, but ${CMAKE_READELF} cannot read it" PARENT_SCOPE)
    elseif(headers MATCHES "INTERP")
        set(${result} "${name} links a program that names an interpreter" PARENT_SCOPE)
    elseif(name MATCHES "static-pie" AND NOT headers MATCHES "Type: +DYN")
        set(${result} "${name} links a program that is not position-independent" PARENT_SCOPE)
    elseif(name MATCHES "pack-relative-relocs" AND NOT headers MATCHES "\\(RELR\\)")
        set(${result} "${name} links, but the linker packed no relocations (no DT_RELR)"
            PARENT_SCOPE
        )
    endif()
endfunction()

# Sets ${result} to "" where PROGRAM runs and prints 1, else to why not, since a C library older
# than the linker can make a static PIE that crashes at start. A program for a machine whose
# programs do not run here (target-run.cmake tries one) is only linked.
function(print_backwards_run_probe_program name program result)
    set(${result} "" PARENT_SCOPE)
    if(PRINT_BACKWARDS_TARGET_REFUSAL)
        return()
    endif()
    execute_process(
        COMMAND ${print_backwards_runner} ${program}
        RESULT_VARIABLE ran
        OUTPUT_VARIABLE output
        ERROR_QUIET
    )
    if(NOT ran STREQUAL "0")
        set(${result} "${name} links, but its program does not run here: ${ran}" PARENT_SCOPE)
    elseif(NOT output STREQUAL "1\n")
        set(${result} "${name} links, but its program printed \"${output}\", not 1" PARENT_SCOPE)
    endif()
endfunction()

# Sets ${result} to "" when the link NAME works, or else to why not.
function(print_backwards_try_link name result)
    set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/print-backwards-link-probe)
    set(program ${dir}/probe${CMAKE_EXECUTABLE_SUFFIX})
    print_backwards_link_probe_program("${name}" ${program} refusal)
    if(NOT refusal)
        print_backwards_read_probe_program("${name}" ${program} refusal)
    endif()
    if(NOT refusal)
        print_backwards_run_probe_program("${name}" ${program} refusal)
    endif()
    set(${result} "${refusal}" PARENT_SCOPE)
endfunction()

# Sets probe_compile_options and probe_link_options to the flags this build will use beyond
# try_compile's own: the build type's link flags, and the compile and link options of the
# directory, a parent's included; and has try_compile take the build type's compile flags.
function(print_backwards_probe_flags)
    set(config_link_flags "")
    if(CMAKE_BUILD_TYPE)
        set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}" PARENT_SCOPE)
        string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
        # try_compile passes on the build type's compile flags but not its link flags.
        separate_arguments(config_link_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS_${config}}")
    endif()
    get_directory_property(compile_options COMPILE_OPTIONS)
    get_directory_property(link_options LINK_OPTIONS)
    set(probe_compile_options ${compile_options} PARENT_SCOPE)
    set(probe_link_options ${config_link_flags} ${link_options} PARENT_SCOPE)
endfunction()

# Probes each link in turn, and keeps the first that works, the refusals of those before it, and
# INPUTS, what the choice was made from, in the cache.
function(print_backwards_choose_static_link inputs)
    set(chosen "")
    set(refusals "")
    foreach(link IN LISTS ARGN)
        print_backwards_try_link("${link}" refusal)
        if(NOT refusal)
            set(chosen "${link}")
            break()
        endif()
        list(APPEND refusals "${refusal}")
    endforeach()
    file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/CMakeFiles/print-backwards-link-probe)
    set(PRINT_BACKWARDS_LINK_CHOSEN "${chosen}" CACHE INTERNAL "The static link taken")
    set(PRINT_BACKWARDS_LINK_REFUSALS "${refusals}" CACHE INTERNAL "Why the others were not")
    set(PRINT_BACKWARDS_LINK_INPUTS "${inputs}" CACHE INTERNAL "What the choice was made from")
endfunction()

# Links TARGET with the link chosen, and says which, and why not those before it.
function(print_backwards_apply_static_link target)
    set(chosen "$CACHE{PRINT_BACKWARDS_LINK_CHOSEN}")
    set(refusals "$CACHE{PRINT_BACKWARDS_LINK_REFUSALS}")
    list(JOIN refusals "; " why)
    if(chosen)
        separate_arguments(options UNIX_COMMAND "${chosen} -Wl,--gc-sections")
        target_link_options(${target} PRIVATE ${options})
        if(why)
            set(why ", as ${why}")
        endif()
        message(STATUS "print-backwards: linked with ${chosen}${why}")
    else()
        message(STATUS "print-backwards: linked dynamically, as ${why}")
    endif()
endfunction()

function(print_backwards_link_statically target)
    print_backwards_probe_flags()
    print_backwards_probe_inputs(
        inputs PRINT_BACKWARDS_LINK_INPUTS ${print_backwards_static_link_module}
        probe_link_options probe_compile_options CMAKE_READELF PRINT_BACKWARDS_TARGET_REFUSAL
        print_backwards_link_probe_digest
    )
    if(inputs)
        print_backwards_choose_static_link(
            "${inputs}" "-static-pie -Wl,-z,pack-relative-relocs" "-static-pie" "-static"
        )
    endif()
    print_backwards_apply_static_link(${target})
endfunction()
