// The start-from list: power on, the game's save states and its replays, with cached thumbnails.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "platform/input_file.h"

namespace {

// Draws the list of starting points and keeps the pictures its rows show. Each frame
// draw_start_from walks the model's entries once per kind, has start_entry_texts build the two
// lines of text, fetches the picture through start_thumb_texture and paints the row with
// start_row. A clicked row sends its index to the model, which holds the selection. Pictures are
// read from disk once and stay in a shared cache until start_thumbs_free empties it, so a file
// that changes under the same path and offset keeps its old picture until then.
struct ThumbEntry {
    std::string key;
    LauncherTexture texture;
};
std::vector<ThumbEntry> g_start_thumbs;

const LauncherTheme& th(const LauncherTheme* theme) { return theme ? *theme : *g_th; }

// Writes local time as text, or an empty string when the time cannot be converted. The buffer
// needs at least one byte, since the terminator is written first.
void time_text(int64_t when, char* out, size_t size) {
    out[0] = 0;
    const std::time_t tt = static_cast<std::time_t>(when);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return;
    // When the result does not fit, strftime returns 0 and leaves the buffer's contents undefined,
    // so the text is emptied again.
    if (std::strftime(out, size, "%Y-%m-%d %H:%M", &tm) == 0) out[0] = 0;
}

void muted_wrapped(const LauncherTheme& t, const char* text) {
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s", text);
    ImGui::PopTextWrapPos();
}

}  // namespace

// Swaps the first and third byte of each four-byte pixel and makes it opaque; the source's fourth
// byte is ignored. Bytes 10, 20, 30, 0 become 30, 20, 10, 255. Both buffers must hold pixels * 4
// bytes.
void start_thumb_bgr_to_rgba(const uint8_t* in, int pixels, uint8_t* out) {
    for (int i = 0; i < pixels; ++i) {
        const uint8_t b = in[i * 4], g = in[i * 4 + 1], r = in[i * 4 + 2];
        out[i * 4] = r;
        out[i * 4 + 1] = g;
        out[i * 4 + 2] = b;
        out[i * 4 + 3] = 255;
    }
}

// Returns the cached picture for a path and offset, loading it on the first request. The cache
// owns the texture, so callers must not free the copy they get.
LauncherTexture start_thumb_texture(const char* path, int offset, int w, int h) {
    const std::string key = std::string(path ? path : "") + "@" + std::to_string(offset);
    for (const ThumbEntry& e : g_start_thumbs)
        if (e.key == key) return e.texture;
    LauncherTexture tex{};
    // The 4096 limit keeps w * h within an int and caps each of the two buffers at 64 MiB,
    // whatever size the entry claims.
    if (path && *path && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
        const size_t n = size_t(w) * size_t(h) * 4;
        std::vector<uint8_t> raw(n, 0), rgba(n, 0);
        if (FILE* f = platform::open_input_file(path)) {
            // A short read counts as a failure, so a truncated file gives no picture instead of a
            // partly black one.
            if (std::fseek(f, offset, SEEK_SET) == 0 && std::fread(raw.data(), 1, n, f) == n) {
                start_thumb_bgr_to_rgba(raw.data(), w * h, rgba.data());
                tex = launcher_texture_from_rgba(rgba.data(), w, h);
            }
            std::fclose(f);
        }
    }
    // Failures are cached too, as an empty texture. Without that a missing or short file would be
    // opened again on every frame.
    g_start_thumbs.push_back({key, tex});
    return tex;
}

int start_thumb_cache_size() { return int(g_start_thumbs.size()); }

// Copies returned earlier refer to the textures freed here and must not be drawn afterwards. The
// next request for a picture loads it from disk again.
void start_thumbs_free() {
    for (ThumbEntry& e : g_start_thumbs) launcher_texture_free(&e.texture);
    g_start_thumbs.clear();
}

