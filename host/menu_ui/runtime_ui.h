// A menu model that no toolkit owns: items filed under sections and folders, keyboard, pad and
// pointer navigation, value changes through the owner's callbacks, a two-press confirmation, a
// timed status line and a toast. It borrows the owner's items and keeps no state outside the
// handle; the handle is not thread-safe, so each owner serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct DravikRuntimeUiItem {
    const char* key;
    const char* section;  // "Section/Folder/..."; null or empty files the item under "Settings"
    const char* label;
    const char* help;
    int32_t kind;  // 0 toggle, 1 range, 2 choice, 3 action, 4 text
    int32_t min;
    int32_t max;
    int32_t step;
    const char* const* choices;
    size_t choice_count;
    const int* choice_values;
};

struct DravikRuntimeUiDesc {
    const char* title;
    const char* subtitle;
    const DravikRuntimeUiItem* items;
    size_t item_count;
    void* user;
    int (*get_value)(void* user, const DravikRuntimeUiItem* item, int* out);
    // 0 refused, 1 taken and saved, 2 taken but not saved (no "Saved" status; the owner's stays).
    int (*set_value)(void* user, const DravikRuntimeUiItem* item, int value);
    int (*activate)(void* user, const DravikRuntimeUiItem* item);
    int (*is_enabled)(void* user, const DravikRuntimeUiItem* item);
    void (*on_changed)(void* user);
    void (*on_open_changed)(void* user, int open);
    int (*get_text)(void* user, const DravikRuntimeUiItem* item, char* buf, size_t size);
    int (*set_text)(void* user, const DravikRuntimeUiItem* item, const char* text);
    const char* theme;
    const char* accept_label;
    const char* back_label;
    uint32_t flags;  // bit 0: touch layout
    uint8_t skip_disabled;
};

constexpr size_t kDravikRuntimeUiMaxDepth = 8;

struct DravikRuntimeUi {
    DravikRuntimeUiDesc desc;
    char** sections;
    size_t section_count;
    size_t section;
    size_t row;
    int32_t open;
    int32_t in_section;
    int32_t pointer_armed;
    int32_t pointer_target;
    size_t pointer_row;
    char folder[192];
    size_t depth;
    size_t folder_rows[kDravikRuntimeUiMaxDepth];
    uint32_t status_frames;
    float status_fraction;
    char status[160];  // holds the longest status the menus set
    DravikRuntimeUiItem* owned_items;
    const char** owned_choice_labels;
    int* owned_choice_values;
    const char** owned_confirm_texts;
    const DravikRuntimeUiItem* pending_confirm;
    int32_t editing;
    char edit_text[128];
    float backdrop_dim;
    float menu_opacity;
    char toast_title[96];
    char toast_body[320];
};

struct DravikRuntimeUiRow {
    const DravikRuntimeUiItem* item;
    char label[96];
    char value[96];
    int32_t enabled;
};

// Input codes of dravik_runtime_ui_handle_input.
enum { kUiInputMenu = 0, kUiInputBack, kUiInputUp, kUiInputDown, kUiInputLeft, kUiInputRight, kUiInputAccept };

DravikRuntimeUi* dravik_runtime_ui_create(const DravikRuntimeUiDesc* desc);
void dravik_runtime_ui_destroy(DravikRuntimeUi* ui);
int dravik_runtime_ui_is_open(const DravikRuntimeUi* ui);
void dravik_runtime_ui_open(DravikRuntimeUi* ui);
void dravik_runtime_ui_close(DravikRuntimeUi* ui);
void dravik_runtime_ui_enter_section(DravikRuntimeUi* ui, size_t index);
int dravik_runtime_ui_open_section(DravikRuntimeUi* ui, const char* name);
void dravik_runtime_ui_leave_section(DravikRuntimeUi* ui);
int dravik_runtime_ui_enter_folder(DravikRuntimeUi* ui, size_t row);
int dravik_runtime_ui_leave_folder(DravikRuntimeUi* ui);
void dravik_runtime_ui_page_title(const DravikRuntimeUi* ui, char* out, size_t size);
size_t dravik_runtime_ui_page_entry_count(const DravikRuntimeUi* ui);
// The item of an item entry; null for a folder entry, whose name goes into name.
const DravikRuntimeUiItem* dravik_runtime_ui_page_entry(const DravikRuntimeUi* ui, size_t index, char* name,
                                                        size_t size);
