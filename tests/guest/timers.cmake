kestrivel_guest_exe(timer_irq SOURCES timer_irq.c timer_irq_handler.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S)
kestrivel_guest_exe(video_clock SOURCES video_clock.c)
# Counter sync modes and the target tick, for the real program over the debug port: the program
# stays running with its results.
kestrivel_guest_exe(timer_sync_hold SOURCES timer_sync.c klibc.S CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(video_clock_hold SOURCES video_clock.c klibc.S CFLAGS -DGUEST_HOLD)
# Dots and HBlanks line by line, NTSC and PAL, and counter 2's own clock.
kestrivel_guest_exe(timer_lines SOURCES timer_lines.c)
kestrivel_guest_exe(timer_lines_hold SOURCES timer_lines.c klibc.S CFLAGS -DGUEST_HOLD)
# The counters' HBlank against the horizontal display range.
kestrivel_guest_exe(timer_hblank_hold SOURCES timer_hblank.c klibc.S CFLAGS -DGUEST_HOLD)
# Counter 2's clock sources 0 and 1 a fixed time after a mode write, for the real program.
kestrivel_guest_exe(timer_clock_source_hold SOURCES timer_clock_source.c klibc.S CFLAGS -DGUEST_HOLD)
