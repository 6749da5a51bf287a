kestrivel_fuzz_target(fuzz_rom_patch SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rom_patch.cpp
  ${CMAKE_SOURCE_DIR}/launcher/launcher_rom_patch.cpp ${CMAKE_SOURCE_DIR}/launcher/launcher_digests.cpp
  LIBS rt_checksum CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rom_patch MAX_LEN 4096)
