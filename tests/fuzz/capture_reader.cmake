kestrivel_fuzz_target(fuzz_capture_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_capture_reader.cpp
  ${CMAKE_SOURCE_DIR}/tools/shardc/capture_reader.cpp
  LIBS kestrivel_platform nlohmann_json::nlohmann_json
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/capture_reader MAX_LEN 65536)
