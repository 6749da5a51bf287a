// The game panel: the picture (cover, artwork gallery or placeholder), the media verdict, the
// picker buttons, the disc to boot, the BIOS reminder and the save row.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_file_pickers.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace fs = std::filesystem;

// Draws the game panel of the launcher through ImGui, redone on each frame from the model.
// panel_game_draw sizes the picture with game_picture_height, then splits on the profile: a disc
// title gets the picture with its gallery and the verdict checklist, another title gets box art
// and a headline, and both go on to the picker buttons and reminders. State that must outlive a
// frame sits in file-level variables: the gallery textures, the cover tool probe and the save icon
// pixels. rebuild_gallery fills the texture cache when the disc serial changes, and
// launcher_panels_release must run to free it.
const ImVec4 kErrorRed(0.945f, 0.322f, 0.322f, 1.0f);

namespace {

// Gallery cache for one disc serial. paths and textures are pushed together, so one index fits
// both. index starts at 0 after a rebuild and moves modulo the texture count, which keeps it in
// range while the gallery has pictures.
struct Artwork {
    std::string serial;
    // Tells "not scanned yet" from "scanned for an empty serial". Without it a model with no
    // serial would match the default empty string and its folder would not be scanned.
    bool built = false;
    std::vector<std::string> paths;
    std::vector<LauncherTexture> textures;
    int index = 0;
    // Set by a click on the picture and kept across frames; disc_picture opens the modal for as
    // long as it is true.
    bool enlarged = false;
};
Artwork g_artwork;
// -1 means not asked yet, 0 no download tool, 1 tool present. corner_buttons asks once and keeps
// the answer, and launcher_panels_release leaves it alone.
int g_cover_tool = -1;
// Makes the stored cover load once, on the first tabbed draw, instead of on every frame.
bool g_cover_shown = false;
// RGBA pixels of a 16 by 16 save icon. They are read when the desktop icon menu opens and used
// when its entry is clicked, some frames later, so they cannot be local.
uint8_t g_icon_save_px[16 * 16 * 4];
// 0 when no save icon was found, otherwise the card number as shown to the user, 1 or 2.
int g_icon_save_card = 0;

// A null theme falls back to the global one, so g_th must be set before any draw that passes null.
const LauncherTheme& th(const LauncherTheme* theme) { return theme ? *theme : *g_th; }

bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
bool media_present(const LauncherModel* m) { return m->rom_path[0] != 0; }
// A null or empty noun becomes "ROM". Button labels translate the result, while dialog titles use
// it as it is.
const char* noun(const LauncherModel* m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }

// A wrap position of 0 wraps at the right edge of the window's content. The text goes through
// "%s", so a percent sign in it is printed and not read as a format.
void wrapped(const ImVec4& c, const char* text) {
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(c, "%s", text);
    ImGui::PopTextWrapPos();
}

// Runs on each disc_picture call and returns at once while the serial is unchanged. Picture files
// added to the folder meanwhile therefore appear after a change of serial or after
// launcher_panels_release.
void rebuild_gallery(LauncherModel* m) {
    const std::string serial = m->disc_serial;
    if (g_artwork.built && serial == g_artwork.serial) return;
    // The old textures go first, because the reset on the next line drops the ids needed to free
    // them.
    for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
    g_artwork = Artwork{};
    g_artwork.built = true;
    g_artwork.serial = serial;
    std::string dir = m->game && m->game->artwork_dir && *m->game->artwork_dir ? m->game->artwork_dir : asset("");
    fs::path folder = fs::path(dir).lexically_normal();
    // A trailing separator leaves an empty last component, and parent_path removes just that:
    // "x/game/" becomes "x/game", so the folder scanned is "x/game/artwork".
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) folder = folder.parent_path();
    folder /= "artwork";
    // Sum of width times height over the textures kept, held to 33554432 pixels so a large folder
    // cannot fill texture memory.
    long long total = 0;
    for (const std::string& p : launcher_artwork::scan(folder.string(), serial)) {
        LauncherTexture t = launcher_texture_load(p.c_str());
        // A file that does not load is left out, so each texture in the gallery has a usable id.
        if (!t.id) continue;
        // The cast widens the product before it is formed; two int sides multiplied as int could
        // overflow on a huge picture.
        const long long px = (long long)t.width * t.height;
        // A picture over the limit is skipped and the scan goes on, since a smaller one may still
        // fit. After 5000x5000 (25000000), a 3000x3000 picture would make 34000000 and is freed,
        // but a 2000x2000 one after it gives 29000000 and stays.
        if (total + px > 33554432LL) {
            launcher_texture_free(&t);
            continue;
        }
        total += px;
        g_artwork.paths.push_back(p);
        g_artwork.textures.push_back(t);
    }
}

// Scales by the smaller of the two ratios, up or down, and centres across the width. A 600x800
// picture in an 800x400 area gets 0.5, so it is drawn 300x400 and moved right by 250. An empty
// texture draws nothing, which also avoids dividing by zero.
void fit_image(const LauncherTexture& t, float area_w, float area_h) {
    if (!t.id || t.width <= 0 || t.height <= 0) return;
    float s = std::min(area_w / float(t.width), area_h / float(t.height));
    // Each side is at least 1, so an area with no height left still gives a valid image size.
    const float w = std::max(1.f, float(t.width) * s), h = std::max(1.f, float(t.height) * s);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (area_w - w) * 0.5f);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), ImVec2(w, h));
}

