kestrivel_fuzz_target(fuzz_input_files
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_input_files.cpp
  LIBS kestrivel_host_input rt_sio CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/input_files)
