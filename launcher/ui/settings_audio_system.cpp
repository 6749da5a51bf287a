// The audio rows (rate, volume, output device, high-quality SPU, language, audio buffer) and the
// BIOS rows of the system panel.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"

namespace {

// Rebuilds the audio and BIOS panels from LauncherModel on each call, and passes user input on
// through launcher_model_* calls, the mod provider's callbacks or a file picker instead of writing
// m->settings here. panel_audio_draw and panel_system_draw reject a null model, choose the theme
// and open the child window, then hand over to the draw_* functions. draw_audio_controls,
// draw_system_controls and draw_named_system_file read the model without a null check, so they
// rely on that guard. Which rows appear depends on the profile id, the game info and the provider.
const DravikLauncherCGameInfo kNoGame{};
// Falls back to the value-initialised kNoGame when the model or its game is missing, so callers
// can read fields without a null test and see no optional features.
const DravikLauncherCGameInfo& game(const LauncherModel* m) { return m && m->game ? *m->game : kNoGame; }

// A missing model, profile or id matches nothing. The negated tests in draw_audio_controls
// therefore show the sample rate row for an unidentified profile.
bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Takes the untranslated text and refers to the item submitted just before, so call it directly
// after that widget.
void hover_tip(const char* text) {
    if (dui_item_hovered_for(0.f)) dui_tooltip(launcher_i18n_text(text));
}

// A path elided from the left to width; the whole text as a tooltip.
void elided_status(const char* text, float width, const ImVec4& colour) {
    char shown[600];
    // Callers subtract a button's width from the available space, which can go below zero in a
    // narrow panel; the 50 pixel floor keeps the width usable.
    elide_left(text, std::max(50.f, width), shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    // The path goes through "%s" because a percent sign in a file name would otherwise be read as
    // a format directive.
    ImGui::TextColored(colour, "%s", shown);
    if (ImGui::IsItemHovered() && text && *text) ImGui::SetTooltip("%s", text);
}

}  // namespace

// Tells panel_audio_draw that optional rows are present, so that the panel sizes itself to its
// contents.
bool settings_audio_rich(const LauncherModel* m) {
    return m && (game(m).offer_spu_hq || m->language_count > 0 || game(m).audio_device_count > 0);
}

// Shows one mod feature's options among the audio rows. Nothing is drawn if the provider lacks one
// of the four callbacks or does not list the feature.
void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& t) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option) return;
    DravikLauncherCModFeature f{};
    bool found = false;
    const int n = p->feature_count(p->context);
    // The loop stops as soon as found is set, before another feature_get can overwrite f, so f
    // still holds the match afterwards.
    for (int i = 0; i < n && !found; ++i)
        found = p->feature_get(p->context, i, &f) && std::strcmp(f.package_id, "psx.audio.low-latency") == 0 &&
                std::strcmp(f.id, "low-latency-audio") == 0 && launcher_mod_feature_listed(p, f);
    if (!found) return;
    ImGui::PushID("audio_buffer_settings");
    // A feature that is off, or a model that cannot open mods now, leaves the rows visible but
    // greyed out.
    const bool disabled = !launcher_model_can_open_mods(m) || !f.enabled;
    if (disabled) ImGui::BeginDisabled();
    for (int i = 0; i < f.option_count; ++i) {
        DravikLauncherCModOption o{};
        if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
        // draw_audio_buffer_slider receives only the value and no range, so the option must
        // declare exactly 20 to 180 in steps of 5. With a maximum of 200, for example, no slider
        // would be drawn.
        if (std::strcmp(o.key, "target_ms") == 0 && o.minimum == 20 && o.maximum == 180 && o.step == 5) {
            // Disabled blocks nest in ImGui. This one covers a single option inside the
            // feature-wide block and needs its own EndDisabled.
            if (o.disabled) ImGui::BeginDisabled();
            row_label_right("Audio Buffer", &t, 150.f);
            // The provider exchanges option values as text: "60" becomes 60 here, and an edited
            // value is printed back as decimal below. Text that is not a number reads as 0.
            int v = std::atoi(o.value);
            ImGui::SetNextItemWidth(150.f);
            if (draw_audio_buffer_slider("##buffer", &v) && !o.disabled) {
                char text[32];
                std::snprintf(text, sizeof text, "%d", v);
                // A rejected write is reported through mod_note_error; the slider's local value is
                // dropped, and the next draw reads the option again.
                if (!p->feature_set_option(p->context, f.package_id, f.id, o.key, text)) mod_note_error(m);
            }
            if (o.disabled) ImGui::EndDisabled();
        } else if (std::strcmp(o.key, "diagnostics") == 0) {
            draw_mod_feature_option(m, f, o);
        }
    }
    ImGui::TextDisabled("%s", launcher_i18n_text("Applies at next game start."));
    if (disabled) ImGui::EndDisabled();
    ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
    const DravikLauncherCGameInfo& g = game(m);
    eyebrow_tracked(launcher_i18n_text("AUDIO"));
    if (!profile_is(m, "psx") && !profile_is(m, "nes") && !profile_is(m, "nds") && !profile_is(m, "cdi")) {
        // The width comes from the widest label in the cycle, so the button does not change size
        // when a click changes its text.
        const float w = settings_cycle_w(m, "Sample rate", t, launcher_model_cycle_freq, launcher_model_freq_label);
        row_label_right("Sample rate", &t, w);
        // The button's label is the current value, so the ID scope keeps it apart from other
        // buttons that happen to show the same text.
        ImGui::PushID("sample_rate");
        if (ImGui::Button(launcher_i18n_text(launcher_model_freq_label(m)), ImVec2(w, 30.f))) launcher_model_cycle_freq(m);
        ImGui::PopID();
        hover_tip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    {
        // 76 is the two 32 pixel buttons plus the two 6 pixel gaps, and 58 is the space for the
        // number, giving 134 outside compact mode.
        const float w = g_psx_compact_settings ? settings_fit_w("Volume", t, 0.f, true) : 58.f + 76.f;
        row_label_right("Volume", &t, w);
        ImGui::PushID("vol");
        if (glyph_button("minus", "-", ImVec2(32.f, 30.f))) launcher_model_volume_delta(m, -5);
        item_trace("settings_volume_minus", true);
        ImGui::SameLine(0.f, 6.f);
        // The number gets what the buttons leave, but at least 58: a row width of 210 gives 134,
        // and 134 gives 58.
        const float gw = w > 0.f && w - 76.f > 58.f ? w - 76.f : 58.f;
        const float x0 = ImGui::GetCursorPosX();
        char text[16];
        std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
        const ImVec2 ts = ImGui::CalcTextSize(text);
        // Centres the number in its slot: text 30 wide in a slot of 58 starts 14 pixels in. The
        // lower bound of 0 keeps wide text from sliding back over the minus button.
        ImGui::SetCursorPosX(x0 + std::max(0.f, (gw - ts.x) * 0.5f));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(text);
        // The offset is measured from the window's start and not from the text, so the plus button
        // stays put as the number goes from one digit to three.
        ImGui::SameLine(x0 + gw + 6.f);
        if (glyph_button("plus", "+", ImVec2(32.f, 30.f))) launcher_model_volume_delta(m, 5);
        hover_tip("Adjust the game's output volume.");
        ImGui::PopID();
    }
    if (g.audio_device_count > 0) {
        row_label("Output device", &t, 0.f);
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
            // An empty stored device name marks the default entry as selected, and choosing that
            // entry passes null to the setter.
            if (ImGui::Selectable(launcher_i18n_text("(system default)"), !m->settings.audio_device[0]))
                launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < g.audio_device_count; ++i) {
                const char* d = g.audio_devices ? g.audio_devices[i] : nullptr;
                // Besides having nothing to show, an empty name would compare equal to an empty
                // setting and appear selected together with the default entry.
                if (!d || !*d) continue;
                // Two devices can report the same name; the index keeps their ImGui IDs distinct.
                ImGui::PushID(i);
                if (ImGui::Selectable(d, std::strcmp(d, m->settings.audio_device) == 0))
                    launcher_model_set_audio_device(m, d);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (g.offer_spu_hq) {
        row_label_right("High-quality SPU", &t, ImGui::GetFrameHeight());
        // The checkbox edits only this local copy. The toggle call changes the model, and the next
        // draw reads the result.
        bool on = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
        hover_tip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                  "original mix; other unsupported mixes fall back after verification. No extra delay is added.");
    }
    if (g.offer_msu1) {
        bool on = m->settings.msu1_enabled != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
        item_trace("settings_msu1", true);
        if (g.msu1_note && *g.msu1_note) {
            ImGui::SameLine(0.f, 6.f);
            ImGui::TextColored(th_vec(t.accent), "(?)");
            if (ImGui::IsItemHovered()) dui_tooltip(launcher_i18n_text(g.msu1_note), 360.f);
        }
        ImGui::SameLine(0.f, 14.f);
        settings_folder_browse(m, t, "msu1_dir", m->settings.msu1_dir, "Select MSU-1 music folder",
                               launcher_model_set_msu1_dir);
    }
    if (m->language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked(launcher_i18n_text("LOCALIZATION"));
        const float w = settings_cycle_w(m, "Language", t, launcher_model_cycle_language, launcher_model_language_label);
        row_label_right("Language", &t, w);
        ImGui::PushID("language");
        if (ImGui::Button(launcher_i18n_text(launcher_model_language_label(m)), ImVec2(w, 30.f)))
            launcher_model_cycle_language(m);
        ImGui::PopID();
    }
    draw_audio_buffer_setting(m, t);
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    // With optional rows or a single column the panel grows to fit its contents. Otherwise it
    // fills the remaining space with scrolling turned off, since the few rows are expected to fit.
    const bool grow = settings_audio_rich(m) || !g_settings_two_col;
    bool open;
    if (grow)
        open = begin_auto_child("audio", 0.f, 0.f, true);
    else
        open = ImGui::BeginChild("audio", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (open) draw_audio_controls(m, t);
    // The closing call must match the opening one chosen by grow, and it runs even when open is
    // false because ImGui requires EndChild after every BeginChild.
    if (grow)
        end_auto_child();
    else
        ImGui::EndChild();
}

int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) ? 1 : 0; }

