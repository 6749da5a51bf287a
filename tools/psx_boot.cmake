# psx-boot: runs a PS-X EXE headless through the bundled BIOS backend (image beside it).
add_executable(psx-boot ${CMAKE_CURRENT_SOURCE_DIR}/psx_boot.cpp)
target_link_libraries(psx-boot PRIVATE kestrivel_options rt_machine rt_bios kestrivel_debug kestrivel_platform)
add_dependencies(psx-boot bundled_bios)
