kestrivel_fuzz_target(fuzz_recompiler_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_recompiler_lines.cpp
  LIBS kestrivel_codegen kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/recompiler_lines MAX_LEN 20000)
