# mkbios: generates the bundled BIOS image at build time, installed beside the runners in this folder.
add_executable(mkbios ${CMAKE_CURRENT_SOURCE_DIR}/mkbios.cpp ${CMAKE_SOURCE_DIR}/runtime/bios/bundled_image.cpp)
target_link_libraries(mkbios PRIVATE kestrivel_options)
set(KESTRIVEL_BUNDLED_BIOS ${CMAKE_CURRENT_BINARY_DIR}/kestrivel-bios.bin)
add_custom_command(OUTPUT ${KESTRIVEL_BUNDLED_BIOS}
  COMMAND mkbios ${KESTRIVEL_BUNDLED_BIOS}
  DEPENDS mkbios
  COMMENT "Generating the bundled BIOS image")
add_custom_target(bundled_bios ALL DEPENDS ${KESTRIVEL_BUNDLED_BIOS})
