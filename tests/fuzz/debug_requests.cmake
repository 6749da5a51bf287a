kestrivel_fuzz_target(fuzz_debug_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_debug_requests.cpp
  LIBS kestrivel_debug rt_core rt_gpu CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/debug_requests
  MAX_LEN 9000)
