# Fails when a file of the page (SOURCE_DIR) is missing beside the program
# (COPY_DIR) or differs there: the program shows the copy.
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(stale "")
foreach(file IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/${file} ${COPY_DIR}/${file}
    RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(differs)
    list(APPEND stale ${file})
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "Not the page's own beside the program: ${stale}")
endif()
