# One layer probe: cmake -DBUILD_DIR=... -DPROBE=... -DHEADER=... -P RunProbe.cmake
# The probe must fail to build for one reason only (the compiler cannot find HEADER, and says no
# other error), and the same source built against the layer that owns HEADER (target
# PROBE_control) must build: a probe broken for an unrelated reason (a typo, a syntax error, a
# header that no longer exists) then fails instead of passing by accident. GCC reads a whole file
# before it parses it, so a syntax error hides behind the missing header and only the control
# build shows it.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} built, although it includes ${HEADER} from a layer its target may not see")
endif()
string(REPLACE "." "\\." header_regex "${HEADER}")
# GCC: "fatal error: <header>: No such file or directory"; Clang: "'<header>' file not found".
if(NOT out MATCHES "fatal error: '?${header_regex}'?:? (No such file or directory|file not found)")
  message(FATAL_ERROR "${PROBE} failed to build, but not because ${HEADER} cannot be found:\n${out}")
endif()
if(out MATCHES ": error: ")
  message(FATAL_ERROR "${PROBE} reports an error besides the missing ${HEADER}:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}_control
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} does not build against the layer that owns ${HEADER} either, so it is "
                      "broken for another reason:\n${out}")
endif()
message(STATUS "${PROBE}: the missing ${HEADER} is its only error, and it builds where that header is seen")
