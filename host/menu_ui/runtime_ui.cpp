// The menu model: sections, folders, navigation and value changes. Drawing and the pointer's
// geometry live in runtime_ui_render.cpp.
#include "host/menu_ui/runtime_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/menu_ui/runtime_ui_internal.h"

namespace {

// Both durations are counted in frames, not in milliseconds. The longer one also bounds how long a
// second press still confirms an action.
constexpr uint32_t kSavedFrames = 90;
constexpr uint32_t kPromptFrames = 180;

void copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text ? text : "");
}

// Rejects a leading, trailing or doubled slash, which would yield folders with empty names. Null
// and empty are valid because item_path turns them into "Settings".
bool path_valid(const char* s) {
    if (!s || !*s) return true;
    const size_t n = std::strlen(s);
    return s[0] != '/' && s[n - 1] != '/' && !std::strstr(s, "//");
}

const char* item_path(const DravikRuntimeUiItem& item) {
    return item.section && *item.section ? item.section : "Settings";
}

// Compares the key text rather than the address. A null key counts as an empty one, so two items
// without keys are equal here.
bool same_key(const DravikRuntimeUiItem* a, const DravikRuntimeUiItem* b) {
    if (!a || !b) return false;
    return std::strcmp(a->key ? a->key : "", b->key ? b->key : "") == 0;
}

// The full path of the current page, for example "Video/CRT" for section "Video" and folder "CRT".
// ui->folder never includes the section name.
std::string page_path(const DravikRuntimeUi* ui) {
    if (ui->section >= ui->section_count) return std::string();
    std::string p = ui->sections[ui->section];
    if (ui->folder[0]) p += "/" + std::string(ui->folder);
    return p;
}

void drop_confirm(DravikRuntimeUi* ui) { ui->pending_confirm = nullptr; }

// An empty or null text also zeroes the frame count, which ends the window in which a second press
// confirms.
void set_status_frames(DravikRuntimeUi* ui, const char* text, uint32_t frames) {
    copy_text(ui->status, sizeof ui->status, text);
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_fraction = 0.f;
}

void report_open(DravikRuntimeUi* ui, int open) {
    if (ui->desc.on_open_changed) ui->desc.on_open_changed(ui->desc.user, open);
}

void clear_folder(DravikRuntimeUi* ui) {
    ui->folder[0] = '\0';
    ui->depth = 0;
}

// Every close path: editing and a pending confirmation end, the page state goes.
void close_menu(DravikRuntimeUi* ui) {
    // Done before the open check, so that editing and a pending confirmation end even when the
    // menu is already closed.
    ui->editing = 0;
    if (ui->pending_confirm) {
        drop_confirm(ui);
        set_status_frames(ui, nullptr, 0);
    }
    // Owners hear of a close only when the menu was open. The state is settled before report_open,
    // so a callback that asks dravik_runtime_ui_is_open sees the menu closed. ui->section is kept,
    // and the next opening starts on the same section.
    if (!ui->open) return;
    clear_folder(ui);
    ui->pointer_armed = 0;
    ui->open = 0;
    ui->in_section = 0;
    ui->row = 0;
    report_open(ui, 0);
}

// Opening an already open menu takes it back to the section list without a second report to the
// owner.
void open_menu(DravikRuntimeUi* ui) {
    ui->in_section = 0;
    ui->row = 0;
    clear_folder(ui);
    if (ui->open) return;
    ui->pointer_armed = 0;
    ui->open = 1;
    report_open(ui, 1);
}

// The prompts lie in an array parallel to desc.items, so the item's offset is its index. An item
// from outside that array, or a menu without prompts, gives null, and run_action then acts at
// once.
const char* confirm_text_of(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item) {
    if (!ui->owned_confirm_texts || !item || item < ui->desc.items || item >= ui->desc.items + ui->desc.item_count)
        return nullptr;
    return ui->owned_confirm_texts[item - ui->desc.items];
}

// With bit 0 of skip_disabled set, the cursor goes to the first entry that is a folder or an
// enabled item; if every entry is disabled it stays on row 0. Section and folder must be set
// before the call, since the page is derived from them.
void select_first_row(DravikRuntimeUi* ui) {
    ui->row = 0;
    if (!(ui->desc.skip_disabled & 1)) return;
    const size_t n = dravik_runtime_ui_page_entry_count(ui);
    for (size_t i = 0; i < n; ++i) {
        const DravikRuntimeUiItem* item = dravik_runtime_ui_page_entry(ui, i, nullptr, 0);
        if (!item || dravik_runtime_ui_item_enabled(ui, item)) {
            ui->row = i;
            return;
        }
    }
}