// Fills both lines for entry i, or leaves both empty when there is no such entry. Both buffers
// need room for at least the terminator.
void start_entry_texts(const LauncherModel* m, int i, char* title, int title_size, char* subtitle, int subtitle_size) {
    title[0] = subtitle[0] = 0;
    const LauncherStartEntry* e = launcher_model_start_entry(m, i);
    if (!e) return;
    char when[64];
    time_text(e->mtime, when, sizeof when);
    if (e->kind == 1) {
        // A disc number below 1 means none is shown. The label is cut at 160 bytes, which leaves
        // room in the caller's 256-byte title for the disc suffix.
        if (e->disc >= 1)
            std::snprintf(title, size_t(title_size), "%.160s \xC2\xB7 %s %d", e->label, launcher_i18n_text("Disc"),
                          e->disc);
        else
            std::snprintf(title, size_t(title_size), "%.160s", e->label);
        std::snprintf(subtitle, size_t(subtitle_size), "%s", when);
    } else {
        // Length is counted at 60 frames a second and shown as hours and minutes. 223200 frames
        // are 3720 seconds and read 1:02; anything under a minute reads 0:00, and a negative count
        // is taken as zero.
        const unsigned secs = e->frames > 0 ? unsigned(e->frames / 60) : 0u;
        std::snprintf(title, size_t(title_size), "%.160s", e->label);
        std::snprintf(subtitle, size_t(subtitle_size), "%s \xC2\xB7 %u:%02u \xC2\xB7 %s%s", when, secs / 3600u,
                      (secs / 60u) % 60u, launcher_i18n_text(e->power_on ? "from power-on" : "from a save state"),
                      e->partial ? launcher_i18n_text(" \xC2\xB7 not finished") : "");
    }
}

// Draws one selectable row and returns true on the frame it is clicked. It changes no selection
// itself; the caller passes the state in and acts on the click.
bool start_row(const char* id, bool selected, bool with_thumbnail, const LauncherTexture* texture, const char* title,
               const char* subtitle, const char* tag, const LauncherTheme* theme, float width) {
    const LauncherTheme& t = th(theme);
    const float lh = ImGui::GetTextLineHeight();
    // With a picture the height is 42 plus 8 above and below. Without one it is two text lines, a
    // gap of 2 and 16 of padding, so a line height of 13 gives 44.
    const float h = with_thumbnail ? 58.f : lh * 2.f + 2.f + 16.f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The invisible button reserves the space and takes the click, and everything after it is
    // painted over that area through the draw list. ImGui rejects a zero-sized button, hence the
    // minimum width of 1.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.f), h));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 q(p.x + width, p.y + h);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected) {
        dl->AddRectFilled(p, q, th_u32(t.panel_hover), t.rounding);
        dl->AddRect(p, q, th_u32(t.accent), t.rounding, 0, 1.5f);
    } else {
        dl->AddRectFilled(p, q, th_u32(hovered ? t.control_hover : t.control), t.rounding);
    }
    const ImVec2 c(p.x + 15.f, p.y + h * 0.5f);
    dl->AddCircle(c, 6.5f, th_u32(selected ? t.accent : t.text_dim), 20, 1.5f);
    if (selected) dl->AddCircleFilled(c, 3.5f, th_u32(t.accent), 16);
    float text_x = p.x + 30.f;
    if (with_thumbnail) {
        const ImVec2 a(p.x + 30.f, p.y + 8.f), b(a.x + 56.f, a.y + 42.f);
        if (texture && texture->id)
            dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->id)), a, b, ImVec2(0, 0),
                                ImVec2(1, 1), IM_COL32_WHITE, 3.f);
        else
            dl->AddRectFilled(a, b, th_u32(t.panel), 3.f);
        dl->AddRect(a, b, th_u32(t.border), 3.f, 0, 1.f);
        // Skips the 56 wide picture and a gap of 8. The space is kept when there is no texture, so
        // titles line up.
        text_x += 64.f;
    }
    float text_right = q.x - 8.f;
    if (tag && *tag) {
        const ImVec2 ts = ImGui::CalcTextSize(tag);
        // Centres the tag's box in the row. With a row height of 58 and text 13 high, the box runs
        // from 19.5 to 38.5 below the row's top.
        const ImVec2 b(q.x - 8.f, p.y + (h + ts.y + 6.f) * 0.5f);
        const ImVec2 a(b.x - ts.x - 12.f, b.y - ts.y - 6.f);
        dl->AddRect(a, b, th_u32(t.warning), 4.f, 0, 1.f);
        dl->AddText(ImVec2(a.x + 6.f, a.y + 3.f), th_u32(t.warning), tag);
        text_right = a.x - 8.f;
    }
    // Cuts long text off before the tag or the row's edge. The max stops the rectangle from
    // turning inside out when a narrow row leaves no room for text.
    const ImVec4 clip(text_x, p.y, std::max(text_x, text_right), q.y);
    // A null font and size 0 make ImGui use the current font. The title ends 1 above the middle
    // and the subtitle starts 1 below it.
    dl->AddText(nullptr, 0.f, ImVec2(text_x, p.y + h * 0.5f - 1.f - lh), th_u32(t.text), title, nullptr, 0.f, &clip);
    if (subtitle && *subtitle)
        dl->AddText(nullptr, 0.f, ImVec2(text_x, p.y + h * 0.5f + 1.f), th_u32(t.text_dim), subtitle, nullptr, 0.f,
                    &clip);
    return clicked;
}

