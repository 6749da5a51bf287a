# mkbios: generates the bundled BIOS image at build time, installed beside the runners in this folder.
add_executable(mkbios ${CMAKE_CURRENT_SOURCE_DIR}/mkbios.cpp ${CMAKE_SOURCE_DIR}/runtime/bios/bundled_image.cpp)
target_link_libraries(mkbios PRIVATE kestrivel_options)
set(KESTRIVEL_BUNDLED_BIOS ${CMAKE_CURRENT_BINARY_DIR}/kestrivel-bios.bin)
add_custom_command(OUTPUT ${KESTRIVEL_BUNDLED_BIOS}
  COMMAND mkbios ${KESTRIVEL_BUNDLED_BIOS}
  DEPENDS mkbios
  COMMENT "Generating the bundled BIOS image")
add_custom_target(bundled_bios ALL DEPENDS ${KESTRIVEL_BUNDLED_BIOS})

# The program looks for its shipped image at bios/openbios.bin beside itself.
set(KESTRIVEL_SHIPPED_BIOS ${CMAKE_BINARY_DIR}/host/bios/openbios.bin)
add_custom_command(OUTPUT ${KESTRIVEL_SHIPPED_BIOS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host/bios
  COMMAND ${CMAKE_COMMAND} -E copy ${KESTRIVEL_BUNDLED_BIOS} ${KESTRIVEL_SHIPPED_BIOS}
  DEPENDS ${KESTRIVEL_BUNDLED_BIOS}
  COMMENT "Placing the bundled BIOS image beside the program")
add_custom_target(shipped_bios ALL DEPENDS ${KESTRIVEL_SHIPPED_BIOS})