void adjust_value(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, int direction, int repeat) {
    int value = 0;
    if (!ui->desc.set_value || !ui->desc.get_value || !ui->desc.get_value(ui->desc.user, item, &value)) return;
    int next = value;
    if (item->kind == 0) {
        // A held key would otherwise flip the switch back and forth on every repeat.
        if (repeat) return;
        next = value == 0 ? 1 : 0;
    } else if (item->kind == 2) {
        // Computed in 64 bits because max - min + 1 can exceed an int. A range with max below min
        // gives n < 1 and is left alone.
        const long long n = item->choice_count ? static_cast<long long>(item->choice_count)
                                               : static_cast<long long>(item->max) - item->min + 1;
        if (n < 1) return;
        if (item->choice_values) {
            // A value missing from the list counts as index 0, so a step forward then lands on the
            // second choice and a step back on the last.
            long long index = 0;
            for (long long i = 0; i < n; ++i)
                if (item->choice_values[i] == value) {
                    index = i;
                    break;
                }
            // Stepping back adds n - 1 instead of subtracting 1, which keeps the index from going
            // negative: with n = 3, index 0 goes to 2.
            index = (index + (direction >= 0 ? 1 : n - 1)) % n;
            next = item->choice_values[index];
        } else {
            // Wraps around at both ends. With min 1, max 3 and value 3, a step forward gives
            // offset 3 - 1 + 3 + 1 = 6, 6 % 3 = 0, so the next value is 1. The second modulo
            // covers an offset that is still negative because the value lay far below min.
            const long long offset = static_cast<long long>(value) - item->min + n + (direction >= 0 ? 1 : -1);
            next = static_cast<int>(item->min + ((offset % n) + n) % n);
        }
    } else {
        const long long step = item->step < 1 ? 1 : item->step;
        // Clamped instead of wrapped: value 98 with step 5 and max 100 becomes 103, then 100. A
        // step below 1 counts as 1, and the 64-bit sum cannot overflow near the limits of int.
        long long v = static_cast<long long>(value) + (direction >= 0 ? step : -step);
        if (v < item->min) v = item->min;
        if (v > item->max) v = item->max;
        next = static_cast<int>(v);
    }
    // At a limit nothing changes, so the owner is not called and no "Saved" appears.
    const int accepted = next == value ? 0 : ui->desc.set_value(ui->desc.user, item, next);
    if (!accepted) return;
    // 2: taken for now but not kept; the status says "Saved" only of what is saved, and an owner's
    // own word on the change (it applies later, or after a restart) stays.
    if (accepted != 2) set_status_frames(ui, "Saved", kSavedFrames);
    drop_confirm(ui);
    // Comes after the status is set, so a message the owner sets from this callback replaces
    // "Saved".
    if (ui->desc.on_changed) ui->desc.on_changed(ui->desc.user);
}

// An item with a prompt needs two presses. The first shows the prompt and remembers the item; the
// second runs it only if the key is the same and the status frames have not run out. Pressing a
// different item with a prompt starts over with that item.
void run_action(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item) {
    const char* prompt = confirm_text_of(ui, item);
    if (prompt) {
        if (ui->pending_confirm && same_key(ui->pending_confirm, item) && ui->status_frames > 0) {
            drop_confirm(ui);
        } else {
            set_status_frames(ui, prompt, kPromptFrames);
            ui->pending_confirm = item;
            return;
        }
    }
    if (ui->desc.activate(ui->desc.user, item)) {
        set_status_frames(ui, "Done", kSavedFrames);
        drop_confirm(ui);
    }
}

}  // namespace

