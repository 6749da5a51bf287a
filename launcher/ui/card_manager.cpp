// The memory-card manager's state and its one way into the card service: every operation goes
// through command, and both card views are copied afresh after each success, so no pointer into
// the service's memory outlives the call that returned it.
#include "launcher/ui/card_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "launcher/launcher_file_pickers.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/card_picker.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"

namespace card_manager_ui {
namespace {

// The single file selection waiting to be made. pick fills it and serve_pending_pick empties it,
// so the button that asks for a file and the dialog that chooses it run at different times.
struct Picker {
    bool pending = false;
    int kind = 0;
    std::filesystem::path initial;
    std::function<void(const std::filesystem::path&)> done;
};

// An action that would replace or leave a draft, held until the draft is settled. action says what
// is waiting; prompt_open says whether the popup was opened, and can outlive action until dialogs
// closes the popup.
struct Guard {
    int32_t action = 0;  // 0 none, 1 open card, 2 reread card, 3 close manager, 4 quit launcher
    int32_t slot = 0;
    std::filesystem::path target;
    // Runs after the target card has opened; copy_selected uses it to finish a copy once the other
    // slot has a card.
    std::function<void()> then;
    bool prompt_open = false;
};

// A save waiting for confirmation. revision is the draft's state when the question was raised, and
// an empty target means saving to the card's own path.
struct SavePrompt {
    bool requested = false, prompt_open = false;
    int32_t slot = 0;
    uint64_t revision = 0;
    std::filesystem::path target;
};

// Holds copies of the names, so the question still shows the save that was picked even if cards is
// rebuilt while the popup is up.
struct DeletePrompt {
    bool requested = false, prompt_open = false;
    int32_t slot = 0;
    uint64_t save_index = 0, revision = 0;
    std::string file_name, title;
};

bool open = false;
bool details = false;
int32_t details_slot = 0;
bool exit_ready_flag = false;
std::string notice_text;
cardview::View cards[2];
void* service = nullptr;
const DravikCardServiceApi* api = nullptr;
Picker picker;
Guard guard;
SavePrompt save_prompt;
DeletePrompt delete_prompt;

const char* or_empty(const char* s) { return s ? s : ""; }

// Copies the service's view of one slot into cards. Without a view the old copy stays. The saves
// and notes are cleared first, so repeated calls do not pile up entries.
void refresh(int s) {
    const DravikCardView* v = api->view(service, s);
    if (!v) return;
    cardview::View& c = cards[s];
    // The char8_t cast makes the path read the bytes as UTF-8; a plain char string would be read
    // in the platform's own encoding.
    c.path = std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(or_empty(v->path))));
    c.unavailable = or_empty(v->unavailable);
    c.read_only = v->writable == 0;
    c.loaded = v->loaded != 0;
    c.dirty = v->dirty != 0;
    c.writable = v->writable != 0;
    c.revision = v->revision;
    c.card.saves.clear();
    c.card.notes.clear();
    if (v->note && v->note[0]) c.card.notes.emplace_back(v->note);
    // One bit per block, the lowest bit first: a mask of 5 marks blocks 0 and 2 as used.
    for (int k = 0; k < 15; ++k) c.card.used_blocks[size_t(k)] = (v->used_blocks >> k) & 1;
    c.card.free_blocks = v->free_blocks;
    c.card.valid = v->valid != 0;
    c.card.structure_ok = v->structure_ok != 0;
    for (uint64_t i = 0; v->saves && i < v->save_count; ++i) {
        const DravikCardSave& r = v->saves[i];
        cardview::Save save;
        save.file_name = or_empty(r.file_name);
        save.title = or_empty(r.title);
        save.region = or_empty(r.region);
        save.game_id = or_empty(r.game_id);
        save.raw_title = or_empty(r.raw_title);
        save.size_bytes = r.size_bytes;
        save.block_count = r.block_count;
        // At most three frames are taken, whatever count the service reports, and 1024 bytes are
        // copied from each.
        for (uint32_t f = 0; f < r.icon_frame_count && f < 3; ++f) {
            std::array<uint8_t, 1024> frame;
            std::memcpy(frame.data(), r.icon_frames[f], frame.size());
            save.icon_frames.push_back(frame);
        }
        c.card.saves.push_back(std::move(save));
    }
    // The selection is an index, so it is dropped when the list got too short for it: index 2
    // becomes -1 once two saves remain.
    if (c.selected >= 0 && size_t(c.selected) >= c.card.saves.size()) c.selected = -1;
}

}  // namespace