// Collects up to two serials for a cover or save lookup: the selected disc's own, then that of the
// first disc when a later one of a set is selected. out points into store, so the caller must keep
// store alive as long as it uses out. Returns 0 when neither is known.
int cover_serials(LauncherModel* m, const char** out, char store[2][17]) {
    int n = 0;
    if (m->disc_serial[0]) {
        std::snprintf(store[n], 17, "%.16s", m->disc_serial);
        out[n] = store[n];
        ++n;
    }
    // The first disc's file is examined through the game's disc_verify callback on each call, so
    // callers do this on a click and not on every frame.
    if (m->disc_count > 1 && m->disc_selected > 0 && m->game && m->game->disc_verify) {
        const char* first = launcher_model_disc_path(m, 0);
        // Zeroed first, so a callback that succeeds without setting the serial leaves it empty and
        // adds no entry.
        DravikLauncherCDiscVerify rec{};
        if (first && *first && m->game->disc_verify(first, &rec) && rec.serial[0]) {
            std::snprintf(store[n], 17, "%.16s", rec.serial);
            out[n] = store[n];
            ++n;
        }
    }
    return n;
}

// Copies the message, cut to the buffer, and gives it eight seconds from now. disc_picture draws
// it until then.
void set_cover_line(const char* text) {
    std::snprintf(g_cover_line, sizeof g_cover_line, "%s", text);
    g_cover_line_until = ImGui::GetTime() + 8.0;
}

// The two corner buttons: 8 above, 30 each, 6 between and 8 below; 8 on either side of them.
constexpr float kCornerColumnHeight = 8.f + 30.f + 6.f + 30.f + 8.f;
// The height above comes to 82 and this width to 46. Both repeat the 30, 8 and 36 written out in
// corner_buttons, so a change of size there must be made here as well.
constexpr float kCornerColumnWidth = 8.f + 30.f + 8.f;

// Draws the cover download button and the desktop icon button at fixed places in the panel's top
// right corner, and follows the download job. It puts the layout cursor back at the end, so the
// picture after it starts where it would without the buttons.
void corner_buttons(LauncherModel* m, const LauncherTheme* theme, ImVec2 panel_pos, float panel_w) {
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    char job_serial[16];
    const int state = launcher_cover_job_poll(job_serial);
    // The job is polled on every frame, but its outcome is handled when the finish is reported.
    // State 2 loads the new cover; any other finish changes just the message line.
    if (launcher_cover_job_take_finished()) {
        if (state == 2) cover_show(m);
        set_cover_line(launcher_i18n_text(launcher_cover_state_text(state)));
    }
    if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available() ? 1 : 0;
    const bool running = state == 1;
    ImGui::SetCursorScreenPos(ImVec2(panel_pos.x + panel_w - 30.f - 8.f, panel_pos.y + 8.f));
    // Offered when no job is running and the tool is present, so a second click cannot start
    // another download beside the first.
    if (corner_button("##cover_fetch", 30.f, !running && g_cover_tool == 1, 0, theme)) {
        const char* serials[2];
        char store[2][17];
        const int n = cover_serials(m, serials, store);
        if (n == 0) {
            set_cover_line(launcher_i18n_text(launcher_cover_state_text(6)));
        } else {
            // The default path is filled in on first use. Folder and name are simply joined, so
            // the folder string has to end with its separator. The icon menu below does the same,
            // as it can be opened before any download.
            if (g_cover_path.empty()) g_cover_path = std::string(launcher_model_user_dir(m)) + "launcher-cover.jpg";
            if (launcher_cover_job_start(serials, n, g_cover_path.c_str(), launcher_cover_fetch_curl, nullptr))
                set_cover_line(launcher_i18n_text(launcher_cover_state_text(1)));
        }
    }
    item_trace("cover_fetch", !running && g_cover_tool == 1);
    // ImGui reports no hover for a disabled item without this flag, and the tooltip is what
    // explains why the button is disabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        dui_tooltip(
            g_cover_tool == 1
                ? launcher_i18n_text("Downloads this game's cover from a public PS1 cover repository addressed by "
                                     "disc serial and saves it in the game folder as launcher-cover.jpg. Click "
                                     "again to fetch it again.")
                : launcher_i18n_text(launcher_cover_state_text(7)),
            360.f);
    // 36 is the 30 of the first button and the gap of 6 under it.
    ImGui::SetCursorScreenPos(ImVec2(panel_pos.x + panel_w - 30.f - 8.f, panel_pos.y + 8.f + 36.f));
    if (corner_button("##desk_icon", 30.f, true, 1, theme)) {
        // Cleared on each opening, so an icon found earlier for another disc is not offered for
        // this one.
        g_icon_save_card = 0;
        const char* serials[2];
        char store[2][17];
        const int n = cover_serials(m, serials, store);
        // Searched once per click, card 1 before card 2, stopping at the first that has a matching
        // save. The number is stored plus one because 0 means none; with no serial known the loop
        // does not run.
        for (int card = 0; card < 2 && n > 0 && !g_icon_save_card; ++card)
            if (launcher_icon_from_memcard(m->settings.memcard_path[card], serials, n, g_icon_save_px, nullptr))
                g_icon_save_card = card + 1;
        ImGui::OpenPopup("##desk_icon_menu");
    }
    item_trace("desk_icon", true);
    if (ImGui::IsItemHovered())
        dui_tooltip(
            launcher_i18n_text("Makes a desktop icon file for this game, from its cover\nor from the icon of "
                               "its save on a memory card."));
    if (ImGui::BeginPopup("##desk_icon_menu")) {
        if (g_cover_path.empty()) g_cover_path = std::string(launcher_model_user_dir(m)) + "launcher-cover.jpg";
        int cw = 0, ch = 0;
        // Checked again on each frame the menu is open, so a cover that arrives meanwhile enables
        // the entry.
        const bool cover_ok = launcher_cover_check_file(g_cover_path.c_str(), &cw, &ch) != 0;
        if (ImGui::MenuItem(launcher_i18n_text("Icon from the cover"), nullptr, false, cover_ok)) {
            int w = 0, h = 0;
            uint8_t* px = launcher_image_load_rgba(g_cover_path.c_str(), &w, &h);
            // A file can pass the check above and still fail to decode; that ends in a message.
            // The pixels are freed as soon as icon_write returns, so it must not hold on to them.
            if (px) {
                icon_write(m, px, w, h, false);
                launcher_image_free(px);
            } else {
                set_cover_line(launcher_i18n_text(launcher_cover_state_text(5)));
            }
        }
        item_trace("icon_from_cover", cover_ok);
        if (g_icon_save_card) {
            char label[96];
            std::snprintf(label, sizeof label, "%s (%s %d)", launcher_i18n_text("Icon from the game's save"),
                          launcher_i18n_text("Card"), g_icon_save_card);
            if (ImGui::MenuItem(label)) icon_write(m, g_icon_save_px, 16, 16, true);
            item_trace("icon_from_save", true);
        }
        ImGui::Separator();
        ImGui::TextColored(th_vec(th(theme).text_dim), "%s",
                           launcher_i18n_text(cover_ok ? "The file is launcher-icon.ico in the game folder.\nUse it in "
                                                         "your shortcut: Properties, Change Icon."
                                                       : "Fetch the cover first, or save in the game\nto have its save "
                                                         "icon here."));
        ImGui::EndPopup();
    }
    ImGui::SetCursorScreenPos(keep);
}

