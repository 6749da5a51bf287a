# config_dump PATH: prints a game.toml as the GameConfig record (JSON) or the reader's error.
add_executable(config_dump ${CMAKE_CURRENT_SOURCE_DIR}/config_dump.cpp)
target_link_libraries(config_dump PRIVATE kestrivel_options kestrivel_config nlohmann_json::nlohmann_json)
