// The launcher's operations on the settings record.
#include "launcher/launcher_settings_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "launcher/launcher_profiles.h"

namespace {

// Stands in when the model has no game, so the operations can read offers and labels without
// testing the game pointer each time.
const DravikLauncherCGameInfo kNoGame{};

// m itself must not be null; callers test it first.
const DravikLauncherCGameInfo& game(const LauncherModel* m) { return m->game ? *m->game : kNoGame; }

// The value after v in order, or fallback when v is not in it.
int next_in(int v, std::initializer_list<int> order, int fallback) {
    // The last entry wraps to the first. With 1, 2, 3 in order, 2 gives 3, 3 gives 1, and 7 gives
    // the fallback.
    for (auto it = order.begin(); it != order.end(); ++it)
        if (*it == v) return std::next(it) == order.end() ? *order.begin() : *std::next(it);
    return fallback;
}

bool one_of(int v, std::initializer_list<int> values) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// Any non-zero value counts as on, and the result is exactly 0 or 1.
void flip(int32_t& field) { field = field ? 0 : 1; }

// A null list gives -1 like a value that is not in it, so callers may pass the model's pointer
// unchecked.
int list_index(int v, const int32_t* values, int count) {
    for (int i = 0; values && i < count; ++i)
        if (values[i] == v) return i;
    return -1;
}

const char* text_or_empty(const char* t) { return t ? t : ""; }

// The count matters only together with the labels. Zero sends the aspect functions on to
// aspect_mask.
int aspect_list_count(const LauncherModel* m) { return game(m).aspect_labels ? m->aspect_label_count : 0; }

}  // namespace

void launcher_model_cycle_scale(LauncherModel* m) {
    // The window scale is frozen while any fullscreen mode is set.
    if (!m || m->settings.fullscreen) return;
    // Scale 6 wraps to 1, and so does a larger stored value such as 8, which the settings file
    // accepts but this list lacks.
    m->settings.window_scale = next_in(m->settings.window_scale, {1, 2, 3, 4, 5, 6}, 1);
}

void launcher_model_set_scale(LauncherModel* m, int v) {
    if (!m || m->settings.fullscreen) return;
    m->settings.window_scale = std::clamp(v, 1, 6);
}

// The array is static, so the pointer stays valid; count may be null. The 0 entry has no
// percentage of its own, and launcher_ui_scale_factor turns it into 0.
const int* launcher_ui_scale_choices(int* count) {
    static const int kChoices[] = {0, 100, 125, 150, 175, 200, 250, 300};
    if (count) *count = int(std::size(kChoices));
    return kChoices;
}

// 150 gives 1.5; zero and negative values give 0, which callers must not use as a real factor.
float launcher_ui_scale_factor(int percent) { return percent > 0 ? float(percent) / 100.f : 0.f; }

void launcher_model_set_ui_scale(LauncherModel* m, int percent) {
    if (!m) return;
    int n = 0;
    const int* choices = launcher_ui_scale_choices(&n);
    // Only a listed percentage is taken; 110, for example, leaves the setting as it was.
    for (int i = 0; i < n; ++i)
        if (choices[i] == percent) m->settings.ui_scale = percent;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    // The text lives in one static buffer, so the next call overwrites it. Copy it if it must
    // last. The other labels here that format a number work the same way.
    static char text[16];
    std::snprintf(text, sizeof text, "%dx", m ? std::max(m->settings.window_scale, 1) : 1);
    return text;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    flip(m->settings.linear_filtering);
    // Sharp fractional is tested before linear in the label and in the cycle, so it has to be
    // cleared for the newly chosen linear filter to show.
    if (m->settings.linear_filtering && m->offer_scaling_filter) m->settings.sharp_fractional = 0;
}

// Runs Nearest, Linear, Sharp fractional and back to Nearest, held in two flags. If both flags are
// set, the first branch treats it as sharp and clears both.
void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->offer_scaling_filter) return;
    DravikLauncherCSettings& s = m->settings;
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.linear_filtering = 0;
    } else if (s.linear_filtering) {
        s.linear_filtering = 0;
        s.sharp_fractional = 1;
    } else {
        s.linear_filtering = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (m && m->settings.sharp_fractional) return "Sharp fractional";
    return m && m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && game(m).offer_affine_smoothing) flip(m->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
    if (m && m->offer_frame_blend) flip(m->settings.frame_blend);
}