// Throws on failure, with the service's text as the message, so each caller must catch it or run
// inside serve_pending_pick's handler. After a failure the views are not refreshed and still show
// the last copied state.
void command(DravikCardOp op, int slot, unsigned long long save_index, int target_slot,
             const std::filesystem::path& path, bool confirmed, unsigned long long revision) {
    if (!service || !api) throw std::runtime_error("No card service");
    const std::string utf8 = cardview::utf8_bytes(path);
    DravikCardRequest request{};
    request.op = op;
    request.slot = slot;
    request.target_slot = target_slot;
    request.confirmed = confirmed ? 1 : 0;
    request.save_index = save_index;
    // kCurrentRevision stands for the revision in the slot's current copy. An explicit revision
    // goes through unchanged, which lets a caller name the draft state its save index was taken
    // from.
    request.revision = revision == kCurrentRevision && slot >= 0 && slot < 2 ? cards[slot].revision : revision;
    // Points into utf8, which therefore has to live until the service call returns.
    request.path = utf8.c_str();
    char error[1024] = {};
    if (!api->command(service, &request, error, sizeof error)) {
        error[sizeof error - 1] = 0;
        throw std::runtime_error(error);
    }
    // Both slots are refreshed because an operation can reach the other card too, as a copy does.
    for (int s = 0; s < 2; ++s) {
        if (!service) return;
        refresh(s);
    }
}

// Does nothing when the manager is already open, during a game, or without a service of interface
// version 1.
void start(LauncherModel* model) {
    if (open || !model || !model->card_service || model->card_service->version != 1 || model->in_game) return;
    notice_text.clear();
    exit_ready_flag = false;
    details = false;
    // Closing the manager through continue_guard leaves the service alive, so one from an earlier
    // session may still exist. It is destroyed before api and service are replaced.
    shutdown();
    api = model->card_service;
    service = api->create ? api->create() : nullptr;
    if (!service) {
        api = nullptr;
        // Set after shutdown, which clears the notice.
        notice_text = "Cannot create card service";
        return;
    }
    for (int slot = 0; slot < 2; ++slot) {
        const std::filesystem::path path(
            std::u8string(reinterpret_cast<const char8_t*>(model->settings.memcard_path[slot])));
        // Each slot has its own handler, so a failure in the first card does not keep the second
        // from loading. The manager opens even if both fail.
        try {
            command(DRAVIK_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrentRevision);
            cards[slot].selected = -1;
        } catch (const std::exception& e) {
            notice_text = e.what();
            // With no card loaded, the view keeps the path that was tried and the reason, until a
            // later successful command refreshes it.
            if (!cards[slot].loaded) {
                cards[slot].unavailable = e.what();
                cards[slot].path = path;
            }
        }
    }
    open = true;
}

// Destroys the service and returns the manager's state to its defaults. Unsaved drafts and waiting
// prompts are dropped without a question, and a pending selection's callback is not run;
// request_close is the way that asks first.
void shutdown() {
    // Must come before the two pointers are cleared, since both are needed for the call.
    if (service && api && api->destroy) api->destroy(service);
    service = nullptr;
    api = nullptr;
    cards[0] = cardview::View{};
    cards[1] = cardview::View{};
    details = open = exit_ready_flag = false;
    details_slot = 0;
    notice_text.clear();
    picker = Picker{};
    guard = Guard{};
    save_prompt = SavePrompt{};
    delete_prompt = DeletePrompt{};
    // The built-in browser may still hold a callback into the manager, so its state is reset too,
    // but only if the manager opened it.
    if (g_picker.in_card_manager) g_picker = PickerState{};
}

bool exit_ready() { return exit_ready_flag; }

