kestrivel_fuzz_target(fuzz_bios_builder_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bios_builder_lines.cpp
  LIBS rt_bios CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/bios_builder_lines MAX_LEN 20000)
