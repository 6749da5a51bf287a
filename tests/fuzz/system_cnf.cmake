kestrivel_fuzz_target(fuzz_system_cnf SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_system_cnf.cpp
  LIBS rt_disc rt_checksum CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/system_cnf)
