kestrivel_fuzz_target(fuzz_qnet_proto SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_qnet_proto.cpp
  ${CMAKE_SOURCE_DIR}/netplay/qnet/qnet_proto.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/qnet_proto MAX_LEN 1300)
