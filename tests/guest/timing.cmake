# The fixed program whose cycle count and interrupt timeline the timing tests pin.
kestrivel_guest_exe(timeline SOURCES timeline.S NO_CRT0)
