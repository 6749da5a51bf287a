// The save panel: the two memory-card slots (tabs or a grid of cards), or the battery save and
// password rows; and the small row widgets the game panel shares.
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_memcard_target.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/card_manager.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

// Draws the launcher's save area in one of three layouts, chosen in panel_save_draw from the
// profile and the model: save and password rows, tabs over one memory card, or a grid of cards.
// The card layouts share the name, block strip and Browse/New helpers and differ mainly in
// placement. Changes reach the model through launcher_model calls, made directly or from a
// PickRequest callback once a path is chosen. Password editing keeps its state here between
// frames, while g_save_fill_h is shared by the grid and draw_memcard_slot and must be settled
// before the slots are drawn.
bool s_pw_editing = false;
// Edit copies the model's password in, Save hands this buffer to the model, and after Cancel it
// stays unused until the next Edit overwrites it. It holds up to 127 bytes and the terminator.
char s_pw_buf[128];

// A null theme falls back to the global g_th, which must be set by then.
const LauncherTheme& th(const LauncherTheme* theme) { return theme ? *theme : *g_th; }

// Returns a pointer into path, so the result lives no longer than path, which must not be null.
// Both separators count: "/cards/a.mcd" gives "a.mcd", a path without one comes back whole, and
// one ending in a separator gives an empty string.
const char* file_part(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// Scales the image to height h in its own proportions. The size checks guard the division by
// height; with no image loaded, an empty box of placeholder_w by h keeps the rest of the layout in
// place.
void card_picture(float h, float placeholder_w) {
    if (g_memcard.width >= 1 && g_memcard.height >= 1 && g_memcard.id)
        image_fit(g_memcard, h * float(g_memcard.width) / float(g_memcard.height), h);
    else
        ImGui::Dummy(ImVec2(placeholder_w, h));
}

// Accent colour marks an enabled card, dim text a disabled one. The 40-byte buffer cuts a longer
// file name at 39 bytes.
void card_name_line(LauncherModel* m, const LauncherTheme& t, int slot) {
    char name[40];
    memcard_card_name(m->settings.memcard_path[slot], slot, name, sizeof name);
    ImGui::TextColored(th_vec(m->settings.memcard_enabled[slot] ? t.accent : t.text_dim), "%s", name);
}

// The layout for a panel at least 480 px wide: the picture, then one group beside it with the
// checkbox, name, count, blocks and buttons. PushID(slot) keeps the ids of equal labels in
// different slots apart.
void wide_card(LauncherModel* m, const LauncherTheme* theme, int slot) {
    const LauncherTheme& t = th(theme);
    ImGui::PushID(slot);
    const float top = ImGui::GetCursorPosY();
    card_picture(108.f, 97.46f);
    item_trace("card_wide", true);
    ImGui::SameLine(0.f, 18.f);
    ImGui::BeginGroup();
    bool on = m->settings.memcard_enabled[slot] != 0;
    // Checkbox flips the local copy, so the dimming below follows the new state in the very frame
    // of the click; the model changes through its own toggle call.
    if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
    item_trace(slot == 0 ? "card_enabled0" : "card_enabled1", true);
    ImGui::SameLine(0.f, 16.f);
    card_name_line(m, t, slot);
    ImGui::SameLine(0.f, 12.f);
    const int mask = launcher_model_memcard_blocks_used(m, slot);
    ImGui::TextColored(th_vec(t.text_dim), "%d / 15", memcard_used_count(mask));
    ImGui::Dummy(ImVec2(0, 4));
    // Multiplying by the current alpha keeps a fade set further out. A switched-off card is drawn
    // at 40 percent, yet its buttons still work because opacity is all that changes.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (on ? 1.f : 0.4f));
    memcard_block_strip(theme, mask);
    item_trace(slot == 0 ? "card_strip0" : "card_strip1", true);
    ImGui::Dummy(ImVec2(0, 6));
    memcard_browse_new(m, theme, slot, 150.f);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // The row takes at least the picture's 108 px, even if the group beside it ends higher.
    if (ImGui::GetCursorPosY() < top + 108.f) ImGui::SetCursorPosY(top + 108.f);
    ImGui::PopID();
}

}  // namespace

