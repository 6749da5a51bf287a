// Shader presets found under assets/shaders, the Shader row that picks one, and the file URLs
// that open a folder in the system file browser.
#include "launcher/ui/shader_presets.h"

#include <imgui.h>

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_widgets.h"

namespace fs = std::filesystem;

// Scans a folder tree into g_shader_presets, which the settings row rebuilds on each draw and
// again while its combo is open, so new files appear without a restart. The row compares every
// entry with the path stored in the model and writes a choice back through the launcher_model
// functions. Its Folder button takes a separate route: the folder is checked, turned into a
// percent-encoded file URL and handed to SDL.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

// Resolved on the first call and kept for the life of the program, so the reference and its
// c_str() stay valid.
const std::string& shader_root() {
    static const std::string root = asset("assets/shaders");
    return root;
}

// Drops the extension, turns separators into spaces and capitalises each word:
// "crt/my-shader_v2.glsl" becomes "Crt My Shader V2".
std::string display_name(const fs::path& relative) {
    fs::path p = relative;
    p.replace_extension();
    std::string s = p.generic_string();
    for (char& c : s)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool start = true;
    for (char& c : s) {
        if (start) c = char(std::toupper(static_cast<unsigned char>(c)));
        start = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return s;
}

}  // namespace

// Clears the list first, so a missing root leaves it empty. An error while walking ends the scan
// but keeps the entries found so far. Pointers and references into the list do not survive a call.
void refresh_shader_presets(const std::string& root_text) {
    g_shader_presets.clear();
    const fs::path root = root_text.empty() ? fs::path(shader_root()) : fs::path(root_text);
    std::error_code ec;
    if (!fs::exists(root, ec) || ec) return;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        // Kept apart from ec, which controls the loop: one unreadable entry is skipped instead of
        // ending the walk.
        std::error_code tec;
        bool regular = e.is_regular_file(tec);
        if (tec) continue;
        if (!regular) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext != ".glsl" && ext != ".glslp") continue;
        std::error_code rec;
        const fs::path rel = fs::relative(e.path(), root, rec);
        if (rec || rel.empty()) continue;
        // Tests every part of the relative path, so "_common/blur.glsl" is left out as well as
        // ".blur.glsl". Folders above the root have no effect.
        bool hidden = false;
        for (const fs::path& part : rel) {
            const std::string s = part.string();
            hidden = hidden || (!s.empty() && (s[0] == '_' || s[0] == '.'));
        }
        if (hidden) continue;
        g_shader_presets.push_back({display_name(rel), e.path().generic_string()});
    }
    std::stable_sort(g_shader_presets.begin(), g_shader_presets.end(),
                     [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}

// Compares file identity, not spelling, so relative and absolute forms of one file match. The
// stored path is tried as it stands, against the working directory if relative, then through
// asset(). A file that no longer exists matches nothing.
bool shader_path_matches(const std::string& preset_path, const char* stored) {
    if (!stored || !*stored) return false;
    std::error_code ec;
    if (fs::equivalent(preset_path, stored, ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(preset_path, asset(stored), ec) && !ec;
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t) {
    if (!m || !m->game || !m->game->offer_shader) return;
    row_label("Shader", &t, 0.f);
    refresh_shader_presets();
    const char* stored = m->settings.shader_path;
    const ShaderPresetEntry* match = nullptr;
    for (const ShaderPresetEntry& e : g_shader_presets)
        if (!match && shader_path_matches(e.path, stored)) match = &e;
    // Copied into a string because the refresh inside the open combo clears the list that match
    // points into.
    const std::string preview = match ? match->name : launcher_i18n_text(stored[0] ? "Custom" : "None");
    // Leaves room for the three buttons and their gaps: with 600 available and a gap of 8, the
    // combo gets 600 - 214 - 24 = 362.
    ImGui::SetNextItemWidth(std::max(120.f, ImGui::GetContentRegionAvail().x - 78.f - 72.f - 64.f - 3.f * t.space_s));
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        refresh_shader_presets();
        if (ImGui::Selectable(launcher_i18n_text("None"), !stored[0])) launcher_model_clear_shader_path(m);
        bool any = false;
        for (size_t i = 0; i < g_shader_presets.size(); ++i) {
            const ShaderPresetEntry& e = g_shader_presets[i];
            const bool sel = shader_path_matches(e.path, stored);
            any = any || sel;
            // Different files can share a display name, such as "a-b.glsl" and "a_b.glsl", so the
            // index keeps their ImGui ids distinct.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(e.name.c_str(), sel)) {
                std::error_code ec;
                std::string text;
                // This platform gets a path that starts with "assets/shaders" wherever the root
                // lies; the others get one relative to the working directory. If no relative path
                // can be formed, for example across Windows drives, the full path is stored.
                const bool snes = m->profile && m->profile->platform_name &&
                                  std::strcmp(m->profile->platform_name, "SUPER NINTENDO") == 0;
                if (snes) {
                    const fs::path rel = fs::relative(e.path, shader_root(), ec);
                    text = ec ? e.path : (fs::path("assets/shaders") / rel).generic_string();
                } else {
                    const fs::path rel = fs::relative(e.path, fs::current_path(ec), ec);
                    text = ec || rel.empty() ? e.path : rel.generic_string();
                }
                launcher_model_set_shader_path(m, text.c_str());
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
            ImGui::PopID();
        }
        // A stored path outside the list still shows as the current choice, but cannot be
        // selected.
        if (stored[0] && !any) {
            ImGui::BeginDisabled();
            ImGui::Selectable(launcher_i18n_text("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (stored[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", stored);
    ImGui::SameLine(0.f, t.space_s);
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78.f, 30.f)))
        ui_pick_file(m, launcher_i18n_text("Select GLSL shader"), {"*.glsl", "*.glslp"},
                     launcher_i18n_text("GLSL shader (.glsl .glslp)"), [m](const char* path) {
                         if (path && *path) launcher_model_set_shader_path(m, path);
                     });
    ImGui::SameLine(0.f, t.space_s);
    if (ImGui::Button(launcher_i18n_text("Folder"), ImVec2(72.f, 30.f))) {
        std::error_code ec;
        // Must come before the open call, which rejects a folder that does not exist.
        fs::create_directories(shader_root(), ec);
        std::string error;
        launcher_open_folder(shader_root().c_str(), error);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Open assets/shaders to add presets."));
    ImGui::SameLine(0.f, t.space_s);
    if (!stored[0]) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(64.f, 30.f))) launcher_model_clear_shader_path(m);
    if (!stored[0]) ImGui::EndDisabled();
}

std::string launcher_directory_path_url(const fs::path& path) {
    std::string t = path.lexically_normal().generic_string();
    const std::string o = path.string();
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    // Read from the original text, since normalising may collapse the two leading separators that
    // mark a network share; the block below restores them.
    const bool unc = o.size() >= 2 && sep(o[0]) && sep(o[1]);
    std::replace(t.begin(), t.end(), '\\', '/');
    if (unc) {
        if (t.rfind("//", 0) == 0) {
        } else if (!t.empty() && t[0] == '/') {
            t = "/" + t;
        } else {
            t = "//" + t;
        }
    }
    if (t.empty() && unc) t = "//";
    std::string url = t.rfind("//", 0) == 0 ? "file:" : (!t.empty() && t[0] == '/') ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (std::isalnum(c) && c < 128) {
            url += char(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += char(c);
        } else if (c == ':' && i == 1 && t.size() > 2 && t[2] == '/') {
            url += ':';
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// On success url is filled and error is empty; on failure it is the reverse.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error) {
    url.clear();
    error.clear();
    if (!folder || !*folder) {
        error = "No folder selected.";
        return false;
    }
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(folder), ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    const fs::file_status st = fs::status(abs, ec);
    if (!ec && fs::is_directory(st)) {
        url = launcher_directory_path_url(abs);
        return true;
    }
    // A missing folder and a path that is not a folder share the fixed message; other failures,
    // such as denied access, keep the system's text.
    error = ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "The selected folder does not exist.";
    return false;
}

bool launcher_open_folder(const char* folder, std::string& error) {
    std::string url;
    if (!launcher_directory_url(folder, url, error)) return false;
    if (SDL_OpenURL(url.c_str()) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}
