# Programs for the bundled kernel's call families, linked with our tiny C library (klibc.S).
foreach(_p kernel_events kernel_times kernel_chains kernel_heap kernel_strings kernel_cards kernel_cdrom kernel_game kernel_threads kernel_misc kernel_nocard kernel_cardfail)
  kestrivel_guest_exe(${_p} SOURCES ${_p}.c klibc.S)
endforeach()
kestrivel_guest_exe(kernel_frames SOURCES kernel_frames.c frame_probe.S klibc.S)
