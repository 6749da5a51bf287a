// The memory-card manager's state and its one way into the card service: every operation goes
// through command, and both card views are copied afresh after each success, so no pointer into
// the service's memory outlives the call that returned it.
#include "launcher/ui/card_manager.h"

#include <imgui.h>

#include <cstring>
#include <stdexcept>

#include "launcher/launcher_file_pickers.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/card_picker.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/launcher_pages.h"

namespace card_manager_ui {
namespace {

struct Picker {
    bool pending = false;
    int kind = 0;
    std::filesystem::path initial;
    std::function<void(const std::filesystem::path&)> done;
};

struct Guard {
    int32_t action = 0;  // 0 none, 1 open card, 2 reread card, 3 close manager, 4 quit launcher
    int32_t slot = 0;
    std::filesystem::path target;
    std::function<void()> then;
    bool prompt_open = false;
};

struct SavePrompt {
    bool requested = false, prompt_open = false;
    int32_t slot = 0;
    uint64_t revision = 0;
    std::filesystem::path target;
};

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

void refresh(int s) {
    const DravikCardView* v = api->view(service, s);
    if (!v) return;
    cardview::View& c = cards[s];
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
        for (uint32_t f = 0; f < r.icon_frame_count && f < 3; ++f) {
            std::array<uint8_t, 1024> frame;
            std::memcpy(frame.data(), r.icon_frames[f], frame.size());
            save.icon_frames.push_back(frame);
        }
        c.card.saves.push_back(std::move(save));
    }
    if (c.selected >= 0 && size_t(c.selected) >= c.card.saves.size()) c.selected = -1;
}

}  // namespace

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
    request.revision = revision == kCurrentRevision && slot >= 0 && slot < 2 ? cards[slot].revision : revision;
    request.path = utf8.c_str();
    char error[1024] = {};
    if (!api->command(service, &request, error, sizeof error)) {
        error[sizeof error - 1] = 0;
        throw std::runtime_error(error);
    }
    for (int s = 0; s < 2; ++s) {
        if (!service) return;
        refresh(s);
    }
}

void start(LauncherModel* model) {
    if (open || !model || !model->card_service || model->card_service->version != 1 || model->in_game) return;
    notice_text.clear();
    exit_ready_flag = false;
    details = false;
    shutdown();
    api = model->card_service;
    service = api->create ? api->create() : nullptr;
    if (!service) {
        api = nullptr;
        notice_text = "Cannot create card service";
        return;
    }
    for (int slot = 0; slot < 2; ++slot) {
        const std::filesystem::path path(
            std::u8string(reinterpret_cast<const char8_t*>(model->settings.memcard_path[slot])));
        try {
            command(DRAVIK_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrentRevision);
            cards[slot].selected = -1;
        } catch (const std::exception& e) {
            notice_text = e.what();
            if (!cards[slot].loaded) {
                cards[slot].unavailable = e.what();
                cards[slot].path = path;
            }
        }
    }
    open = true;
}

void shutdown() {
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
}

bool exit_ready() { return exit_ready_flag; }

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
    picker = Picker{};
    if (!done) return;
    auto finish = [done](const std::filesystem::path& path) {
        try {
            done(path);
        } catch (const std::exception& e) {
            notice_text = e.what();
        }
    };
    if (!dialog && !launcher_native_file_picker_available()) {
        // The built-in browser keeps the must-exist rule for opening and asks before overwriting.
        const bool save = kind == cardpicker::save_card_as || kind == cardpicker::export_save;
        const bool card = kind != cardpicker::export_save && kind != cardpicker::import_save;
        PickRequest r;
        r.mode = save ? 1 : 0;
        static const char* const kTitles[] = {"Open Card", "Save Card As", "Export PS1 save", "Import PS1 save"};
        r.title = kTitles[kind >= 0 && kind <= 3 ? kind : 0];
        r.patterns =
            card ? std::vector<std::string>{"*.mcd", "*.mcr", "*.mc", "*.srm"} : std::vector<std::string>{"*.mcs"};
        r.description = card ? "PS1 memory cards" : "PS1 single saves";
        std::error_code ec;
        r.start_path = std::filesystem::is_directory(initial, ec) ? initial.string() : initial.parent_path().string();
        r.on_pick = [finish](const char* path) {
            if (path && path[0]) finish(std::filesystem::path(path));
        };
        open_builtin_picker(nullptr, std::move(r));
        return;
    }
    try {
        const cardpicker::Result result = cardpicker::choose({kind, initial}, dialog);
        if (!result.error.empty())
            notice_text = result.error;
        else if (!result.path.empty())
            finish(result.path);
    } catch (const std::exception& e) {
        notice_text = e.what();
    }
}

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

void select_save(int slot, int index) {
    if (slot == 0 || slot == 1) cards[slot].selected = index;
}
bool is_open() { return open; }
const cardview::View& card(int slot) { return cards[slot == 1 ? 1 : 0]; }
const std::string& notice() { return notice_text; }

}  // namespace card_manager_ui

std::string cardview::utf8_bytes(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}
