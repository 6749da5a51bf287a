// The editors for one mod option (boolean, choice, integer, text, binding) and the audio buffer
// slider; draw_mod_feature_option applies a feature option's change through the provider at once.
#include <imgui.h>

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_binding_capture.h"
#include "launcher/ui/settings_ui.h"

namespace {

// An integer edit in progress. value is what the widget shows before a commit, and source is the
// option text it was loaded from; when the option's text no longer equals source,
// draw_mod_integer_option loads value afresh.
struct PendingInt {
    int64_t value = 0;
    std::string source;
};

// Keyed by widget ID, so integer options on the same page keep their unfinished edits apart from
// frame to frame.
std::unordered_map<ImGuiID, PendingInt>& pending_ints() {
    static std::unordered_map<ImGuiID, PendingInt> map;
    return map;
}

// The text field's buffer and the widget ID of the field being edited, 0 for none. A field that is
// not the owner refills the buffer from its option on every draw; the owner skips that, or its
// stored value would replace what is being typed.
char s_text_buffer[128] = "";
ImGuiID s_text_owner = 0;

// The capture's slot and the frame its owner was last drawn.
int s_capture_slot = 0;
int s_capture_frame = 0;

// Cuts text to 127 characters plus the terminator and writes an empty string for null.
void put(char out[128], const char* text) { std::snprintf(out, 128, "%s", text ? text : ""); }

// The whole text has to be a base 10 number: "12x", an empty string and a value beyond 64 bits all
// give the fallback. errno is cleared first because strtoll sets it on overflow but does not reset
// it on success.
int64_t parse_int(const char* text, int64_t fallback) {
    if (!text || !*text) return fallback;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || !end || *end) return fallback;
    return v;
}

// Turns a stored token into a button label. A token with no readable name, such as "mouse:9" or a
// scancode SDL has no name for, falls through to the end and is shown as it is stored.
std::string binding_text(const std::string& token) {
    if (token == "wheel:up") return "Wheel up";
    if (token == "wheel:down") return "Wheel down";
    if (token.rfind("mouse:", 0) == 0) {
        static const char* const kMouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
        const int64_t b = parse_int(token.c_str() + 6, 0);
        // Button numbers start at 1 and the table at 0, so "mouse:3" reads entry 2, "Right mouse".
        if (b >= 1 && b <= 5) return kMouse[b - 1];
    }
    if (token.rfind("key:", 0) == 0) {
        const int64_t k = parse_int(token.c_str() + 4, 0);
        if (k >= 1 && k <= 511) {
            const char* name = SDL_GetScancodeName(SDL_Scancode(k));
            if (name && *name) return name;
        }
    }
    if (token.empty() || token == "none") return "Add...";
    return token;
}

}  // namespace

// Clamps, then rounds down to a step counted from the minimum, not from zero. With 20 to 180 in
// steps of 5, 47 becomes 47 - (27 % 5) = 45. The maximum itself is out of reach when it is off the
// grid: 0 to 10 in steps of 4 ends at 8.
int64_t mod_integer_commit_value(int64_t pending, int64_t minimum, int64_t maximum, int64_t step) {
    // std::clamp needs its bounds in order, so a reversed range is first reduced to the minimum
    // alone.
    if (maximum < minimum) maximum = minimum;
    int64_t v = std::clamp(pending, minimum, maximum);
    if (step < 1) step = 1;
    return v - ((v - minimum) % step);
}

// Maps 20 to 180 ms onto slider positions 0 to 32: 70 ms gives 70 / 5 - 4 = 10. Values between
// steps round down, so 47 ms shares position 5 with 45 ms.
int audio_buffer_position(int ms) {
    if (ms < 20) return 0;
    if (ms > 180) return 32;
    return ms / 5 - 4;
}

const char* audio_buffer_verdict(int ms) {
    // Tested before the wider range below, which would also take in 20.
    if (ms == 20) return "Experimental / Unstable";
    if (ms < 70) return "Experimental";
    if (ms == 70) return "Recommended";
    return "More reserve";
}

