// Controller paks of the consoles whose ports take them: the Transfer Pak body of a port, its
// card, the kind selector, and the dashboard panel of the ports holding one.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

using PakBody = void (*)(LauncherModel*, const LauncherTheme*, int);

// One selectable pak. A null body marks a kind with nothing to draw, and the rest of the code
// tests body to decide whether a port holds a pak.
struct PakKind {
    int kind;
    const char* label;
    PakBody body;
};

// The position of an entry must equal its kind, because port_kind picks by index. Swapping the two
// rows would make an enabled port look empty.
const PakKind kPakKinds[] = {{0, "None", nullptr}, {1, "Transfer Pak", pak_body_transfer}};

// The reference points into the constant table, so it stays valid after the port's state changes,
// but it does not follow that change.
const PakKind& port_kind(const LauncherModel* m, int port) {
    return kPakKinds[launcher_model_tpak_enabled(m, port) ? 1 : 0];
}

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Cuts after whichever separator comes last, so mixed paths work: in "a\b/c.gb" the slash at index
// 3 beats the backslash at index 1 and "c.gb" remains. The result points into path and lives only
// as long as it does.
const char* file_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = std::max(slash ? slash : path - 1, back ? back : path - 1);
    return cut + 1;
}

bool usable(const LauncherTexture& t) { return t.id != 0 && t.width >= 1 && t.height >= 1; }

// A picture scaled into w × h at the cursor, or the empty space of that size.
void picture(const LauncherTexture& t, float w, float h) {
    if (usable(t))
        image_fit(t, w, h);
    else
        ImGui::Dummy(ImVec2(w, h));
}

// Here size is the capacity in bytes of the temporary buffer, not a font size. The text goes
// through "%s" so that a percent sign in a file name or title is printed as it is.
void elided_text(const LauncherThemeColor& colour, const char* text, float width, size_t size) {
    std::string out(size, '\0');
    elide_left(text, width, out.data(), size);
    ImGui::TextColored(th_vec(colour), "%s", out.c_str());
}

}  // namespace

int avail_tpak(const LauncherModel* m) {
    // A profile that does not offer paks answers 0 before a port is looked at, even if a port has
    // its pak switched on.
    if (!m || !m->profile || !m->profile->offer_paks) return 0;
    for (int port = 0; port < launcher_model_pak_ports(m); ++port)
        if (port_kind(m, port).body) return 1;
    return 0;
}

bool pak_card_shown(const LauncherModel* m, int port) {
    // The range tests come first so that port_kind is not asked about a port outside the model's
    // count.
    return port >= 0 && port < launcher_model_pak_ports(m) && port_kind(m, port).body != nullptr;
}

