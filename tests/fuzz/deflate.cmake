kestrivel_fuzz_target(fuzz_deflate SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_deflate.cpp
  ${CMAKE_SOURCE_DIR}/mods/mod_packages/deflate_decoder.cpp
  LIBS ZLIB::ZLIB CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/deflate MAX_LEN 70000)
