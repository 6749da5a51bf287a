// The PS1 Settings rows backed by the mod provider: feature lookup, runtime-settings rows sorted
// into card groups, package option rows, switches, feature cards and the two picture presets.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"

namespace {

// Turns the mod provider's features and options into PS1 settings rows, and reads or writes two
// picture presets over the same options. Lookups go from package and feature to an option key,
// filling local structs that show the state at that moment; writes go through feature_set_option,
// feature_enable or the shared change_mod_feature. Runtime settings are placed by key, first into
// a group and then into plain or advanced rows. The preset tables drive the availability check,
// the detection and the applying alike, and the switch table also limits which packages a restore
// touches.
constexpr const char* kRuntime = "psx.runtime.settings";

// One option and the value each preset gives it. Values are compared and written as text, so "1"
// and "1.0" would count as different.
struct PresetRow {
    const char* package;
    const char* feature;
    const char* key;
    const char* faithful;
    const char* best;
};

// Rows with equal values in both columns hold a setting that neither preset varies: bloom is "0"
// either way. A new row also becomes a condition in psx_preset_available, so a provider without
// that option no longer offers the presets.
const PresetRow kPsxPreset[] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", "1x", "4x"},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kRuntime, "display", "video.geometry_correction", "false", "true"},
    {kRuntime, "display", "video.perspective_texturing", "false", "true"},
    {kRuntime, "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {kRuntime, "display", "video.dithering", "on", "fine"},
    {kRuntime, "display", "video.texture_lod", "off", "mipmap"},
    {kRuntime, "display", "video.anisotropic_filtering", "1", "16"},
    {kRuntime, "display", "video.fmv_chroma_smoothing", "false", "true"},
    {kRuntime, "display", "video.accurate_blending", "true", "true"},
    {kRuntime, "display", "video.bloom", "0", "0"},
    {kRuntime, "display", "video.post_shader", "", ""},
    {kRuntime, "display", "video.supersample", "1", "1"},
};

struct PresetSwitch {
    const char* package;
    const char* feature;
    int enabled;
};

// These states are common to both presets: resolution and filtering on, PGXP and the CRT filter
// off. The packages listed are also the ones psx_restore_default_rows may reset, besides the
// runtime settings.
const PresetSwitch kPsxPresetSwitches[] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", 1},
    {"psx.enhancement.image-filtering", "image-filtering", 1},
    {"psx.enhancement.pgxp", "pgxp", 0},
    {"psx.enhancement.crt-filter", "crt-filter", 0},
};

const DravikLauncherCModProvider* prov(const LauncherModel* m) { return m ? m->mod_provider : nullptr; }

bool can_change(const LauncherModel* m) { return launcher_model_can_open_mods(m) != 0; }

// The option of a feature with the given key.
bool find_option(const DravikLauncherCModProvider* p, const DravikLauncherCModFeature& f, const char* key,
                 DravikLauncherCModOption& out) {
    // Fills out while searching, so after a false result it may hold some other option and must
    // not be used.
    if (!p || !p->feature_option_get) return false;
    for (int i = 0; i < f.option_count; ++i) {
        if (!p->feature_option_get(p->context, f.package_id, f.id, i, &out)) continue;
        if (std::strcmp(out.key, key) == 0) return true;
    }
    return false;
}

// Choice display text: label, or value when the label is empty.
const char* choice_text(const DravikLauncherCModChoice& c) { return c.label[0] ? c.label : c.value; }

// Choices the provider fails to return are left out, so the list can be shorter than choice_count
// and its indexes need not match the provider's.
std::vector<DravikLauncherCModChoice> choices_of(const DravikLauncherCModProvider* p, const DravikLauncherCModFeature& f,
                                                 const DravikLauncherCModOption& o) {
    std::vector<DravikLauncherCModChoice> out;
    if (!p || !p->feature_choice_get) return out;
    for (int i = 0; i < o.choice_count; ++i) {
        DravikLauncherCModChoice c{};
        if (p->feature_choice_get(p->context, f.package_id, f.id, o.key, i, &c)) out.push_back(c);
    }
    return out;
}

}  // namespace

