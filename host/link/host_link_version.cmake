# Writes the host's default control string into OUT: the short commit hash of the tree being built, the same
# text the chip's firmware carries when built from the same revision. OUT is rewritten only when it changes.
if(CONTROL_STRING STREQUAL "")
  execute_process(
    COMMAND git rev-parse --short HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE CONTROL_STRING
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result
    ERROR_QUIET)
  if(NOT result EQUAL 0 OR CONTROL_STRING STREQUAL "")
    set(CONTROL_STRING "unknown")
  endif()
endif()
set(content "// Generated at build time by host_link_version.cmake.\n#include \"host_link.h\"\n\nstd::string zoz::host::host_link_default_control_string() { return \"${CONTROL_STRING}\"; }\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
