kestrivel_fuzz_target(fuzz_cdrom_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cdrom_state.cpp
  LIBS rt_cdrom kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/cdrom_state
  MAX_LEN 24000)
