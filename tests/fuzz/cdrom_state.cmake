# The drive's and the disc layer's own objects against the target's idle clock, interrupts and SPU:
# no archive with the real core or SPU is linked.
kestrivel_objects_of(_cdrom_core_objects rt_core device_table.cpp debug_hooks.cpp state_hooks.cpp switches.cpp)
kestrivel_fuzz_target(fuzz_cdrom_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cdrom_state.cpp
  $<TARGET_OBJECTS:rt_cdrom> $<TARGET_OBJECTS:rt_disc> ${_cdrom_core_objects}
  LIBS kestrivel_netplay kestrivel_mods rt_checksum kestrivel_platform rt_disc_image
    PkgConfig::LZMA PkgConfig::ZSTD PkgConfig::FLAC ZLIB::ZLIB
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/cdrom_state
  MAX_LEN 24000)