// Decimals to show for a value stored as a multiple of 1/divisor. 10 gives 1, 100 gives 2 and 1000
// gives 3; 20 also gives 2, since its step of 0.05 needs both digits.
int mod_divisor_decimals(int64_t divisor) {
    int n = 1;
    for (int64_t d = divisor; d > 19; d /= 10) ++n;
    return n;
}

// Draws the label and sets the width of the next item, so the caller has to submit its control
// straight afterwards, before any other widget can use up that width.
void mod_option_control(const char* label) {
    const LauncherTheme& t = *g_th;
    const char* shown = launcher_i18n_text(label);
    if (g_psx_compact_settings) {
        const float w = settings_fit_w(label, t, 0.f, false);
        row_label_right(label, &t, w);
        ImGui::SetNextItemWidth(w);
        return;
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    const float start = ImGui::GetCursorPosX();
    // Label and control share a line only when both fit: the control starts 260 px in, which
    // leaves it its full 230 px at the threshold of 490. Otherwise the label takes a line of its
    // own and the control goes below it.
    if (avail >= 490.f && ImGui::CalcTextSize(shown).x <= 240.f) {
        ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(start + 250.f);
        ImGui::TextUnformatted(shown);
        ImGui::PopTextWrapPos();
        ImGui::SameLine(start + 260.f);
    } else {
        ImGui::TextUnformatted(shown);
    }
    // ImGui gives zero and negative widths a meaning of their own, hence the floor of 1 in a very
    // narrow window.
    ImGui::SetNextItemWidth(std::max(1.f, std::min(230.f, ImGui::GetContentRegionAvail().x)));
}

// Returns true when *value was changed by the slider or the reset button. A stored value between
// steps is shown as it is and stays untouched until the slider moves.
bool draw_audio_buffer_slider(const char* id, int* value) {
    if (!value) return false;
    const int v = *value;
    int pos = audio_buffer_position(v);
    char text[96];
    std::snprintf(text, sizeof text, "%d ms - %s", v, launcher_i18n_text(audio_buffer_verdict(v)));
    bool changed = false;
    // The slider runs over positions rather than milliseconds, so each stop is a 5 ms step. The
    // finished text serves as its format and holds no number conversion; typed input is off
    // because a typed number would be taken as a position.
    if (ImGui::SliderInt(id, &pos, 0, 32, text, ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp)) {
        *value = pos * 5 + 20;
        changed = true;
    }
    if (dui_item_hovered_for(0.f))
        dui_tooltip(launcher_i18n_text("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. "
                                       "Below 70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. "
                                       "This is not measured speaker latency."),
                    420.f);
    if (ImGui::SmallButton(launcher_i18n_text("Reset to Defaults"))) {
        *value = 70;
        changed = true;
    }
    if (dui_item_hovered_for(0.f))
        dui_tooltip(launcher_i18n_text(
            "Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged."));
    return changed;
}

// Returns true with the new text in out only when an edit is finished, not during a drag or while
// typing. Text that does not parse is treated as the minimum, and a stored value outside the range
// is clamped for display.
bool draw_mod_integer_option(const DravikLauncherCModOption& o, char out[128], bool audio_buffer_target) {
    mod_option_control(o.label);
    const int64_t lo = o.minimum, hi = std::max(o.maximum, o.minimum);
    const int64_t current = std::clamp(parse_int(o.value, lo), lo, hi);
    // The dedicated slider has this range and step built in, so an option declared with other
    // limits gets the ordinary editor even when the caller asks for the audio one.
    if (audio_buffer_target && o.minimum == 20 && o.maximum == 180 && o.step == 5) {
        int v = int(current);
        if (draw_audio_buffer_slider("##audio_buffer", &v)) {
            std::snprintf(out, 128, "%d", v);
            return true;
        }
        return false;
    }
    const ImGuiID id = ImGui::GetID("##integer");
    PendingInt& p = pending_ints()[id];
    // Loads the option's value on first use and whenever its text changes from elsewhere.
    // Otherwise the pending value stands, so an unfinished edit survives the redraw.
    if (p.source != o.value) {
        p.value = current;
        p.source = o.value;
    }
    const int64_t step = std::max<int64_t>(o.step, 1);
    bool edited = false;
    // ImGui's 64-bit slider accepts only half of the type's range, -2^62 to 2^62 - 1, and a double
    // holds integers exactly only up to 2^53. Wider ranges drop to the input box below.
    constexpr int64_t k62 = int64_t(1) << 62, k53 = (int64_t(1) << 53) - 1;
    if (o.slider && o.divisor < 2 && lo >= -k62 && hi <= k62 - 1) {
        edited = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &p.value, &lo, &hi, "%lld",
                                     ImGuiSliderFlags_AlwaysClamp);
        item_trace((std::string("mod_slider_") + o.key).c_str(), !o.disabled);
    } else if (o.slider && o.divisor >= 2 && lo >= -k53 && hi <= k53) {
        // The slider shows the value divided by the divisor while p.value stays the stored
        // integer: 150 with a divisor of 100 appears as 1.50.
        const double d = double(o.divisor);
        double shown = double(p.value) / d, dlo = double(lo) / d, dhi = double(hi) / d;
        char fmt[16];
        std::snprintf(fmt, sizeof fmt, "%%.%df", mod_divisor_decimals(o.divisor));
        if (ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &dlo, &dhi, fmt,
                                ImGuiSliderFlags_AlwaysClamp)) {
            // The cast cuts towards zero, so half a unit is added away from zero first. 1.15 * 100
            // comes out just under 115 in floating point and would otherwise be stored as 114.
            p.value = int64_t(shown * d + (shown >= 0 ? 0.5 : -0.5));
            edited = true;
        }
    } else {
        // Typing here can leave the range for the moment; the commit below brings the number back
        // onto it.
        edited = ImGui::InputScalar("##integer", ImGuiDataType_S64, &p.value, &step, &step, "%lld");
    }
    const bool active = ImGui::IsItemActive();
    // A drag or typed entry commits when the item is let go. An edit reported while the item is
    // not active commits at once, as there is no release to wait for.
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (edited && !active);
    if (!commit) return false;
    const int64_t v = mod_integer_commit_value(p.value, lo, hi, step);
    std::snprintf(out, 128, "%lld", static_cast<long long>(v));
    // Shows the snapped number and records the text expected back from the option. If the option
    // still holds its old text on the next draw, the two differ and the stored value is loaded
    // again.
    p.value = v;
    p.source = out;
    return true;
}

