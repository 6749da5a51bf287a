kestrivel_fuzz_target(fuzz_qnet_proto SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_qnet_proto.cpp
  LIBS kestrivel_qnet CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/qnet_proto MAX_LEN 1300)