// Bits 0 to 14 stand for the 15 blocks and higher bits are ignored: 0x800B has bits 0, 1, 3 and 15
// set and counts as 3.
int memcard_used_count(int mask) {
    int n = 0;
    for (int i = 0; i < 15; ++i) n += (mask >> i) & 1;
    return n;
}

// A null or empty path, or one ending in a separator, gives a numbered name instead: slot 0
// becomes "Memory Card 1" in the current language. The result is cut to out_size, terminator
// included.
void memcard_card_name(const char* path, int slot, char* out, int out_size) {
    const char* name = path ? file_part(path) : "";
    if (!path || !*path || !*name)
        std::snprintf(out, size_t(out_size), "%s %d", launcher_i18n_text("Memory Card"), slot + 1);
    else
        std::snprintf(out, size_t(out_size), "%s", name);
}

// Draws a tick or a cross in a square as high as a text line, with points given as fractions of
// that height so the mark scales with the font. The color argument affects the cross alone; the
// tick is drawn in the success colour.
void state_mark(bool ok, const LauncherTheme* theme, const ImVec4* color) {
    const LauncherTheme& t = th(theme);
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImU32 c = th_u32(t.success);
        dl->AddLine(ImVec2(p.x + 0.16f * h, p.y + 0.5f * h), ImVec2(p.x + 0.4f * h, p.y + 0.76f * h), c, 2.f);
        dl->AddLine(ImVec2(p.x + 0.4f * h, p.y + 0.76f * h), ImVec2(p.x + 0.84f * h, p.y + 0.24f * h), c, 2.f);
    } else {
        const ImU32 c = color ? ImGui::GetColorU32(*color) : th_u32(t.warning);
        dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.26f * h), ImVec2(p.x + 0.78f * h, p.y + 0.74f * h), c, 2.f);
        dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.74f * h), ImVec2(p.x + 0.78f * h, p.y + 0.26f * h), c, 2.f);
    }
    // Draw-list lines do not move the layout cursor, so this reserves the square they cover.
    ImGui::Dummy(ImVec2(h, h));
}

// Must be called inside a table with at least two columns. The mark needs a third one and is
// skipped without it, so the same row works in narrower tables.
void kv_row(const char* label, const char* value, const LauncherTheme* theme, bool show_mark, bool ok,
            const ImVec4* color) {
    const LauncherTheme& t = th(theme);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text(label));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    if (show_mark && ImGui::TableGetColumnCount() > 2) {
        ImGui::TableSetColumnIndex(2);
        state_mark(ok, theme, color);
    }
}

