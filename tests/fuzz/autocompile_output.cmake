kestrivel_fuzz_target(fuzz_autocompile_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_autocompile_output.cpp
  LIBS kestrivel_codegen kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/autocompile_output MAX_LEN 20000)