void launcher_model_toggle_record_replay(LauncherModel* m) {
    if (!m || !m->offer_record_replay) return;
    flip(m->settings.record_replay);
    // Turning recording on drops the start selection; turning it off does not bring the selection
    // back.
    if (m->settings.record_replay) m->start_selected = -1;
}

void launcher_model_set_run_ahead(LauncherModel* m, int v) {
    // Values outside 0 to 4 are moved to the nearer end, so 7 becomes 4.
    if (m && m->offer_run_ahead) m->settings.run_ahead = std::clamp(v, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && game(m).offer_widescreen) flip(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->offer_adaptive_view) flip(m->settings.adaptive_view);
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !game(m).display_layout_labels || m->display_layout_count <= 0) return;
    // The max comes first because % keeps the sign of a negative number: a stored -3 counts as 0
    // and moves to 1.
    m->settings.display_layout = (std::max(m->settings.display_layout, 0) + 1) % m->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !game(m).display_layout_labels || m->display_layout_count <= 0) return "Default";
    // A stored index outside the list shows the nearest label but is not corrected here.
    const int i = std::clamp(m->settings.display_layout, 0, m->display_layout_count - 1);
    return text_or_empty(game(m).display_layout_labels[i]);
}

// Returns the new cell count, or 0 when the profile has no such setting.
int launcher_model_ws_cells_delta(LauncherModel* m, int d) {
    if (!m || !m->profile || !m->profile->has_ws_cells) return 0;
    // A stored 0 stands for 8 cells, so a step of +1 from 0 stores 9, and a step of 0 stores 8
    // itself.
    const int cells = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
    m->settings.ws_cells = std::clamp(cells + d, 1, 16);
    return m->settings.ws_cells;
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char text[16];
    const int cells = !m || m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
    std::snprintf(text, sizeof text, "%d cells", std::clamp(cells, 1, 16));
    return text;
}

// Kind 0, the native aspect, is on offer even without a model. Kinds 1 and 2 are the mask bits of
// the same number: mask 4 offers kind 2 but not kind 1.
int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
    if (kind == 0) return 1;
    if (!m || (kind != 1 && kind != 2)) return 0;
    return (m->aspect_mask >> kind) & 1;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    // In a fullscreen adaptive view the fixed aspect is locked; leaving either mode unlocks it.
    if (m->offer_adaptive_view && m->settings.adaptive_view && m->settings.fullscreen) return;
    int32_t& a = m->settings.display_aspect;
    const int n = aspect_list_count(m);
    // The host's own label list takes precedence over the mask, and display_aspect is then an
    // index into that list.
    if (n > 0) {
        a = (std::max(a, 0) + 1) % n;
    } else if (m->aspect_mask) {
        // With mask 6 the order is 0, 1, 2, 0; with mask 4 it is 0, 2, 0. Values other than 0 and
        // 1 return to native.
        const bool wide = launcher_model_aspect_offered(m, 1), ultra = launcher_model_aspect_offered(m, 2);
        if (a == 0)
            a = wide ? 1 : ultra ? 2 : 0;
        else if (a == 1)
            a = ultra ? 2 : 0;
        else
            a = 0;
    }
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    static const char* const kNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    if (!m) return kNames[0];
    const int n = aspect_list_count(m);
    // The clamp keeps a stored index from another, longer list inside this one.
    if (n > 0) return text_or_empty(game(m).aspect_labels[std::clamp(m->settings.display_aspect, 0, n - 1)]);
    return kNames[std::clamp(m->settings.display_aspect, 0, 2)];
}

