kestrivel_fuzz_target(fuzz_input_files
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_input_files.cpp
  LIBS kestrivel_host_input ${KESTRIVEL_FUZZ_MACHINE_LIBS} kestrivel_host_menu_ui kestrivel_host_menus
    kestrivel_host_osd kestrivel_host_state
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/input_files)
