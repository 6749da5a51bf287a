kestrivel_fuzz_target(fuzz_pfx_preset SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pfx_preset.cpp
  LIBS kestrivel_render_opengl kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pfx_preset MAX_LEN 8192)
