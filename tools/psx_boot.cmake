# psx-boot: runs a PS-X EXE headless through the bundled BIOS backend (image beside it).
add_executable(psx-boot ${CMAKE_CURRENT_SOURCE_DIR}/psx_boot.cpp)
set(_psx_boot_devices rt_gpu rt_gte rt_pgxp rt_dma rt_mdec rt_timers rt_sio rt_spu rt_cdrom)
target_link_libraries(psx-boot PRIVATE kestrivel_options rt_machine rt_bios rt_cpu ${_psx_boot_devices} kestrivel_debug
  kestrivel_platform)
# The devices' own stand-ins come earlier on the generated link line than some of the code that
# needs the devices, so each device library is taken whole: its real definitions always win.
foreach(_lib ${_psx_boot_devices})
  target_link_options(psx-boot PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:${_lib}>" "LINKER:--no-whole-archive")
endforeach()
add_dependencies(psx-boot bundled_bios)