// Builds the current page from the flat item list. Items whose path equals the page become rows,
// and deeper ones are reduced to the next folder name, listed once where its first item stands. On
// page "Video", an item under "Video/CRT/Mask" yields the folder "CRT". Row numbers elsewhere
// index this order, so counting with a null out has to follow the same rules as filling.
size_t runtime_ui_page_entries(const DravikRuntimeUi* ui, std::vector<RuntimeUiEntry>* out) {
    if (out) out->clear();
    if (!ui || ui->section >= ui->section_count) return 0;
    const std::string p = page_path(ui);
    std::vector<std::string> folders;
    size_t count = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const DravikRuntimeUiItem& item = ui->desc.items[i];
        if (!path_valid(item.section)) continue;
        const char* path = item_path(item);
        if (p == path) {
            if (out) out->push_back(RuntimeUiEntry{&item, std::string()});
            ++count;
            continue;
        }
        const size_t n = p.size();
        // The slash test keeps "Videos" from being taken for a child of "Video". Reading path[n]
        // is valid because the first n characters have just matched.
        if (std::strncmp(path, p.c_str(), n) != 0 || path[n] != '/' || path[n + 1] == '\0') continue;
        const char* c = path + n + 1;
        const char* end = std::strchr(c, '/');
        std::string name(c, end ? static_cast<size_t>(end - c) : std::strlen(c));
        bool seen = false;
        for (const std::string& f : folders) seen = seen || f == name;
        if (seen) continue;
        folders.push_back(name);
        if (out) out->push_back(RuntimeUiEntry{nullptr, name});
        ++count;
    }
    return count;
}

// Copies the descriptor but not the items it points to, so that array has to outlive the menu
// unless the menu owns it through owned_items. The struct comes from calloc and goes back through
// free, so no constructor or destructor runs; its members have to be usable when zeroed.
DravikRuntimeUi* dravik_runtime_ui_create(const DravikRuntimeUiDesc* desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto* ui = static_cast<DravikRuntimeUi*>(std::calloc(1, sizeof(DravikRuntimeUi)));
    if (!ui) return nullptr;
    ui->desc = *desc;
    // One slot per item is enough, since an item adds at most one section.
    ui->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < desc->item_count; ++i) {
        const DravikRuntimeUiItem& item = desc->items[i];
        // The same filter as in runtime_ui_page_entries; otherwise a section could appear whose
        // items are never listed.
        if (!path_valid(item.section)) continue;
        const char* path = item_path(item);
        const char* slash = std::strchr(path, '/');
        // A section is the part before the first slash. Lengths are compared as well as
        // characters, so "Video" and "Videos" stay separate.
        const size_t len = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
        bool known = false;
        for (size_t s = 0; s < ui->section_count && !known; ++s)
            known = std::strlen(ui->sections[s]) == len && std::strncmp(ui->sections[s], path, len) == 0;
        if (known) continue;
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (!name) {
            // section_count covers only the names stored so far, so destroy releases a half-built
            // list correctly.
            dravik_runtime_ui_destroy(ui);
            return nullptr;
        }
        std::memcpy(name, path, len);
        name[len] = '\0';
        ui->sections[ui->section_count++] = name;
    }
    ui->backdrop_dim = 150.f / 255.f;
    ui->menu_opacity = 1.f;
    return ui;
}

// An open menu is reported closed first, while the struct still exists, so the owner's open and
// close reports stay paired.
void dravik_runtime_ui_destroy(DravikRuntimeUi* ui) {
    if (!ui) return;
    if (ui->open) {
        ui->open = 0;
        report_open(ui, 0);
    }
    for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_choice_labels);
    std::free(ui->owned_choice_values);
    std::free(ui->owned_confirm_texts);
    std::free(ui);
}

