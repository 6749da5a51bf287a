kestrivel_fuzz_target(fuzz_spu_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_spu_snapshot.cpp
  LIBS rt_spu rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/spu_snapshot)
