# The DMA section with the reference models' tails, against the DMA tests' scripted neighbours.
kestrivel_fuzz_target(fuzz_dma_model_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dma_model_snapshot.cpp $<TARGET_OBJECTS:fuzz_dma_fakes>
          $<TARGET_OBJECTS:rt_dma>
          ${_dma_core_objects}
  LIBS rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dma_model_snapshot)