// beside: the width kept clear on each side of the picture (the corner buttons' column, mirrored so
// the picture stays centred).
void disc_picture(LauncherModel* m, const LauncherTheme* theme, float pic_h, float panel_w, float beside,
                  bool tabbed) {
    const LauncherTheme& t = th(theme);
    // Must come before index is used below: it may replace the textures, and it sets index back to
    // 0 when it does.
    rebuild_gallery(m);
    const int count = int(g_artwork.textures.size());
    // A gallery picture comes first, then the loaded box art; with neither, the placeholder is
    // drawn.
    const LauncherTexture* shown = count > 0 ? &g_artwork.textures[size_t(g_artwork.index)] : nullptr;
    if (!shown && g_boxart.id) shown = &g_boxart;
    const ImVec2 area_pos = ImGui::GetCursorScreenPos();
    if (pic_h >= 96.f) {
        if (!shown) {
            ImGui::SetCursorScreenPos(ImVec2(area_pos.x + beside, area_pos.y));
            // An empty texture makes hero_boxart_centered draw its placeholder.
            hero_boxart_centered(LauncherTexture{}, pic_h, std::max(1.f, panel_w - 2.f * beside));
            ImGui::TextDisabled("%s", launcher_i18n_text("No readable cover images in this folder."));
        } else {
            float area_x = beside, area_w = std::max(1.f, panel_w - 2.f * beside);
            if (count >= 2) {
                // The arrows stand inside the kept columns, clear of the corner buttons.
                const float fh = ImGui::GetFrameHeight();
                ImGui::SetCursorScreenPos(ImVec2(area_pos.x + beside, area_pos.y + pic_h * 0.5f));
                // Adding count before the modulo keeps the result from going negative: with three
                // pictures, index 0 goes to (0 + 3 - 1) % 3 = 2.
                if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left))
                    g_artwork.index = (g_artwork.index + count - 1) % count;
                ImGui::SetCursorScreenPos(ImVec2(area_pos.x + panel_w - beside - fh, area_pos.y + pic_h * 0.5f));
                if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
                // The picture gives up an arrow's width and a gap of 4 on both sides. With a panel
                // of 400, beside 46 and arrows of 20, it starts at 70 and has 260 to fill.
                area_x = beside + fh + 4.f;
                area_w = std::max(1.f, panel_w - 2.f * area_x);
                ImGui::SetCursorScreenPos(area_pos);
                // Read again, because an arrow click just above may have changed the index in this
                // frame.
                shown = &g_artwork.textures[size_t(g_artwork.index)];
            }
            // The picture fits the area whole and is centred both ways. A 600x800 cover in 260x368
            // is limited by its width: the scale is 0.433, the size about 260x347, and some 10
            // pixels stay free above and below.
            const float s = std::min(area_w / float(shown->width), pic_h / float(shown->height));
            const float w = std::max(1.f, std::min(area_w, float(shown->width) * s));
            const float h = std::max(1.f, float(shown->height) * s);
            ImGui::SetCursorScreenPos(
                ImVec2(area_pos.x + area_x + (area_w - w) * 0.5f, area_pos.y + (pic_h - h) * 0.5f));
            const ImVec2 ip = ImGui::GetCursorScreenPos();
            // The draw list paints without taking layout space or input. The invisible button over
            // the same rectangle supplies both.
            ImGui::GetWindowDrawList()->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(shown->id)),
                                                        ip, ImVec2(ip.x + w, ip.y + h), ImVec2(0, 0), ImVec2(1, 1),
                                                        IM_COL32_WHITE, 4.f);
            if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(w, h))) g_artwork.enlarged = true;
            item_trace("enlarge_cover", true);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Click to enlarge"));
            // Moves to the bottom of the full picture area, so the rows below start at the same
            // height whatever the picture's shape. The empty item makes ImGui count the moved
            // cursor in the window's extent.
            ImGui::SetCursorScreenPos(ImVec2(area_pos.x, area_pos.y + pic_h));
            ImGui::Dummy(ImVec2(0, 0));
            if (count >= 2) ImGui::TextDisabled("%u / %u", unsigned(g_artwork.index + 1), unsigned(count));
        }
    }
    // Asked for on each frame while the flag is set. Both ways of closing below must therefore
    // clear it, or the modal would open again on the next frame.
    if (g_artwork.enlarged) ImGui::OpenPopup("Cover gallery");
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    // Applied when the modal appears, so a size the user drags afterwards is kept while it stays
    // open.
    ImGui::SetNextWindowSize(ImVec2(ds.x * 0.8f, ds.y * 0.85f), ImGuiCond_Appearing);
    bool open = true;
    if (ImGui::BeginPopupModal("Cover gallery", &open, ImGuiWindowFlags_NoSavedSettings)) {
        const LauncherTexture* big = !g_artwork.textures.empty() ? &g_artwork.textures[size_t(g_artwork.index)]
                                     : g_boxart.id               ? &g_boxart
                                                                 : nullptr;
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // Two rows of height are held back for the Close button under the picture.
        if (big) fit_image(*big, avail.x, avail.y - 2.f * ImGui::GetFrameHeightWithSpacing());
        if (dialog_cancel_button(launcher_i18n_text("Close"))) {
            g_artwork.enlarged = false;
            ImGui::CloseCurrentPopup();
        }
        item_trace("cover_gallery_close", true);
        ImGui::EndPopup();
    }
    // BeginPopupModal clears open when the cross in the title bar is used, which does not pass
    // through the Close button.
    if (!open) g_artwork.enlarged = false;
    ImGui::Dummy(ImVec2(0, 10));
    // Painted last, over the bottom edge of the picture, and without an item, so the rows below do
    // not jump when the message comes or goes. Measuring and drawing must use the same wrap width,
    // panel_w - 12, which leaves 6 on each side; the 10 in the height is 5 above and 5 below.
    if (tabbed && g_cover_line[0] && ImGui::GetTime() < g_cover_line_until) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 ts = ImGui::CalcTextSize(g_cover_line, nullptr, false, panel_w - 12.f);
        const ImVec2 a(area_pos.x, area_pos.y + std::max(pic_h, 0.f) - ts.y - 10.f);
        const ImVec2 b(a.x + panel_w, a.y + ts.y + 10.f);
        dl->AddRectFilled(a, b, th_u32(t.panel, 0.92f), 4.f);
        dl->AddRect(a, b, th_u32(t.border), 4.f);
        dl->AddText(nullptr, 0.f, ImVec2(a.x + 6.f, a.y + 5.f), th_u32(t.text), g_cover_line, nullptr, panel_w - 12.f);
    }
}

