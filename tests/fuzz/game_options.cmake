kestrivel_fuzz_target(fuzz_game_options SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_game_options.cpp
  LIBS kestrivel_config kestrivel_platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/game_options
  MAX_LEN 263168)