// Only records the wish; the dialog comes with serve_pending_pick. A second request throws instead
// of replacing the first, whose callback would be lost. pick_pending tells beforehand.
void pick(cardpicker::Kind kind, const std::filesystem::path& initial,
          std::function<void(const std::filesystem::path&)> done) {
    if (picker.pending) throw std::runtime_error("A file selection is already pending");
    picker.pending = true;
    picker.kind = kind;
    picker.initial = initial;
    picker.done = std::move(done);
}

bool pick_pending() { return picker.pending; }

void serve_pending_pick(const cardpicker::Dialog& dialog) {
    if (!picker.pending) return;
    const cardpicker::Kind kind = cardpicker::Kind(picker.kind);
    const std::filesystem::path initial = std::move(picker.initial);
    std::function<void(const std::filesystem::path&)> done = std::move(picker.done);
    // Emptied before a dialog or callback runs, so that a callback can ask for another file
    // without meeting the already-pending error.
    picker = Picker{};
    if (!done) return;
    // Turns an exception from the callback into a notice, which is why the import and export
    // callbacks can let command throw. It holds done by value because the built-in browser calls
    // it after this function has returned.
    auto finish = [done](const std::filesystem::path& path) {
        try {
            done(path);
        } catch (const std::exception& e) {
            notice_text = e.what();
        }
    };
    // A dialog passed in by the caller takes precedence; the built-in browser is used when there
    // is neither that nor a native picker.
    if (!dialog && !launcher_native_file_picker_available()) {
        // The built-in browser keeps the must-exist rule for opening and asks before overwriting.
        const bool save = kind == cardpicker::save_card_as || kind == cardpicker::export_save;
        const bool card = kind != cardpicker::export_save && kind != cardpicker::import_save;
        PickRequest r;
        r.mode = save ? 1 : 0;
        r.in_card_manager = true;
        static const char* const kTitles[] = {"Open Card", "Save Card As", "Export PS1 save", "Import PS1 save"};
        r.title = kTitles[kind >= 0 && kind <= 3 ? kind : 0];
        r.patterns =
            card ? std::vector<std::string>{"*.mcd", "*.mcr", "*.mc", "*.srm"} : std::vector<std::string>{"*.mcs"};
        r.description = card ? "PS1 memory cards" : "PS1 single saves";
        std::error_code ec;
        // A directory is used as it is; for a file path the browser starts in the folder that
        // holds it.
        r.start_path = std::filesystem::is_directory(initial, ec) ? initial.string() : initial.parent_path().string();
        r.on_pick = [finish](const char* path) {
            if (path && path[0]) finish(std::filesystem::path(path));
        };
        open_builtin_picker(nullptr, std::move(r));
        // As the desktop dialog does, a save starts with the suggested name filled in.
        if (save && !std::filesystem::is_directory(initial, ec) && !initial.filename().empty())
            std::snprintf(g_picker.name, sizeof g_picker.name, "%s", initial.filename().c_str());
        return;
    }
    try {
        // A result with neither error nor path is a cancelled dialog, and nothing happens.
        const cardpicker::Result result = cardpicker::choose({kind, initial}, dialog);
        if (!result.error.empty())
            notice_text = result.error;
        else if (!result.path.empty())
            finish(result.path);
    } catch (const std::exception& e) {
        notice_text = e.what();
    }
}

