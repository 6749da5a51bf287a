// What the netplay pages share among themselves: the slot caller, the room snapshot, the chat
// panel, the player menu, the hand-over of a settled match and the small rules the pages apply.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/contracts/launcher_netplay_table.h"

struct LauncherModel;
struct LauncherTheme;
struct LauncherThemeColor;

// The netplay pages' clock in seconds: ImGui time plus what the test script advanced it by.
double np_clock_seconds();
void np_clock_advance(double seconds);

// The callback table when the model offers netplay, else null.
const DravikLauncherCNetplayCallbacks* np_table(const LauncherModel* model);

// Theme roles of the netplay pages.
const LauncherThemeColor& np_heading(const LauncherTheme& t);
const LauncherThemeColor& np_accent(const LauncherTheme& t);
const LauncherThemeColor& np_faint_base(const LauncherTheme& t);
ImVec4 np_faint(const LauncherTheme& t);
const LauncherTheme& np_theme(const LauncherTheme* theme);

// Copies text into a fixed buffer, cut to fit.
template <size_t N>
void np_put(char (&dst)[N], const char* text) {
    std::size_t i = 0;
    if (text)
        for (; text[i] && i + 1 < N; ++i) dst[i] = text[i];
    dst[i] = 0;
}

// Formats the status line of the netplay pages; longer texts are cut to fit.
void np_status_printf(LauncherModel* model, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Called right after the status line is drawn: its traced rectangle, and the text logged when it changed.
void np_status_shown(const LauncherModel* model);

// Network settings and the mode page's helpers.
// Writes "saves/netplay/network settings"; false (the reason in failure when given, and in the log)
// when it could not be written.
bool np_save_network_settings(LauncherModel* model, std::string* failure = nullptr);
// Reads "saves/netplay/network settings" into the model; false when the file could not be opened.
bool np_load_network_settings_file(LauncherModel* model);
// The LAN scan range the player chose: taken by the scans and saved as the file's lan_ports line
// (no line for the usual 7777-7808); false with np_lan_ports_error saying why when it is refused.
bool np_lan_ports_apply(LauncherModel* model, int first, int last);
// The LAN page's row of scan ports: first and last, each with - and + (held to run), and the usual ones.
void np_lan_ports_row(LauncherModel* model, const LauncherTheme& theme);
// The lobby list page's first-time load: the file, the lobby address and relay preferences, the
// host address.
void np_load_network_settings(LauncherModel* model);
bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* description, float width,
                  bool online);
void np_copyable_readonly_input(const char* id, char* buffer, size_t size, const LauncherTheme& theme);
// The "Your display" combo of the netplay pages when the game offers two or more views.
void np_view_combo(LauncherModel* model);

// A port text the pages accept: digits only, 1..65535.
bool np_port_text_ok(const char* text);
// The automatic input delay from the highest peer latency D (ms), and the prediction from a delay.
int np_auto_input_delay(int highest_latency_ms, bool rollback);
int np_auto_input_prediction(int input_delay);

// Modals of the netplay pages the launcher shell draws.
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme* theme);

// Shared page helpers.
struct ChatPanelIo {
    void* user;
    int (*send)(void* user, const char* text);
    int (*count)(void* user);
    int (*get)(void* user, int index, DravikLauncherCNetplayChatMessage* message);
};
void np_push_blocks(LauncherModel* model);
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* fail_text,
                     char* edit_buffer, uint32_t* last_serial, bool* refocus);
void np_draw_country_flag(const LauncherTheme& theme, const char* code);
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                    const char* message_id);
// The page's text for an error code: which field it fills is the caller's (see np_ingest_last_error).
const char* np_error_code_text(const char* code);
// Whether the table's last error is a code the page words (a table that does not say holds codes)
// rather than a sentence shown as it is.
bool np_last_error_is_code(const DravikLauncherCNetplayCallbacks* callbacks);
void np_ingest_last_error(LauncherModel* model, const DravikLauncherCNetplayCallbacks* callbacks);
void np_try_launch(LauncherModel* model);
void lobby_pick_game_rom(LauncherModel* model);
// Cuts leading and trailing spaces of a chat line in place; the result may be empty.
void np_trim_chat_line(char* text);

// Lobby list.
void np_join_selected(LauncherModel* model);

// Lobby room.
struct LobbySnapshot {
    DravikLauncherCNetplayMember seats[8];
    bool seat_present[8];
    DravikLauncherCNetplayMember spectators[4];
    bool spectator_present[4];
    int seat_count;
    int spectator_max;
    int spectator_slot_base;
    int seated;
    int not_ready;
    int waiting_for_files;
    int local_missing_files;
    bool local_needs_game;
    bool is_host;
    bool ruv_ozod;
};

struct LobbySeatView {
    DravikLauncherCNetplayMember* members;
    bool* present;
    int rows;
    int slot_base;
    bool spectators;
    const char* prefix;
};

struct LobbyMissingFile {
    std::string package_id, feature_id, mod_name;
    DravikLauncherCModResource resource;
};

void np_lobby_snapshot(LauncherModel* model, const DravikLauncherCNetplayCallbacks* callbacks, LobbySnapshot* snapshot);
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme& theme, const DravikLauncherCNetplayCallbacks* callbacks,
                         const LobbySeatView& view, int row, const LobbySeatView* views, int view_count, bool is_host,
                         float line_height);
std::string lobby_files_labels(LauncherModel* model, const char* list);
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* model,
                                                        const DravikLauncherCNetplayCallbacks* callbacks);
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme& theme,
                                const DravikLauncherCNetplayCallbacks* callbacks, bool is_host);
void draw_lobby_room_panel(LauncherModel* model, const LauncherTheme& theme, const DravikLauncherCNetplayCallbacks* callbacks);
// The first rule of the PLAY table that applies: 0 enabled, else 1..5 with its tooltip.
int lobby_play_block(const LobbySnapshot& snapshot, const char** tooltip);
// The slot-1 card state the room offers.
bool lobby_local_has_card(const LauncherModel* model);

// Room state the footer and the shell share with the room page.
extern bool g_lobby_settings_synced;
extern bool s_lobby_rom_dismissed;
