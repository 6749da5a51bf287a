kestrivel_fuzz_target(fuzz_iso9660 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_iso9660.cpp
  LIBS rt_disc rt_checksum CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/iso9660)
