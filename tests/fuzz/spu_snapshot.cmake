# The SPU's own objects against the target's clock and interrupt line: no archive with the real core
# is linked.
kestrivel_objects_of(_spu_core_objects rt_core debug_hooks.cpp switches.cpp)
kestrivel_fuzz_target(fuzz_spu_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_spu_snapshot.cpp
  $<TARGET_OBJECTS:rt_spu>
  ${_spu_core_objects}
  LIBS rt_checksum kestrivel_platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/spu_snapshot)
