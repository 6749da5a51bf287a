# The DMA section with the reference models' tails, against the DMA tests' scripted neighbours.
kestrivel_fuzz_target(fuzz_dma_model_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dma_model_snapshot.cpp ${CMAKE_SOURCE_DIR}/tests/runtime/dma/dma_fakes.cpp
          $<TARGET_OBJECTS:rt_dma>
          ${CMAKE_SOURCE_DIR}/runtime/core/debug_hooks.cpp ${CMAKE_SOURCE_DIR}/runtime/core/dma_context.cpp
          ${CMAKE_SOURCE_DIR}/runtime/core/switches.cpp
  LIBS rt_checksum kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dma_model_snapshot)