void memcard_block_strip(const LauncherTheme* theme, int mask) {
    const LauncherTheme& t = th(theme);
    // Fifteen squares have 14 gaps of 4 px between them, hence 56. A width of 206 gives squares of
    // 10 px, and from 326 up they stay at 18.
    const float s = std::min(18.f, (ImGui::GetContentRegionAvail().x - 56.f) / 15.f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Below 56 px of width s is negative and nothing is drawn; the limits on the Dummy then still
    // give it a positive size.
    if (s > 0.f) {
        for (int i = 0; i < 15; ++i) {
            const ImVec2 a(p.x + float(i) * (s + 4.f), p.y);
            const ImVec2 b(a.x + s, a.y + s);
            dl->AddRectFilled(a, b, th_u32(((mask >> i) & 1) ? t.accent : t.control), 3.f);
            dl->AddRect(a, b, th_u32(t.window_bg), 3.f, 0, 1.f);
        }
    }
    ImGui::Dummy(ImVec2(std::max(1.f, 15.f * s + 56.f), std::max(1.f, s)));
}

// Builds the request without opening it, so a caller passes the result to ui_pick. The slot must
// be 0 or 1, because 1 - slot is used as the index of the other card.
PickRequest memcard_new_request(LauncherModel* m, int slot) {
    PickRequest r;
    r.mode = 1;
    r.title = "Create new memory card";
    r.patterns = {"*.mcd", "*.mcr", "*.mc"};
    r.description = "PS1 memory card (.mcd)";
    // In the cards folder, under a card's name: never where the disc was picked from.
    std::string folder = launcher_memcard_cards_folder();
    // Without a cards folder, the folder of this slot's present card is used: "/cards/a.mcd" gives
    // "/cards". A path without a slash gives nothing, and the user directory comes last.
    if (folder.empty()) {
        const std::string current = m->settings.memcard_path[slot];
        const size_t cut = current.find_last_of('/');
        folder = cut == std::string::npos ? std::string() : current.substr(0, cut);
    }
    if (folder.empty()) folder = launcher_model_user_dir(m);
    r.start_path = folder;
    r.start_name = launcher_memcard_proposed_name(folder, slot, m->settings.memcard_path[1 - slot]);
    r.default_extension = ".mcd";
    r.refuse = [](const std::string& path) { return launcher_memcard_new_refusal(path); };
    // The callback runs after this function has returned, so it copies slot and the model pointer;
    // the model must outlive the picker. A null path creates no card.
    r.on_pick = [m, slot](const char* path) {
        if (path) launcher_model_new_memcard(m, slot, path);
    };
    return r;
}

void memcard_browse_new(LauncherModel* m, const LauncherTheme* theme, int slot, float width) {
    (void)theme;
    const float gap = th(theme).space_s;
    ImGui::PushID("browse_new");
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(width, 32))) {
        PickRequest r;
        r.title = "Select memory card image";
        r.patterns = {"*.mcd", "*.mcr", "*.mc"};
        r.description = "PS1 memory card (.mcd .mcr .mc)";
        // Where the cards are: this slot's card, else the cards folder.
        r.start_path = m->settings.memcard_path[slot];
        if (r.start_path.empty()) r.start_path = launcher_memcard_cards_folder();
        r.on_pick = [m, slot](const char* path) {
            if (path) launcher_model_set_memcard_path(m, slot, path);
        };
        ui_pick(m, std::move(r));
    }
    item_trace(slot == 0 ? "card_browse0" : "card_browse1", true);
    ImGui::SameLine(0.f, gap);
    if (ImGui::Button(launcher_i18n_text("New"), ImVec2(width, 32))) ui_pick(m, memcard_new_request(m, slot));
    item_trace(slot == 0 ? "card_new0" : "card_new1", true);
    ImGui::PopID();
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme* theme, int slot) {
    const LauncherTheme& t = th(theme);
    ImGui::PushID(slot);
    const bool fill = g_save_fill_h;
    float pic_h = 108.f, ph_w = 97.46f;
    if (fill) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // In fill mode the picture may take half the width, turned into a height by 1.1081, the
        // inverse of the 0.9024 ratio below, but must leave 110 px under it. With 276 by 300 px
        // free, that is the smaller of 152.9 and 190. The result is kept between 92 and 200.
        const float tt = std::min(avail.x * 0.5f * 1.1081f, avail.y - 110.f);
        if (tt < 92.f) {
            pic_h = 92.f;
            ph_w = 83.02f;
        } else {
            pic_h = std::min(tt, 200.f);
            ph_w = 0.9024f * pic_h;
        }
    }
    const ImVec2 top = ImGui::GetCursorPos();
    card_picture(pic_h, ph_w);
    item_trace("card_compact", true);
    ImGui::SameLine(0.f, 14.f);
    // Remembers where the column beside the picture starts. The lines there are placed by absolute
    // position, so a tall picture does not push them down.
    const float right_x = ImGui::GetCursorPosX();
    ImGui::SetCursorPosY(top.y);
    bool on = m->settings.memcard_enabled[slot] != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
    item_trace(slot == 0 ? "card_enabled0" : "card_enabled1", true);
    ImGui::SetCursorPos(ImVec2(right_x, top.y + ImGui::GetFrameHeight() + 10.f));
    card_name_line(m, t, slot);
    const int mask = launcher_model_memcard_blocks_used(m, slot);
    ImGui::SetCursorPos(ImVec2(right_x, top.y + ImGui::GetFrameHeight() + 10.f + ImGui::GetTextLineHeight() + 6.f));
    ImGui::TextColored(th_vec(t.text_dim), "%d / 15", memcard_used_count(mask));
    ImGui::SetCursorPos(ImVec2(top.x, top.y + pic_h + 14.f));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (on ? 1.f : 0.4f));
    memcard_block_strip(theme, mask);
    // In fill mode the spacer takes the height left over except 32 px for the buttons, which puts
    // them at the bottom of the card; it never drops below 16.
    ImGui::Dummy(ImVec2(0, fill ? std::max(16.f, ImGui::GetContentRegionAvail().y - 32.f) : 16.f));
    memcard_browse_new(m, theme, slot, (ImGui::GetContentRegionAvail().x - t.space_s) / 2.f);
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Draws the password row, the save-file row, or both. With neither a password path nor a
// save_path_for hook, the file row still appears and says there is no save.
void draw_save_row(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = th(theme);
    const bool password = m->password_save_path && *m->password_save_path;
    const bool native = m->game && m->game->save_path_for;
    if (password) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(th_vec(t.text_dim), "%s", "Password");
        ImGui::SameLine(0.f, t.space_l);
        if (s_pw_editing) {
            // The 168 px are the two 84 px buttons, each with a gap before it; the field keeps at
            // least 80 px in a narrow panel.
            ImGui::SetNextItemWidth(std::max(80.f, ImGui::GetContentRegionAvail().x - 168.f - 2.f * t.space_s));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0.f, t.space_s);
            if (ImGui::Button(launcher_i18n_text("Save"), ImVec2(84, 30))) {
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0.f, t.space_s);
            if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
        } else {
            if (m->password_text[0])
                ImGui::TextUnformatted(m->password_text);
            else
                ImGui::TextColored(th_vec(t.text_dim), "%s", "(Not set)");
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 84.f);
            if (ImGui::Button(launcher_i18n_text("Edit"), ImVec2(84, 30))) {
                std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
                s_pw_editing = true;
            }
        }
        // A password game without a save file is finished here.
        if (!native) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    const char* path = native ? m->game->save_path_for(m->game->save_path_user, m->rom_path) : nullptr;
    struct stat st {};
    // The file is looked up again on each draw, so a save written meanwhile shows up without a
    // refresh.
    const bool exists = path && *path && ::stat(path, &st) == 0;
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Save"));
    ImGui::SameLine(76.f);
    if (!exists) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", "no save yet");
        return;
    }
    const char* name = file_part(path);
    const float room = ImGui::GetContentRegionAvail().x - (t.space_s + 168.f) - t.space_m;
    if (room > 0.f && ImGui::CalcTextSize(name).x > room) {
        char shown[132];
        const size_t n = std::strlen(name);
        shown[0] = 0;
        // Shortens the name one byte at a time until it fits with the ellipsis. Starting at 128
        // bytes at most leaves room in the 132-byte buffer for the three-byte ellipsis and the
        // terminator.
        for (size_t k = std::min(n, sizeof shown - 4); k > 0; --k) {
            std::snprintf(shown, sizeof shown, "%.*s\xE2\x80\xA6", int(k), name);
            if (ImGui::CalcTextSize(shown).x <= room) break;
            // Reached when this length is still too wide; if no length fits, the ellipsis alone
            // remains.
            std::snprintf(shown, sizeof shown, "\xE2\x80\xA6");
        }
        ImGui::TextUnformatted(shown);
    } else {
        ImGui::TextUnformatted(name);
    }
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = th(theme);
    if (!m) return;
    // The manager button needs a card service of exactly version 1. While a game runs the button
    // is disabled, and the tooltip asks for AllowWhenDisabled because a disabled item otherwise
    // does not count as hovered.
    if (m->card_service && m->card_service->version == 1) {
        ImGui::BeginDisabled(m->in_game);
        if (ImGui::Button(launcher_i18n_text("Open Memory Card Manager")) && !m->in_game && !card_manager_ui::is_open())
            card_manager_ui::start(m);
        ImGui::EndDisabled();
        item_trace("open_card_manager", !m->in_game);
        if (m->in_game && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", launcher_i18n_text("Close the game before editing memory cards."));
        ImGui::Spacing();
    }
    // Save kind 2 leads to the memory cards; a missing profile or another kind gets the plain save
    // row.
    if (!m->profile || launcher_profile_save_kind(m->profile) != 2) {
        if (begin_auto_child("save", 0.f, 0.f, true)) {
            eyebrow_tracked("SAVES");
            draw_save_row(m, theme);
        }
        end_auto_child();
        return;
    }
    const int n = launcher_model_card_tabs(m);
    if (n > 0) {
        // These arrays hold two tabs, so the model's tab count must not exceed two.
        char labels[2][48];
        const char* ptrs[2];
        bool dots[2];
        for (int i = 0; i < n; ++i) {
            std::snprintf(labels[i], sizeof labels[i], "%s %d \xC2\xB7 %d/15", launcher_i18n_text("Card"), i + 1,
                          memcard_used_count(launcher_model_memcard_blocks_used(m, i)));
            ptrs[i] = labels[i];
            dots[i] = m->settings.memcard_enabled[i] != 0;
        }
        const int sel = launcher_model_card_tab(m);
        const int got = dui_tab_rows("card_tabs", n, sel, ptrs, dots, ImGui::GetContentRegionAvail().x,
                                     dash_tabs_look(theme), n, 0);
        if (got != sel) launcher_model_set_card_tab(m, got);
        for (int i = 0; i < n; ++i)
            item_trace(("card_tab" + std::to_string(i) + ":" +
                        std::to_string(memcard_used_count(launcher_model_memcard_blocks_used(m, i))))
                           .c_str(),
                       true);
        begin_auto_container("mc_tab", ImGui::GetContentRegionAvail().x);
        const bool shown = begin_auto_child("mcp", 0.f, 0.f, true);
        item_trace("mcp", true);
        if (shown) {
            // Read again after the tab change was stored, so a click shows the new card in the
            // same frame.
            const int slot = launcher_model_card_tab(m);
            // Adding the padding back compares the child's full width, not its inner width, with
            // 480.
            if (ImGui::GetContentRegionAvail().x + 2.f * ImGui::GetStyle().WindowPadding.x >= 480.f)
                wide_card(m, theme, slot);
            else
                draw_memcard_slot(m, theme, slot);
        }
        end_auto_child();
        end_auto_container();
        return;
    }
    const int cc = m->profile->card_tab_count;
    // A profile count other than 1 or 2 is taken as 2; the model then decides how many slots that
    // gives.
    const int asked = cc == 1 || cc == 2 ? cc : 2;
    const int slots = launcher_model_memcard_slot_count(m, asked);
    const int total = slots;
    if (total <= 0) return;
    const float W = ImGui::GetContentRegionAvail().x;
    const float g = t.space_s;
    // Adding one gap to the width makes n cards need n - 1 gaps. With a gap of 8, a width of 620
    // gives 628 / 308, so two cards fit; 500 gives one.
    int fit = std::max(1, int(std::floor((W + g) / (g + 300.f))));
    fit = std::min(fit, total);
    // A single column may shrink below 300 px to fit a narrow panel.
    const float card_w = fit == 1 ? std::min(W, 300.f) : 300.f;
    const int columns = std::clamp(int(std::floor((W + g) / (g + card_w))), 1, total);
    const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.f;
    // draw_memcard_slot reads this same global, so it is cleared when the height is too small;
    // otherwise the slots would size themselves to fill an auto-sized card.
    if (!fill) g_save_fill_h = false;
    for (int i = 0; i < total; ++i) {
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        if (fill) {
            begin_container(outer, ImVec2(card_w, ImGui::GetContentRegionAvail().y));
            ImGui::BeginChild(inner, ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot(m, theme, i);
            // begin_container leaves a child window and a style colour open, so the inner child,
            // the outer one and the colour are closed here in that order.
            ImGui::EndChild();
            ImGui::EndChild();
            ImGui::PopStyleColor();
        } else {
            begin_auto_container(outer, card_w);
            if (begin_auto_child(inner, 0.f, 0.f, true)) draw_memcard_slot(m, theme, i);
            end_auto_child();
            end_auto_container();
        }
        item_trace(outer, true);
        if ((i + 1) % columns != 0)
            ImGui::SameLine(0.f, g);
        else
            ImGui::Dummy(ImVec2(0, g));
    }
    // The fill request lasts for one drawing of the grid and must be set again for the next.
    g_save_fill_h = false;
}
