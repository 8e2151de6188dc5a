# Fails when a file of PinloomCore includes a header of a folder above its own. The folders are
# layered from the bottom up in LAYERS; a file may include its own folder and any folder below it.
# Tests, tools and benchmarks sit above every layer and are not checked.
#   cmake -DROOT=<source dir> -P CheckLayering.cmake
set(LAYERS scheme wire dict personal model touch sentence sources bar storage ranking diagnostics session)

set(failures)
foreach(layer IN LISTS LAYERS)
  list(FIND LAYERS ${layer} own_rank)
  file(GLOB_RECURSE sources RELATIVE "${ROOT}/PinloomCore" "${ROOT}/PinloomCore/${layer}/*.h" "${ROOT}/PinloomCore/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${ROOT}/PinloomCore/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"PinloomCore/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^.*\"PinloomCore/([^\"]+)\".*$" "\\1" target "${line}")
      string(REGEX REPLACE "/.*$" "" target_layer "${target}")
      list(FIND LAYERS ${target_layer} target_rank)
      if(target_rank EQUAL -1)
        list(APPEND failures "${source} includes ${target}, which is in no layer")
      elseif(target_rank GREATER own_rank)
        list(APPEND failures "${source} (${layer}) includes ${target} (${target_layer}), a layer above it")
      endif()
    endforeach()
  endforeach()
endforeach()

list(JOIN LAYERS " < " order)
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the layer order ${order} is broken:\n  ${text}")
endif()
message(STATUS "PinloomCore layers hold: ${order}")
