# Memory-card files and SIO snapshot sections from untrusted bytes. The port's own objects run
# against the fakes' idle core: no archive with the real core is linked.
add_library(fuzz_sio_fakes OBJECT ${CMAKE_CURRENT_LIST_DIR}/sio_fuzz_fakes.cpp)
target_link_libraries(fuzz_sio_fakes PRIVATE kestrivel_options kestrivel_render kestrivel_platform)
kestrivel_objects_of(_sio_core_objects rt_core debug_hooks.cpp switches.cpp)
set(_sio_fuzz_objects $<TARGET_OBJECTS:fuzz_sio_fakes> $<TARGET_OBJECTS:rt_sio> ${_sio_core_objects})
kestrivel_fuzz_target(fuzz_memcard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_memcard.cpp ${_sio_fuzz_objects}
  LIBS kestrivel_render rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/memcard)
kestrivel_fuzz_target(fuzz_sio_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sio_snapshot.cpp ${_sio_fuzz_objects}
  LIBS kestrivel_render rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sio_snapshot)
