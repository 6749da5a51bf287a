# GPU test programs: each scene script of the GPU tests, drawn through CPU stores and a DMA
# ordering table, read back with GPUREAD.
if(TARGET gpu_replay AND KESTRIVEL_MIPS_CC)
  foreach(scene triangles shapes blend)
    set(_script ${CMAKE_SOURCE_DIR}/tests/runtime/gpu/scenes/${scene}.gpu)
    set(_data ${CMAKE_CURRENT_BINARY_DIR}/gpu_scene_${scene}_data.c)
    add_custom_command(
      OUTPUT ${_data}
      COMMAND $<TARGET_FILE:gpu_replay> --guest-stream ${_script} ${_data}
      DEPENDS gpu_replay ${_script}
      COMMENT "Guest stream of GPU scene ${scene}"
      VERBATIM)
    kestrivel_guest_exe(gpu_scene_${scene} SOURCES gpu_scene.c ${_data})
  endforeach()
endif()
kestrivel_guest_exe(gpu_draw_time SOURCES gpu_draw_time.c)
kestrivel_guest_exe(gpu_busy_bits SOURCES gpu_busy_bits.c)
kestrivel_guest_exe(gpu_upload_fifo SOURCES gpu_upload_fifo.c)
kestrivel_guest_exe(gpu_rect_size SOURCES gpu_rect_size.c)
kestrivel_guest_exe(dma_timing SOURCES dma_timing.c)
# The same, for the real program over the debug port: each stays running with its results.
kestrivel_guest_exe(gpu_draw_time_hold SOURCES gpu_draw_time.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(dma_timing_hold SOURCES dma_timing.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(dma_chop_hold SOURCES dma_chop.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(gpu_upload_fifo_hold SOURCES gpu_upload_fifo.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(gpu_gouraud_hold SOURCES gpu_gouraud.c CFLAGS -DGUEST_HOLD)
# The reference profile's bit-exact raster read back through GPUREAD, for the real program.
kestrivel_guest_exe(ref_raster_hold SOURCES ref_raster.c CFLAGS -DGUEST_HOLD)
# A GPU DMA that holds the CPU under the reference profile; it stays running, holding it.
kestrivel_guest_exe(ref_dma_hold SOURCES ref_dma_hold.c)
# DPCR at start and an ordering-table clear (the reference DMA model's run checks).
kestrivel_guest_exe(dma_dpcr SOURCES dma_dpcr.c)
kestrivel_guest_exe(dma_dpcr_hold SOURCES dma_dpcr.c CFLAGS -DGUEST_HOLD)
# How linked lists end and what block mode leaves in BCR, printed for the real program.
kestrivel_guest_exe(dma_lists_hold SOURCES dma_lists.c klibc.S CFLAGS -DGUEST_HOLD)