// The trace names the file shown (spaces as "_"), so tests see which one is chosen.
void trace_file_row(const LauncherModel* m) {
    std::string name = std::string("file:") + (m->rom_file_name[0] ? m->rom_file_name : "(none)");
    for (char& c : name)
        if (c == ' ') c = '_';
    item_trace(name.c_str(), true);
}

// Draws the browse button and, when the desktop picker is absent or has failed, a notice with a
// second button for the built-in picker. On a set of discs the label and title carry the selected
// disc's number, as in "Browse For ROM 2"; a number of 0 or less gives the plain wording.
void picker_buttons(LauncherModel* m, const LauncherTheme* theme, float panel_w) {
    const LauncherTheme& t = th(theme);
    char label[64], title[64];
    const int disc_n = m->disc_count > 1 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    if (disc_n > 0) {
        std::snprintf(label, sizeof label, "%s %s %d", launcher_i18n_text("Browse For"), launcher_i18n_text(noun(m)),
                      disc_n);
        std::snprintf(title, sizeof title, "Select %s %d", noun(m), disc_n);
    } else {
        std::snprintf(label, sizeof label, "%s %s", launcher_i18n_text("Browse For"), launcher_i18n_text(noun(m)));
        std::snprintf(title, sizeof title, "Select %s", noun(m));
    }
    // Without a profile the pickers get no patterns, a count of 0 and no filter label.
    const char* const* pats = m->profile ? m->profile->file_patterns : nullptr;
    const int npats = m->profile ? m->profile->file_pattern_count : 0;
    const char* desc = m->profile ? m->profile->file_filter_label : nullptr;
    if (ImGui::Button(label, ImVec2(panel_w, 34))) request_rom_picker(m, title, pats, npats, desc, false);
    item_trace("browse_media", true);
    const bool no_native = !launcher_native_file_picker_available();
    // game_picture_height tests the same condition to reserve room for this block, so the two must
    // change together. A failed run is named before a missing picker.
    if (g_native_picker_failed || no_native) {
        ImGui::TextColored(
            th_vec(t.text_dim), "%s",
            launcher_i18n_text(g_native_picker_failed ? "The desktop file picker could not run."
                                                      : "No desktop file picker (zenity/kdialog) found."));
        // The label with " (built-in)" after it, 63 characters at most.
        std::string builtin = std::string(label) + " (built-in)";
        if (builtin.size() > 63) builtin.resize(63);
        if (ImGui::Button(builtin.c_str(), ImVec2(panel_w, 28))) {
            char plain_title[64];
            std::snprintf(plain_title, sizeof plain_title, "Select %s", noun(m));
            PickRequest r = rom_pick_request(m, plain_title, pats, npats, desc, false);
            // Called from the picker on a later frame, so the model must outlive the open picker.
            // A null path leaves the current file as it is.
            r.on_pick = [m](const char* path) {
                if (!path) return;
                launcher_model_pick_rom(m, path);
            };
            open_builtin_picker(m, std::move(r));
        }
        item_trace("browse_builtin", true);
    }
}

}  // namespace

