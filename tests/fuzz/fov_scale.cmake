# The configuration library alone, with the libraries below it.
kestrivel_fuzz_target(fuzz_fov_scale
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fov_scale.cpp
  LIBS kestrivel_config kestrivel_platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fov_scale
  MAX_LEN 263168)
