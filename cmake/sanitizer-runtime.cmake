# Included before project(), whose compiler check would otherwise be the first to fail, on a link
# error that names no package: clang only recommends its sanitizer runtimes, and Debian ships them
# in a package named for clang's major version. So a clang build under AddressSanitizer that has
# no runtime to link stops here, and names the package.

set(print_backwards_compiler "")
set(print_backwards_flags "")
if(DEFINED CMAKE_CXX_COMPILER)
    set(print_backwards_compiler "${CMAKE_CXX_COMPILER}")
elseif(DEFINED ENV{CXX})
    set(print_backwards_compiler "$ENV{CXX}")
endif()
if(DEFINED CMAKE_CXX_FLAGS)
    set(print_backwards_flags "${CMAKE_CXX_FLAGS}")
elseif(DEFINED ENV{CXXFLAGS})
    set(print_backwards_flags "$ENV{CXXFLAGS}")
endif()
if(print_backwards_compiler MATCHES "clang" AND print_backwards_flags MATCHES "-fsanitize=[^ ]*address")
    execute_process(
        COMMAND ${print_backwards_compiler} -print-runtime-dir
        RESULT_VARIABLE print_backwards_failed
        OUTPUT_VARIABLE print_backwards_runtime_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
    )
    # Only where the compiler says where its runtimes are: anything else is for project() to find.
    # Without the package, the folder it names is not there at all.
    if(print_backwards_failed STREQUAL "0" AND NOT print_backwards_runtime_dir STREQUAL "")
        set(print_backwards_runtime "")
        set(print_backwards_where "no libclang_rt.asan in ${print_backwards_runtime_dir}")
        if(IS_DIRECTORY "${print_backwards_runtime_dir}")
            file(GLOB print_backwards_runtime "${print_backwards_runtime_dir}/libclang_rt.asan*.a")
        else()
            set(print_backwards_where "its runtime folder ${print_backwards_runtime_dir} does not exist")
        endif()
        if(NOT print_backwards_runtime)
            execute_process(
                COMMAND ${print_backwards_compiler} -dumpversion
                OUTPUT_VARIABLE print_backwards_version
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET
            )
            string(REGEX REPLACE "\\..*" "" print_backwards_major "${print_backwards_version}")
            message(
                FATAL_ERROR
                "print-backwards: ${print_backwards_compiler} has no AddressSanitizer runtime to "
                "link (${print_backwards_where}). On Debian it comes "
                "in libclang-rt-${print_backwards_major}-dev:\n"
                "  apt-get install libclang-rt-${print_backwards_major}-dev"
            )
        endif()
    endif()
endif()
