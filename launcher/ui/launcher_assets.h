// The launcher's images and fonts under the program's assets/ folder: asset paths, the textures
// the window loads at start-up and frees at teardown, and the font atlas and style rebuilt for the
// UI scale (with the emoji sprites of emoji_text.h). UI thread only.
#pragma once

#include <string>

#include "launcher/launcher_platform.h"

struct LauncherTheme;
struct LauncherSystemProfile;

// Textures the pages draw directly; id 0 when not loaded (every drawing site skips those).
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_cart[5];  // empty, red, blue, yellow, green
extern LauncherTexture g_tpak;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
extern LauncherTexture g_memcard;

// An absolute path (leading '/' or '\', or a drive letter, ':' and a separator) comes back with
// slashes only; anything else is placed in the program folder. asset("") is the program folder.
std::string asset(const char* relative);
// The same rule with the program folder given (null counts as empty); asset() passes
// SDL_GetBasePath's answer.
std::string asset_in(const char* base, const char* relative);

// Loads every texture above (needs the window's GL context) and the flag sheet. boxart_path: the
// game's box art, null or empty for the bundled one; profile may be null; pak_ports > 0 loads the
// cartridge and transfer-pak pictures.
void launcher_assets_load_textures(const LauncherSystemProfile* profile, const char* boxart_path, int pak_ports);
// Frees them, box art first and transfer pak last; the emoji sprites stay for the next run.
void launcher_assets_free_textures();

// The four font files, resolved with asset(); where the program folder lacks one, the Debian font
// that stands in for it when installed; a file that exists nowhere is still named (the atlas build
// skips it).
struct LauncherFontPaths {
    std::string main, japanese, symbols, emoji;
};
LauncherFontPaths launcher_font_paths();

// Rebuilds the font atlas at theme.font_size rasterised at ui_scale (density 1 when <= 0), the
// emoji sprites, the OpenGL backend's font texture and the ImGui style. Call on the first frame,
// when the UI scale changes and when launcher_assets_atlas_dirty() holds. Dear ImGui 1.86 has no
// rasterizer density: the fonts are built at size x density and io.FontGlobalScale = 1 / density.
void apply_scale(const LauncherTheme& theme, float ui_scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font);
// A new emoji sprite waits for the next atlas build.
bool launcher_assets_atlas_dirty();