// Draws the BIOS row for games that do not name a system file: status on the left, Browse on the
// right, then either the PSX extras or a Clear button.
void draw_system_controls(LauncherModel* m, const LauncherTheme& t) {
    const bool gba = profile_is(m, "gba");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("BIOS"));
    ImGui::SameLine(0.f, t.space_m);
    // Read once, so the BeginDisabled and EndDisabled tests below agree even if a button changes
    // the path between them.
    const bool chosen = m->settings.bios_path[0] != 0;
    const float status_w = ImGui::GetContentRegionAvail().x - 96.f - t.space_s;
    // Without a chosen path, the GBA notice takes priority, then the bundled OpenBIOS if it is
    // offered, then the plain placeholder.
    if (chosen)
        elided_status(m->settings.bios_path, status_w, th_vec(t.text));
    else
        elided_status(launcher_i18n_text(gba ? "Retail GBA BIOS required"
                                             : launcher_model_bundled_bios_offered(m) ? "OpenBIOS" : "(none selected)"),
                      status_w, th_vec(t.text_dim));
    ImGui::SameLine();
    // Aligns Browse to the right edge, but never moves the cursor left over the status text.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 96.f));
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(96.f, 34.f)))
        request_bios_picker(m, launcher_i18n_text(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"),
                            false);
    // Equals the label's width plus its gap, so the buttons on the next line start under the
    // status text.
    const float indent = ImGui::CalcTextSize(launcher_i18n_text("BIOS")).x + t.space_m;
    if (profile_is(m, "psx")) {
        if (launcher_model_bundled_bios_offered(m)) {
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
            if (!chosen) ImGui::BeginDisabled();
            const char* label = launcher_i18n_text("Use OpenBIOS");
            if (ImGui::Button(label, ImVec2(ImGui::CalcTextSize(label).x + 2.f * ImGui::GetStyle().FramePadding.x, 34.f)))
                launcher_model_request_bios_path(m, "");
            if (!chosen) ImGui::EndDisabled();
            hover_tip(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
        }
        if (game(m).pgo_optimize) {
            ImGui::Dummy(ImVec2(0, 14));
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextColored(th_vec(t.text_dim), "%s",
                               launcher_i18n_text("Train this PC on the intro FMV, then rebuild with profile-guided "
                                                  "optimization. Safe for rollback netplay — each peer may optimize "
                                                  "independently."));
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0, 8));
            // Needs a disc path, a size text other than "--" and no running job. If several
            // conditions fail, the tooltip below names the running job first.
            const bool ok = m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0 && !m->job_running;
            if (!ok) ImGui::BeginDisabled();
            if (ImGui::Button(launcher_i18n_text("Optimize FMV Playback"), ImVec2(0.f, 34.f)))
                launcher_model_request_pgo_optimize(m);
            if (!ok) ImGui::EndDisabled();
            hover_tip(ok ? "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup "
                           "wizard)."
                         : m->job_running ? "A build job is already running." : "Select a disc image first.");
        }
    } else if (chosen) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(0.f, 34.f))) launcher_model_request_bios_path(m, "");
        hover_tip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                      : "Stop using this BIOS and go back to the one included with this build.");
    }
    ImGui::PopStyleVar();
}