// A decimal number on a slider: written back as the number itself, so a stored value keeps its meaning.
bool draw_mod_decimal_option(const DravikLauncherCModOption& o, char out[128]) {
    // The divisor must not be zero here; draw_mod_feature_option comes this way only for 2 and
    // above. The limits are stored as integers, so 0 to 100 with a divisor of 100 is a slider from
    // 0 to 1.
    mod_option_control(o.label);
    const double d = double(o.divisor), lo = double(o.minimum) / d, hi = double(std::max(o.maximum, o.minimum)) / d;
    // While dragged the slider holds its own value; the option's comes back only once it is let go.
    static std::unordered_map<ImGuiID, double> s_dragged;
    const ImGuiID id = ImGui::GetID("##decimal");
    const auto held = s_dragged.find(id);
    char* end = nullptr;
    double v = std::strtod(o.value, &end);
    // strtod leaves end at the start when it finds no number; the slider then begins at its
    // minimum.
    if (end == o.value) v = lo;
    if (held != s_dragged.end()) v = held->second;
    v = std::clamp(v, lo, hi);
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%.%df", mod_divisor_decimals(o.divisor));
    const bool edited =
        ImGui::SliderScalar("##decimal", ImGuiDataType_Double, &v, &lo, &hi, fmt, ImGuiSliderFlags_AlwaysClamp);
    item_trace((std::string("mod_slider_") + o.key).c_str(), !o.disabled);
    const bool active = ImGui::IsItemActive();
    // On the frame of release v already holds the dragged value, so dropping the entry here does
    // not lose it for the commit below.
    if (active)
        s_dragged[id] = v;
    else
        s_dragged.erase(id);
    if (!ImGui::IsItemDeactivatedAfterEdit() && !(edited && !active)) return false;
    // Snaps to the nearest 1/divisor, 0.3333 becoming 0.33 with a divisor of 100. %g leaves off
    // trailing zeros, so a half is written as 0.5.
    std::snprintf(out, 128, "%g", std::round(v * d) / d);
    return true;
}

