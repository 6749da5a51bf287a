# Memory-card files and SIO snapshot sections from untrusted bytes. The port's own objects run
# against the fakes' idle core: no archive with the real core is linked.
set(_sio_fuzz_objects ${CMAKE_CURRENT_LIST_DIR}/sio_fuzz_fakes.cpp $<TARGET_OBJECTS:rt_sio>
  ${CMAKE_SOURCE_DIR}/runtime/core/debug_hooks.cpp ${CMAKE_SOURCE_DIR}/runtime/core/switches.cpp)
kestrivel_fuzz_target(fuzz_memcard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_memcard.cpp ${_sio_fuzz_objects}
  LIBS kestrivel_render rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/memcard)
kestrivel_fuzz_target(fuzz_sio_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sio_snapshot.cpp ${_sio_fuzz_objects}
  LIBS kestrivel_render rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sio_snapshot)
