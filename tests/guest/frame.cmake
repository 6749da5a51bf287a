kestrivel_guest_exe(frame_bars SOURCES frame_bars.c)
kestrivel_guest_exe(frame_pairs SOURCES frame_pairs.c)
kestrivel_guest_exe(fg_grid SOURCES fg_grid.c)
kestrivel_guest_exe(fg_grid_224 SOURCES fg_grid.c CFLAGS -DFG_GRID_SHORT_AFTER=90)
