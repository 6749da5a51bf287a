# The CRC32-keyed texture pack's Hashes.ini and tracking-state blob from untrusted bytes.
kestrivel_fuzz_target(fuzz_texture_pack SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_texture_pack.cpp
  LIBS kestrivel_render rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/texture_pack
  MAX_LEN 65536)
