# The 32-bit deliverable on the example tasks.
if(ZELTRAN_HAVE_32)
  add_test(NAME zeltran32_examples
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/control/run_32bit_examples.sh
                   $<TARGET_FILE:zeltran32> ${PROJECT_SOURCE_DIR}/examples)
endif()