// Edits up to three bindings kept as one comma-separated text. A click arms the shared capture for
// one slot, and a later draw of the same option picks up the captured token.
bool draw_mod_binding_option(const DravikLauncherCModOption& o, char out[128]) {
    std::string slots[3] = {"none", "none", "none"};
    {
        std::string v = o.value;
        // Missing and empty parts stay "none", so "key:4,,mouse:1" fills slots 0 and 2. Anything
        // after the third part is ignored.
        for (int i = 0; i < 3; ++i) {
            const size_t c = v.find(',');
            const std::string tok = v.substr(0, c);
            if (!tok.empty()) slots[i] = tok;
            if (c == std::string::npos) break;
            v = v.substr(c + 1);
        }
    }
    const ImGuiID owner = ImGui::GetID("##binding");
    ModBindingCapture& cap = s_mod_binding_capture;
    const int frame = ImGui::GetFrameCount();
    // Ends a capture whose option has gone from the screen or whose window lost focus. A gap of
    // one frame is normal for an option drawn ahead of the owner; two means the owner was skipped
    // for a whole frame.
    if (cap.armed_id != 0 && (frame - s_capture_frame > 1 || !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)))
        mod_binding_capture_reset();
    bool changed = false;
    if (cap.armed_id == int32_t(owner)) {
        s_capture_frame = frame;
        if (!cap.token.empty()) {
            slots[s_capture_slot] = cap.token;
            mod_binding_capture_reset();
            changed = true;
        }
    }
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text(o.label));
    ImGui::SameLine(start + 260.f);
    for (int i = 0; i < 3; ++i) {
        ImGui::PushID(i);
        const bool capturing = cap.armed_id == int32_t(owner) && s_capture_slot == i;
        const std::string text = capturing ? std::string(launcher_i18n_text("Press...")) : binding_text(slots[i]);
        // Resetting before arming ends a capture running on another slot or option, so only one is
        // armed at a time.
        if (ImGui::Button(text.c_str(), ImVec2(120.f, 0.f))) {
            mod_binding_capture_reset();
            cap.armed_id = int32_t(owner);
            cap.wheel_accepted = o.wheel_allowed != 0;
            s_capture_slot = i;
            s_capture_frame = frame;
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\n%s%s", text.c_str(),
                              launcher_i18n_text("Click to rebind; right-click to clear. Escape cancels."),
                              o.wheel_allowed ? launcher_i18n_text(" Wheel input is allowed.") : "");
            // While this slot is capturing, a right-click must not clear it, since the right
            // button can itself be the new binding.
            if (!capturing && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                slots[i] = "none";
                changed = true;
            }
        }
        ImGui::PopID();
        ImGui::SameLine();
    }
    // Returns the default text as the provider gave it and overrides a slot change from the same
    // frame.
    if (ImGui::SmallButton(launcher_i18n_text("Reset"))) {
        mod_binding_capture_reset();
        put(out, o.default_value);
        return true;
    }
    if (!changed) return false;
    put(out, mod_binding_value(slots[0], slots[1], slots[2]).c_str());
    return true;
}

// Trailing "none" slots are left out, while earlier ones stay to hold their place. Only the third
// slot set gives "none,none,mouse:1"; only the first gives "key:4"; nothing set gives "none".
std::string mod_binding_value(const std::string& a, const std::string& b, const std::string& c) {
    std::string v = a;
    if (b != "none" || c != "none") v += "," + b;
    if (c != "none") v += "," + c;
    return v;
}

