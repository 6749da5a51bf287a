// The standard runtime pages: a catalogue of settings every console runtime of the family offers,
// under fixed keys, built into a model that owns its arrays.
#include <cstdlib>
#include <cstring>

#include "host/menu_ui/runtime_ui.h"

namespace {

// A setting's value is the index into its list, so the order of the names is part of the meaning,
// and a catalogue row's max must stay one below its choice count.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// One row of the catalogue. The bit selects it from the caller's mask and is not its position:
// rows appear in table order, and two rows may share a bit, as dimming and opacity do with 19, so
// they come and go together.
struct Entry {
    int bit;
    const char* key;
    const char* section;
    const char* label;
    const char* help;
    int kind;  // 0 toggle, 1 range, 2 choice, 3 action
    int min, max, step;
    // Null for a choice whose list depends on the caller; the view mode gets its list while the
    // model is built.
    const char* const* choices;
    size_t choice_count;
    // The text that asks for a second press; null for entries that have none.
    const char* prompt;
};

// Ranges whose maximum the owner chooses carry max 0 here.
const Entry kCatalogue[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", 2, 0, 2, 1, kFullscreen,
     3, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1, 1, 0, 1,
     nullptr, 0, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", 2, 0, 2, 1,
     nullptr, 0, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", 0, 0, 1, 1,
     nullptr, 0, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 1, 0, 100, 10,
     nullptr, 0, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 1, 0, 100, 10,
     nullptr, 0, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", 0, 0,
     1, 1, nullptr, 0, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", 0, 0, 1, 1, nullptr, 0,
     nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", 2, 0, 1, 1,
     kTextureFilter, 2, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", 2, 0, 3, 1,
     kFmvFilter, 4, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1, 1, 0,
     1, nullptr, 0, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     0, 0, 1, 1, nullptr, 0, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", 0, 0, 1, 1,
     nullptr, 0, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", 0, 0, 1, 1, nullptr, 0, nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 1, 0, 100, 5, nullptr, 0, nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", 3, 0, 0, 0, nullptr, 0,
     nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, 1, 0, 1, nullptr,
     0, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", 3, 0, 0, 0, nullptr, 0, nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", 3, 0, 0, 0, nullptr, 0, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", 0, 0, 1, 1, nullptr,
     0, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", 3, 0, 0, 0, nullptr, 0, nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     3, 0, 0, 0, nullptr, 0, "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", 3, 0, 0, 0, nullptr, 0,
     "Press again to quit"},
};

}  // namespace

// Counts the chosen rows, allocates arrays of that size, fills them, then creates the model from
// them. The arrays belong to this function until creation succeeds and to the model afterwards.
// Null comes back for a null description, an empty selection, a failed allocation or a failed
// creation.
DravikRuntimeUi* dravik_runtime_ui_create_standard(const DravikRuntimeUiStandardDesc* desc) {
    if (!desc) return nullptr;
    const uint64_t bits = desc->entries;
    size_t count = 0;
    for (const Entry& e : kCatalogue)
        if (bits & (uint64_t{1} << e.bit)) ++count;
    // A count without an array is ignored, so the copy loop below never reads through null.
    const size_t extra = desc->extra_items ? desc->extra_count : 0;
    count += extra;
    if (count == 0) return nullptr;

    // Zeroed memory matters: the fill loop does not set every member for every row, and
    // choice_values, for one, must stay null outside the view mode.
    auto* items = static_cast<DravikRuntimeUiItem*>(std::calloc(count, sizeof(DravikRuntimeUiItem)));
    const char** prompts = nullptr;
    const char** view_labels = nullptr;
    int* view_values = nullptr;
    bool ok = items != nullptr;
    // Needed only for the two entries that carry a prompt. The array runs parallel to items, with
    // null for each row that asks nothing, extras included.
    if (ok && (bits & ((uint64_t{1} << 17) | (uint64_t{1} << 18)))) {
        prompts = static_cast<const char**>(std::calloc(count, sizeof(const char*)));
        ok = prompts != nullptr;
    }
    size_t view_count = 0;
    if (ok && (bits & (uint64_t{1} << 2))) {
        // Three is the most the list can hold: native, fixed and adaptive.
        view_labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
        view_values = static_cast<int*>(std::calloc(3, sizeof(int)));
        ok = view_labels && view_values;
        if (ok) {
            // Native is present whatever the mask says, so the list is never empty.
            view_labels[view_count] = desc->native_label ? desc->native_label : "Native";
            view_values[view_count++] = 0;
            if (desc->view_modes & 2u) {
                view_labels[view_count] = desc->fixed_label ? desc->fixed_label : "16:9 fixed";
                view_values[view_count++] = 1;
            }
            // Values are kept beside the labels because the list may have holes. With only this
            // bit set the labels are Native and Adaptive and the values 0 and 2, so position 1
            // stands for mode 2.
            if (desc->view_modes & 4u) {
                view_labels[view_count] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
                view_values[view_count++] = 2;
            }
        }
    }
    // One exit serves each failure above, since free accepts null for arrays that were never
    // allocated.
    if (!ok) {
        std::free(items);
        std::free(prompts);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }

    size_t n = 0;
    for (const Entry& e : kCatalogue) {
        // Must be the same test as in the counting pass; if this one let more rows through, the
        // writes would run past the end of items.
        if (!(bits & (uint64_t{1} << e.bit))) continue;
        DravikRuntimeUiItem& it = items[n];
        it.key = e.key;
        it.section = e.section;
        it.label = e.label;
        it.help = e.help;
        it.kind = e.kind;
        it.min = e.min;
        it.max = e.max;
        it.step = e.step;
        it.choices = e.choices;
        it.choice_count = e.choice_count;
        // These three maxima are 0 in the table and come from the caller. A value of 0 or less
        // means not given and falls back to 8 for the window and resolution scales and 10 for the
        // state slots.
        if (e.bit == 1) it.max = desc->window_scale_max > 0 ? desc->window_scale_max : 8;
        if (e.bit == 7) it.max = desc->resolution_scale_max > 0 ? desc->resolution_scale_max : 8;
        if (e.bit == 21) it.max = desc->state_slot_count > 0 ? desc->state_slot_count : 10;
        if (e.bit == 2) {
            it.choices = view_labels;
            it.choice_count = view_count;
            it.choice_values = view_values;
        }
        // n is the index of the item being filled, which keeps each prompt beside its own row.
        if (e.prompt && prompts) prompts[n] = e.prompt;
        ++n;
    }
    // Extras follow the standard rows in the caller's order. Only the structures are copied; the
    // strings and lists they point to remain the caller's.
    for (size_t i = 0; i < extra; ++i) items[n++] = desc->extra_items[i];

    // Works on a copy, so the caller's description is unchanged. Items set in its base are
    // replaced by the array built here.
    DravikRuntimeUiDesc base = desc->base;
    base.items = items;
    base.item_count = count;
    DravikRuntimeUi* ui = dravik_runtime_ui_create(&base);
    // No model exists to take the arrays over, so they are released here.
    if (!ui) {
        std::free(items);
        std::free(prompts);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }
    // From here on the model owns all four arrays, and they must not be freed here any more. Those
    // that were not needed are stored as null.
    ui->owned_items = items;
    ui->owned_confirm_texts = prompts;
    ui->owned_choice_labels = view_labels;
    ui->owned_choice_values = view_values;
    return ui;
}