// Frees the gallery and marks it unbuilt, so the panel can be drawn again afterwards: the next
// disc draw rescans the folder and the next tabbed draw reloads the cover.
void launcher_panels_release() {
    start_thumbs_free();
    for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
    g_artwork = Artwork{};
    g_cover_shown = false;
}

// Draws a texture scaled to fit and centred across max_width, or a placeholder when the texture is
// empty. The height sets the scale first and the width corrects it: 800x400 in 300 wide by 368
// high starts at 0.92, which would be 736 wide, so the scale becomes 0.375 and the size 300x150.
void hero_boxart_centered(const LauncherTexture& tex, float max_height, float max_width) {
    const LauncherTheme& t = *g_th;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (tex.id && tex.width > 0 && tex.height > 0) {
        float s = max_height / float(tex.height);
        if (float(tex.width) * s > max_width) s = max_width / float(tex.width);
        const float w = float(tex.width) * s, h = float(tex.height) * s;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (max_width - w) * 0.5f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)), p, ImVec2(p.x + w, p.y + h),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.f);
        dl->AddRect(p, ImVec2(p.x + w, p.y + h), th_u32(t.border), 4.f, 0, 1.f);
        // The draw list leaves the layout untouched, so this reserves the space the picture
        // covers.
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    // The placeholder takes the full height and 0.72 of it as width, about 265 for 368, or less in
    // a narrow panel.
    const float w = std::min(max_width, 0.72f * max_height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (max_width - w) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + max_height), th_u32(t.panel_hover), 6.f);
    dl->AddRect(p, ImVec2(p.x + w, p.y + max_height), th_u32(t.border), 6.f, 0, 1.f);
    // The figure in the middle is measured in fractions of F, so it scales as one piece with the
    // box.
    const float F = 0.52f * w, fh = 1.04f * F;
    const ImVec2 f0(p.x + (w - F) * 0.5f, p.y + (max_height - fh) * 0.5f), f1(f0.x + F, f0.y + fh);
    dl->AddRectFilled(f0, f1, th_u32(t.accent_active), 0.1f * F);
    // Three bars of 0.12 with gaps of 0.12 between them. The last ends at 0.8, which leaves the
    // same 0.2 on both sides. They stick out above and below the body, and the panel-coloured
    // rectangle drawn next covers their middle.
    for (float x : {0.2f, 0.44f, 0.68f})
        dl->AddRectFilled(ImVec2(f0.x + x * F, f0.y - 0.05f * fh), ImVec2(f0.x + x * F + 0.12f * F, f1.y + 0.1f * fh),
                          th_u32(t.accent), 0.03f * F);
    dl->AddRectFilled(ImVec2(f0.x + 0.16f * F, f0.y + 0.3f * fh), ImVec2(f1.x - 0.16f * F, f1.y - 0.16f * fh),
                      th_u32(t.panel), 0.04f * F);
    ImGui::Dummy(ImVec2(w, max_height));
}

