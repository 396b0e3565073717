# Run at every build (cmake -P): writes the version header, touching it only
# when the text changes, so a new commit is picked up without reconfiguring
# and an unchanged revision rebuilds nothing.
# Inputs: SOURCE_DIR, OUTPUT, VERSION.
set(revision unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0 AND out)
    set(revision ${out})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE dirty RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND dirty)
      set(revision "${revision}-modified")
    endif()
  endif()
endif()
set(text "#pragma once\n// Generated at build time.\n#define VEXA_VERSION \"${VERSION}\"\n#define VEXA_REVISION \"${revision}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