// Stores a path and returns 1 if the provider took it. An empty or null feature means the option
// belongs to the package itself. A path of 128 characters or more is refused rather than cut, as a
// shortened path would name another file.
int launcher_mod_text_path_set(const DravikLauncherCModProvider* p, const char* package, const char* feature,
                               const char* option, const char* path) {
    if (!p || !package || !option || !path || std::strlen(path) >= 128) return 0;
    if (feature && *feature) return p->feature_set_option && p->feature_set_option(p->context, package, feature, option, path) ? 1 : 0;
    return p->set_option && p->set_option(p->context, package, option, path) ? 1 : 0;
}

void dui_mod_text_browse(const DravikLauncherCModProvider* p, const char* package, const char* feature, const char* option,
                         const char* title, LauncherModel* m, const char* pending) {
    DravikLauncherCModTextPath reg{};
    if (!dravik_launcher_get_mod_text_path_v1(p, package, feature, option, &reg)) return;
    // The picker's callback keeps a copy of this, so m and p are captured as pointers and have to
    // outlive the dialog. The names are passed in as strings because the caller's buffers may be
    // gone by then.
    auto store = [m, p](const std::string& pkg, const std::string& feat, const std::string& opt, const char* path) {
        if (!launcher_mod_text_path_set(p, pkg.c_str(), feat.c_str(), opt.c_str(), path)) {
            mod_note_error(m);
        } else if (m && m->game && m->title_uses_bios && (m->game->bios_verify || m->game->bios_verify_ex)) {
            launcher_model_refresh_bios_status(m);
        }
    };
    const std::string pkg = package, feat = feature ? feature : "", opt = option;
    // Typed text that has not been applied yet is stored before the dialog opens, so cancelling
    // the dialog does not lose it.
    if (pending) store(pkg, feat, opt, pending);
    std::vector<std::string> patterns;
    for (int i = 0; i < std::clamp(reg.pattern_count, 0, 8); ++i)
        if (reg.patterns[i][0]) patterns.push_back(reg.patterns[i]);
    ui_pick_file(m, title, patterns, reg.description[0] ? reg.description : nullptr,
                 [store, pkg, feat, opt](const char* path) {
                     if (path && *path) store(pkg, feat, opt, path);
                 });
}

// Browse and Clear appear only for an option registered as a text path. Returns true when out
// holds text for the caller to apply; a picked file is stored by the picker's callback instead.
bool draw_mod_text_option(LauncherModel* m, const char* package, const char* feature, const DravikLauncherCModOption& o,
                          char out[128]) {
    mod_option_control(o.label);
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    DravikLauncherCModTextPath reg{};
    const bool browse = p && dravik_launcher_get_mod_text_path_v1(p, package, feature, o.key, &reg);
    const ImGuiStyle& st = ImGui::GetStyle();
    // Width of both buttons: their two texts, four frame paddings (two sides each) and the gap
    // between them.
    const float bw = ImGui::CalcTextSize(launcher_i18n_text("Browse")).x + ImGui::CalcTextSize(launcher_i18n_text("Clear")).x +
                     4.f * st.FramePadding.x + st.ItemSpacing.x;
    const bool beside = browse && ImGui::GetContentRegionAvail().x >= 96.f + bw + st.ItemSpacing.x;
    if (beside) ImGui::SetNextItemWidth(std::max(96.f, ImGui::CalcItemWidth() - bw - st.ItemSpacing.x));
    const ImGuiID id = ImGui::GetID("##text");
    if (s_text_owner != id) std::snprintf(s_text_buffer, sizeof s_text_buffer, "%s", o.value);
    ImGui::InputText("##text", s_text_buffer, sizeof s_text_buffer);
    if (ImGui::IsItemActivated()) s_text_owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        put(out, s_text_buffer);
        changed = true;
    }
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
    if (!browse) return changed;
    if (beside) ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Browse"))) {
        // Hands over an edit that ended in this very frame. Returning false then keeps the caller
        // from applying the same text a second time.
        dui_mod_text_browse(p, package, feature, o.key, o.label, m, changed ? out : nullptr);
        return false;
    }
    if (ImGui::GetContentRegionAvail().x >= bw) ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Clear"))) {
        put(out, "");
        return true;
    }
    return changed;
}

