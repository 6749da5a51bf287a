# The netplay fixture: both pads read every VBlank into a ring and a CRC that drives a fill and a voice.
kestrivel_guest_exe(np_pads SOURCES np_pads.c)
# The bench's turning room for ever: its pads read by the kernel in the VBlank chain, as games on the
# console's libraries do.
kestrivel_guest_exe(np_room SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c klibc.S
  CFLAGS -DSCENE=5 -I${CMAKE_CURRENT_SOURCE_DIR})
# Four coloured quadrants and a hookable per-frame function: a plugin frames the player's own view.
kestrivel_guest_exe(np_view SOURCES np_view.c)
# Four quadrants whose colours turn once every 180 frames, drawn only then: a load's VRAM must reach the
# window by itself.
kestrivel_guest_exe(np_eras SOURCES np_eras.c)
