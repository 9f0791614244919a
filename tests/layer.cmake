# Every test_*.cpp of a test folder becomes one test binary linked with LIBS.
# TSAN: every binary of the folder also runs under ThreadSanitizer; TSAN_FILES
# names single ones (test_x) instead.
function(sondel_layer_tests)
  cmake_parse_arguments(L "TSAN" "" "LIBS;TSAN_FILES" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(f ${files})
    get_filename_component(n ${f} NAME_WE)
    get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(tsan "")
    if(L_TSAN OR n IN_LIST L_TSAN_FILES)
      set(tsan TSAN)
    endif()
    sondel_add_test(${layer}_${n} SOURCES ${f} LIBS ${L_LIBS} ${tsan})
  endforeach()
endfunction()