// Scans the provider's features in order; a null feature_id accepts the first one of the package.
// As in find_option, out has meaning only after true, which also tells the caller that the
// provider is not null.
bool psx_feature(LauncherModel* m, const char* package_id, const char* feature_id, DravikLauncherCModFeature& out) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        if (!p->feature_get(p->context, i, &out)) continue;
        if (std::strcmp(out.package_id, package_id) == 0 && (!feature_id || std::strcmp(out.id, feature_id) == 0))
            return true;
    }
    return false;
}

bool psx_package_feature(LauncherModel* m, const char* package_id, DravikLauncherCModFeature& out) {
    return psx_feature(m, package_id, nullptr, out);
}

// The first matching test wins and whatever is left falls to Effects, as "video.bloom" does. The
// callers compare the returned name with their own group text, so a renamed group must change in
// both places.
const char* psx_option_group(const char* key) {
    const std::string k = key ? key : "";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    auto starts = [&](const char* p) { return k.rfind(p, 0) == 0; };
    if (starts("audio.")) return "Audio";
    if (starts("controller.")) return "Input";
    if (k == "video.geometry_correction" || k == "video.perspective_texturing") return "Picture";
    if (starts("video.pgxp_")) return "Display";
    if (k == "video.fast_boot" || k == "video.bios_hle" || starts("runtime.")) return "System";
    if (starts("memcard.") || k == "video.low_latency_input") return "System";
    static const char* const kImage[] = {"video.fov_scale",          "video.texture_lod",       "video.anisotropic_filtering",
                                         "video.fmv_chroma_smoothing", "video.accurate_blending", "video.dithering"};
    for (const char* i : kImage)
        if (k == i) return "Image";
    return "Effects";
}

// Separate from the group: "video.dithering" and "video.texture_lod" are both Image, but only the
// second goes under Advanced. A null key is not advanced.
bool psx_option_advanced(const char* key) {
    static const char* const kAdvanced[] = {"video.bios_hle",           "runtime.bios_hle_keep_intro",
                                            "video.low_latency_input",  "video.fov_scale",
                                            "video.texture_lod",        "video.anisotropic_filtering",
                                            "video.fmv_chroma_smoothing", "video.accurate_blending"};
    for (const char* a : kAdvanced)
        if (key && std::strcmp(key, a) == 0) return true;
    return false;
}

// Draws the options of one runtime page that match both the group and the advanced flag. A null
// hidden_key hides nothing; a key given there leaves out a row that another package already
// supplies.
void psx_runtime_rows(LauncherModel* m, const char* page, const char* group, bool advanced, const char* hidden_key) {
    DravikLauncherCModFeature f{};
    if (!psx_feature(m, kRuntime, page, f)) return;
    const DravikLauncherCModProvider* p = prov(m);
    if (!p->feature_option_get) return;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    const bool disabled = !can_change(m);
    if (disabled) ImGui::BeginDisabled();
    for (int i = 0; i < f.option_count; ++i) {
        DravikLauncherCModOption o{};
        if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
        if (std::strcmp(psx_option_group(o.key), group) != 0 || psx_option_advanced(o.key) != advanced) continue;
        if (hidden_key && std::strcmp(o.key, hidden_key) == 0) continue;
        // Changes the label in the local copy alone; the key used for writing stays the same.
        if (std::strcmp(o.key, "video.fast_boot") == 0) std::snprintf(o.label, sizeof o.label, "%s", "Skip BIOS");
        draw_mod_feature_option(m, f, o);
    }
    if (disabled) ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
}

