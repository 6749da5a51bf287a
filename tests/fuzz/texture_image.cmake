# Replacement images of texture packs (PNG, JPEG, WebP) from untrusted bytes.
kestrivel_fuzz_target(fuzz_texture_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_texture_image.cpp
  LIBS kestrivel_render
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/texture_image
  MAX_LEN 65536)