int dravik_runtime_ui_is_open(const DravikRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void dravik_runtime_ui_open(DravikRuntimeUi* ui) {
    if (ui) open_menu(ui);
}

void dravik_runtime_ui_close(DravikRuntimeUi* ui) {
    if (ui) close_menu(ui);
}

void dravik_runtime_ui_enter_section(DravikRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_section = 1;
    clear_folder(ui);
    select_first_row(ui);
}

// Matches the exact section name, case included. The menu opens before the section is entered
// because open_menu goes back to the section list and would undo the entry.
int dravik_runtime_ui_open_section(DravikRuntimeUi* ui, const char* name) {
    if (!ui || !name) return 0;
    for (size_t s = 0; s < ui->section_count; ++s)
        if (std::strcmp(ui->sections[s], name) == 0) {
            open_menu(ui);
            dravik_runtime_ui_enter_section(ui, s);
            return 1;
        }
    return 0;
}

void dravik_runtime_ui_leave_section(DravikRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->row = 0;
    clear_folder(ui);
}

// Refuses an item row, a row off the page, a full depth stack or a path too long for the buffer,
// and leaves the state unchanged in each case. The row is pushed so that
// dravik_runtime_ui_leave_folder can put the cursor back on this folder.
int dravik_runtime_ui_enter_folder(DravikRuntimeUi* ui, size_t row) {
    if (!ui || ui->depth >= kDravikRuntimeUiMaxDepth) return 0;
    std::vector<RuntimeUiEntry> entries;
    runtime_ui_page_entries(ui, &entries);
    if (row >= entries.size() || entries[row].item) return 0;
    const std::string& name = entries[row].folder;
    const size_t have = std::strlen(ui->folder);
    // Counts the joining slash only when there is already a path, and keeps one byte for the
    // terminator, so the two strcat calls below fit.
    if (have + (have ? 1 : 0) + name.size() > sizeof ui->folder - 1) return 0;
    if (have) std::strcat(ui->folder, "/");
    std::strcat(ui->folder, name.c_str());
    ui->folder_rows[ui->depth++] = row;
    select_first_row(ui);
    return 1;
}

// Cuts the last path part: "CRT/Mask" becomes "CRT", and "CRT" becomes empty. Returns 0 on the
// section's top page, which tells the Back key to leave the section instead.
int dravik_runtime_ui_leave_folder(DravikRuntimeUi* ui) {
    if (!ui || !ui->folder[0]) return 0;
    char* slash = std::strrchr(ui->folder, '/');
    if (slash)
        *slash = '\0';
    else
        ui->folder[0] = '\0';
    if (ui->depth > 0)
        ui->row = ui->folder_rows[--ui->depth];
    else
        ui->row = 0;
    return 1;
}

void dravik_runtime_ui_page_title(const DravikRuntimeUi* ui, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!ui) return;
    const std::string p = page_path(ui);
    size_t n = 0;
    for (char c : p) {
        // Four bytes are the worst case for one step, " > " and the terminator. Checking for them
        // at every character means a long title is cut early but never in the middle of a
        // separator.
        if (size - n < 4) break;
        if (c == '/') {
            std::memcpy(out + n, " > ", 3);
            n += 3;
        } else {
            out[n++] = c;
        }
    }
    out[n] = '\0';
}

size_t dravik_runtime_ui_page_entry_count(const DravikRuntimeUi* ui) { return runtime_ui_page_entries(ui, nullptr); }

// A null result has two meanings: with a name filled in the row is a folder, with an empty name
// the index is off the page. The whole page is rebuilt on each call, so loops over rows cost more
// than they seem to.
const DravikRuntimeUiItem* dravik_runtime_ui_page_entry(const DravikRuntimeUi* ui, size_t index, char* name,
                                                        size_t size) {
    if (name && size) name[0] = '\0';
    std::vector<RuntimeUiEntry> entries;
    runtime_ui_page_entries(ui, &entries);
    if (index >= entries.size()) return nullptr;
    if (!entries[index].item) copy_text(name, size, entries[index].folder.c_str());
    return entries[index].item;
}

size_t dravik_runtime_ui_section_item_count(const DravikRuntimeUi* ui, size_t section) {
    size_t n = 0;
    while (dravik_runtime_ui_section_item(ui, section, n)) ++n;
    return n;
}

// Finds only items that sit directly in the section; those in its folders have a longer path and
// are skipped. n counts down over the matches, so 0 returns the first.
const DravikRuntimeUiItem* dravik_runtime_ui_section_item(const DravikRuntimeUi* ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const DravikRuntimeUiItem& item = ui->desc.items[i];
        if (!path_valid(item.section) || std::strcmp(item_path(item), ui->sections[section]) != 0) continue;
        if (n-- == 0) return &item;
    }
    return nullptr;
}

// Without an is_enabled callback every item counts as enabled.
int dravik_runtime_ui_item_enabled(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item) {
    if (!ui || !item) return 0;
    return ui->desc.is_enabled ? (ui->desc.is_enabled(ui->desc.user, item) ? 1 : 0) : 1;
}

int dravik_runtime_ui_current_value(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, int* out) {
    if (!ui || !item || !ui->desc.get_value) return 0;
    int v = 0;
    if (!ui->desc.get_value(ui->desc.user, item, &v)) return 0;
    if (out) *out = v;
    return 1;
}

void dravik_runtime_ui_current_text(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, char* buf,
                                    size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!ui || !item || !ui->desc.get_text) return;
    // A failed get_text may have left part of a text behind, so the buffer is emptied. The last
    // byte is then set in any case, so termination does not depend on the callback.
    if (!ui->desc.get_text(ui->desc.user, item, buf, size)) buf[0] = '\0';
    buf[size - 1] = '\0';
}