void psx_advanced_section(LauncherModel* m, const char* page, const char* group) {
    DravikLauncherCModFeature f{};
    if (!psx_feature(m, kRuntime, page, f)) return;
    const DravikLauncherCModProvider* p = prov(m);
    if (!p->feature_option_get) return;
    // Counts first, so a group without advanced options gets no empty header.
    int count = 0;
    for (int i = 0; i < f.option_count; ++i) {
        DravikLauncherCModOption o{};
        if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
        if (std::strcmp(psx_option_group(o.key), group) == 0 && psx_option_advanced(o.key)) ++count;
    }
    if (count == 0) return;
    ImGui::Dummy(ImVec2(0, 4));
    // Headers share the label "Advanced", so the group name keeps their open states apart within
    // one window.
    ImGui::PushID(group);
    if (ImGui::CollapsingHeader(launcher_i18n_text("Advanced"))) psx_runtime_rows(m, page, group, true);
    ImGui::PopID();
}

// Draws one option under the caller's label. A type 1 option with choices gets a fitted combo box;
// anything else goes to draw_mod_feature_option. A missing package or option draws nothing, so
// callers need not test for it.
void psx_package_option_row(LauncherModel* m, const LauncherTheme& theme, const char* package_id,
                            const char* option_key, const char* label) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_option_get) return;
    DravikLauncherCModFeature f{};
    if (!psx_package_feature(m, package_id, f)) return;
    DravikLauncherCModOption o{};
    if (!find_option(p, f, option_key, o)) return;
    const bool disabled = o.disabled || !f.enabled;
    const std::vector<DravikLauncherCModChoice> choices = o.type == 1 ? choices_of(p, f, o) : std::vector<DravikLauncherCModChoice>();
    if (o.type == 1 && !choices.empty()) {
        const char* preview = o.value;
        float widest = 0.f;
        for (const auto& c : choices) {
            // The preview starts as the raw value, so a value outside the list can still be seen.
            if (std::strcmp(c.value, o.value) == 0) preview = choice_text(c);
            widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(choice_text(c))).x);
        }
        const float w = settings_fit_w(label, theme, widest, true);
        ImGui::PushID(f.package_id);
        ImGui::PushID(o.key);
        if (disabled) ImGui::BeginDisabled();
        row_label_right(label, &theme, w);
        ImGui::SetNextItemWidth(w);
        if (ImGui::BeginCombo("##choice", launcher_i18n_text(preview))) {
            for (const auto& c : choices) {
                const bool sel = std::strcmp(c.value, o.value) == 0;
                if (ImGui::Selectable(launcher_i18n_text(choice_text(c)), sel) && !disabled) {
                    if (!p->feature_set_option || !p->feature_set_option(p->context, f.package_id, f.id, o.key, c.value))
                        mod_note_error(m);
                }
                if (sel) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        if (disabled) ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
        return;
    }
    // The general drawing function takes the label and the disabled flag from the option itself,
    // so both are set on a copy.
    DravikLauncherCModOption copy = o;
    std::snprintf(copy.label, sizeof copy.label, "%s", label);
    if (!f.enabled) copy.disabled = 1;
    ImGui::PushID(f.package_id);
    draw_mod_feature_option(m, f, copy);
    ImGui::PopID();
}

// The checkbox is as wide as the frame is high, so that height is the width reserved beside the
// label. The compact layout moves it to the right edge, unless the window is too narrow for that.
void psx_switch_row(LauncherModel* m, const LauncherTheme& theme, const char* label, const DravikLauncherCModFeature& f) {
    const float fh = ImGui::GetFrameHeight();
    row_label_right(label, &theme, fh);
    if (g_psx_compact_settings) {
        const float x = ImGui::GetWindowContentRegionMax().x - fh;
        if (x > fh) ImGui::SetCursorPosX(x);
    }
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##switch", &on)) change_mod_feature(m, f, on);
    // Reads ImGui's internal item flags to record whether the switch is usable, so it must run
    // before the caller's EndDisabled.
    item_trace((std::string("switch_") + f.package_id).c_str(), !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled));
    if (f.note[0] && ImGui::IsItemHovered()) dui_tooltip(f.note, 0.f);
}