// Shortens from the end until the text with "..." fits. A cut steps back over UTF-8 continuation
// bytes, those of the form 10xxxxxx, so no character is split: from "Café" the last two bytes go
// together and "Caf..." is tried. If nothing fits, "..." is returned even when it is wider than
// the limit.
std::string fit(std::string text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    while (!text.empty()) {
        const std::string trial = text + "...";
        if (ImGui::CalcTextSize(trial.c_str()).x <= width) return trial;
        size_t cut = text.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return "...";
}

// Guarded actions: no dirty draft is lost by opening, re-reading, closing or quitting.
namespace {

// These values are the ones listed at Guard::action, and guard_action returns them as plain
// numbers.
constexpr int32_t kNone = 0, kOpenCard = 1, kRereadCard = 2, kCloseManager = 3, kQuitLauncher = 4;

std::filesystem::path no_path() { return {}; }

bool editable(int slot) { return cards[slot].loaded && cards[slot].card.structure_ok; }

// The stored index may be -1 or out of date, so this is tested before cards[slot].card.saves is
// indexed with it.
bool has_selection(int slot) {
    const cardview::View& v = cards[slot];
    return v.selected >= 0 && size_t(v.selected) < v.card.saves.size();
}

// Replaces whatever was waiting. Arming does nothing by itself: the caller goes on to
// continue_guard if no draft is in the way, otherwise dialogs sees the action and asks.
void arm_guard(int32_t action, int slot, const std::filesystem::path& target, std::function<void()> then) {
    guard = Guard{};
    guard.action = action;
    guard.slot = slot;
    guard.target = target;
    guard.then = std::move(then);
}

std::filesystem::path folder_of(const std::filesystem::path& p) { return p.parent_path(); }

}  // namespace

// Carries the armed action forward, and is called again after a draft has been saved or discarded.
// Opening and re-reading load the target here, so the slot's draft must be settled before the
// call.
void continue_guard() {
    const int32_t action = guard.action;
    if (action == kCloseManager || action == kQuitLauncher) {
        // Stops at the first dirty slot and leaves the action armed, so the prompt asks about that
        // card. With two dirty drafts on quitting, card 1 is asked about first, then card 2, and
        // the third pass finds both settled and sets the exit flag.
        for (int s = 0; s < 2; ++s)
            if (cards[s].dirty) {
                guard.slot = s;
                return;
            }
        open = details = false;
        guard.action = kNone;
        exit_ready_flag = action == kQuitLauncher;
        return;
    }
    if (action != kOpenCard && action != kRereadCard) return;
    // Copied out of guard because then may arm a new guard, which would destroy the stored
    // function while it runs.
    const std::function<void()> then = guard.then;
    const int slot = guard.slot;
    const std::filesystem::path target = guard.target;
    try {
        command(DRAVIK_CARD_OP_OPEN, slot, 0, 0, target, false, kCurrentRevision);
    } catch (const std::exception& e) {
        notice_text = e.what();
        if (!cards[slot].loaded) {
            cards[slot].unavailable = e.what();
            cards[slot].path = target;
        }
        return;
    }
    // Cleared before then runs, so that an action armed by then is not wiped afterwards.
    guard.action = kNone;
    cards[slot].selected = -1;
    if (!then) return;
    try {
        then();
    } catch (const std::exception& e) {
        notice_text = e.what();
    }
}

// The guard is armed after a file has been chosen, so cancelling the dialog changes nothing. A
// dirty draft in the slot then holds the opening back until the prompt is answered.
void request_open(int slot, std::function<void()> then) {
    pick(cardpicker::open_card, cards[slot].path, [slot, then](const std::filesystem::path& chosen) {
        arm_guard(kOpenCard, slot, chosen, then);
        if (!cards[slot].dirty) continue_guard();
    });
}

// Opens the same path again; with a dirty draft this waits for the prompt, because the reread
// would replace it.
void request_reread(int slot) {
    arm_guard(kRereadCard, slot, cards[slot].path, nullptr);
    if (!cards[slot].dirty) continue_guard();
}

void request_close() {
    arm_guard(kCloseManager, 0, no_path(), nullptr);
    continue_guard();
}

// True means that the launcher may quit at once. After false, the prompts take over and exit_ready
// becomes true when both drafts are settled; choosing to keep editing drops the request.
bool request_quit() {
    if (!cards[0].dirty && !cards[1].dirty) return true;
    arm_guard(kQuitLauncher, 0, no_path(), nullptr);
    open = true;
    continue_guard();
    return false;
}

// Writes nothing itself. Both forms end in the same confirmation prompt; Save As first asks for a
// file and takes the revision when the file is chosen, not when the button is pressed.
void request_save(int slot, bool as) {
    if (!as) {
        save_prompt = SavePrompt{};
        save_prompt.requested = true;
        save_prompt.slot = slot;
        save_prompt.revision = cards[slot].revision;
        return;
    }
    pick(cardpicker::save_card_as, cards[slot].path, [slot](const std::filesystem::path& chosen) {
        save_prompt = SavePrompt{};
        save_prompt.requested = true;
        save_prompt.slot = slot;
        save_prompt.revision = cards[slot].revision;
        save_prompt.target = chosen;
    });
}

// Passes the confirmed flag, so call it after the user has agreed. False leaves the reason in the
// notice, and the guard functions then stay where they are.
bool save_now(int slot, const std::filesystem::path& target) {
    try {
        command(target.empty() ? DRAVIK_CARD_OP_SAVE : DRAVIK_CARD_OP_SAVE_AS, slot, 0, 0, target, true,
                kCurrentRevision);
    } catch (const std::exception& e) {
        notice_text = e.what();
        return false;
    }
    notice_text = "Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.";
    return true;
}

void copy_selected(LauncherModel*, int slot) {
    if (!has_selection(slot)) return;
    const int other = 1 - slot;
    // Index and revision are taken now, because the copy may have to wait for a file dialog. The
    // revision goes along with the index, so the service is told which draft state the index
    // belongs to.
    const unsigned long long index = (unsigned long long)cards[slot].selected;
    const unsigned long long revision = cards[slot].revision;
    // Catches its own errors because it can run right here, outside the handler in
    // serve_pending_pick.
    auto copy = [slot, other, index, revision] {
        try {
            command(DRAVIK_CARD_OP_COPY_SAVE, slot, index, other, no_path(), false, revision);
            notice_text = "Save copied to the other card draft. Use Save Card to write it.";
        } catch (const std::exception& e) {
            notice_text = e.what();
        }
    };
    if (cards[other].loaded)
        copy();
    else
        request_open(other, copy);
}

void request_import(int slot) {
    pick(cardpicker::import_save, folder_of(cards[slot].path), [slot](const std::filesystem::path& chosen) {
        command(DRAVIK_CARD_OP_IMPORT_SAVE, slot, 0, 0, chosen, false, kCurrentRevision);
        notice_text = "Save imported into the draft. Use Save Card to write changes.";
    });
}

void request_export(int slot) {
    if (!has_selection(slot)) return;
    const unsigned long long index = (unsigned long long)cards[slot].selected;
    const unsigned long long revision = cards[slot].revision;
    // The suggested file name: a save called "SAVE01" is offered as "SAVE01.mcs" in the card's
    // folder. The index is in range because has_selection was checked above.
    const std::string name = cards[slot].card.saves[index].file_name + ".mcs";
    const std::filesystem::path start =
        folder_of(cards[slot].path) / std::filesystem::path(std::u8string(name.begin(), name.end()));
    pick(cardpicker::export_save, start, [slot, index, revision](const std::filesystem::path& chosen) {
        command(DRAVIK_CARD_OP_EXPORT_SAVE, slot, index, 0, chosen, false, revision);
        notice_text = "MCS exported. No card changed and no backup created.";
    });
}

// Records the request; delete_prompt_confirm does the deletion. An index outside the list is
// ignored.
void arm_delete(int slot, int save_index) {
    const cardview::View& v = cards[slot];
    if (save_index < 0 || size_t(save_index) >= v.card.saves.size()) return;
    delete_prompt = DeletePrompt{};
    delete_prompt.requested = true;
    delete_prompt.slot = slot;
    delete_prompt.save_index = uint64_t(save_index);
    delete_prompt.revision = v.revision;
    delete_prompt.file_name = v.card.saves[size_t(save_index)].file_name;
    delete_prompt.title = v.card.saves[size_t(save_index)].title;
}

void save_prompt_confirm() {
    const int slot = save_prompt.slot;
    // The user agreed to the draft as it was when the prompt was raised. If it has changed since,
    // nothing is written; the prompt closes either way and saving has to be asked for again.
    if (save_prompt.revision == cards[slot].revision)
        save_now(slot, save_prompt.target);
    else
        notice_text = "Draft changed after confirmation was opened; review and save again.";
    save_prompt.requested = false;
}

void save_prompt_cancel() { save_prompt.requested = false; }

void delete_prompt_confirm() {
    const int slot = delete_prompt.slot;
    // save_index is a position in the list, and in a changed draft the same position could hold a
    // different save.
    if (delete_prompt.revision != cards[slot].revision) {
        notice_text = "Save selection changed; select it again";
    } else {
        try {
            command(DRAVIK_CARD_OP_DELETE_SAVE, slot, delete_prompt.save_index, 0, no_path(), true,
                    delete_prompt.revision);
            notice_text = "Save removed from the draft. Use Save Card to write changes.";
        } catch (const std::exception& e) {
            notice_text = e.what();
        }
    }
    delete_prompt.requested = false;
}

void delete_prompt_cancel() { delete_prompt.requested = false; }

// Drops the waiting action and leaves the draft alone. The popup itself is closed by dialogs,
// right after this call.
void guard_keep_editing() {
    guard.action = kNone;
    guard.prompt_open = false;
}

// If the service refuses, the guard stays armed and the prompt stays up. On success the slot is no
// longer in the way and the waiting action goes on, which may bring up the prompt for the other
// card.
void guard_discard() {
    const int slot = guard.slot;
    try {
        command(DRAVIK_CARD_OP_DISCARD, slot, 0, 0, no_path(), true, kCurrentRevision);
    } catch (const std::exception& e) {
        notice_text = e.what();
        return;
    }
    cards[slot].selected = -1;
    continue_guard();
}

void guard_save_and_continue() {
    const int slot = guard.slot;
    // Checks again what the button's disabled state shows, since this function can also be called
    // without the button.
    if (!editable(slot) || !cards[slot].writable) return;
    if (save_now(slot, no_path())) continue_guard();
}

// Returns before anything is saved; the action stays armed until a file is picked and written.
// Cancelling the dialog or a failed write leaves the prompt as it was.
void guard_save_as_and_continue() {
    const int slot = guard.slot;
    pick(cardpicker::save_card_as, cards[slot].path, [slot](const std::filesystem::path& chosen) {
        if (save_now(slot, chosen)) continue_guard();
    });
}

int guard_action() { return guard.action; }
int guard_slot() { return guard.slot; }
bool save_prompt_pending() { return save_prompt.requested; }
bool delete_prompt_pending() { return delete_prompt.requested; }

// To be called once per ImGui frame while the manager is shown. OpenPopup is called once per
// request, tracked by prompt_open, and CloseCurrentPopup has to come between BeginPopupModal and
// EndPopup. The blocks therefore also run while just prompt_open is set, so that a popup can still
// be closed.
void dialogs() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (details) {
        if (!ImGui::IsPopupOpen("Save details")) {
            ImGui::OpenPopup("Save details");
            ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 40.f, 700.f), std::min(display.y - 40.f, 570.f)));
        }
        // ImGui sets this to false when the title bar's close button is pressed; it has the same
        // effect as the Close button.
        bool keep = true;
        if (ImGui::BeginPopupModal("Save details", &keep)) {
            const int s = details_slot == 1 ? 1 : 0;
            if (has_selection(s)) {
                const cardview::View& v = cards[s];
                const cardview::Save& save = v.card.saves[size_t(v.selected)];
                ImGui::TextWrapped("%s", save.title.c_str());
                ImGui::Separator();
                ImGui::Text("Memory Card: %d", s + 1);
                ImGui::TextWrapped("Path: %s", cardview::utf8_bytes(v.path).c_str());
                ImGui::Text("PS1 file: %s", save.file_name.c_str());
                ImGui::Text("Game ID: %s", save.game_id.c_str());
                ImGui::Text("Region: %s", save.region.c_str());
                ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", size_t(save.size_bytes),
                            size_t(save.block_count), save.icon_frames.size());
                ImGui::Text("Structure: %s", v.card.structure_ok ? "Valid chain and directory"
                                                                 : "Card has errors / unsupported features");
                ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
                if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)"))
                    ImGui::TextWrapped("%s", save.raw_title.c_str());
            }
            if (dialog_cancel_button("Close")) details = false;
            if (!details) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        if (!keep) details = false;
    }
    if (save_prompt.requested || save_prompt.prompt_open) {
        if (save_prompt.requested && !save_prompt.prompt_open) {
            ImGui::OpenPopup("Save Card confirmation");
            save_prompt.prompt_open = true;
        }
        ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32.f, 600.f), 0.f));
        if (ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            const int s = save_prompt.slot;
            ImGui::Text("Save Memory Card %d?", s + 1);
            const std::filesystem::path& target = save_prompt.target.empty() ? cards[s].path : save_prompt.target;
            ImGui::TextWrapped("%s", cardview::utf8_bytes(target).c_str());
            ImGui::TextWrapped(
                "Write this complete card draft after validation and verified backups? Existing Save As targets "
                "are never overwritten.");
            if (dialog_cancel_button("Cancel")) save_prompt_cancel();
            ImGui::SameLine();
            if (ImGui::Button("Save")) save_prompt_confirm();
            item_trace("mcm_confirm_save", true);
            // Confirming and cancelling both clear requested, so one check closes the popup in the
            // frame of the click. The delete prompt below works the same way.
            if (!save_prompt.requested) {
                save_prompt.prompt_open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    if (delete_prompt.requested || delete_prompt.prompt_open) {
        if (delete_prompt.requested && !delete_prompt.prompt_open) {
            ImGui::OpenPopup("Delete save from draft");
            delete_prompt.prompt_open = true;
        }
        if (ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Delete from Memory Card %d draft?", delete_prompt.slot + 1);
            ImGui::TextWrapped("%s\n%s", delete_prompt.title.c_str(), delete_prompt.file_name.c_str());
            ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
            if (dialog_cancel_button("Cancel")) delete_prompt_cancel();
            ImGui::SameLine();
            if (ImGui::Button("Delete")) delete_prompt_confirm();
            item_trace("mcm_confirm_delete", true);
            if (!delete_prompt.requested) {
                delete_prompt.prompt_open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    if (guard.action != kNone || guard.prompt_open) {
        if (guard.action != kNone && !guard.prompt_open) {
            ImGui::OpenPopup("Unsaved card changes");
            guard.prompt_open = true;
        }
        ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32.f, 650.f), 0.f));
        if (ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            // The action can end outside this popup, for example when a Save As chosen from a file
            // dialog completes. The next frame then arrives here and closes it.
            if (guard.action == kNone) {
                guard.prompt_open = false;
                ImGui::CloseCurrentPopup();
            } else {
                const int s = guard.slot == 1 ? 1 : 0;
                ImGui::Text("Memory Card %d has unsaved changes.", s + 1);
                item_trace(s == 0 ? "mcm_guard_card1" : "mcm_guard_card2", true);
                ImGui::TextWrapped("%s", cardview::utf8_bytes(cards[s].path).c_str());
                ImGui::TextWrapped("Save the draft before closing or opening another card?");
                if (dialog_cancel_button("Keep Editing")) {
                    guard_keep_editing();
                    ImGui::CloseCurrentPopup();
                }
                item_trace("mcm_guard_keep", true);
                ImGui::SameLine();
                if (ImGui::Button("Discard Changes")) guard_discard();
                item_trace("mcm_guard_discard", true);
                ImGui::SameLine();
                const bool can_save = editable(s) && cards[s].writable;
                ImGui::BeginDisabled(!can_save);
                if (ImGui::Button("Save and Continue") && can_save) guard_save_and_continue();
                ImGui::EndDisabled();
                if (ImGui::Button("Save As and Continue")) guard_save_as_and_continue();
            }
            ImGui::EndPopup();
        }
    }
}

// The index is stored unchecked; has_selection tests it on use, so -1 or a number past the end
// means no selection.
void select_save(int slot, int index) {
    if (slot == 0 || slot == 1) cards[slot].selected = index;
}
bool is_open() { return open; }
void set_notice(const std::string& text) { notice_text = text; }
void show_details(int slot) {
    details = true;
    details_slot = slot;
}
// Null when there is no service, no label function or an empty label. The pointer is the service's
// own, not a copy.
const char* backup_label(int index) {
    if (!service || !api || !api->backup_label) return nullptr;
    const char* label = api->backup_label(service, index);
    return label && label[0] ? label : nullptr;
}
// Any slot other than 1 gives the first card, so a bad number can't read outside the array.
const cardview::View& card(int slot) { return cards[slot == 1 ? 1 : 0]; }
const std::string& notice() { return notice_text; }

}  // namespace card_manager_ui

// u8string gives UTF-8 on every platform, whereas string would use the native narrow encoding. The
// bytes are then copied into a plain string for the service and for ImGui.
std::string cardview::utf8_bytes(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}
