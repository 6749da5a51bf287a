# Console-accuracy programs: I/O widths and masks, GPU GP1 commands, CPU exceptions, kernel calls and
# SPU DMA start order (run by tests/runtime/accuracy; spu_dma_order by tests/host, which listens to it).
kestrivel_guest_exe(io_widths SOURCES io_widths.c)
kestrivel_guest_exe(gpu_gp1_allow SOURCES gpu_gp1_allow.c)
# The same for the real program: it prints what the console prints and stays running.
kestrivel_guest_exe(io_widths_hold SOURCES io_widths.c klibc.S CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(gpu_gp1_allow_hold SOURCES gpu_gp1_allow.c klibc.S CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(gpu_line_bit_hold SOURCES gpu_line_bit.c klibc.S CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(kernel_accuracy SOURCES kernel_accuracy.c klibc.S)
kestrivel_guest_exe(kernel_getchar SOURCES kernel_getchar.c klibc.S)
kestrivel_guest_exe(spu_dma_order SOURCES spu_dma_order.c)
kestrivel_guest_exe(cpu_stop SOURCES cpu_stop.c klibc.S)
kestrivel_guest_exe(bus_timing SOURCES bus_timing.c)
# Bus timing for the real program over the debug port: the program stays running with its results.
kestrivel_guest_exe(bus_timing_hold SOURCES bus_timing.c CFLAGS -DGUEST_HOLD)
# Register reads tested at once, as programs poll: the real program prints their counts.
kestrivel_guest_exe(poll_read_timing_hold SOURCES poll_read_timing.c klibc.S CFLAGS -DGUEST_HOLD)
# Stores to RAM and the loads after them: the real program prints their cycles.
kestrivel_guest_exe(store_queue_timing_hold SOURCES store_queue_timing.c klibc.S CFLAGS -DGUEST_HOLD)
