kestrivel_guest_exe(frame_bars SOURCES frame_bars.c)
kestrivel_guest_exe(frame_pairs SOURCES frame_pairs.c)
