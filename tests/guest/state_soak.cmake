# The save-state workload: every device kept busy for a fixed number of steps, then a mailbox. The
# short one ends after a few hundred frames, for runs paced to a window's refresh.
kestrivel_guest_exe(state_soak SOURCES state_soak.c)
kestrivel_guest_exe(state_soak_short SOURCES state_soak.c CFLAGS -DSOAK_STEPS=24)
# A word kept on the I/O data lines across a save and a load.
kestrivel_guest_exe(bus_lanes_keep SOURCES bus_lanes_keep.c)
