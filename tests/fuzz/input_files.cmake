kestrivel_fuzz_target(fuzz_input_files
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_input_files.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_fuzz_fakes.cpp
  LIBS kestrivel_host_input rt_sio CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/input_files)
