kestrivel_fuzz_target(fuzz_disc_relocation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_disc_relocation.cpp ${CMAKE_SOURCE_DIR}/host/disc_relocation.cpp
  LIBS kestrivel_platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/disc_relocation MAX_LEN 70000)
