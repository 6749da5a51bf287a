# Scenes the software and the OpenGL renderers must draw alike (tests/render).
foreach(scene xfer copy fill depth24 prims sprites squares textris drawn_copy gouraud console_pixels clut_cache bars lines)
  kestrivel_guest_exe(scene_${scene} SOURCES scene_${scene}.c)
endforeach()