// Estimates the height of the rows under the picture and gives the picture the rest, between 96
// and 368. One disc without an error note in 700 leaves 700 - 372 = 328; a tabbed set of discs
// adds 92 and leaves 236. A row added to the panel needs its height added here. A null model is
// accepted and counts as a title without discs.
float game_picture_height(const LauncherModel* m, float visible_h, bool tabbed) {
    float used = 0.f;
    const bool disc = m && disc_profile(m);
    const int discs = m ? m->disc_count : 0;
    if (disc) {
        int err = 0;
        char note[256];
        launcher_model_disc_note(m, note, sizeof note, &err);
        // Room for the note is added when it reports an error; a note that is just a warning is
        // not counted.
        used = (note[0] && err) ? 420.f : 372.f;
        // The tabbed layout draws disc selection as a boxed row under the pickers, which takes
        // more height than the plain combo of the verdict block.
        if (discs > 1) used += tabbed ? 92.f : 62.f;
    } else {
        used = discs > 1 ? 260.f : 198.f;
    }
    if (m) {
        if (m->password_save_path && *m->password_save_path) used += 96.f;
        // Same test as the BIOS reminder in panel_game_draw, so space is reserved exactly when the
        // reminder is drawn.
        if (m->bios_required_label && launcher_model_bios_missing(m)) used += 110.f;
        if (g_native_picker_failed || !launcher_native_file_picker_available()) used += 84.f;
    }
    // A short window (a raised UI scale on a 1080-line screen) keeps a small cover; the panel
    // scrolls for the rows under it.
    return std::clamp(visible_h - used, 96.f, 368.f);
}

// Whether the title's code runs natively yet: a title with the code cache builds it in its first run.
void native_code_row(const LauncherModel* m, const LauncherTheme* theme) {
    const int32_t state = m->game && m->game->native_code_state ? m->game->native_code_state() : -1;
    // A title without the callback gives -1 and gets no row. The range check also keeps state a
    // valid index into the two arrays of three below.
    if (state < 0 || state > 2) return;
    static const char* const kText[3] = {"Not built yet", "Compiling\xE2\x80\xA6", "Ready"};
    static const char* const kTrace[3] = {"native_none", "native_compiling", "native_ready"};
    kv_row("Native code", launcher_i18n_text(kText[state]), theme, state == 2, true, nullptr);
    item_trace(kTrace[state], true);
}

