// The LAN room record, the mode flags that say where it lives (the shared file of a host or a
// same-machine guest, or a network guest's mirror) and the shared file's reader and writer.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/contracts/launcher_netplay_choices.h"

struct DravikLauncherCNetplayLobby;

struct ZqLanLobbyState {
    std::string room_name;
    std::string game_name;
    std::string host_endpoint;  // empty: no room
    std::string host_name;
    std::string guest_name;
    std::string password;
    bool started = false;
    int32_t host_slot = 0;
    int32_t slot_count = 2;
    uint32_t session_id = 1;
    std::string slot_names[8];
    std::string slot_ids[8];
    std::string match_caps_json;
};

extern bool g_lnch_hosting_lan;
extern bool g_lnch_joined_lan;
extern bool g_lnch_remote_lan;
extern ZqLanLobbyState g_lnch_remote_lan_state;
extern std::string g_lnch_lan_endpoint;
extern int32_t g_lnch_lan_my_slot;
extern uint32_t g_lnch_lan_session_id;
extern uint32_t g_lnch_lan_start_plan_session;
extern std::string g_lnch_lan_player_id;
// The game name the host program gives the lobbies.
extern std::string g_lnch_netplay_game_name;

std::string zq_np_lan_file();
// The folder of the shared file; empty means the program's own folder.
void zq_np_lan_set_folder(const std::string& folder);
bool zq_np_read_lan_state(ZqLanLobbyState* out);
bool zq_np_read_lan_file_state(ZqLanLobbyState* out);
bool zq_np_write_lan_state(const ZqLanLobbyState& s);
void zq_np_lan_sync_legacy_names(ZqLanLobbyState& s);
std::string zq_np_lan_game_name();
bool zq_np_lan_list_visible();
int zq_np_read_lan_lobby(DravikLauncherCNetplayLobby* out);
void zq_np_lan_atexit_cleanup();
// Milliseconds of the monotonic clock cut to 32 bits.
uint32_t zq_np_lan_ticks();
