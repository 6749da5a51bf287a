# The GTE's stand-ins are compiled in directly: the shared stand-in library may drag in others'.
kestrivel_fuzz_target(fuzz_fov_scale
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fov_scale.cpp ${CMAKE_SOURCE_DIR}/runtime/stubs/gte_needs.cpp
  LIBS rt_gte CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fov_scale
  MAX_LEN 263168)