void launcher_model_cycle_freq(LauncherModel* m) {
    // 48000 is followed by 32040 and then 32000. A rate outside the list, such as 22050, also goes
    // to 32000.
    if (m) m->settings.audio_freq = next_in(m->settings.audio_freq, {32000, 44100, 48000, 32040}, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char text[24];
    std::snprintf(text, sizeof text, "%d Hz", m ? m->settings.audio_freq : 0);
    return text;
}

void launcher_model_volume_delta(LauncherModel* m, int d) {
    // Stops at the ends instead of wrapping: 95 plus 10 gives 100.
    if (m) m->settings.volume = std::clamp(m->settings.volume + d, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    if (!m) return;
    // The next offered width above the current one: a game's own smaller window grows to 960 first.
    int& w = m->settings.window_width;
    for (const int offered : {960, 1280, 1600, 1920})
        if (w < offered) {
            w = offered;
            return;
        }
    // Reached at 1920 or wider, where the cycle starts over.
    w = 960;
}

namespace {

void aspect_ratio(int aspect, int* num, int* den) {
    *num = aspect == 1 ? 16 : aspect >= 2 ? 21 : 4;
    *den = aspect == 1 || aspect >= 2 ? 9 : 3;
}

}  // namespace

// The size the game window opens at: a width the player never chose (0) is the game's own, 480
// lines high at the chosen aspect; narrower widths open 640 wide. The game's own width given by the
// host keeps its lines when only the aspect changes, as the game window does.
const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char text[40];
    int num = 4, den = 3;
    aspect_ratio(m ? m->settings.display_aspect : 0, &num, &den);
    const int chosen = m ? m->settings.window_width : 0;
    // A width of 0 at 21:9 gives 21 * 480 / 9 = 1120, shown with 480 lines. A chosen 1280 at 16:9
    // shows 720 lines.
    int w = chosen > 0 ? std::max(chosen, 640) : num * 480 / den;
    // Applies while the width is still the one the host gave and the aspect has changed. A given
    // 960 at 4:3 has 3 * 960 / 4 = 720 lines, so at 16:9 the width becomes 16 * 720 / 9 = 1280.
    if (m && m->window_width_own && chosen > 0 && chosen == m->window_width_given &&
        m->settings.display_aspect != m->window_aspect_given) {
        int given_num = 4, given_den = 3;
        aspect_ratio(m->window_aspect_given, &given_num, &given_den);
        w = std::max(num * (given_den * chosen / given_num) / den, 640);
    }
    // The two escaped bytes are the UTF-8 multiplication sign. The space after them ends the
    // escape, which would otherwise swallow a following hex digit.
    std::snprintf(text, sizeof text, "%d \xC3\x97 %d", w, den * w / num);
    return text;
}

// Steps through the fixed views and, where offered, an adaptive one at the end. Which fields hold
// the fixed view depends on the host: an index into its label list, an aspect kind from the mask,
// or the widescreen flag. launcher_model_view_mode_label picks among them in the same order.
void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    DravikLauncherCSettings& s = m->settings;
    const bool adaptive = m->offer_adaptive_view;
    const int n = aspect_list_count(m);
    if (n > 0) {
        // With two labels and an adaptive view the order is 0, 1, Adaptive, 0. While adaptive is
        // on, display_aspect keeps the last index and is reset on leaving.
        if (adaptive && s.adaptive_view) {
            s.adaptive_view = 0;
            s.display_aspect = 0;
        } else if (std::max(s.display_aspect, 0) + 1 < n) {
            s.display_aspect = std::max(s.display_aspect, 0) + 1;
        } else if (adaptive) {
            s.adaptive_view = 1;
        } else {
            s.display_aspect = 0;
        }
    } else if (m->aspect_mask) {
        if (adaptive && s.adaptive_view) {
            s.adaptive_view = 0;
            s.display_aspect = 0;
            return;
        }
        // Searches upward for the next offered kind. With mask 4 and aspect 0, kind 1 is passed
        // over and 2 is taken; from 2 the loop does not run and the code below ends the round.
        for (int next = std::max(s.display_aspect, -1) + 1; next <= 2; ++next)
            if (launcher_model_aspect_offered(m, next)) {
                s.display_aspect = next;
                return;
            }
        if (adaptive)
            s.adaptive_view = 1;
        else
            s.display_aspect = 0;
    } else {
        // With neither labels nor a mask, the round is native, 16:9, adaptive, native, leaving out
        // what is not offered.
        const bool wide = game(m).offer_widescreen != 0;
        if (s.adaptive_view) {
            if (adaptive) {
                s.adaptive_view = 0;
                s.widescreen = 0;
            } else {
                // adaptive_view may be set although the host does not offer it. It is left alone,
                // and the step just switches widescreen, which is also what the label shows then.
                s.widescreen = wide && !s.widescreen ? 1 : 0;
            }
        } else if (!s.widescreen && wide) {
            s.widescreen = 1;
        } else if (adaptive) {
            s.widescreen = 0;
            s.adaptive_view = 1;
        } else {
            s.widescreen = 0;
        }
    }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    // A stored adaptive_view counts only while the host offers it.
    if (m->offer_adaptive_view && m->settings.adaptive_view) return "Adaptive";
    const int n = aspect_list_count(m);
    if (n > 0) return text_or_empty(game(m).aspect_labels[std::clamp(m->settings.display_aspect, 0, n - 1)]);
    if (!m->aspect_mask) return m->settings.widescreen ? "16:9 fixed" : "Native";
    return launcher_model_aspect_label(m);
}