void dravik_runtime_ui_value_text(const DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!ui || !item) return;
    if (item->kind == 3) return copy_text(out, size, ">");
    if (item->kind == 4) {
        char text[96];
        dravik_runtime_ui_current_text(ui, item, text, sizeof text);
        return copy_text(out, size, text);
    }
    int v = 0;
    // "?" stands both for a value that cannot be read and for one that has no matching choice.
    if (!dravik_runtime_ui_current_value(ui, item, &v)) return copy_text(out, size, "?");
    if (item->kind == 0) return copy_text(out, size, v ? "On" : "Off");
    if (item->kind == 2 && item->choices) {
        long long index = -1;
        if (item->choice_values) {
            for (size_t i = 0; i < item->choice_count; ++i)
                if (item->choice_values[i] == v) {
                    index = static_cast<long long>(i);
                    break;
                }
        } else if (v >= item->min) {
            // Without a value list the choices are numbered from min: with min 2, a value of 3
            // shows choices[1]. A value below min keeps index -1 and shows "?".
            index = static_cast<long long>(v) - item->min;
        }
        if (index < 0 || static_cast<size_t>(index) >= item->choice_count) return copy_text(out, size, "?");
        return copy_text(out, size, item->choices[index]);
    }
    std::snprintf(out, size, "%d", v);
}

// Left and Right arrive with activate 0, Accept with activate 1 and direction 1. Folders, actions
// and text items respond only to a first Accept press, while switches, choices and numbers change
// either way, so Accept moves them forward.
void dravik_runtime_ui_adjust_current(DravikRuntimeUi* ui, int direction, int activate, int repeat) {
    if (!ui) return;
    std::vector<RuntimeUiEntry> entries;
    runtime_ui_page_entries(ui, &entries);
    if (ui->row >= entries.size()) return;
    const DravikRuntimeUiItem* item = entries[ui->row].item;
    if (!item) {
        if (activate && !repeat && ui->depth <= kDravikRuntimeUiMaxDepth - 1)
            dravik_runtime_ui_enter_folder(ui, ui->row);
        return;
    }
    if (!dravik_runtime_ui_item_enabled(ui, item)) return;
    if (item->kind == 3) {
        if (activate && !repeat && ui->desc.activate) run_action(ui, item);
        return;
    }
    if (item->kind == 4) {
        if (!activate || repeat) return;
        // Editing starts from the current text, or from an empty one if it cannot be read. The
        // edit works on this copy, and the owner's value changes only through
        // dravik_runtime_ui_commit_text.
        ui->edit_text[0] = '\0';
        if (ui->desc.get_text && !ui->desc.get_text(ui->desc.user, item, ui->edit_text, sizeof ui->edit_text))
            ui->edit_text[0] = '\0';
        ui->edit_text[sizeof ui->edit_text - 1] = '\0';
        ui->editing = 1;
        return;
    }
    adjust_value(ui, item, direction, repeat);
}

// A null text is stored as an empty one. When the owner refuses the text, 0 comes back and the
// status, any pending confirmation and on_changed are left untouched.
int dravik_runtime_ui_commit_text(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !ui->desc.set_text || !ui->desc.set_text(ui->desc.user, item, text ? text : "")) return 0;
    set_status_frames(ui, "Saved", kSavedFrames);
    drop_confirm(ui);
    if (ui->desc.on_changed) ui->desc.on_changed(ui->desc.user);
    return 1;
}

void dravik_runtime_ui_set_status(DravikRuntimeUi* ui, const char* text) {
    if (!ui) return;
    set_status_frames(ui, text, kPromptFrames);
    // The new text has replaced the prompt, so a later press must not count as an answer to it.
    drop_confirm(ui);
}

int dravik_runtime_ui_wants_text_input(const DravikRuntimeUi* ui) { return ui && ui->open && ui->editing ? 1 : 0; }

void dravik_runtime_ui_set_backdrop(DravikRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    // NaN is not a darkness: it counts as none.
    ui->backdrop_dim = dim >= 0.f ? std::min(dim, 1.f) : 0.f;
    ui->menu_opacity = opacity >= 0.f ? std::min(opacity, 1.f) : 0.f;
}

// The same two-press rule as in run_action, for callers that carry out the action themselves: the
// first call shows the prompt and returns 0, a second in time for the same key returns 1. Only
// then may the caller act.
int dravik_runtime_ui_confirm(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    if (ui->pending_confirm && same_key(ui->pending_confirm, item) && ui->status_frames > 0) {
        drop_confirm(ui);
        return 1;
    }
    set_status_frames(ui, prompt ? prompt : "Press again to confirm", kPromptFrames);
    ui->pending_confirm = item;
    return 0;
}

