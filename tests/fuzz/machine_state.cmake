kestrivel_fuzz_target(fuzz_machine_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_machine_state.cpp
  LIBS rt_machine ${KESTRIVEL_FUZZ_MACHINE_LIBS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/machine_state
  MAX_LEN 65536)