// Labels and values are parallel arrays, so both must be present before an index into either is
// used. The functions below rely on this test, which also covers a null model.
int launcher_model_internal_resolution_offered(const LauncherModel* m) {
    return m && game(m).internal_resolution_labels && m->internal_resolution_values &&
                   m->internal_resolution_count > 0
               ? 1
               : 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
    if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
    return text_or_empty(game(m).internal_resolution_labels[i]);
}

// Looks the stored value up, since the setting holds a value and not an index. -1 means it is not
// in the list, and the label is then empty.
int launcher_model_internal_resolution_index(const LauncherModel* m) {
    for (int i = 0; i < launcher_model_internal_resolution_count(m); ++i)
        if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
    // The count is 0 for a null model, so the range test also guards the write below.
    if (i >= 0 && i < launcher_model_internal_resolution_count(m))
        m->settings.internal_resolution = m->internal_resolution_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? game(m).internal_resolution_note : nullptr;
}

// Replaces a stored value the game does not list with the first one listed; a listed value stays.
void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
    if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->internal_resolution_values[0];
}

namespace {

// Index i of the host's ids with its id (n = 0 leaves index 0 and no id).
void select_renderer(LauncherModel* m, int i) {
    DravikLauncherCSettings& s = m->settings;
    const int n = m->renderer_id_count;
    // Index and id are written together so that they name the same renderer. With n above 0 the id
    // list must be present, which the callers check.
    s.renderer_index = n > 0 ? std::clamp(i, 0, n - 1) : 0;
    const char* id = n > 0 ? m->renderer_ids[s.renderer_index].id : nullptr;
    std::snprintf(s.renderer_id, sizeof s.renderer_id, "%s", id ? id : "");
}

// The index of the host's id equal to text; -1 for none (an empty text matches none).
int renderer_id_index(const LauncherModel* m, const char* text) {
    // An entry without an id is passed over, so indexes still match the host's list.
    for (int i = 0; text && text[0] && i < m->renderer_id_count; ++i)
        if (m->renderer_ids[i].id && std::strcmp(m->renderer_ids[i].id, text) == 0) return i;
    return -1;
}

}  // namespace

// An id list decides even when it is empty and gives 0. Without one, it is the count of host
// labels, or 2 for the built-in pair.
int launcher_model_renderer_count(const LauncherModel* m) {
    if (m && m->renderer_ids) return m->renderer_id_count;
    return m && m->renderer_count > 0 ? m->renderer_count : 2;
}

int launcher_model_renderer_offered(const LauncherModel* m) {
    // The choice is hidden when the host supplies an id list with nothing in it, but shown when
    // there is no id list at all.
    return m && game(m).offer_renderer_choice && (!m->renderer_ids || m->renderer_id_count > 0) ? 1 : 0;
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

// Names come from the first source present: the id list, the host's labels, the profile's pair,
// then the built-in pair. An entry without a label shows its id. The two pairs treat any index
// except 0 as the second name.
const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
    if (m && m->renderer_ids) {
        if (i < 0 || i >= m->renderer_id_count) return "";
        const DravikLauncherCRendererId& r = m->renderer_ids[i];
        return r.label && r.label[0] ? r.label : text_or_empty(r.id);
    }
    if (m && m->renderer_count > 0) return i < 0 || i >= m->renderer_count ? "" : text_or_empty(m->renderer_labels[i]);
    if (m && m->profile && m->profile->renderer_labels)
        return text_or_empty(m->profile->renderer_labels[i == 0 ? 0 : 1]);
    return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return launcher_model_renderer_label_at(m, 0);
    if (m->renderer_ids) return launcher_model_renderer_label_at(m, m->settings.renderer_index);
    // Without a count the last index is 1, matching the two built-in renderers.
    const int last = m->renderer_count > 0 ? m->renderer_count - 1 : 1;
    return launcher_model_renderer_label_at(m, std::clamp(m->settings.renderer_index, 0, last));
}

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? game(m).renderer_note : nullptr; }

