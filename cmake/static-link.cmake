# print_backwards_link_statically(TARGET): links TARGET with the first of these links that works
# with this build's flags, or leaves it dynamic and says so. bench/README.md has the figures.
#  - A static PIE with packed relative relocations (DT_RELR): the fewest instructions at start-up
#    on GCC 14 and 16, and near plain -static on GCC 12, where a plain static link is cheapest.
#    Since GCC 13, a plain static link has libgcc walk every unwind entry at start-up.
#  - -static-pie and -static, for linkers or C libraries without DT_RELR or static PIEs.
# --gc-sections rides along: it drops the parts of libc and libstdc++ the program does not use.
function(print_backwards_link_statically target)
    include(CheckCXXSourceCompiles)
    include(CheckCXXSourceRuns)
    set(links "-static-pie -Wl,-z,pack-relative-relocs" "-static-pie" "-static")

    # Asked afresh at every configure and with the flags this build will use: the base and build
    # type's flags, and the compile and link options of the directory, a parent's included, so that
    # a sanitizer or a static library that came or went since the last configure is seen.
    if(CMAKE_BUILD_TYPE)
        set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
        string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
        # try_compile passes on the build type's compile flags but not its link flags.
        separate_arguments(config_link_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS_${config}}")
    endif()
    get_directory_property(directory_compile_options COMPILE_OPTIONS)
    get_directory_property(directory_link_options LINK_OPTIONS)
    list(JOIN directory_compile_options " " CMAKE_REQUIRED_FLAGS)
    set(CMAKE_REQUIRED_QUIET ON)
    # The probe runs what it links, since a C library older than the linker can make a static PIE
    # that crashes at start; a program that cannot run here can only be linked.
    if(CMAKE_CROSSCOMPILING)
        set(probe check_cxx_source_compiles)
    else()
        set(probe check_cxx_source_runs)
    endif()

    foreach(link IN LISTS links)
        separate_arguments(options UNIX_COMMAND "${link} -Wl,--gc-sections")
        set(CMAKE_REQUIRED_LINK_OPTIONS ${config_link_flags} ${directory_link_options} ${options})
        string(MAKE_C_IDENTIFIER "PRINT_BACKWARDS_LINKS${link}" works)
        unset(${works} CACHE)
        cmake_language(
            CALL ${probe} "#include <iostream>\nint main() { std::cout << 1 << std::endl; }" ${works}
        )
        if(${works})
            target_link_options(${target} PRIVATE ${options})
            list(GET links 0 best)
            if(NOT link STREQUAL best)
                message(STATUS "print-backwards: linked with ${link}, as ${best} fails here")
            endif()
            return()
        endif()
    endforeach()
    message(
        STATUS
        "print-backwards: linked dynamically, as these flags cannot link it statically "
        "(a sanitizer, or no static libc and libstdc++)"
    )
endfunction()
