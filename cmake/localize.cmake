# Makes the engine's own symbols in the pre-linked static library object local, so that a host's
# names cannot clash with them: every defined global symbol but the harbor_* functions. Weak symbols
# stay global: they are the copies of inline and template code (the C++ library's among them) that
# the final link merges with the host's own copies, and a local one would break that merge.
# Inputs: OBJECT (the object, changed in place), NM, OBJCOPY.
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECT} OUTPUT_VARIABLE symbols
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(localized "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(type MATCHES "^[TDBRCGS]$" AND NOT name MATCHES "^harbor_")
      string(APPEND localized "${name}\n")
    endif()
  endif()
endforeach()
file(WRITE ${OBJECT}.localized "${localized}")
execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OBJECT}.localized ${OBJECT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objcopy failed on ${OBJECT}")
endif()