void psx_feature_card(LauncherModel* m, const LauncherTheme& theme, const char* heading, const char* package_id) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_option_get) return;
    DravikLauncherCModFeature f{};
    if (!psx_package_feature(m, package_id, f)) return;
    if (begin_auto_child(package_id, 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text(heading));
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        const bool locked = !can_change(m);
        if (locked) ImGui::BeginDisabled();
        // The lock covers the switch and the options, while the second BeginDisabled covers the
        // options alone; a feature that is off can therefore still be switched on.
        psx_switch_row(m, theme, "Enabled", f);
        if (!f.enabled) ImGui::BeginDisabled();
        for (int i = 0; i < f.option_count; ++i) {
            DravikLauncherCModOption o{};
            if (p->feature_option_get(p->context, f.package_id, f.id, i, &o)) draw_mod_feature_option(m, f, o);
        }
        // Tests the same copy of f as the matching BeginDisabled. Clicking the switch does not
        // alter that copy, so the pair stays balanced in the frame of the click, and the options
        // follow once f is next read.
        if (!f.enabled) ImGui::EndDisabled();
        if (locked) ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
        if (f.note[0]) {
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextColored(th_vec(theme.text_dim), "%s", launcher_i18n_text(f.note));
            ImGui::PopTextWrapPos();
        }
    }
    end_auto_child();
}

// Draws the switch without a card or options. With no theme passed in, it uses the global one.
void psx_package_switch_row(LauncherModel* m, const char* package_id, const char* label) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_enable) return;
    DravikLauncherCModFeature f{};
    if (!psx_package_feature(m, package_id, f)) return;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    const bool locked = !can_change(m);
    if (locked) ImGui::BeginDisabled();
    psx_switch_row(m, *g_th, label, f);
    if (locked) ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
}

// Checks in advance that each value a preset writes has a place to go, because psx_apply_preset
// writes them one after another. One missing feature or option, or one disabled option, withdraws
// both presets.
bool psx_preset_available(LauncherModel* m) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_option_get || !p->feature_set_option || !p->feature_enable) return false;
    if (!can_change(m)) return false;
    if (!launcher_model_renderer_offered(m) || !m->offer_frame_interpolation) return false;
    for (const PresetRow& r : kPsxPreset) {
        DravikLauncherCModFeature f{};
        if (!psx_feature(m, r.package, r.feature, f)) return false;
        DravikLauncherCModOption o{};
        if (!find_option(p, f, r.key, o) || o.disabled) return false;
        // For a type 1 option both preset values must be among the choices; for "smoothing" that
        // means "sharp" and "smooth". Other types are not checked for their values.
        if (o.type == 1) {
            if (!p->feature_choice_get || o.choice_count < 1) return false;
            bool has_f = false, has_b = false;
            for (const auto& c : choices_of(p, f, o)) {
                has_f = has_f || std::strcmp(c.value, r.faithful) == 0;
                has_b = has_b || std::strcmp(c.value, r.best) == 0;
            }
            if (!has_f || !has_b) return false;
        }
    }
    for (const PresetSwitch& s : kPsxPresetSwitches) {
        DravikLauncherCModFeature f{};
        if (!psx_feature(m, s.package, s.feature, f)) return false;
    }
    return true;
}

