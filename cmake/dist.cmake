# The dist target: writes print-backwards-<version>.tar.gz into the build tree, holding the files
# that git tracks in the commit checked out, under print-backwards-<version>/. git archive takes
# each file's time from the commit, so one commit always gives the same bytes.
#
# Included by the top-level project to add the target; run with cmake -P by the target itself.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    add_custom_target(
        dist
        COMMAND
            ${CMAKE_COMMAND} -D "SOURCE=${PROJECT_SOURCE_DIR}" -D "NAME=${PROJECT_NAME}"
            -D "VERSION=${PROJECT_VERSION}" -D "OUTPUT=${PROJECT_BINARY_DIR}" -P
            ${CMAKE_CURRENT_LIST_FILE}
        VERBATIM
    )
    return()
endif()

# Looked up now rather than at configure, so that installing git is enough.
find_program(git NAMES git NO_CACHE)
if(NOT git)
    message(
        FATAL_ERROR
        "dist: git not found (install git); the archive is made from the git repository"
    )
endif()

# The user's and the system's git configuration, and attributes files outside the repository, could
# change the bytes (tar.umask, tar.tar.gz.command, core.autocrlf, say); so git runs without them,
# and the settings that the repository's own configuration could hold are given here.
set(git_command
    ${CMAKE_COMMAND} -E env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1
    ${git} -C ${SOURCE} -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null
    -c tar.umask=0002 "-c" "tar.tar.gz.command=git archive gzip"
)

# An unpacked archive may sit inside some other repository, whose files are not this project's.
execute_process(
    COMMAND ${git_command} rev-parse --show-toplevel
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE top
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
)
file(REAL_PATH "${SOURCE}" source)
if(failed OR NOT top STREQUAL source)
    message(
        FATAL_ERROR
        "dist: ${SOURCE} is not a git work tree of its own, so it has no commit to archive"
    )
endif()

# The archive holds the commit, so tracked files that differ from it would be published under a
# name and a version that they may not have.
execute_process(
    COMMAND ${git_command} status --porcelain --untracked-files=no
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE changes
)
if(failed)
    message(FATAL_ERROR "dist: git status failed")
endif()
if(changes)
    # As git gives the list, whose columns tell a staged change from one that is not: an error's
    # text would be reflowed.
    message(NOTICE "${changes}")
    message(
        FATAL_ERROR
        "dist: the tracked files listed above differ from the commit checked out, which is what "
        "the archive would hold; commit them, or put them back, first"
    )
endif()

# The repository's own attributes file is read by git archive too, and could leave files out or
# change their bytes (export-ignore, export-subst, eol); none of it is the commit's.
execute_process(
    COMMAND ${git_command} rev-parse --path-format=absolute --git-path info/attributes
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE attributes_file
    OUTPUT_STRIP_TRAILING_WHITESPACE
)
if(failed)
    message(FATAL_ERROR "dist: git rev-parse failed")
endif()
if(EXISTS "${attributes_file}")
    file(STRINGS "${attributes_file}" attributes REGEX "^[ \t]*[^# \t]")
    if(attributes)
        message(
            FATAL_ERROR
            "dist: ${attributes_file} sets attributes that git archive would apply, so the "
            "archive would not be the commit's bytes alone; move it aside, then make the archive"
        )
    endif()
endif()

# The name comes from this build's configure, the contents from the commit: they must agree.
execute_process(
    COMMAND ${git_command} show HEAD:CMakeLists.txt
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE committed
)
if(failed OR NOT committed MATCHES "project\\([^)]*VERSION ([0-9.]+)")
    message(FATAL_ERROR "dist: the committed CMakeLists.txt names no version in project()")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(
        FATAL_ERROR
        "dist: the commit checked out is version ${CMAKE_MATCH_1}, but this build was configured "
        "for ${VERSION}; configure it again, then make the archive:\n"
        "  cmake '${OUTPUT}'"
    )
endif()

set(prefix ${NAME}-${VERSION})
set(archive ${OUTPUT}/${prefix}.tar.gz)
execute_process(
    COMMAND ${git_command} archive --format=tar.gz --prefix=${prefix}/ --output=${archive} HEAD
    RESULT_VARIABLE failed
)
if(failed)
    message(FATAL_ERROR "dist: git archive failed")
endif()
message(STATUS "dist: wrote ${archive}")
