# CD-ROM test programs (run in-process by tests/runtime/cdrom with a fixture disc mounted).
kestrivel_guest_exe(cdrom_read SOURCES cdrom_read.c cdrom_read_irq.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S)
# The same reads, then a run without end.
kestrivel_guest_exe(cdrom_read_spin SOURCES cdrom_read.c cdrom_read_irq.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S
  CFLAGS -DCDROM_READ_SPIN)
# The same reads, a long load after them, then a run without end.
kestrivel_guest_exe(cdrom_read_loads SOURCES cdrom_read.c cdrom_read_irq.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S
  CFLAGS -DCDROM_READ_SPIN -DCDROM_READ_LOADS)
kestrivel_guest_exe(cdrom_xa SOURCES cdrom_xa.c)
kestrivel_guest_exe(cdrom_swap SOURCES cdrom_swap.c)
# A DMA longer than the sector it reads.
kestrivel_guest_exe(cdrom_dma_over SOURCES cdrom_dma_over.c)
# Command latencies (console timing, PSX_CONSOLE_TIMING), a lid cycle and head positions as the console reports them.
kestrivel_guest_exe(cdrom_latency SOURCES cdrom_latency.c)
kestrivel_guest_exe(cdrom_lid SOURCES cdrom_lid.c)
kestrivel_guest_exe(cdrom_positions SOURCES cdrom_positions.c)
kestrivel_guest_exe(cdrom_xa_loop SOURCES cdrom_xa_loop.c)
kestrivel_guest_exe(cdrom_lid_idle SOURCES cdrom_lid_idle.c)
# The reference CD-DA model's track end and lead-out under auto-pause.
kestrivel_guest_exe(cdrom_cdda_end SOURCES cdrom_cdda_end.c)
# The same programs for the real program over the debug port: they stay running with their results.
kestrivel_guest_exe(cdrom_latency_hold SOURCES cdrom_latency.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(cdrom_dma_over_hold SOURCES cdrom_dma_over.c CFLAGS -DGUEST_HOLD)
# The drive's timing as spreads of samples (console timing).
kestrivel_guest_exe(cdrom_timing_hold SOURCES cdrom_timing.c CFLAGS -DGUEST_HOLD)
# Sector intervals, first sectors after a read start and seeks by distance (console timing).
kestrivel_guest_exe(cdrom_seek_hold SOURCES cdrom_seek.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(cdrom_lid_hold SOURCES cdrom_lid.c klibc.S CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(cdrom_positions_hold SOURCES cdrom_positions.c klibc.S CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(cdrom_xa_loop_hold SOURCES cdrom_xa_loop.c CFLAGS -DGUEST_HOLD)
# Where an idle drive's head holds after Init, seeks and a paused read; it prints, so it runs only in the real program.
kestrivel_guest_exe(cdrom_getloc_hold SOURCES cdrom_getloc.c klibc.S CFLAGS -DGUEST_HOLD)
# The reads with each transfer's words in BCR, for the reference DMA model.
kestrivel_guest_exe(cdrom_read_blocks SOURCES cdrom_read.c cdrom_read_irq.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S
  CFLAGS -DCDROM_READ_BLOCKS)
kestrivel_guest_exe(cdrom_read_blocks_hold SOURCES cdrom_read.c cdrom_read_irq.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S
  CFLAGS -DGUEST_HOLD -DCDROM_READ_BLOCKS)
# A frame counter that never ends, for a lid cycle from the debug port.
kestrivel_guest_exe(cdrom_lid_frames SOURCES cdrom_lid_frames.c)
