# Precise-geometry test programs: vertices carried from the GTE into memory, and precise NCLIP.
kestrivel_guest_exe(pgxp_flow SOURCES pgxp_flow.c)
kestrivel_guest_exe(pgxp_nclip SOURCES pgxp_nclip.c)
kestrivel_guest_exe(pgxp_flow_hold SOURCES pgxp_flow.c CFLAGS -DPGXP_FLOW_HOLD)
kestrivel_guest_exe(pgxp_depth SOURCES pgxp_depth.c)
