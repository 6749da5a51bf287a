kestrivel_fuzz_target(fuzz_capture_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_capture_reader.cpp
  LIBS shardc_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/capture_reader MAX_LEN 65536)
