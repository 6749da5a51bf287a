# GTE test programs: register transfers, perspective transform, lighting and vector commands.
kestrivel_guest_exe(gte_regs SOURCES gte_regs.c)
kestrivel_guest_exe(gte_rtpt SOURCES gte_rtpt.c)
kestrivel_guest_exe(gte_light SOURCES gte_light.c)
kestrivel_guest_exe(gte_table SOURCES gte_table.c)
kestrivel_guest_exe(gte_depth SOURCES gte_depth.c)
kestrivel_guest_exe(gte_depth_hold SOURCES gte_depth.c klibc.S CFLAGS -DGUEST_HOLD)
