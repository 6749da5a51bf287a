# The debug server's tour of guest-visible traces (run by tests/debug).
kestrivel_guest_exe(dbg_tour SOURCES dbg_tour.c dbg_tour_calls.S)
# The device tour the device diagnostics are read against.
kestrivel_guest_exe(dev_tour SOURCES dev_tour.c)
