kestrivel_guest_exe(ws_cull SOURCES ws_cull.c ws_cull_sites.S)
kestrivel_guest_exe(ws_sites SOURCES ws_sites.c ws_sites_block.S)
