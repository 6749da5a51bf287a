// The memory-card manager's state: copies of the two card views the card service reports, and
// the one routine that sends an operation and refreshes both copies. UI thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_card_service.h"

struct LauncherModel;

namespace cardview {

struct Save {
    std::string file_name, title, region, game_id, raw_title;
    uint64_t size_bytes = 0;
    uint32_t block_count = 0;
    std::vector<std::array<uint8_t, 1024>> icon_frames;
};

struct Card {
    std::vector<Save> saves;
    std::vector<std::string> notes;
    std::array<bool, 15> used_blocks{};
    int32_t free_blocks = 0;
    bool valid = false, structure_ok = false;
};

struct View {
    std::filesystem::path path;
    bool read_only = false;
    Card card;
    std::string unavailable;
    int32_t selected = -1;
    uint64_t revision = 0;
    bool loaded = false, dirty = false, writable = false;
};

// The path's text as UTF-8 bytes.
std::string utf8_bytes(const std::filesystem::path& path);

}  // namespace cardview

namespace card_manager_ui {

constexpr unsigned long long kCurrentRevision = ~0ull;

// Sends one operation; throws std::runtime_error with the player's sentence when refused.
// kCurrentRevision stands for the slot's current revision.
void command(DravikCardOp op, int slot, unsigned long long save_index, int target_slot,
             const std::filesystem::path& path, bool confirmed, unsigned long long revision);
// Opens the manager over the model's card service and both memory-card paths.
void start(LauncherModel* model);
// The text elided with "..." to a pixel width of the current font.
std::string fit(std::string text, float width);

// The selected save of a slot (-1 none); the manager owns the selection.
void select_save(int slot, int index);
// Guarded actions and the actions that ask first.
void continue_guard();
void request_open(int slot, std::function<void()> then);
void request_save(int slot, bool as);
bool save_now(int slot, const std::filesystem::path& target);
void copy_selected(LauncherModel* model, int slot);
void request_import(int slot);
void request_export(int slot);
void arm_delete(int slot, int save_index);
// Refresh: reads the slot's card file again, asking first when its draft is dirty.
void request_reread(int slot);
// The manager window's close button.
void request_close();
// The launcher window was asked to close: false when an unsaved draft keeps it open.
bool request_quit();

// The prompts, drawn inside the manager's window, and their buttons as actions.
void dialogs();
void save_prompt_confirm();
void save_prompt_cancel();
void delete_prompt_confirm();
void delete_prompt_cancel();
void guard_keep_editing();
void guard_discard();
void guard_save_and_continue();
void guard_save_as_and_continue();
// 0 none, 1 open card, 2 reread card, 3 close manager, 4 quit launcher.
int guard_action();
int guard_slot();
bool save_prompt_pending();
bool delete_prompt_pending();

// For the window: the notice line, the Save details popup, the service's backup folder label
// (null when none) and the frame of an animated save icon at a time.
void set_notice(const std::string& text);
void show_details(int slot);
const char* backup_label(int index);
size_t icon_frame_at(size_t frame_count, double seconds);
// One card pane of the window.
void pane(LauncherModel* model, int slot, ImVec2 size);

// Read access for the window and for tests.
bool is_open();
const cardview::View& card(int slot);
const std::string& notice();

}  // namespace card_manager_ui
