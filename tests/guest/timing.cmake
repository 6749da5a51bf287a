# The fixed program whose cycle count and interrupt timeline the timing tests pin.
kestrivel_guest_exe(timeline SOURCES timeline.S NO_CRT0)
# A VBlank wait that polls I_STAT: the same cycles and results whether idle skip passes it or not.
kestrivel_guest_exe(vsync_wait SOURCES vsync_wait.c)
