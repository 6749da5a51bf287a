kestrivel_fuzz_target(fuzz_game_toml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_game_toml.cpp
  LIBS kestrivel_config rt_exe kestrivel_platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/game_toml
  MAX_LEN 263168)