void launcher_model_set_renderer(LauncherModel* m, int i) {
    if (!m || !game(m).offer_renderer_choice) return;
    if (m->renderer_ids) {
        if (m->renderer_id_count > 0) select_renderer(m, i);
        return;
    }
    // Without an id list the index alone decides, so an id left from elsewhere is cleared.
    m->settings.renderer_id[0] = 0;
    const int last = m->renderer_count > 0 ? m->renderer_count - 1 : 1;
    m->settings.renderer_index = std::clamp(i, 0, last);
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* text) {
    if (!m || !game(m).offer_renderer_choice || !m->renderer_ids) return;
    // An unknown id leaves the current choice in place.
    if (const int i = renderer_id_index(m, text); i >= 0) select_renderer(m, i);
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    // This is a reference into the record, so the assignment at the end stores the new index. The
    // id list path goes through select_renderer instead, to keep the id in step.
    int32_t& r = m->settings.renderer_index;
    if (m->renderer_ids) {
        if (m->renderer_id_count > 0) select_renderer(m, (std::max(r, 0) + 1) % m->renderer_id_count);
        return;
    }
    // With three labels 2 wraps to 0; without labels the index flips between 0 and 1.
    r = m->renderer_count > 0 ? (std::max(r, 0) + 1) % m->renderer_count : (r ? 0 : 1);
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
    if (!m) return;
    DravikLauncherCSettings& s = m->settings;
    if (m->renderer_ids) {
        // With an id list the stored id decides, not the stored index, so the choice survives a
        // reordered list. An id that is not found selects the first entry.
        if (game(m).offer_renderer_choice) select_renderer(m, std::max(renderer_id_index(m, s.renderer_id), 0));
        return;
    }
    if (!m->renderer_count) {
        s.renderer_index = s.renderer_index ? 1 : 0;
        return;
    }
    // A stored index inside the label list is kept. Otherwise the first label containing "OpenGL"
    // is chosen, or index 0 when there is none.
    if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count) return;
    s.renderer_index = 0;
    for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
            s.renderer_index = i;
            break;
        }
}

int launcher_model_render_pipeline_offered(const LauncherModel* m) {
    // The pipeline options belong to renderer index 1, so they disappear when another renderer is
    // selected.
    return m && game(m).offer_render_pipeline && m->settings.renderer_index == 1 ? 1 : 0;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
    // The dependent options need the render thread switched on as well as the pipeline on offer.
    return launcher_model_render_pipeline_offered(m) && m->settings.render_thread ? 1 : 0;
}

void launcher_model_set_vsync(LauncherModel* m, int v) {
    if (!m || !m->offer_vsync) return;
    // Mode 4 is VRR and is taken only where the host offers it; other values outside 1 to 3 are
    // ignored.
    if ((v >= 1 && v <= 3) || (v == 4 && m->offer_vrr)) m->settings.vsync = v;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->offer_vsync) return;
    int32_t& v = m->settings.vsync;
    // Steps On, Off, Adaptive, then VRR if offered, and back to On. A stored 4 without a VRR offer
    // is not in the short list and becomes 2, Off.
    v = m->offer_vrr ? next_in(v, {1, 2, 3, 4}, 2) : next_in(v, {1, 2, 3}, 2);
}

void launcher_model_toggle_vsync(LauncherModel* m) {
    // Adaptive and VRR count as on, so they switch to Off; switching back gives plain On, not the
    // former mode.
    if (m && m->offer_vsync) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    const int v = m ? m->settings.vsync : 1;
    return v == 3 ? "Adaptive" : v == 4 ? "VRR" : v == 2 ? "Off" : "On";
}

// Returns the name of the first enabled mod feature that forces vertical sync off, or null when
// there is none. The setting itself is not changed.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return nullptr;
    // The feature record is local to the loop, so its name is copied into a static buffer before
    // returning. The next match overwrites it.
    static char name[128];
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModFeature f{};
        // A feature that cannot be read is skipped, and the search goes on.
        if (!p->feature_get(p->context, i, &f) || !f.enabled || !f.forces_vsync_off) continue;
        std::snprintf(name, sizeof name, "%s", f.name[0] ? f.name : f.id);
        return name;
    }
    return nullptr;
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    int32_t& s = m->settings.supersampling;
    // Runs 1, 2, 3, 4, 1. Zero and negative values count as 1, as in the label, so they move to 2.
    s = s <= 0 ? 2 : s >= 4 ? 1 : s + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char text[8];
    const int s = m ? m->settings.supersampling : 1;
    if (s <= 1) return "1x";
    std::snprintf(text, sizeof text, "%dx", std::min(s, 4));
    return text;
}

