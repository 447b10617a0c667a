# print_backwards_link_atomics(TARGET): links TARGET with libatomic where this toolchain needs it
# for 8-byte atomics, as ARMv5 does, which has no instruction for them; says so where it does, and
# fails configure where neither link serves. The answer is kept in the cache with what it was
# made from.
include(${CMAKE_CURRENT_LIST_DIR}/probe-inputs.cmake)
set(print_backwards_atomics_module ${CMAKE_CURRENT_LIST_FILE})

function(print_backwards_link_atomics target)
    print_backwards_probe_inputs(
        inputs PRINT_BACKWARDS_ATOMICS_INPUTS ${print_backwards_atomics_module}
    )
    if(inputs)
        include(CheckCXXSourceCompiles)
        set(CMAKE_REQUIRED_QUIET ON)
        if(CMAKE_BUILD_TYPE)
            set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
        endif()
        # An atomic that the optimiser cannot fold away, used as the tests use theirs.
        set(source
            "#include <atomic>
std::atomic<long long> count{0};
int main() { ++count; return static_cast<int>(count.load()); }"
        )
        unset(PRINT_BACKWARDS_ATOMICS_LINK CACHE)
        unset(PRINT_BACKWARDS_ATOMICS_LINK_LIBATOMIC CACHE)
        check_cxx_source_compiles("${source}" PRINT_BACKWARDS_ATOMICS_LINK)
        set(needs "")
        if(NOT PRINT_BACKWARDS_ATOMICS_LINK)
            set(CMAKE_REQUIRED_LIBRARIES atomic)
            check_cxx_source_compiles("${source}" PRINT_BACKWARDS_ATOMICS_LINK_LIBATOMIC)
            set(needs atomic)
            if(NOT PRINT_BACKWARDS_ATOMICS_LINK_LIBATOMIC)
                set(needs neither)
            endif()
        endif()
        set(PRINT_BACKWARDS_ATOMICS_LIBRARY "${needs}" CACHE INTERNAL "What 8-byte atomics need")
        set(PRINT_BACKWARDS_ATOMICS_INPUTS "${inputs}" CACHE INTERNAL "What that was found from")
    endif()

    set(needs "$CACHE{PRINT_BACKWARDS_ATOMICS_LIBRARY}")
    if(needs STREQUAL "atomic")
        message(STATUS "print-backwards: ${target} links libatomic, which 8-byte atomics need here")
        target_link_libraries(${target} PRIVATE atomic)
    elseif(needs STREQUAL "neither")
        message(
            FATAL_ERROR
            "print-backwards: ${target} cannot link a program that uses an 8-byte std::atomic, "
            "neither as it is nor with -latomic. Install the target's libatomic (Debian's "
            "libatomic1, or libatomic1-ARCH-cross for a cross compiler), or build without the "
            "tests: -DBUILD_TESTING=OFF"
        )
    endif()
endfunction()
