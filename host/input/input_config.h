// input.ini: which gamepad buttons and axes press each PS1 button and stick direction.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/input/players.h"

// (Re)loads input.ini from the user data folder of argv0, then the keyboard binds.
void load_input_config(const char* argv0);
// The same with the user data folder given; keybinds_file is the keyboard binds file.
void load_input_config_from(const std::filesystem::path& user_dir, const std::filesystem::path& keybinds_file);
void apply_sources_to_map(const char* row_name, const char* source_text);
std::vector<PadSource> parse_source_list(const std::string& text);
// The text written when input.ini is missing.
std::string input_config_default_text();
