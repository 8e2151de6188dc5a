# Runs the layering check on small trees made here: a clean one must pass, and each tree with one
# include that points up (or a file in a folder of no layer) must fail and name that file.
#   cmake -DCHECK=<CheckLayering.cmake> -DWORK=<scratch folder> -P CheckLayeringCatches.cmake
cmake_policy(VERSION 3.25)
set(cases
  "clean|PinloomSync/manager/A.cpp|#include \"PinloomSync/records/B.h\"|"
  "module above|platform/A.cpp|#include \"PinloomIME/app/B.h\"|platform/A.cpp includes PinloomIME/app/B.h"
  "folder above|PinloomSync/records/A.h|#include \"PinloomSync/manager/B.h\"|PinloomSync/records/A.h (records) includes"
  "voice folder above|PinloomVoice/feedback/A.cpp|#include \"PinloomVoice/learning/B.h\"|PinloomVoice/feedback/A.cpp (feedback)"
  "input method folder above|PinloomIME/controller/A.cpp|#include \"PinloomIME/runtime/B.h\"|PinloomIME/controller/A.cpp (controller) includes"
  "folder of no layer|PinloomVoice/elsewhere/A.h|#include \"platform/B.h\"|PinloomVoice/elsewhere/A.h is in elsewhere"
  "test below its module|PinloomCore/tests/A.cpp|#include \"PinloomVoice/state/B.h\"|PinloomCore/tests/A.cpp includes PinloomVoice")
set(failures)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 line)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 3)
    list(GET fields 3 expected)
  endif()
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/${file}" "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK} RESULT_VARIABLE result ERROR_VARIABLE err
                  OUTPUT_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: the check failed on a clean tree:\n${err}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: the check passed")
  else()
    string(REGEX REPLACE "[ \n]+" " " flat "${err}")
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: the failure does not name \"${expected}\":\n${err}")
    endif()
  endif()
  file(REMOVE_RECURSE "${root}")
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
