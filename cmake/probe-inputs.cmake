# print_backwards_probe_inputs(RESULT KEY MODULE [VARIABLE...]): takes a digest of what a probe's
# answer depends on: the text of MODULE, which makes the probe, the compiler and the flags of this
# build, and the named variables. Sets RESULT to it where it differs from the digest that the cache
# entry KEY holds, which the caller sets once it has probed, and to "" where the answer kept with
# that entry still holds.
include_guard(GLOBAL)

function(print_backwards_probe_inputs result key module)
    file(SHA256 ${module} inputs)
    set(names
        CMAKE_CXX_COMPILER CMAKE_CXX_COMPILER_VERSION CMAKE_CXX_COMPILER_TARGET CMAKE_SYSROOT
        CMAKE_CXX_STANDARD CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS
        CMAKE_CROSSCOMPILING_EMULATOR ${ARGN}
    )
    if(CMAKE_BUILD_TYPE)
        string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
        list(APPEND names CMAKE_CXX_FLAGS_${config} CMAKE_EXE_LINKER_FLAGS_${config})
    endif()
    foreach(name IN LISTS names)
        # Only those that are set, so that CMake's --warn-uninitialized has nothing to say.
        if(DEFINED ${name})
            string(APPEND inputs "|${name}=${${name}}")
        endif()
    endforeach()
    string(SHA256 inputs "${inputs}")
    if(DEFINED CACHE{${key}})
        if(inputs STREQUAL "$CACHE{${key}}")
            set(inputs "")
        endif()
    endif()
    set(${result} "${inputs}" PARENT_SCOPE)
endfunction()
