kestrivel_fuzz_target(fuzz_bios_profile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bios_profile.cpp
  LIBS kestrivel_config kestrivel_platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/bios_profile
  MAX_LEN 263168)
