kestrivel_fuzz_target(fuzz_chd SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_chd.cpp
  LIBS rt_disc rt_checksum CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/chd)
