# The drive's and the disc layer's own objects against the target's idle clock, interrupts and SPU:
# no archive with the real core or SPU is linked.
kestrivel_fuzz_target(fuzz_cdrom_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cdrom_state.cpp
  $<TARGET_OBJECTS:rt_cdrom> $<TARGET_OBJECTS:rt_disc>
  ${CMAKE_SOURCE_DIR}/runtime/core/device_table.cpp ${CMAKE_SOURCE_DIR}/runtime/core/debug_hooks.cpp
  ${CMAKE_SOURCE_DIR}/runtime/core/state_hooks.cpp ${CMAKE_SOURCE_DIR}/runtime/core/switches.cpp
  LIBS kestrivel_netplay kestrivel_mods rt_checksum kestrivel_platform rt_disc_image
    PkgConfig::LZMA PkgConfig::ZSTD PkgConfig::FLAC ZLIB::ZLIB
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/cdrom_state
  MAX_LEN 24000)