void pak_kind_picker(LauncherModel* m, int port, float width) {
    ImGui::PushID("pak");
    ImGui::PushID(port);
    // Read once before the list is drawn. If a click toggles the port midway, the remaining rows
    // still compare with the old kind, so one pass cannot toggle twice.
    const PakKind& current = port_kind(m, port);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", tr(current.kind == 1 ? "Transfer Pak" : "None"))) {
        for (const PakKind& k : kPakKinds) {
            const bool selected = k.kind == current.kind;
            // With two kinds, choosing the one that is not selected is the same as a toggle. A
            // third entry in kPakKinds would need a call that sets a particular kind.
            if (ImGui::Selectable(tr(k.label), selected) && !selected) launcher_model_toggle_tpak(m, port);
            char trace[16];
            std::snprintf(trace, sizeof trace, "pak_kind_%d", k.kind);
            item_trace(trace, true);
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme* theme, int port) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    // The per-port arrays are indexed directly below, so other ports are turned away before the
    // first access.
    if (port < 0 || port > 3) return;
    const ImVec2 start = ImGui::GetCursorPos();
    const float x = start.x, y = start.y;
    const float avail = ImGui::GetContentRegionAvail().x;
    // The body is at most 420 wide, and its right column starts after the 88-wide picture and a
    // gap of 12. With 500 available, f is 420 and b is 320; with 150 available, f is 150 and b is
    // held at its minimum of 80.
    const float f = std::min(420.f, avail), col = x + 88.f + 12.f, b = std::max(80.f, f - 100.f);
    const float line = ImGui::GetTextLineHeight();
    const bool has_cart = m->settings.tpak_rom[port][0] != '\0';
    // The cartridge details count only while a ROM path is set, so details left from an earlier
    // cartridge are not shown for an empty port.
    const bool known = has_cart && m->tpak_cart_known[port];
    const DravikLauncherCTpakInfo& cart = m->tpak_cart[port];

    ImGui::SetCursorPos(ImVec2(x, y));
    picture(g_tpak, 88.f, 112.f);
    ImGui::SetCursorPos(ImVec2(col, y));
    // Kinds outside 1 to 4, and unknown or absent cartridges, fall back to picture 0. This keeps
    // the index into g_cart in range.
    const int kind = known && cart.cart_kind >= 1 && cart.cart_kind <= 4 ? cart.cart_kind : 0;
    picture(g_cart[kind], 28.f, 28.f);

    ImGui::SetCursorPos(ImVec2(col + 32.f, y + 2.f));
    if (has_cart) {
        // The file name stands in when the cartridge could not be identified or its title is
        // blank.
        const char* title = known && cart.cart_title[0] ? cart.cart_title : file_part(m->settings.tpak_rom[port]);
        elided_text(t.text, title, b - 32.f, 128);
        char second[96];
        if (known && cart.save_label[0] && cart.save_id[0])
            std::snprintf(second, sizeof second, "%s  \u00b7  ID %s", cart.save_label, cart.save_id);
        else if (known && cart.save_label[0])
            std::snprintf(second, sizeof second, "%s", cart.save_label);
        else
            std::snprintf(second, sizeof second, "%s", tr("No save data"));
        ImGui::SetCursorPos(ImVec2(col + 32.f, y + 2.f + line + 4.f));
        elided_text(t.text_dim, second, b - 32.f, 128);
    } else {
        elided_text(t.text_dim, tr("Empty"), b - 32.f, 128);
        ImGui::SetCursorPos(ImVec2(col + 32.f, y + 2.f + line + 4.f));
        elided_text(t.text_dim, tr("No cartridge"), b - 32.f, 128);
    }

    // Rows sit at fixed offsets from y: this button covers 48 to 76, Remove covers 80 to 106, and
    // the save section starts at 122, below the 112-high picture. Changing one height means
    // checking the others.
    ImGui::SetCursorPos(ImVec2(col, y + 48.f));
    if (ImGui::Button(tr(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(b, 28.f)))
        ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                     [m, port](const char* path) {
                         if (path) launcher_model_set_tpak_rom(m, port, path);
                     });
    item_trace("tpak_insert", true);
    // An empty port has no Remove button or save section. The cursor still moves below the picture
    // so that what follows does not overlap it.
    if (!has_cart) {
        ImGui::SetCursorPos(ImVec2(x, y + 122.f));
        return;
    }
    ImGui::SetCursorPos(ImVec2(col, y + 80.f));
    if (ImGui::Button(tr("Remove"), ImVec2(b, 26.f))) {
        // The enabled state is read again after clearing, because an unconditional toggle would
        // switch off a pak that is still on. has_cart was read before the click, so the save rows
        // are still drawn in this frame.
        launcher_model_clear_tpak(m, port);
        // The port keeps an empty Transfer Pak.
        if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }
    item_trace("tpak_remove", true);
    ImGui::SetCursorPos(ImVec2(x, y + 122.f));
    ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Battery save"));
    const char* save = m->settings.tpak_save[port];
    elided_text(t.text, save[0] ? file_part(save) : tr("Default (runtime chooses)"), f, 160);
    // Two buttons and the gap between them together fill the width f.
    const float half = (f - t.space_s) / 2.f;
    if (ImGui::Button(tr("Browse save..."), ImVec2(half, 26.f)))
        ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* path) {
            if (path) launcher_model_set_tpak_save(m, port, path);
        });
    ImGui::SameLine(0.f, t.space_s);
    if (ImGui::Button(tr("Use default"), ImVec2(half, 26.f))) launcher_model_set_tpak_save(m, port, "");
}

void draw_pak_card(LauncherModel* m, const LauncherTheme* theme, int port, float width) {
    const PakKind& kind = port_kind(m, port);
    if (!kind.body) return;
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "pk%d", port);
    std::snprintf(inner, sizeof inner, "pak%d", port);
    // Both end calls run whether or not their begin call returned true; only the contents are
    // skipped.
    if (begin_auto_container(outer, width)) {
        if (begin_auto_child(inner, width, 0.f, true)) {
            ImGui::PushID(port);
            char heading[64];
            std::snprintf(heading, sizeof heading, "%s %d - %s", tr("PLAYER"), port + 1, tr(kind.label));
            // Raises ASCII letters only, so "Player 1 - Transfer Pak" becomes "PLAYER 1 - TRANSFER
            // PAK". The bytes of multi-byte UTF-8 characters lie outside a to z and pass
            // unchanged.
            for (char* c = heading; *c; ++c)
                if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
            eyebrow_tracked(heading);
            kind.body(m, theme, port);
            ImGui::PopID();
        }
        end_auto_child();
    }
    end_auto_container();
    char trace[16];
    std::snprintf(trace, sizeof trace, "pak_card_%d", port);
    item_trace(trace, true);
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    const int n = launcher_model_pak_ports(m);
    int ports[4], count = 0;
    for (int port = 0; port < n && count < 4; ++port)
        if (port_kind(m, port).body) ports[count++] = port;
    // Beyond skipping an empty panel, this guarantees count is at least 1, which the clamp below
    // needs for a valid range.
    if (count == 0) return;
    const float w = ImGui::GetContentRegionAvail().x, g = t.space_m;
    // Finds how many cards of at least 300 fit with gaps between them; adding g to w makes up for
    // the last card having no gap after it. With w 950 and g 16, 966 / 316 gives 3 columns, but
    // two cards lower that to 2, each (950 - 16) / 2 = 467 wide.
    const int cols = std::clamp(int(std::floor((g + w) / (300.f + g))), 1, count);
    float card_w = (w - float(cols - 1) * g) / float(cols);
    if (card_w < 1.f) card_w = w;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            // A card whose index is a multiple of cols begins a new row. With three cards in two
            // columns, card 1 joins card 0 and card 2 drops below a spacer of height g.
            if (k % cols != 0)
                ImGui::SameLine(0.f, g);
            else
                ImGui::Dummy(ImVec2(0.f, g));
        }
        draw_pak_card(m, theme, ports[k], card_w);
    }
}
