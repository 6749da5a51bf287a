kestrivel_fuzz_target(fuzz_fmv_hd_index SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_fmv_hd_index.cpp
  LIBS kestrivel_render CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fmv_hd_index MAX_LEN 4096)
