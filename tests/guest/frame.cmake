kestrivel_guest_exe(frame_bars SOURCES frame_bars.c)