void launcher_model_toggle_automatic_quality(LauncherModel* m) {
    if (m && game(m).offer_automatic_quality) flip(m->settings.automatic_quality);
}

void launcher_model_cycle_aa(LauncherModel* m) {
    // Sample counts double from 2 to 8 and then go back to 0; a count outside the list is reset to
    // 0.
    if (m) m->settings.msaa = next_in(m->settings.msaa, {0, 2, 4, 8}, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (m ? m->settings.msaa : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A stored count outside the cycle, such as 16, still shows as enabled.
    default: return "On";
    }
}

// Returns the value to use without storing it. With a host list an unlisted value becomes the
// first entry; without one, any non-zero value becomes 1.
int launcher_model_normalize_texture_filter(const LauncherModel* m, int v) {
    if (!m || m->texture_filter_count <= 0 || !m->texture_filter_values) return v ? 1 : 0;
    return list_index(v, m->texture_filter_values, m->texture_filter_count) >= 0 ? v : m->texture_filter_values[0];
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (!m) return;
    int32_t& t = m->settings.texture_filter;
    if (m->texture_filter_count > 0 && m->texture_filter_values) {
        const int i = list_index(t, m->texture_filter_values, m->texture_filter_count);
        // An unlisted value goes to the first entry, so one press always lands inside the list.
        t = m->texture_filter_values[i < 0 ? 0 : (i + 1) % m->texture_filter_count];
    } else {
        t = t ? 0 : 1;
    }
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (m && m->texture_filter_count > 0 && game(m).texture_filter_labels) {
        const int i = list_index(m->settings.texture_filter, m->texture_filter_values, m->texture_filter_count);
        // An unlisted value shows the first label, the same entry normalizing would choose.
        return text_or_empty(game(m).texture_filter_labels[std::max(i, 0)]);
    }
    return m && m->settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    // An unlisted value goes to 1. The label shows such a value as Bicubic, whose successor is
    // also 1, so the step matches what the player sees.
    if (m && m->offer_fmv_filter) m->settings.fmv_filter = next_in(m->settings.fmv_filter, {1, 2, 3, 4}, 1);
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (m ? m->settings.fmv_filter : 4) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !game(m).offer_shader) return;
    DravikLauncherCSettings& s = m->settings;
    std::snprintf(s.shader_path, sizeof s.shader_path, "%s", path ? path : "");
    // An empty path just removes the shader; the output and renderer choices stay.
    if (!s.shader_path[0]) return;
    // Setting a shader also selects OpenGL output, which is value 2 in the settings file, and
    // renderer index 1. The renderer id follows from the second entry of the id list, or is
    // emptied when there are fewer than two.
    s.output_method = 2;
    s.renderer_index = 1;
    const char* second = m->renderer_id_count >= 2 ? m->renderer_ids[1].id : nullptr;
    std::snprintf(s.renderer_id, sizeof s.renderer_id, "%s", second ? second : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && game(m).offer_shader) m->settings.shader_path[0] = 0;
}

int launcher_model_screen_kind_count(const LauncherModel* m) {
    // The profile's count is passed on as it is and may be 0, so callers raise it before using it
    // as a divisor or bound.
    return m && m->profile && m->profile->screen_kinds ? m->profile->screen_kind_count : 4;
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int i) {
    static const char* const kNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
    // An empty profile list falls back to the built-in names.
    if (m && m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0)
        return text_or_empty(m->profile->screen_kinds[std::clamp(i, 0, m->profile->screen_kind_count - 1)]);
    return kNames[std::clamp(i, 0, 3)];
}

