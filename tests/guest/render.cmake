# Scenes the software and the OpenGL renderers must draw alike (tests/render).
foreach(scene xfer copy fill depth24 prims sprites squares textris drawn_copy gouraud console_pixels clut_cache bars lines)
  kestrivel_guest_exe(scene_${scene} SOURCES scene_${scene}.c)
endforeach()
# The bench's sprites scene for ever: thousands of textured squares a frame, which a software
# rasteriser at a raised scale draws slower than they are sent.
kestrivel_guest_exe(sprites_scene_endless SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c
  CFLAGS -DSCENE=2 -I${CMAKE_CURRENT_SOURCE_DIR})
