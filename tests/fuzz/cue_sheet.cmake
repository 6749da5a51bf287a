kestrivel_fuzz_target(fuzz_cue_sheet SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cue_sheet.cpp
  LIBS rt_disc rt_disc_image rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/cue_sheet
  MAX_LEN 70000)
