# The save-state workload: every device kept busy for a fixed number of steps, then a mailbox.
kestrivel_guest_exe(state_soak SOURCES state_soak.c)
