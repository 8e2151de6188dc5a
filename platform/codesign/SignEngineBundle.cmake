# Makes a self-contained copy of an engine bundle and signs it: every link is resolved and the file
# it names is hard-linked (or copied when that fails) into the copy.
file(REMOVE_RECURSE ${DESTINATION})
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE} FOLLOW_SYMLINKS ${SOURCE}/*)
foreach(relative IN LISTS files)
  if(relative MATCHES "^Contents/_CodeSignature/")
    continue()
  endif()
  file(REAL_PATH ${SOURCE}/${relative} real)
  get_filename_component(folder ${DESTINATION}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${real} ${DESTINATION}/${relative} COPY_ON_ERROR)
endforeach()
execute_process(COMMAND ${TOOL} sign --key ${KEY} --identifier mereloft.pinloom.macengine ${DESTINATION}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Signing ${DESTINATION} failed")
endif()
