kestrivel_fuzz_target(fuzz_deflate SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_deflate.cpp
  LIBS kestrivel_mod_packages ZLIB::ZLIB CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/deflate MAX_LEN 70000)
