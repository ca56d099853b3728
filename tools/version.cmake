# Writes the build's identity (commit, branch, date, dirty flag) into a header, at
# every build, and touches it only when something changed so nothing rebuilds for nothing.
# Inputs: SOURCE_DIR, OUTPUT.
find_package(Git QUIET)
set(hash "unknown")
set(branch "unknown")
set(dirty 0)
set(origin "local")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(hash ${out})
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(branch ${out})
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT out STREQUAL "")
    set(dirty 1)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} config --get remote.origin.url WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT out STREQUAL "")
    set(origin ${out})
  endif()
endif()
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(content "// Generated at build time; do not edit.
#pragma once
#define VERSION_GIT_HASH \"${hash}\"
#define VERSION_GIT_BRANCH \"${branch}\"
#define VERSION_BUILD_DATE \"${date}\"
#define VERSION_BUILD_DIRTY ${dirty}
#define VERSION_GIT_ORIGIN \"${origin}\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
