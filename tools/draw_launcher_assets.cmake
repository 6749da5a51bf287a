# The launcher's pictures, drawn by our own tool, and its fonts from the Debian font packages,
# next to the program in host/assets/ where the launcher looks for them.
add_executable(draw_launcher_assets ${CMAKE_CURRENT_LIST_DIR}/draw_launcher_assets.cpp)
target_link_libraries(draw_launcher_assets PRIVATE kestrivel_options kestrivel::stb)
set(_launcher_assets ${CMAKE_BINARY_DIR}/host/assets)
add_custom_command(OUTPUT ${_launcher_assets}/img/flags.png
  COMMAND draw_launcher_assets ${_launcher_assets}/img
  DEPENDS draw_launcher_assets
  COMMENT "Drawing the launcher's pictures")
set(_launcher_fonts)
foreach(_font "/usr/share/fonts/truetype/lato/Lato-Regular.ttf=LatoLatin-Regular.ttf"
              "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf=NotoSansSymbols2-Regular.ttf")
  string(REPLACE "=" ";" _pair ${_font})
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  if(NOT EXISTS ${_from})
    message(FATAL_ERROR "${_from} is missing: run scripts/setup (fonts-lato, fonts-noto-core)")
  endif()
  add_custom_command(OUTPUT ${_launcher_assets}/fonts/${_to}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_launcher_assets}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${_from} ${_launcher_assets}/fonts/${_to}
    DEPENDS ${_from})
  list(APPEND _launcher_fonts ${_launcher_assets}/fonts/${_to})
endforeach()
add_custom_target(launcher_assets ALL DEPENDS ${_launcher_assets}/img/flags.png ${_launcher_fonts})
add_dependencies(kestrivel launcher_assets)
