# The scripted neighbours of the DMA tests play the devices.
kestrivel_fuzz_target(fuzz_dma_snapshot
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dma_snapshot.cpp ${CMAKE_SOURCE_DIR}/tests/runtime/dma/dma_fakes.cpp
  LIBS rt_dma kestrivel_platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dma_snapshot)
