kestrivel_fuzz_target(fuzz_chd SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_chd.cpp
  LIBS rt_disc rt_disc_image rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/chd)