// For games that name their system file. The chosen path and bios_ok are separate: a file can be
// accepted without having been selected, and is then shown as found automatically.
void draw_named_system_file(LauncherModel* m, const LauncherTheme& t) {
    const char* name = game(m).system_file_name;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("BIOS"));
    ImGui::SameLine(0.f, t.space_m);
    const bool chosen = m->settings.bios_path[0] != 0;
    const float status_w = ImGui::GetContentRegionAvail().x - 120.f - t.space_s;
    if (chosen)
        elided_status(m->settings.bios_path, status_w, th_vec(t.text));
    else
        elided_status(launcher_i18n_text(m->bios_ok ? "Found automatically" : "Not selected"), status_w,
                      th_vec(t.text_dim));
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 120.f));
    if (ImGui::Button(launcher_i18n_text("Select BIOS..."), ImVec2(120.f, 34.f))) {
        char title[160] = "";
        // The translated text is itself the format string, so each translation must keep exactly
        // one %s. Without a name the title stays empty and the picker gets null.
        if (name) std::snprintf(title, sizeof title, launcher_i18n_text("Select %s"), name);
        request_bios_picker(m, title[0] ? title : nullptr, false);
    }
    char line[300];
    // The model's own status text wins; otherwise the line is built from the name and the result,
    // such as "bios.bin required".
    if (m->bios_status_text[0])
        std::snprintf(line, sizeof line, "%s", m->bios_status_text);
    else
        std::snprintf(line, sizeof line, "%s %s", name ? name : "", launcher_i18n_text(m->bios_ok ? "OK" : "required"));
    ImGui::PushTextWrapPos(0.f);
    // The success colour needs bios_ok without bios_warning; a file accepted with a warning still
    // gets the warning colour.
    ImGui::TextColored(th_vec(!m->bios_ok || m->bios_warning ? t.warning : t.success), "%s", line);
    ImGui::PopTextWrapPos();
    if (chosen) {
        if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(0.f, 34.f))) launcher_model_request_bios_path(m, "");
        if (dui_item_hovered_for(0.f)) {
            char tip[300];
            std::snprintf(tip, sizeof tip,
                          launcher_i18n_text("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                          name ? name : "");
            // The name is already inserted, so the text goes straight to dui_tooltip; hover_tip
            // would look up the finished sentence as a translation key.
            dui_tooltip(tip);
        }
    }
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    if (begin_auto_child("system", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("SYSTEM"));
        if (game(m).system_file_name) {
            // draw_system_controls pushes this same spacing itself, so only this branch does it
            // here.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
            draw_named_system_file(m, t);
            ImGui::PopStyleVar();
        } else {
            draw_system_controls(m, t);
        }
    }
    // Stays outside the if, so it runs even when begin_auto_child returns false.
    end_auto_child();
}
