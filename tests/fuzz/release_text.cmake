kestrivel_fuzz_target(fuzz_release_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_release_text.cpp
  LIBS kestrivel_codegen CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/release_text)
