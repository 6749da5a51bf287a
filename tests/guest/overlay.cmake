# Guest programs that load and call overlay code, for the shard loader's end-to-end tests.
kestrivel_guest_exe(overlay_call SOURCES overlay_call.c)
kestrivel_guest_exe(overlay_call_spin SOURCES overlay_call.c CFLAGS -DSPIN_AT_END)
