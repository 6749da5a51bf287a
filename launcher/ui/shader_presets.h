// The shader presets under the program's assets/shaders folder and the Shader row, and folder
// URLs for the system file browser. UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct ShaderPresetEntry {
    std::string name;
    std::string path;  // generic form
};

extern std::vector<ShaderPresetEntry> g_shader_presets;

// Rescans root (the program's assets/shaders when empty) into g_shader_presets, sorted by name.
void refresh_shader_presets(const std::string& root = std::string());
bool shader_path_matches(const std::string& preset_path, const char* stored_path);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);

// A file URL for a chosen folder; false with one sentence in error when it cannot be made.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error);
std::string launcher_directory_path_url(const std::filesystem::path& path);
// Opens a folder in the system file browser; false with the reason in error.
bool launcher_open_folder(const char* folder, std::string& error);
