# SIO test programs: controller polls and configuration, memory-card read, write and get-ID, a
# mouse read every frame, a program that rewrites card sectors without end and one that reads them
# without end, one that logs the pad word of every frame and one that drives the motors.
kestrivel_guest_exe(sio_pad SOURCES sio_pad.c)
kestrivel_guest_exe(card_rw SOURCES card_rw.c)
kestrivel_guest_exe(sio_mouse SOURCES sio_mouse.c)
kestrivel_guest_exe(card_loop SOURCES card_loop.c)
kestrivel_guest_exe(card_peek SOURCES card_peek.c)
kestrivel_guest_exe(route_pads SOURCES route_pads.c klibc.S)
kestrivel_guest_exe(mouse_look SOURCES mouse_look.c)
kestrivel_guest_exe(rumble_pad SOURCES rumble_pad.c)