void draw_start_from(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = th(theme);
    eyebrow_tracked("START FROM");
    const float w = ImGui::GetContentRegionAvail().x;
    const int count = launcher_model_start_count(m);
    const int selected = launcher_model_start_selected(m);
    // A negative selection means power on, so this row is marked whenever no entry is chosen.
    if (start_row("##power_on", selected < 0, false, nullptr, launcher_i18n_text("Power on"),
                  launcher_i18n_text("The game starts as the console does."), nullptr, theme, w))
        launcher_model_select_start(m, -1);
    item_trace("start_power_on", true);
    for (int kind = 1; kind <= 2; ++kind) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text(kind == 1 ? "Save states" : "Replays"));
        int shown = 0;
        // The index runs over the whole list and not per section. It therefore gives each row a
        // unique id and is the value the model expects back on a click.
        for (int i = 0; i < count; ++i) {
            const LauncherStartEntry* e = launcher_model_start_entry(m, i);
            if (!e || e->kind != kind) continue;
            ++shown;
            ImGui::Dummy(ImVec2(0, 4));
            char id[24], title[256], subtitle[256];
            std::snprintf(id, sizeof id, "##start%d", i);
            start_entry_texts(m, i, title, sizeof title, subtitle, sizeof subtitle);
            LauncherTexture tex{};
            if (e->thumb_path[0] && e->thumb_w > 0 && e->thumb_h > 0)
                tex = start_thumb_texture(e->thumb_path, e->thumb_offset, e->thumb_w, e->thumb_h);
            if (start_row(id, i == selected, true, &tex, title, subtitle,
                          e->codegen == 2 ? launcher_i18n_text("other build") : nullptr, theme, w))
                launcher_model_select_start(m, i);
            char trace[24];
            std::snprintf(trace, sizeof trace, "start%d", i);
            item_trace(trace, true);
        }
        // When a note exists it replaces the usual hint for an empty save-state section, but it is
        // not shown while that section has rows.
        const char* states_note = psx_start_from_states_note();
        if (shown == 0 && kind == 1 && states_note) {
            muted_wrapped(t, launcher_i18n_text(states_note));
            item_trace("start_states_unavailable", true);
        } else if (shown == 0)
            muted_wrapped(t, launcher_i18n_text(
                                 kind == 1 ? "No save state yet. In the game, the save-state menu (F7) makes one."
                                           : "No replay yet. Tick Record replay below, or record in the game (F12)."));
        const LauncherStartScanInfo& info = m->start_scan_info;
        char note[256];
        if (kind == 1 && info.states_dropped > 0) {
            std::snprintf(note, sizeof note, "%d %s", info.states_dropped,
                          launcher_i18n_text("older ones are not listed."));
            muted_wrapped(t, note);
        }
        if (kind == 1 && info.other_states > 0) {
            std::snprintf(note, sizeof note, "%d %s", info.other_states,
                          launcher_i18n_text("of the other BIOS or of another program are not listed."));
            muted_wrapped(t, note);
        }
        if (kind == 2 && info.replays_dropped > 0) {
            std::snprintf(note, sizeof note, "%d %s", info.replays_dropped,
                          launcher_i18n_text("older ones are not listed."));
            muted_wrapped(t, note);
        }
    }
    // Uses the selection read at the top, so the warning for a row clicked in this frame appears
    // on the next one.
    const LauncherStartEntry* sel = selected >= 0 ? launcher_model_start_entry(m, selected) : nullptr;
    if (sel && sel->codegen == 2) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(
            th_vec(t.warning), "%s",
            launcher_i18n_text(sel->kind == 1 ? "Another build made this save state. This build "
                                                "refuses it and starts from power-on."
                                              : "Another build made this replay. It may go out of sync."));
        item_trace("start_warning", true);
        ImGui::PopTextWrapPos();
    }
    if (count > 0 && !m->start_scan_info.codegen_known) {
        ImGui::Dummy(ImVec2(0, 6));
        muted_wrapped(t, launcher_i18n_text(
                             "Not checked: whether this build made them (no overlay_codegen_hash beside the game)."));
    }
    end_auto_child();
}
