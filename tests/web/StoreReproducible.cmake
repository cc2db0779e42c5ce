# Builds the test store again and compares it with the one the build made
# earlier: the build step must give the same bytes every time.
execute_process(COMMAND ${PYTHON} ${SCRIPT} --kind gzip --root ${ROOT} --function ${FUNCTION} --output ${OUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the store generator failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${BUILT} RESULT_VARIABLE different)
file(REMOVE ${OUT})
if(different)
  message(FATAL_ERROR "a new build of the store differs from ${BUILT}")
endif()