// Returns 0 for Faithful, 1 for Best, 2 for a mix of Faithful and default values, and -1 for
// anything else or when the presets are not available.
int psx_current_preset(LauncherModel* m) {
    if (!psx_preset_available(m)) return -1;
    const DravikLauncherCModProvider* p = prov(m);
    // "defaults": each row is Faithful's or the package's own default, as a fresh install has them.
    bool faithful = true, best = true, defaults = true;
    for (const PresetRow& r : kPsxPreset) {
        DravikLauncherCModFeature f{};
        if (!psx_feature(m, r.package, r.feature, f)) continue;
        for (int i = 0; i < f.option_count; ++i) {
            DravikLauncherCModOption o{};
            if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o) || std::strcmp(o.key, r.key) != 0)
                continue;
            // Each option can rule out several answers. If "smoothing" is "smooth", Faithful is
            // out, Best stays possible, and the defaults answer survives only if "smooth" is also
            // the package's default.
            if (std::strcmp(o.value, r.faithful) != 0) faithful = false;
            if (std::strcmp(o.value, r.best) != 0) best = false;
            if (std::strcmp(o.value, r.faithful) != 0 && std::strcmp(o.value, o.default_value) != 0) defaults = false;
        }
    }
    for (const PresetSwitch& s : kPsxPresetSwitches) {
        DravikLauncherCModFeature f{};
        // The switches are the same for both presets, so one wrong switch rules out all three
        // answers.
        if (psx_feature(m, s.package, s.feature, f) && (f.enabled != 0) != (s.enabled != 0))
            faithful = best = defaults = false;
    }
    const DravikLauncherCSettings& st = m->settings;
    // These are the launcher settings that psx_apply_preset writes; the two lists must stay in
    // step, or a preset just applied would not be recognised.
    if (st.renderer_index != 1 || st.display_aspect != 0 || st.widescreen || st.frame_interp || st.frame_generation)
        return -1;
    // The order matters: when all rows have Faithful's values, defaults is true as well, so
    // Faithful has to be tested first.
    if (faithful) return 0;
    if (best) return 1;
    return defaults ? 2 : -1;
}

void psx_apply_preset(LauncherModel* m, bool best) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_set_option || !p->feature_enable) return;
    // Writes options first, then switches, then launcher settings. The first refusal is noted and
    // ends the work: values already written stay, and the launcher settings are not touched.
    for (const PresetRow& r : kPsxPreset)
        if (!p->feature_set_option(p->context, r.package, r.feature, r.key, best ? r.best : r.faithful)) {
            mod_note_error(m);
            return;
        }
    for (const PresetSwitch& s : kPsxPresetSwitches)
        if (!p->feature_enable(p->context, s.package, s.feature, s.enabled)) {
            mod_note_error(m);
            return;
        }
    launcher_model_set_renderer(m, 1);
    m->settings.display_aspect = 0;
    m->settings.widescreen = 0;
    m->settings.frame_interp = 0;
    m->settings.frame_generation = 0;
    if (m->title_uses_bios && m->game && (m->game->bios_verify || m->game->bios_verify_ex))
        launcher_model_refresh_bios_status(m);
}

void psx_restore_default_rows(LauncherModel* m) {
    const DravikLauncherCModProvider* p = prov(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option) return;
    if (!can_change(m)) return;
    // Limits the restore to the runtime settings and the packages in the switch table; options of
    // other mods keep their values.
    auto restored = [](const char* package) {
        if (std::strcmp(package, kRuntime) == 0) return true;
        for (const PresetSwitch& s : kPsxPresetSwitches)
            if (std::strcmp(package, s.package) == 0) return true;
        return false;
    };
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModFeature f{};
        if (!p->feature_get(p->context, i, &f) || !restored(f.package_id)) continue;
        for (int k = 0; k < f.option_count; ++k) {
            DravikLauncherCModOption o{};
            // A disabled option is left as it is.
            if (!p->feature_option_get(p->context, f.package_id, f.id, k, &o) || o.disabled) continue;
            // The memory-card folder decides which cards a game uses: the player's cards stay.
            if (std::strncmp(o.key, "memcard.", 8) == 0 || std::strcmp(o.value, o.default_value) == 0) continue;
            // An option that reports no default keeps its present value.
            if (!o.default_value[0]) continue;
            // Unlike applying a preset, a refused write is noted and the loop goes on with the
            // next option. Only option values are reset; whether a package is on or off does not
            // change.
            if (!p->feature_set_option(p->context, f.package_id, f.id, o.key, o.default_value)) mod_note_error(m);
        }
    }
}
