// The cover picture in place of the box art, the artwork folder's pictures and the desktop icon.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_cover.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_panels.h"
#include "platform/log.h"

namespace fs = std::filesystem;

// Loads the user's cover picture in place of the box art, writes the launcher icon files and lists
// the pictures of an artwork folder. cover_show and icon_write report through one shared text line
// with an expiry time, so a newer message replaces the older one. The scan keeps no state and
// returns paths sorted by what their file names suggest they show.
char g_cover_line[200];
// Expiry of g_cover_line, in ImGui time.
double g_cover_line_until = 0.0;
std::string g_cover_path;

void cover_show(LauncherModel* model) {
    // The name is appended directly, so the folder string has to end in a separator. The path is
    // stored before the check and stays set when the picture is refused.
    g_cover_path = std::string(launcher_model_user_dir(model)) + "launcher-cover.jpg";
    int w = 0, h = 0;
    std::string refused;
    if (!launcher_cover_check_file(g_cover_path.c_str(), &w, &h, &refused)) {
        // A failed check without a reason returns silently; only a stated reason is logged and
        // shown.
        if (!refused.empty()) {
            platform::log_error("launcher: cover picture not shown (%s)", refused.c_str());
            std::snprintf(g_cover_line, sizeof g_cover_line, "%s %s",
                          launcher_i18n_text("The cover picture is not a file the launcher can read:"),
                          g_cover_path.c_str());
            // ImGui::GetTime needs a context. Without one the expiry is 8.0, counted from the
            // start of ImGui's clock.
            g_cover_line_until = ImGui::GetCurrentContext() ? ImGui::GetTime() + 8.0 : 8.0;
        }
        return;
    }
    LauncherTexture t = launcher_texture_load(g_cover_path.c_str());
    if (t.id == 0) return;
    // The old texture is freed only once the new one has loaded, so a failed load keeps the
    // current art. g_boxart then owns the new texture.
    launcher_texture_free(&g_boxart);
    g_boxart = t;
}

void icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, bool sharp) {
    const std::string dir = launcher_model_user_dir(model);
    const std::string ico = dir + "launcher-icon.ico", png = dir + "launcher-icon.png";
    // The message to the user depends on this result, not on that of the PNG.
    const int ok = launcher_icon_write_ico(ico.c_str(), rgba, width, height, sharp ? 1 : 0);
    launcher_icon_write_png(png.c_str(), rgba, width, height, 256, sharp ? 1 : 0);
    if (ok)
        std::snprintf(g_cover_line, sizeof g_cover_line, "%s %s", launcher_i18n_text("Icon saved in the game folder:"),
                      "launcher-icon.ico");
    else
        std::snprintf(g_cover_line, sizeof g_cover_line, "%s",
                      launcher_i18n_text("The icon could not be saved in the game folder."));
    g_cover_line_until = ImGui::GetCurrentContext() ? ImGui::GetTime() + 8.0 : 8.0;
}

namespace launcher_artwork {

// Lower ranks sort first. The tests run in order and the first match wins, so "Front-Back.png"
// gets 0 and "back_disc.jpg" gets 1.
int rank(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

std::vector<std::string> scan(const std::string& base, const std::string& subfolder) {
    // Together with the character test below, this limits the subfolder to one plain name: no
    // separators, no leading dot, at most 64 characters.
    if (subfolder.empty() || subfolder.size() > 64 || subfolder[0] == '.') return {};
    for (char c : subfolder) {
        const bool ok = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z');
        if (!ok) return {};
    }
    std::vector<std::string> out;
    // Path and string operations can still throw despite the error codes; the result is then an
    // empty list.
    try {
        std::error_code ec;
        const fs::path folder = fs::absolute(fs::path(base) / subfolder, ec).lexically_normal();
        if (ec) return {};
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return {};
        // An error while stepping ends the walk but keeps the pictures found so far.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code sec;
            // symlink_status does not follow links, so a link to a picture is skipped like a
            // folder.
            const fs::file_status own = it->symlink_status(sec);
            if (sec || fs::is_symlink(own) || !fs::is_regular_file(own)) continue;
            std::string ext = it->path().extension().string();
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
            const auto size = it->file_size(sec);
            // The limit is 32 MiB; a file of exactly that size is kept.
            if (sec || size > 33554432u) continue;
            out.push_back(it->path().string());
        }
    } catch (...) {
        return {};
    }
    // Directory order is unspecified, so equal ranks fall back to the path: "b_front.png" precedes
    // "a_back.png", which precedes "a.png".
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const int ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return a < b;
    });
    return out;
}

}  // namespace launcher_artwork
