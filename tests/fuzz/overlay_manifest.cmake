kestrivel_fuzz_target(fuzz_overlay_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_overlay_manifest.cpp
  LIBS kestrivel_codegen kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/overlay_manifest MAX_LEN 65536)
