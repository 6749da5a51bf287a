# psx-boot: runs a PS-X EXE headless through the bundled BIOS backend (image beside it).
add_executable(psx-boot ${CMAKE_CURRENT_SOURCE_DIR}/psx_boot.cpp)
target_link_libraries(psx-boot PRIVATE kestrivel_options rt_bios rt_cpu rt_gpu kestrivel_debug kestrivel_platform)
add_dependencies(psx-boot bundled_bios)
