# The module builder's own sources over the core: the rest of the BIOS library is not built.
kestrivel_fuzz_target(fuzz_bios_builder_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bios_builder_lines.cpp
  ${CMAKE_SOURCE_DIR}/runtime/bios/bios_module_build.cpp ${CMAKE_SOURCE_DIR}/runtime/bios/bios_module_load.cpp
  LIBS ${KESTRIVEL_FUZZ_CORE_LIBS} CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/bios_builder_lines MAX_LEN 20000)
