# The scripted neighbours of the DMA tests play the devices around the controller's own objects,
# as in the DMA tests: no archive with the real devices or core is linked.
kestrivel_fuzz_target(fuzz_dma_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dma_snapshot.cpp $<TARGET_OBJECTS:fuzz_dma_fakes>
          $<TARGET_OBJECTS:rt_dma>
          ${_dma_core_objects}
  LIBS rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dma_snapshot)
