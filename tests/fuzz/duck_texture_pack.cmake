# The DuckStation-format texture pack's replacement names and config.yaml from untrusted bytes.
kestrivel_fuzz_target(fuzz_duck_texture_pack SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_duck_texture_pack.cpp
  LIBS kestrivel_render rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/duck_texture_pack
  MAX_LEN 65536)
