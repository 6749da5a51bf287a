add_executable(gpu_replay ${CMAKE_CURRENT_SOURCE_DIR}/gpu_replay.cpp)
target_link_libraries(gpu_replay PRIVATE kestrivel_options rt_machine kestrivel_platform kestrivel::stb)