size_t dravik_runtime_ui_section_item_count(const DravikRuntimeUi* ui, size_t section);
const DravikRuntimeUiItem* dravik_runtime_ui_section_item(const DravikRuntimeUi* ui, size_t section, size_t n);
int dravik_runtime_ui_item_enabled(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item);
int dravik_runtime_ui_current_value(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, int* out);
void dravik_runtime_ui_current_text(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, char* buf, size_t size);
void dravik_runtime_ui_adjust_current(DravikRuntimeUi* ui, int direction, int activate, int repeat);
int dravik_runtime_ui_commit_text(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, const char* text);
// 1 while the open menu edits a text item (the owner starts the platform's text input then).
int dravik_runtime_ui_wants_text_input(const DravikRuntimeUi* ui);
// How dark the game behind the menu gets and how solid the menu's panels are, each 0..1 (clamped).
void dravik_runtime_ui_set_backdrop(DravikRuntimeUi* ui, float dim, float opacity);
void dravik_runtime_ui_set_status(DravikRuntimeUi* ui, const char* text);
// The two-press confirmation for an owner's own actions: 1 when this item was asked about and its
// prompt still shows (the pending state goes); otherwise shows the prompt ("Press again to confirm"
// when null) for 180 frames, remembers the item and returns 0.
int dravik_runtime_ui_confirm(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, const char* prompt);
void dravik_runtime_ui_set_toast(DravikRuntimeUi* ui, const char* title, const char* body);
int dravik_runtime_ui_toast_visible(const DravikRuntimeUi* ui);
int dravik_runtime_ui_handle_input(DravikRuntimeUi* ui, int code, int pressed, int repeat);
// state: positive press, 0 release, negative cancel; the geometry is the software renderer's.
int dravik_runtime_ui_handle_pointer(DravikRuntimeUi* ui, int width, int height, int x, int y, int state);
size_t dravik_runtime_ui_view_row_count(const DravikRuntimeUi* ui);
size_t dravik_runtime_ui_view_selected_row(const DravikRuntimeUi* ui);
int dravik_runtime_ui_view_row(const DravikRuntimeUi* ui, size_t index, DravikRuntimeUiRow* out);
// The value text the software renderer shows for an item ("On", a choice label, a number, ">").
void dravik_runtime_ui_value_text(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, char* out, size_t size);

// Draws the open menu (or only its toast while closed) into 0xAARRGGBB pixels, rows stride bytes
// apart; nothing when the stride is below width * 4.
void dravik_runtime_ui_render_argb8888(DravikRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

// Draws the open menu (or only its toast while closed) into the current Dear ImGui frame; nothing
// without a current ImGui context.
void dravik_runtime_ui_render_imgui(DravikRuntimeUi* ui);
// The value text the ImGui renderer shows for an item ("OPEN", "(not set)", "1.50x", ...).
void dravik_runtime_ui_imgui_value_text(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, char* out, size_t size);
// Counts the status line down by delta seconds of 60 Hz frames, carrying the fraction.
void dravik_runtime_ui_status_tick(DravikRuntimeUi* ui, float delta_seconds);

// The standard runtime pages: one bit of entries per catalogue entry, the owner's items after them.
struct DravikRuntimeUiStandardDesc {
    DravikRuntimeUiDesc base;  // its items and item count are replaced
    uint64_t entries;
    uint32_t view_modes;  // bit 1 fixed widescreen, bit 2 adaptive
    const char* native_label;
    const char* fixed_label;
    const char* adaptive_label;
    int32_t window_scale_max;      // 8 when <= 0
    int32_t resolution_scale_max;  // 8 when <= 0
    const DravikRuntimeUiItem* extra_items;
    size_t extra_count;
    int32_t state_slot_count;  // 10 when <= 0
};
// The model over the requested catalogue entries and extra items; it owns the arrays it was given.
// Null for a null record, nothing requested, or no memory.
DravikRuntimeUi* dravik_runtime_ui_create_standard(const DravikRuntimeUiStandardDesc* desc);
