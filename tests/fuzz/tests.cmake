# The bounded fuzz run over whole task files (about 60 s), registered when
# the fuzzer and its compiler are installed (Debian package afl++).  Its
# instrumented build lives in its own folder below the build tree; the
# sanitizer build of the suite does not repeat it.
if(NOT ZELTRAN_SANITIZE)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME fuzz_card_mutator
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/card_mutator_check.py
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(fuzz_card_mutator PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endif()
  find_program(ZELTRAN_AFL_FUZZ afl-fuzz)
  find_program(ZELTRAN_AFL_CXX afl-clang-fast++)
  if(ZELTRAN_AFL_FUZZ AND ZELTRAN_AFL_CXX)
    add_test(NAME fuzz_build
             COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build.sh ${CMAKE_BINARY_DIR}/fuzz-build)
    set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_driver TIMEOUT 1200)
    add_test(NAME fuzz_task_files
             COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run.sh -s 60 -b ${CMAKE_BINARY_DIR}/fuzz-build
                     -o ${CMAKE_BINARY_DIR}/fuzz-out)
    set_tests_properties(fuzz_task_files PROPERTIES FIXTURES_REQUIRED fuzz_driver TIMEOUT 600)
  else()
    message(STATUS "afl++ not found: the bounded fuzz run is not registered")
  endif()
endif()
