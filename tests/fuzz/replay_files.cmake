# Input-route and replay files: the readers' own objects (from rt_state) over fmemopen'd bytes.
kestrivel_objects_of(_route_fuzz_sources rt_state input_route_file.cpp replay_file.cpp)
kestrivel_fuzz_target(fuzz_input_route
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_input_route.cpp ${_route_fuzz_sources}
  LIBS rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/input_route MAX_LEN 20000)
kestrivel_fuzz_target(fuzz_replay_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_file.cpp ${_route_fuzz_sources}
  LIBS rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/replay_file MAX_LEN 20000)
