kestrivel_fuzz_target(fuzz_settings_toml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings_toml.cpp
  LIBS kestrivel_config kestrivel_platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/settings_toml
  MAX_LEN 263168)