// Draws, from top to bottom, the verdict line with its icon, the disc combo if asked for, the
// checklist table and the disc note. The verdict is taken before the combo and the rest after it,
// so a disc chosen here can change the lower rows one frame before the line above them.
void draw_verdict_block(LauncherModel* m, const LauncherTheme* theme, float width, bool show_disc_selection,
                        bool reveal_note) {
    const LauncherTheme& t = th(theme);
    const bool present = media_present(m);
    const char* text;
    const LauncherTexture* icon;
    ImVec4 colour;
    const int verify = m->disc_status;
    // Presence is tested before the status, so a status number counts just when a path is set. Any
    // status other than 1, 2 or 3 reads as not recognized.
    if (!present) {
        text = "No disc selected";
        icon = &g_verdict_none;
        colour = th_vec(t.text_dim);
    } else if (verify == 1) {
        text = "Disc verified";
        icon = &g_verdict_ok;
        colour = th_vec(t.success);
    } else if (verify == 2) {
        text = "Disc verified (warnings)";
        icon = &g_verdict_warn;
        colour = th_vec(t.warning);
    } else if (verify == 3) {
        text = "Disc verification failed";
        icon = &g_verdict_bad;
        colour = kErrorRed;
    } else {
        text = "Disc not recognized";
        icon = &g_verdict_none;
        colour = th_vec(t.warning);
    }
    const char* shown = launcher_i18n_text(text);
    const float ih = ImGui::GetTextLineHeight() * 1.35f;
    // Keeps the icon's proportions at a height of 1.35 text lines. Without a usable texture the
    // slot is square, which also avoids dividing by a zero height.
    const float iw = icon->id && icon->height > 0 ? ih * float(icon->width) / float(icon->height) : ih;
    const float tw = ImGui::CalcTextSize(shown).x;
    const float x0 = ImGui::GetCursorPosX();
    // Centres icon, gap of 6 and text as one group. When they are wider than the panel the offset
    // stops at 0, so the line begins at the left edge and not outside it.
    ImGui::SetCursorPosX(x0 + std::max(0.f, (width - iw - 6.f - tw) * 0.5f));
    const float y0 = ImGui::GetCursorPosY();
    if (icon->id)
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->id)), ImVec2(iw, ih));
    else if (present)
        state_mark(verify == 1, theme, nullptr);
    else
        ImGui::Dummy(ImVec2(iw, ih));
    ImGui::SameLine(0.f, 6.f);
    // The icon is taller than the text, so the text moves down by half the difference: with a line
    // of 20 the icon is 27 high and the text moves 3.5.
    ImGui::SetCursorPosY(y0 + (ih - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(colour, "%s", shown);
    char verdict_trace[32];
    // Traces -1 when no media is set, which keeps that case apart from the status numbers.
    std::snprintf(verdict_trace, sizeof verdict_trace, "verdict:%d", present ? verify : -1);
    item_trace(verdict_trace, true);
    ImGui::Dummy(ImVec2(0, 8));
    // panel_game_draw asks for this in the layout without tabs and draws its own combo with the
    // same id in the tabbed one. Both in one frame would clash in ImGui.
    if (show_disc_selection && !m->rom_locked && m->disc_count > 1) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetNextItemWidth(width);
        const int sel = launcher_model_disc_selected(m);
        if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
            for (int i = 0; i < m->disc_count; ++i)
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10));
    }
    int error = 0;
    char note[256];
    launcher_model_disc_note(m, note, sizeof note, &error);
    // A disc that could not be opened (moved, or its track file gone) had no header read at all.
    const char* header = present && error && !m->disc_identified ? "Not read"
                         : m->disc_identified                    ? "OK"
                                                                 : "Mismatch";
    // The key column is sized by the translated "ISO header" plus 18, and by 96 at least, so a
    // longer translation widens it.
    const float kw = std::max(96.f, ImGui::CalcTextSize(launcher_i18n_text("ISO header")).x + 18.f);
    if (ImGui::BeginTable("verdict_checklist", 3, 0, ImVec2(width, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kw);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.f);
        const char* dash = "\xE2\x80\x94";
        // A profile with verdict_switch gets the short list of region and disc image. The others
        // get serial, region, ISO header and native code state as well as the setup refusal.
        if (m->profile && m->profile->verdict_switch) {
            kv_row("Region", m->disc_region[0] ? m->disc_region : dash, theme, present, m->disc_region[0] != 0,
                   nullptr);
            kv_row("Disc image", !present ? dash : m->disc_identified ? "Matches" : header, theme, present,
                   m->disc_identified, nullptr);
        } else {
            // A refused serial passes its own red colour to the row, which sets it apart from one
            // that merely did not match.
            kv_row("Serial", m->disc_serial[0] ? m->disc_serial : dash, theme, present,
                   launcher_model_disc_serial_ok(m) != 0, launcher_model_disc_serial_refused(m) ? &kErrorRed : nullptr);
            kv_row("Region", m->disc_region[0] ? m->disc_region : dash, theme, present, m->disc_region[0] != 0,
                   nullptr);
            kv_row("ISO header", present ? header : dash, theme, present, m->disc_identified, nullptr);
            std::string traced = std::string("iso_header:") + (present ? header : "none");
            for (char& c : traced)
                if (c == ' ') c = '_';
            item_trace(traced.c_str(), true);
            native_code_row(m, theme);
            if (launcher_model_disc_refused_by_setup(m)) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Disc image"));
                ImGui::TableSetColumnIndex(1);
                // A whole sentence, so it is wrapped inside the stretching middle column.
                ImGui::TextWrapped("%s", "Not the image this kit was made from");
                ImGui::TableSetColumnIndex(2);
                state_mark(false, theme, &kErrorRed);
            }
        }
        if (m->netplay_available && present) {
            char tracks[16];
            std::snprintf(tracks, sizeof tracks, "%d", m->disc_track_count);
            // A count of 0 is shown as a dash and does not pass.
            kv_row("Tracks", m->disc_track_count == 0 ? dash : tracks, theme, true, m->disc_track_count > 0, nullptr);
        }
        ImGui::EndTable();
    }
    const bool reveal = reveal_note && launcher_model_disc_note_reveal(m);
    // Leaves before the wrap position is pushed, so the push and the pop below stay paired.
    if (!note[0]) return;
    ImGui::Dummy(ImVec2(0, 4));
    // The wrap position is measured from the window's left edge, not from the cursor, so the
    // cursor's own offset is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(error ? kErrorRed : th_vec(t.warning), "%s", note);
    // Traced with its words, as the file row is.
    std::string traced = std::string("disc_note:") + note;
    // Line breaks are replaced too, so a note of several lines stays one word in the trace.
    for (char& c : traced)
        if (c == ' ' || c == '\n') c = '_';
    item_trace(traced.c_str(), true);
    ImGui::PopTextWrapPos();
    (void)reveal;
}

