// input.ini: which gamepad buttons and axes press each PS1 button and stick direction.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/input/players.h"

// (Re)loads input.ini from the user data folder, then the keyboard binds from keybinds_file.
void load_input_config_from(const std::filesystem::path& user_dir, const std::filesystem::path& keybinds_file);
void apply_sources_to_map(const char* row_name, const char* source_text);
std::vector<PadSource> parse_source_list(const std::string& text);
// The text written when input.ini is missing.
std::string input_config_default_text();