// Draws the editor for the option's type into a local copy of its value and, if that reports a
// change, sends the copy to the provider. Types other than 0, 1, 3 and 4 are edited as numbers.
void draw_mod_feature_option(LauncherModel* m, const DravikLauncherCModFeature& f, const DravikLauncherCModOption& o) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    // The editors use fixed names such as "##integer"; the option key keeps their IDs, and the
    // state stored under them, apart.
    ImGui::PushID(o.key);
    char value[128];
    put(value, o.value);
    if (o.disabled) ImGui::BeginDisabled();
    bool changed = false;
    switch (o.type) {
        case 0: {
            bool on = std::strcmp(o.value, "true") == 0;
            bool clicked;
            if (g_psx_compact_settings) {
                row_label_right(o.label, g_th, ImGui::GetFrameHeight());
                clicked = ImGui::Checkbox("##boolean", &on);
            } else {
                clicked = ImGui::Checkbox(launcher_i18n_text(o.label), &on);
            }
            item_trace((std::string("mod_toggle_") + o.key).c_str(), !o.disabled);
            if (clicked) {
                put(value, on ? "true" : "false");
                changed = true;
            }
            break;
        }
        case 1: {
            mod_option_control(o.label);
            std::string preview = o.value;
            struct Item {
                std::string value, label;
            };
            std::vector<Item> items;
            // Choices the provider fails to return are skipped. If none matches the stored value,
            // the closed box shows that value itself.
            if (p && p->feature_choice_get)
                for (int i = 0; i < o.choice_count; ++i) {
                    DravikLauncherCModChoice c{};
                    if (!p->feature_choice_get(p->context, f.package_id, f.id, o.key, i, &c)) continue;
                    items.push_back({c.value, c.label[0] ? c.label : c.value});
                    if (std::strcmp(c.value, o.value) == 0) preview = items.back().label;
                }
            const bool open = ImGui::BeginCombo("##choice", preview.c_str());
            item_trace((std::string("mod_choice_") + o.key).c_str(), !o.disabled);
            if (open) {
                for (const Item& it : items) {
                    const bool sel = it.value == o.value;
                    if (ImGui::Selectable(it.label.c_str(), sel)) {
                        put(value, it.value.c_str());
                        changed = true;
                    }
                    if (sel) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case 4: changed = draw_mod_binding_option(o, value); break;
        case 3: changed = draw_mod_text_option(m, f.package_id, f.id, o, value); break;
        default:
            if (o.slider == 2 && o.divisor >= 2) {
                changed = draw_mod_decimal_option(o, value);
                break;
            }
            changed = draw_mod_integer_option(o, value,
                                              std::strcmp(f.package_id, "psx.audio.low-latency") == 0 &&
                                                  std::strcmp(f.id, "low-latency-audio") == 0 &&
                                                  std::strcmp(o.key, "target_ms") == 0);
            break;
    }
    // Concerns the last item the editor drew, which for a binding is its Reset button.
    if (o.description[0] && ImGui::IsItemHovered()) dui_tooltip(launcher_i18n_text(o.description), 420.f);
    if (o.disabled) ImGui::EndDisabled();
    if (!o.disabled && changed && m) {
        // A missing setter is reported like a refused change. The BIOS status below is refreshed
        // in either case.
        if (!p || !p->feature_set_option || !p->feature_set_option(p->context, f.package_id, f.id, o.key, value))
            mod_note_error(m);
        if (m->game && m->title_uses_bios && (m->game->bios_verify || m->game->bios_verify_ex))
            launcher_model_refresh_bios_status(m);
    }
    ImGui::PopID();
}
