# The dist target: writes print-backwards-<version>.tar.gz into the build tree, holding the files
# that git tracks in the commit checked out, under print-backwards-<version>/. git archive takes
# each file's time from the commit, so one commit always gives the same bytes.
#
# Included by the top-level project to add the target; run with cmake -P by the target itself.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    find_package(Git QUIET)
    set(print_backwards_git "${GIT_EXECUTABLE}")
    if(NOT GIT_FOUND)
        set(print_backwards_git "")
    endif()
    add_custom_target(
        dist
        COMMAND
            ${CMAKE_COMMAND} -D "GIT=${print_backwards_git}" -D "SOURCE=${PROJECT_SOURCE_DIR}"
            -D "NAME=${PROJECT_NAME}-${PROJECT_VERSION}" -D "OUTPUT=${PROJECT_BINARY_DIR}" -P
            ${CMAKE_CURRENT_LIST_FILE}
        VERBATIM
    )
    return()
endif()

if(NOT GIT)
    message(FATAL_ERROR "dist: git not found; the archive is made from the git repository")
endif()
# An unpacked archive may sit inside some other repository, whose files are not this project's.
execute_process(
    COMMAND ${GIT} -C ${SOURCE} rev-parse --show-toplevel
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE top
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
)
file(REAL_PATH "${SOURCE}" source)
if(failed OR NOT top STREQUAL source)
    message(FATAL_ERROR "dist: ${SOURCE} is not a git work tree of its own, so it has no commit to archive")
endif()
execute_process(
    COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes
)
if(changes)
    message(WARNING "dist: changes not committed are left out; the archive holds HEAD as committed")
endif()
set(archive ${OUTPUT}/${NAME}.tar.gz)
execute_process(
    COMMAND ${GIT} -C ${SOURCE} archive --format=tar.gz --prefix=${NAME}/ --output=${archive} HEAD
    RESULT_VARIABLE failed
)
if(failed)
    message(FATAL_ERROR "dist: git archive failed")
endif()
message(STATUS "dist: wrote ${archive}")
