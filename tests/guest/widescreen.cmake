kestrivel_guest_exe(ws_cull SOURCES ws_cull.c ws_cull_sites.S)