void launcher_model_set_screen_kind(LauncherModel* m, int v) {
    // The inner max keeps the upper bound from dropping below 0, since std::clamp is undefined
    // when the bounds are reversed.
    if (m && m->offer_screen_kind)
        m->settings.screen_kind = std::clamp(v, 0, std::max(launcher_model_screen_kind_count(m) - 1, 0));
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m) return;
    int32_t& k = m->settings.screen_kind;
    const int n = std::max(launcher_model_screen_kind_count(m), 1);
    // A negative value shows the first name, so the next step goes to 1. With four kinds, 3 wraps
    // to 0.
    k = k < 0 ? 1 : (k + 1) % n;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    return launcher_model_screen_kind_name(m, m ? m->settings.screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
    if (!m || !game(m).offer_scanlines) return;
    flip(m->settings.scanlines);
    // Scanlines at strength 0 would be switched on without showing, so the strength becomes 50. A
    // strength set earlier is kept.
    if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int v) {
    if (m && game(m).offer_scanlines) m->settings.scanline_strength = std::clamp(v, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
    const int v = m ? m->settings.scanline_strength : 50;
    // A stored value outside 1 to 100 reads as 50, without being corrected in the record.
    return v >= 1 && v <= 100 ? v : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (!m) return 0;
    flip(m->settings.frame_interp);
    return m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    // 0 follows the display's refresh rate and comes after 240. An unlisted rate such as 60 goes
    // to 90.
    if (m) m->settings.interp_fps = next_in(m->settings.interp_fps, {0, 90, 120, 144, 165, 240}, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char text[16];
    const int fps = m ? m->settings.interp_fps : 0;
    if (fps == 0) return "Display refresh";
    std::snprintf(text, sizeof text, "%d fps", fps);
    return text;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) flip(m->settings.spu_hq);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && game(m).offer_rewind) flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (m && game(m).offer_rewind)
        m->settings.rewind_depth = next_in(m->settings.rewind_depth, {50, 100, 150, 200}, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char text[16];
    const int d = m ? m->settings.rewind_depth : 50;
    std::snprintf(text, sizeof text, "%d", one_of(d, {50, 100, 150, 200}) ? d : 50);
    return text;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && game(m).offer_rewind)
        m->settings.rewind_interval = next_in(m->settings.rewind_interval, {1, 4, 8, 12, 15, 30}, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char text[16];
    const int i = m ? m->settings.rewind_interval : 15;
    std::snprintf(text, sizeof text, "%d", one_of(i, {1, 4, 8, 12, 15, 30}) ? i : 15);
    return text;
}

int launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (!m) return 0;
    flip(m->settings.skip_fmv);
    return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (!m) return 0;
    flip(m->settings.turbo_loads);
    return m->settings.turbo_loads;
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return;
    int32_t& f = m->settings.fullscreen;
    // Off, Borderless, Exclusive, Off. A negative value shows as Off and therefore moves to
    // Borderless.
    f = f < 0 ? 1 : f >= 2 ? 0 : f + 1;
}

void launcher_model_set_fullscreen(LauncherModel* m, int v) {
    if (m) m->settings.fullscreen = std::clamp(v, 0, 2);
}

int launcher_model_toggle_fullscreen(LauncherModel* m) {
    if (!m) return 0;
    // Both fullscreen modes switch to Off, and switching on again gives Borderless, so Exclusive
    // is not remembered.
    m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
    return m->settings.fullscreen;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    static const char* const kNames[] = {"Off", "Borderless", "Exclusive"};
    return kNames[std::clamp(m ? m->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m || m->language_count <= 0 || !game(m).language_labels) return;
    // Needs both a count and labels. With three languages 2 wraps to 0, and a negative index
    // counts as 0.
    m->settings.language_index = (std::max(m->settings.language_index, 0) + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || m->language_count <= 0 || !game(m).language_labels) return "";
    return text_or_empty(game(m).language_labels[std::clamp(m->settings.language_index, 0, m->language_count - 1)]);
}

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return 0;
    // Rounds down to a multiple of 5 and adds 5, so 12 becomes 15. From 50, or anything above it,
    // the result is 55 and the next line wraps it to 0.
    int v = std::clamp(m->settings.deadzone_pct[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    // One control serves both players, so differing values from the settings file become equal at
    // the first step.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = v;
    return v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char text[8];
    // Shows the first player's value, limited to the 50 this control can reach: a stored 80 reads
    // "50%".
    std::snprintf(text, sizeof text, "%d%%", std::clamp(m ? m->settings.deadzone_pct[0] : 0, 0, 50));
    return text;
}

// Switching the skip off takes effect at once. Switching it on just opens the question, and the
// setting changes in launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_confirm_open = true;
}

void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = false;
}

// Closes the question and leaves skip_launcher as it was.
void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->skip_confirm_open = false;
}
