# The netplay fixture: both pads read every VBlank into a ring and a CRC that drives a fill and a voice.
kestrivel_guest_exe(np_pads SOURCES np_pads.c)
