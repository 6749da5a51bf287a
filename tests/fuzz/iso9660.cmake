kestrivel_fuzz_target(fuzz_iso9660 SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_iso9660.cpp
  LIBS rt_disc rt_disc_image rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/iso9660)