// Entry point for drawing the panel. It opens the child window, draws the disc or the plain part,
// then the pickers, reminders and save row, and closes the child with the call that matches how it
// was opened.
void panel_game_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = th(theme);
    if (!m) return;
    const bool tabbed = launcher_model_dashboard_tabbed(m) != 0;
    if (tabbed && !g_cover_shown) {
        // Set before the load, so a cover that cannot be shown is not tried again on every frame.
        g_cover_shown = true;
        cover_show(m);
    }
    // Read once into a local, so the opening here and the closing at the end take the same branch.
    const bool fill = g_game_fill_h;
    const bool open = fill ? ImGui::BeginChild("game", ImVec2(0, 0), true, ImGuiWindowFlags_NavFlattened)
                           : begin_auto_child("game", 0.f, 0.f, true);
    item_trace("game", true);
    if (open) {
        // Taken before anything is drawn. The corner buttons are placed from it, and the clearance
        // below is measured from it.
        const ImVec2 panel_pos = ImGui::GetCursorScreenPos();
        const float panel_w = ImGui::GetContentRegionAvail().x;
        const float pic_h = game_picture_height(m, g_game_visible_h, tabbed);
        if (disc_profile(m)) {
            // The corner buttons stand in a column of their own beside the cover, whole at every size.
            if (tabbed) corner_buttons(m, theme, panel_pos, panel_w);
            disc_picture(m, theme, pic_h, panel_w, tabbed ? kCornerColumnWidth : 0.f, tabbed);
            // A short window (a large UI scale) leaves little or no picture: the verdict rows start
            // below the corner buttons, not under them.
            if (tabbed) {
                // With the cursor 60 below the panel's top, 82 - 60 = 22 pixels are added. A
                // taller picture gives a negative value and adds nothing.
                const float clear = panel_pos.y + kCornerColumnHeight - ImGui::GetCursorScreenPos().y;
                if (clear > 0.f) ImGui::Dummy(ImVec2(0, clear));
            }
            draw_verdict_block(m, theme, panel_w, !tabbed, true);
            ImGui::Dummy(ImVec2(0, 10));
            if (ImGui::BeginTable("meta", 2)) {
                ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.f);
                ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
                kv_row("File", m->rom_file_name[0] ? m->rom_file_name : "(none)", theme, false, false, nullptr);
                trace_file_row(m);
                ImGui::EndTable();
            }
        } else {
            if (pic_h >= 96.f) {
                hero_boxart_centered(g_boxart, pic_h, panel_w);
                ImGui::Dummy(ImVec2(0, 10));
            }
            char headline[64];
            launcher_model_rom_headline(m, headline, sizeof headline);
            const bool ok = launcher_model_rom_verified(m) != 0;
            // The 30 stands for the mark and the gap in front of the headline, so that both are
            // centred together.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                                 std::max(0.f, (panel_w - ImGui::CalcTextSize(headline).x - 30.f) * 0.5f));
            state_mark(ok, theme, nullptr);
            ImGui::SameLine(0.f, 6.f);
            ImGui::TextColored(th_vec(ok ? t.success : t.warning), "%s", headline);
            ImGui::Dummy(ImVec2(0, 10));
            if (ImGui::BeginTable("meta", 2)) {
                ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.f);
                ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
                if (m->region && *m->region) kv_row("Region", m->region, theme, false, false, nullptr);
                kv_row("File", m->rom_file_name[0] ? m->rom_file_name : "(none)", theme, false, false, nullptr);
                ImGui::EndTable();
            }
        }
        ImGui::Dummy(ImVec2(0, 12));
        // A locked choice replaces the browse buttons and the disc combo with an explanation, so
        // the disc cannot be changed from this panel.
        if (m->rom_locked) {
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextDisabled("%s", launcher_i18n_text("This disc was chosen before the game started. To change it, "
                                                         "quit and start again."));
            ImGui::PopTextWrapPos();
        } else {
            picker_buttons(m, theme, panel_w);
            if (disc_profile(m) && tabbed && m->disc_count > 1) {
                ImGui::Dummy(ImVec2(0, 10));
                const ImVec2 p = ImGui::GetCursorScreenPos();
                const float bh = ImGui::GetFrameHeight() + 16.f;
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const float r = ImGui::GetStyle().ChildRounding;
                // The box goes to the draw list before the label and combo, so that they appear on
                // top of it. Its height is one frame plus 8 above and 8 below.
                dl->AddRectFilled(p, ImVec2(p.x + panel_w, p.y + bh), th_u32(t.panel_hover), r);
                dl->AddRect(p, ImVec2(p.x + panel_w, p.y + bh), th_u32(t.border), r);
                ImGui::SetCursorScreenPos(ImVec2(p.x + 12.f, p.y + 8.f));
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Disc to boot"));
                ImGui::SameLine(0.f, 12.f);
                // The combo takes what is left up to 12 from the right edge. In a 400 wide box a
                // label of 90 ends at 102, the combo starts at 114 and gets 274.
                ImGui::SetNextItemWidth(p.x + panel_w - 12.f - ImGui::GetCursorScreenPos().x);
                const int sel = launcher_model_disc_selected(m);
                if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
                    for (int i = 0; i < m->disc_count; ++i) {
                        if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel))
                            launcher_model_select_disc(m, i);
                        // Puts keyboard and gamepad focus on the current disc when the list opens.
                        if (i == sel) ImGui::SetItemDefaultFocus();
                    }
                    ImGui::EndCombo();
                }
                // Moves below the box whatever the height of the widgets in it, with an empty item
                // to make the new position count.
                ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + bh));
                ImGui::Dummy(ImVec2(0, 0));
            }
        }
        if (m->bios_required_label && launcher_model_bios_missing(m)) {
            ImGui::Dummy(ImVec2(0, 10));
            char line[128];
            std::snprintf(line, sizeof line, "%s %s", m->bios_required_label, launcher_i18n_text("required"));
            wrapped(th_vec(t.warning), line);
            if (m->bios_status_text[0]) wrapped(th_vec(t.text_dim), m->bios_status_text);
            wrapped(th_vec(t.text_dim), launcher_i18n_text("Select it in Settings > System."));
        }
        if (m->setup_error_text[0]) wrapped(th_vec(t.warning), m->setup_error_text);
        // Drawn for a title with a password save path, or for one without disc media whose game
        // supplies save_path_for.
        if ((m->password_save_path && *m->password_save_path) ||
            (m->game && m->game->save_path_for && !disc_profile(m))) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::Separator();
            ImGui::Dummy(ImVec2(0, 6));
            draw_save_row(m, theme);
        }
    }
    // ImGui wants the child ended even when it reported nothing visible, so this stands outside
    // the test on open.
    if (fill)
        ImGui::EndChild();
    else
        end_auto_child();
}
