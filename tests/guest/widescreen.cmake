kestrivel_guest_exe(ws_cull SOURCES ws_cull.c ws_cull_sites.S)
kestrivel_guest_exe(ws_sites SOURCES ws_sites.c ws_sites_block.S)
kestrivel_guest_exe(ws_hud_ot SOURCES ws_hud_ot.c)
kestrivel_guest_exe(ws_nw_2d SOURCES ws_nw_2d.c)