void dravik_runtime_ui_set_toast(DravikRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int dravik_runtime_ui_toast_visible(const DravikRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

// Returns 1 when the menu takes the input. While closed it takes only a fresh press of the menu
// key; while open it takes everything, releases and unknown codes included, so nothing reaches
// whatever lies behind it.
int dravik_runtime_ui_handle_input(DravikRuntimeUi* ui, int code, int pressed, int repeat) {
    if (!ui) return 0;
    ui->pointer_armed = 0;
    if (!ui->open) {
        if (code != kUiInputMenu || !pressed || repeat) return 0;
        open_menu(ui);
        return 1;
    }
    // Relies on kUiInputAccept being the highest code; one added after it would be swallowed here
    // before reaching the switch.
    if (!pressed || code < 0 || code > kUiInputAccept) return 1;
    switch (code) {
        case kUiInputMenu:
            if (!repeat) close_menu(ui);
            break;
        case kUiInputBack:
            if (repeat) break;
            // Back goes up one level per press: out of a folder, then out of the section, then out
            // of the menu. Repeats are ignored so that holding the key does not run through all of
            // them.
            if (!ui->in_section)
                close_menu(ui);
            else if (!dravik_runtime_ui_leave_folder(ui))
                dravik_runtime_ui_leave_section(ui);
            break;
        case kUiInputUp:
        case kUiInputDown: {
            const bool up = code == kUiInputUp;
            if (!ui->in_section) {
                if (ui->section_count)
                    ui->section = up ? (ui->section + ui->section_count - 1) % ui->section_count
                                     : (ui->section + 1) % ui->section_count;
                break;
            }
            std::vector<RuntimeUiEntry> entries;
            const size_t n = runtime_ui_page_entries(ui, &entries);
            if (n == 0) break;
            // The page can have become shorter than the stored row, so it is brought into range
            // before stepping.
            size_t row = ui->row % n;
            bool found = false;
            // At most n steps, the last of which returns to the starting row, so a page with
            // nothing selectable ends the search and leaves the cursor where it was.
            for (size_t i = 0; i < n; ++i) {
                row = up ? (row + n - 1) % n : (row + 1) % n;
                const DravikRuntimeUiItem* item = entries[row].item;
                if (!(ui->desc.skip_disabled & 1) || !item || dravik_runtime_ui_item_enabled(ui, item)) {
                    found = true;
                    break;
                }
            }
            if (found) ui->row = row;
            break;
        }
        case kUiInputLeft:
        case kUiInputRight:
            if (ui->in_section) dravik_runtime_ui_adjust_current(ui, code == kUiInputLeft ? -1 : 1, 0, repeat);
            break;
        case kUiInputAccept:
            if (ui->in_section)
                dravik_runtime_ui_adjust_current(ui, 1, 1, repeat);
            else if (!repeat)
                dravik_runtime_ui_enter_section(ui, ui->section);
            break;
        default: break;
    }
    return 1;
}

// The view calls present one list to the caller: the sections while none is entered, the entries
// of the current page afterwards. Count, selected row and row content must switch on in_section
// alike.
size_t dravik_runtime_ui_view_row_count(const DravikRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? dravik_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t dravik_runtime_ui_view_selected_row(const DravikRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->row : ui->section;
}

int dravik_runtime_ui_view_row(const DravikRuntimeUi* ui, size_t index, DravikRuntimeUiRow* out) {
    if (!ui || !out) return 0;
    *out = DravikRuntimeUiRow{};
    if (!ui->in_section) {
        if (index >= ui->section_count) return 0;
        copy_text(out->label, sizeof out->label, ui->sections[index]);
        out->enabled = 1;
        return 1;
    }
    char name[96];
    // Checked separately because a null item from dravik_runtime_ui_page_entry would otherwise be
    // read as a folder.
    if (index >= dravik_runtime_ui_page_entry_count(ui)) return 0;
    const DravikRuntimeUiItem* item = dravik_runtime_ui_page_entry(ui, index, name, sizeof name);
    out->item = item;
    if (!item) {
        copy_text(out->label, sizeof out->label, name);
        out->enabled = 1;
        return 1;
    }
    copy_text(out->label, sizeof out->label, item->label);
    dravik_runtime_ui_value_text(ui, item, out->value, sizeof out->value);
    out->enabled = dravik_runtime_ui_item_enabled(ui, item);
    return 1;
}
