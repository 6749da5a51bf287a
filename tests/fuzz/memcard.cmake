# Memory-card files and SIO snapshot sections from untrusted bytes.
kestrivel_fuzz_target(fuzz_memcard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_memcard.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_fuzz_fakes.cpp
  LIBS rt_sio kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/memcard)
kestrivel_fuzz_target(fuzz_sio_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sio_snapshot.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_fuzz_fakes.cpp
  LIBS rt_sio kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sio_snapshot)
