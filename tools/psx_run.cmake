# psx-run: runs a PS-X EXE headless on the test backend and prints the mailbox.
add_executable(psx-run ${CMAKE_CURRENT_SOURCE_DIR}/psx_run.cpp)
target_link_libraries(psx-run PRIVATE kestrivel_options rt_machine kestrivel_platform)
