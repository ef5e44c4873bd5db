# Reference probe of the formatted-record engine and its comparison with
# the differential reference in the shared folder, when that folder exists.
add_executable(fmt_probe ${CMAKE_CURRENT_LIST_DIR}/fmt_probe.cpp)
target_compile_options(fmt_probe PRIVATE ${ZELTRAN_COMMON_FLAGS})
target_link_libraries(fmt_probe PRIVATE zeltran_format)

if(ZELTRAN_HAVE_32)
  add_executable(fmt_probe32 ${CMAKE_CURRENT_LIST_DIR}/fmt_probe.cpp)
  target_compile_options(fmt_probe32 PRIVATE ${ZELTRAN_COMMON_FLAGS} -m32 -DZELTRAN_BUILD32=1)
  target_link_options(fmt_probe32 PRIVATE -m32)
  target_link_libraries(fmt_probe32 PRIVATE zeltran_format32)
endif()

set(ZELTRAN_FMT_REFERENCE ${PROJECT_SOURCE_DIR}/../shared/fmt-reference)
if(EXISTS ${ZELTRAN_FMT_REFERENCE})
  set(runner ${CMAKE_CURRENT_LIST_DIR}/run_reference.sh)
  add_test(NAME fmt_reference_write
           COMMAND sh ${runner} ${ZELTRAN_FMT_REFERENCE} write $<TARGET_FILE:fmt_probe>)
  add_test(NAME fmt_reference_read
           COMMAND sh ${runner} ${ZELTRAN_FMT_REFERENCE} read $<TARGET_FILE:fmt_probe>)
  if(ZELTRAN_HAVE_32)
    add_test(NAME fmt_reference_write32
             COMMAND sh ${runner} ${ZELTRAN_FMT_REFERENCE} write32 $<TARGET_FILE:fmt_probe32>)
  endif()
endif()
