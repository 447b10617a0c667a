# Included before project(), whose compiler check would otherwise be the first to fail, on a link
# error that names no package: clang only recommends its sanitizer runtimes, and Debian ships them
# in a package named for clang's major version. So a clang build under AddressSanitizer that has
# no runtime to link stops here, and names the package.

# Sets ${result} to the variable NAME where it is defined, else to the environment variable
# ENVIRONMENT that project() would take it from, else to "".
function(print_backwards_setting result name environment)
    set(value "")
    if(DEFINED ${name})
        set(value "${${name}}")
    elseif(DEFINED ENV{${environment}})
        set(value "$ENV{${environment}}")
    endif()
    set(${result} "${value}" PARENT_SCOPE)
endfunction()

print_backwards_setting(print_backwards_compiler CMAKE_CXX_COMPILER CXX)
print_backwards_setting(print_backwards_flags CMAKE_CXX_FLAGS CXXFLAGS)
print_backwards_setting(print_backwards_link_flags CMAKE_EXE_LINKER_FLAGS LDFLAGS)

# Whether the compiler links an empty program with these flags.
function(print_backwards_links result)
    set(folder "${CMAKE_BINARY_DIR}/CMakeFiles/print-backwards-sanitizer")
    file(WRITE "${folder}/main.cpp" "int main() { return 0; }\n")
    execute_process(
        COMMAND ${print_backwards_compiler} ${ARGN} main.cpp -o main
        WORKING_DIRECTORY "${folder}"
        RESULT_VARIABLE failed
        OUTPUT_QUIET ERROR_QUIET
    )
    set(${result} OFF PARENT_SCOPE)
    if(failed STREQUAL "0")
        set(${result} ON PARENT_SCOPE)
    endif()
endfunction()

if(
    print_backwards_compiler MATCHES "clang"
    AND print_backwards_flags MATCHES "-fsanitize=[^ ]*address"
)
    separate_arguments(
        print_backwards_words UNIX_COMMAND "${print_backwards_flags} ${print_backwards_link_flags}"
    )
    print_backwards_links(print_backwards_sanitized ${print_backwards_words})
    # The link itself decides, not a look in the folder that -print-runtime-dir names: Debian 13's
    # and unstable's clang name one that is never made, and link the runtimes from lib/linux. A
    # program that links with the same flags less the sanitizers lacks their runtimes alone;
    # anything else is for project() to report.
    if(NOT print_backwards_sanitized)
        list(FILTER print_backwards_words EXCLUDE REGEX "^-fsanitize=")
        print_backwards_links(print_backwards_plain ${print_backwards_words})
        if(print_backwards_plain)
            execute_process(
                COMMAND ${print_backwards_compiler} -dumpversion
                OUTPUT_VARIABLE print_backwards_version
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET
            )
            string(REGEX REPLACE "\\..*" "" print_backwards_major "${print_backwards_version}")
            message(
                FATAL_ERROR
                "print-backwards: ${print_backwards_compiler} has no sanitizer runtime to link: "
                "it links a program without -fsanitize, and not with it. On Debian the runtimes "
                "come in libclang-rt-${print_backwards_major}-dev:\n"
                "  apt-get install libclang-rt-${print_backwards_major}-dev"
            )
        endif()
    endif()
endif()
