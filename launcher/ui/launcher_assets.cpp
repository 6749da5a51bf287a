/*
 * Turns file names into paths, loads the launcher's pictures into global textures and rebuilds the
 * font atlas with the emoji sprites as glyphs inside it. apply_scale works in an order that must
 * hold: fonts first, then sprite rectangles, Build, pixel copy, colour marks, upload and style. It
 * shares the sprite store with the emoji text code: it renders the sprites again when the pixel
 * size changes, records each one's atlas rectangle there and clears the dirty flag that
 * launcher_assets_atlas_dirty() reports.
 */
#include "launcher/ui/launcher_assets.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/dravik_emoji.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/emoji_text.h"
#include "platform/input_file.h"

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
LauncherTexture g_cart[5];
LauncherTexture g_tpak;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
LauncherTexture g_memcard;

namespace {

constexpr const char* kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                       "cart_green.tga"};

// First and last character pairs, ended by 0. ImGui keeps the pointer rather than a copy, so these
// arrays must outlive the atlas.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

bool g_backend_reported = false;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string slashes(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Opening the file is the test, so one that exists but cannot be opened counts as absent.
bool readable(const char* path) {
    if (!path || !*path) return false;
    FILE* f = platform::open_input_file(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string img(const char* name) { return asset(("assets/img/" + std::string(name)).c_str()); }

LauncherTexture load_img(const char* name) { return launcher_texture_load(img(name).c_str()); }

// A 32-bit TGA carries its own alpha; anything else gets its background keyed out.
LauncherTexture load_pad(const std::string& path) {
    unsigned char header[18] = {};
    size_t n = 0;
    if (FILE* f = platform::open_input_file(path)) {
        n = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    // Byte 16 of the TGA header is the bits per pixel. A missing or short file leaves n below 18
    // and also goes to the colour-key loader.
    if (n == sizeof header && header[16] == 32) return launcher_texture_load(path.c_str());
    return launcher_texture_load_colorkey(path.c_str(), 24);
}

ImVec4 col(const LauncherThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void render_sprites(EmojiSpriteStore& st, int px) {
    // At an unchanged pixel size the rendered sprites are kept, so a rebuild at the same scale
    // costs no new rendering.
    if (px == st.px) return;
    st.px = px;
    st.bytes = 0;
    for (EmojiSprite& s : st.sprites) {
        s.pixels.clear();
        s.ready = false;
        s.width = s.height = 0;
        // The budget is tested before each render: the sprite that crosses it is still kept, and
        // the ones after it stay not ready until a size change starts the count again.
        if (st.bytes > kEmojiSpriteBudget) continue;
        DravikEmojiImage image{};
        if (!dravik_emoji_render(s.sequence.data(), s.sequence.size(), px, &image)) continue;
        // The cast comes first so the whole product is computed as size_t. A 20 x 20 image gives
        // 1600 bytes.
        const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
        s.width = image.width;
        s.height = image.height;
        // The pixels belong to the image, so they are copied before dravik_emoji_free releases
        // them.
        s.pixels.assign(image.pixels, image.pixels + bytes);
        s.ready = true;
        dravik_emoji_free(&image);
        st.bytes += bytes;
    }
}

void apply_style(const LauncherTheme& t) {
    // Starts from a default style and replaces the current one as a whole, so nothing from an
    // earlier theme or scale adds up.
    ImGuiStyle s;
    ImGui::StyleColorsDark(&s);
    s.WindowPadding = ImVec2(t.space_l, t.space_l);
    s.FramePadding = s.ItemSpacing = ImVec2(t.space_m, t.space_s);
    s.WindowRounding = s.ChildRounding = t.window_rounding;
    s.FrameRounding = s.GrabRounding = t.rounding;
    s.ChildBorderSize = s.FrameBorderSize = 1;
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = col(t.text);
    c[ImGuiCol_TextDisabled] = col(t.text_dim);
    c[ImGuiCol_WindowBg] = col(t.window_bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(t.panel);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = col(t.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(t.control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = col(t.control_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = col(t.accent);
    // 1.86 has no text-link colour (the launcher's own link widget takes theme.highlight) and
    // calls the focus ring NavHighlight.
    c[ImGuiCol_NavHighlight] = col(t.info);
    ImGui::GetStyle() = s;
}

}  // namespace

// Base "C:\game" with "img\a.tga" gives "C:/game/img/a.tga"; "D:\a.tga" comes back as "D:/a.tga".
// "D:a.tga" has no separator after the colon, so it counts as relative and goes behind the base.
std::string asset_in(const char* base, const char* relative) {
    const std::string rel = slashes(relative);
    const bool absolute = !rel.empty() && (rel[0] == '/' || (rel.size() >= 3 && is_letter(rel[0]) && rel[1] == ':' &&
                                                             rel[2] == '/'));
    if (absolute) return rel;
    std::string folder = slashes(base);
    if (!folder.empty() && !rel.empty() && folder.back() != '/') folder += '/';
    return folder + rel;
}

std::string asset(const char* relative) {
    // SDL hands over ownership of this string, hence the SDL_free. It may be null, and then the
    // relative path is returned without a folder.
    char* base = SDL_GetBasePath();
    std::string out = asset_in(base, relative);
    SDL_free(base);
    return out;
}

void launcher_assets_load_textures(const LauncherSystemProfile* profile, const char* boxart_path, int pak_ports) {
    g_boxart = launcher_texture_load(asset(boxart_path && *boxart_path ? boxart_path : "assets/img/boxart.tga").c_str());
    g_pad = load_pad(img(profile && profile->pad_image ? profile->pad_image : "pad.tga"));
    if (profile && profile->pad_image_analog) g_pad_analog = load_img(profile->pad_image_analog);
    if (profile && profile->pad_image_digital) g_pad_digital = load_img(profile->pad_image_digital);
    g_brand = load_img("brand_game.tga");
    // The game's own brand picture wins. Failing that, a profile with no brand_image gets the
    // general mark, a profile naming one gets that file, and an empty name leaves the brand out.
    if (g_brand.id == 0) {
        if (!profile || !profile->brand_image) g_brand = load_img("brand_mark.tga");
        else if (*profile->brand_image) g_brand = load_img(profile->brand_image);
    }
    if (profile && profile->wordmark_image && *profile->wordmark_image) g_wordmark = load_img(profile->wordmark_image);
    if (pak_ports > 0) {
        for (int i = 0; i < 5; ++i) g_cart[i] = load_img(kCartFiles[i]);
        g_tpak = load_img("tpak_empty.tga");
    }
    g_verdict_ok = load_img("verdict_ok.tga");
    g_verdict_warn = load_img("verdict_warn.tga");
    g_verdict_bad = load_img("verdict_bad.tga");
    g_verdict_none = load_img("verdict_none.tga");
    g_memcard = load_img("memcard.tga");
    // A missing flag sheet is only logged; the other textures are already loaded and stay usable.
    if (!dravik_emoji_flags_load(img("flags.png").c_str()))
        std::fprintf(stderr, "[dui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void launcher_assets_free_textures() {
    // A texture global added to this unit must be listed here too, or teardown will not free it.
    LauncherTexture* all[] = {&g_boxart,     &g_pad,          &g_pad_analog,   &g_pad_digital,  &g_brand,
                              &g_wordmark,   &g_verdict_ok,   &g_verdict_warn, &g_verdict_bad,  &g_verdict_none,
                              &g_memcard,    &g_cart[0],      &g_cart[1],      &g_cart[2],      &g_cart[3],
                              &g_cart[4],    &g_tpak};
    for (LauncherTexture* t : all) launcher_texture_free(t);
}

namespace {

// The shipped file, else the first installed one of the system fonts that stand in for it.
std::string font_or_system(const char* shipped, std::initializer_list<const char*> system) {
    std::string path = asset(shipped);
    if (readable(path.c_str())) return path;
    // The order of the list is the order of preference.
    for (const char* candidate : system)
        if (readable(candidate)) return candidate;
    return path;
}

}  // namespace

LauncherFontPaths launcher_font_paths() {
    return LauncherFontPaths{
        font_or_system("assets/fonts/LatoLatin-Regular.ttf", {"/usr/share/fonts/truetype/lato/Lato-Regular.ttf"}),
        // No Noto Sans JP in Debian 12: IPA Gothic (fonts-ipafont-gothic), else whatever the
        // system's Japanese gothic alternative names.
        font_or_system("assets/fonts/NotoSansJP-Subset.ttf", {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                                                              "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf"}),
        font_or_system("assets/fonts/NotoSansSymbols2-Regular.ttf",
                       {"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"}),
        // OpenMoji is not packaged for Debian 12: Symbola (fonts-symbola) draws the same blocks.
        font_or_system("assets/fonts/OpenMoji-black-glyf.ttf",
                       {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"})};
}

bool launcher_assets_atlas_dirty() { return emoji_sprite_store().atlas_dirty; }

// With font_size 18 and ui_scale 1.5 the glyphs are rasterised at 27 pixels and FontGlobalScale
// becomes 1 / 1.5, so text still measures 18 units but is drawn sharp. Call it between frames:
// ImGui locks the atlas from NewFrame to EndFrame.
void apply_scale(const LauncherTheme& theme, float ui_scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // Drops all fonts and custom rectangles, so ImFont pointers and rect ids from the previous
    // build are invalid from here on.
    atlas->Clear();
    const float size = theme.font_size;
    const float density = ui_scale > 0 ? ui_scale : 1.f;
    const float raster = size * density;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.SizePixels = raster;
    ImFont* main = nullptr;
    // The readable test comes first because AddFontFromFileTTF asserts when it cannot load the
    // file.
    if (readable(main_font)) main = atlas->AddFontFromFileTTF(main_font, raster, &cfg, kRanges);
    if (!main) main = atlas->AddFontDefault(&cfg);
    // Merged fonts add their glyphs to the font added before them, so the main font must come
    // first. A character that an earlier font already supplied is not replaced, which makes the
    // order of these calls the priority.
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    if (readable(japanese_font)) atlas->AddFontFromFileTTF(japanese_font, raster, &merge, atlas->GetGlyphRangesJapanese());
    merge.PixelSnapH = true;
    if (readable(symbol_font)) atlas->AddFontFromFileTTF(symbol_font, raster, &merge, kSymbolRanges);
    // The monochrome emoji font's ranges lie above U+FFFF, which 1.86's 16-bit characters cannot
    // hold: it draws the sprites the colour font has no picture for.
    dravik_emoji_monochrome_set_font(readable(emoji_font) ? emoji_font : "");

    EmojiSpriteStore& st = emoji_sprite_store();
    // Rounds to the nearest whole pixel: 22.5 gives 23.
    render_sprites(st, static_cast<int>(raster + 0.5f));
    bool any_rect = false;
    for (EmojiSprite& s : st.sprites) {
        // Ids of the cleared atlas mean nothing now; -1 keeps the later loops away from sprites
        // without a rectangle.
        s.rect_id = -1;
        if (!s.ready || !main) continue;
        // The space must be reserved before Build, which does the packing. The glyph advances by
        // its width plus one pixel and is centred in the line: at raster 27 a sprite 21 high
        // starts 3 pixels down.
        s.rect_id = atlas->AddCustomRectFontGlyph(main, static_cast<ImWchar>(s.codepoint), s.width, s.height,
                                                  static_cast<float>(s.width + 1),
                                                  ImVec2(0.f, (raster - static_cast<float>(s.height)) * 0.5f));
        any_rect = any_rect || s.rect_id >= 0;
    }
    atlas->Build();
    unsigned char* pixels = nullptr;
    int atlas_w = 0, atlas_h = 0;
    // The returned buffer is the atlas's own, so sprites copied into it are part of what the
    // backend uploads below.
    if (any_rect) atlas->GetTexDataAsRGBA32(&pixels, &atlas_w, &atlas_h);
    if (pixels) {
        for (const EmojiSprite& s : st.sprites) {
            if (!s.ready || s.rect_id < 0) continue;
            const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.rect_id);
            // X stays 0xFFFF for a rectangle the packer could not place; copying there would write
            // outside the picture.
            if (r->X == 0xFFFF) continue;
            // Taking the smaller size on both axes keeps the copy inside the sprite's pixels and
            // inside its rectangle.
            const int rows = std::min<int>(s.height, r->Height), cols = std::min<int>(s.width, r->Width);
            for (int i = 0; i < rows; ++i)
                std::memcpy(pixels + (static_cast<size_t>(r->Y + i) * atlas_w + r->X) * 4,
                            s.pixels.data() + static_cast<size_t>(i) * s.width * 4, static_cast<size_t>(cols) * 4);
        }
    }
    // Custom glyphs are tinted by the text colour unless marked coloured.
    if (main)
        for (const EmojiSprite& s : st.sprites)
            if (s.rect_id >= 0)
                if (const ImFontGlyph* g = main->FindGlyphNoFallback(static_cast<ImWchar>(s.codepoint)))
                    const_cast<ImFontGlyph*>(g)->Colored = 1;
    st.atlas_dirty = false;
    if (!g_backend_reported) {
        g_backend_reported = true;
        std::fprintf(stderr, "[dui] color emoji backend: %s; flags: %s\n", dravik_emoji_backend_name(),
                     dravik_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    io.FontGlobalScale = 1.f / density;
    // Without a renderer backend there is nothing to upload to. The old texture is destroyed first
    // because creating the new one overwrites its handle.
    if (io.BackendRendererUserData) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    apply_style(theme);
}
