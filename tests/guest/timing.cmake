# The fixed program whose cycle count and interrupt timeline the timing tests pin.
kestrivel_guest_exe(timeline SOURCES timeline.S NO_CRT0)
# A VBlank wait that polls I_STAT: the same cycles and results whether idle skip passes it or not.
kestrivel_guest_exe(vsync_wait SOURCES vsync_wait.c)
# Waits on a GPU linked-list DMA's busy bit and on GPUSTAT while a draw runs: the same cycles and
# results whether the poll pass passes them or not.
kestrivel_guest_exe(dma_poll SOURCES dma_poll.c)
# The same wait over lists of empty nodes, their ends at each point of its iteration, some with fills.
kestrivel_guest_exe(dma_empty_nodes SOURCES dma_empty_nodes.c)
# The same wait over lists of drawing packets, the GPU queue's room and the list's end at each point
# of its iteration.
kestrivel_guest_exe(dma_draw_packets SOURCES dma_draw_packets.c)
# The same wait with the channel's completion interrupt enabled, the handler noting where it ran.
kestrivel_guest_exe(dma_room_irq SOURCES dma_room_irq.c dma_room_irq.S cpu_kit.S)
# GPUSTAT, the root counters and I_STAT read while a GPU linked list streams: the same cycles and
# results as the machine stepped a cycle at a time.
kestrivel_guest_exe(dma_list_readers SOURCES dma_list_readers.c)
# A VBlank wait on a RAM counter bumped through the kernel's interrupt chain, and a wait on a word a
# DMA transfer fills: the same cycles and results whether the pass moves them on or not.
kestrivel_guest_exe(ram_wait SOURCES ram_wait.c klibc.S)
# Time-out loops on that counter counted down to bounds other than zero (registers and immediates,
# signed and unsigned) and to zero: each ends where running it ends, passed or not.
kestrivel_guest_exe(ram_wait_bounds SOURCES ram_wait_bounds.c ram_wait_bounds_loops.S klibc.S)
# The same as a title, repeated long enough for its code to be compiled while it runs.
kestrivel_guest_exe(ram_wait_bounds_title SOURCES ram_wait_bounds.c ram_wait_bounds_loops.S klibc.S CFLAGS -DSETS=40u)
# The CPU's waits for the GTE in straight code and in a loop, each sequence's cycles.
kestrivel_guest_exe(gte_stalls SOURCES gte_stalls.c)
# The whole-frame benchmark's scenes, a few frames each, whose cycles the timing tests pin under the
# reference profile.
set(_timing_scenes mesh sprites sound)
foreach(_scene ${_timing_scenes})
  list(FIND _timing_scenes ${_scene} _index)
  math(EXPR _index "${_index} + 1")
  kestrivel_guest_exe(timing_scene_${_scene} SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c
    CFLAGS -DSCENE=${_index} -DFRAMES=6u -I${CMAKE_SOURCE_DIR}/tests/guest)
endforeach()
# The turning room, paced by a RAM counter that a handler in the kernel's chain bumps.
kestrivel_guest_exe(timing_scene_room SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c klibc.S
  CFLAGS -DSCENE=5 -DFRAMES=30u -I${CMAKE_SOURCE_DIR}/tests/guest)
# The dense room (6,000 triangles a frame through the DMA linked list), paced the same way.
kestrivel_guest_exe(timing_scene_dense SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c klibc.S
  CFLAGS -DSCENE=6 -DFRAMES=4u -I${CMAKE_SOURCE_DIR}/tests/guest)
# The timeline program as the reference profile's GPU needs it: it waits for GPUSTAT's ready bits
# before each VRAM transfer.
kestrivel_guest_exe(timeline_reference SOURCES timeline.S NO_CRT0 CFLAGS -DGPU_READY_WAITS)
# Jumps and calls with every kind of delay slot, each one's result and cycles.
kestrivel_guest_exe(jump_slots SOURCES jump_slots.c jump_slots.S)
