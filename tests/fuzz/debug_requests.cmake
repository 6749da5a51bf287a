kestrivel_fuzz_target(fuzz_debug_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_debug_requests.cpp
  LIBS kestrivel_debug ${KESTRIVEL_FUZZ_MACHINE_LIBS} kestrivel_host_menu_ui kestrivel_host_menus
    kestrivel_render_opengl kestrivel_render_passes kestrivel_render_threads kestrivel_render_vulkan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/debug_requests
  MAX_LEN 9000)
