/*
 * Keeps the host device of each player and pushes the matching controller type into the emulated
 * ports. set_player_device only records a choice; refresh_player_devices then closes pads that no
 * longer fit, opens new ones and calls present_port, player 1 before player 2. live_pad_mode
 * decides whether a port starts as a digital pad that can be switched at run time or gets a fixed
 * type, and assert_sio_pad_profile applies the settings both cases share. s_presented remembers
 * the last push, so an unchanged live port is not reset again.
 */
#include "host/input/players.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "mods/controller_sources.h"
#include "netplay/bisect_traces.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/input_route.h"
#include "psx/replay.h"
#include "psx/rewind.h"
#include "psx/sio.h"

PlayerInput g_players[2] = {
    {PLAYER_DEVICE_NONE, {}, PAD_MODE_ANALOG, 0, nullptr, -1, -1, 0, 0, 0, 0, 0, 0, 0, {nullptr, -1, -1, 0, 0, 0}},
    {PLAYER_DEVICE_NONE, {}, PAD_MODE_ANALOG, 0, nullptr, -1, -1, 0, 0, 0, 0, 0, 0, 0, {nullptr, -1, -1, 0, 0, 0}},
};

// The table fixes the row order. The ls_ rows have no button mask, only the D-pad bit for the same
// direction, such as 0x0010 for up; the rs_ rows have neither.
ControllerMap controller_map_empty() {
    static const struct {
        const char* name;
        uint16_t mask;
        uint16_t dpad;
    } rows[kButtonMapRows] = {
        {"up", 0x0010, 0},    {"down", 0x0040, 0},    {"left", 0x0080, 0},    {"right", 0x0020, 0},
        {"cross", 0x4000, 0}, {"circle", 0x2000, 0},  {"square", 0x8000, 0},  {"triangle", 0x1000, 0},
        {"l1", 0x0400, 0},    {"r1", 0x0800, 0},      {"l2", 0x0100, 0},      {"r2", 0x0200, 0},
        {"l3", 0x0002, 0},    {"r3", 0x0004, 0},      {"start", 0x0008, 0},   {"select", 0x0001, 0},
        {"ls_up", 0, 0x0010}, {"ls_down", 0, 0x0040}, {"ls_left", 0, 0x0080}, {"ls_right", 0, 0x0020},
        {"rs_up", 0, 0},      {"rs_down", 0, 0},      {"rs_left", 0, 0},      {"rs_right", 0, 0},
    };
    ControllerMap map;
    map.reserve(kButtonMapRows);
    for (const auto& r : rows) map.push_back(PsxButtonMap{r.mask, r.name, {}, r.dpad});
    return map;
}

ControllerMap controller_map = controller_map_empty();
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
int32_t controller_deadzone = 3277;
int32_t controller_anti_deadzone = 0;

ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
int32_t g_mod_controller_mode_override[2] = {-1, -1};
bool g_controller_mode_locked = false;
bool g_controller_route_input = false;
bool g_controller_ports_swapped = false;
int g_title_direct_button = 0;

namespace {

// What present_port last pushed to a port. A zeroed record has valid false and so matches nothing.
struct Presented {
    bool valid;
    uint32_t kind;
    int key;
    int32_t instance;
    bool live;
};
Presented s_presented[2];

const char* const kWheelTokens[] = {"wheel", "g29",           "g920",         "g923",    "g27",
                                    "g25",   "driving force", "t150",         "t300",    "t500",
                                    "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};

void guid_text(SDL_JoystickGUID guid, char out[40]) { SDL_JoystickGetGUIDString(guid, out, 40); }

// SDL stores these GUID fields low byte first: bytes DE 28 at offset 4 read as 0x28DE, the vendor.
// The product is at offset 8.
uint16_t guid_u16(SDL_JoystickGUID guid, int at) {
    return static_cast<uint16_t>(guid.data[at] | (guid.data[at + 1] << 8));
}

SDL_GameController* pad_of(const PlayerInput& p) { return static_cast<SDL_GameController*>(p.gamepad); }

int profile_key(const PlayerInput& p) {
    if (p.wheel) return 2;
    if (p.pad_mode == PAD_MODE_NEGCON) return 3;
    return 1;
}

// Closes a gamepad that went away or now reports another controller.
void drop_stale_gamepad(PlayerInput& p, int player) {
    if (!p.gamepad) return;
    SDL_GameController* pad = pad_of(p);
    const bool attached = SDL_GameControllerGetAttached(pad) == SDL_TRUE;
    char current[40] = {};
    if (attached) guid_text(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(pad)), current);
    // An empty guid accepts whichever attached pad is open. Closing keeps guid and
    // preferred_instance, so the next open can look for the same controller.
    if (p.kind != PLAYER_DEVICE_GAMEPAD || !attached || (p.guid[0] && current[0] && std::strcmp(p.guid, current) != 0))
        close_player(player);
}

void present_port(int port) {
    // In these sessions the ports stay as they are, so plugging a host device in or out cannot
    // alter the emulated controllers.
    if (psx_netplay_active() || psx_selfcheck_input_locked() || input_route_session_preserves_ports_on_refresh() ||
        replay_session_state() != 0)
        return;
    const PlayerInput& p = g_players[port];
    const int key = profile_key(p);
    Presented& rec = s_presented[port];
    if (!live_pad_mode(port)) {
        // Recorded as not live, so that a return to live mode fails the comparison below and
        // resets the controller.
        rec = Presented{true, p.kind, key, p.open_instance, false};
        const int code = assert_sio_pad_profile(port, false);
        const int t = mod_pad_transform_initial_type(port);
        int type;
        // A mod's type comes first, then the wheel as JogCon, then the pad mode code.
        // assert_sio_pad_profile has already set the config capability, and these branches can
        // only raise it to 1.
        if (t < 0) {
            if (p.wheel) {
                type = SIO_PAD_JOGCON;
                sio_set_pad_config_capable(port, 1);
            } else if (code == 3) {
                type = SIO_PAD_NEGCON;
            } else if (code == 1) {
                type = SIO_PAD_ANALOG;
                sio_set_pad_config_capable(port, 1);
            } else {
                type = SIO_PAD_DIGITAL;
            }
        } else {
            type = t;
            if (type == 1 || type == 2) sio_set_pad_config_capable(port, 1);
        }
        const uint8_t s = type == SIO_PAD_NEGCON ? 0 : 128;
        sio_set_pad_type(port, type, 128, s, s, s);
        return;
    }
    // Same device, same profile and already live: the port is left alone, so a refresh caused by
    // something else does not reset the controller under the game.
    if (rec.valid && rec.live && rec.kind == p.kind && rec.key == key && rec.instance == p.open_instance) return;
    rec = Presented{true, p.kind, key, p.open_instance, true};
    assert_sio_pad_profile(port, false);
    sio_reset_dualshock(port);
}

}  // namespace

bool psx_controller_name_is_wheel(const char* name) {
    if (!name || !name[0]) return false;
    const std::string n = platform::text_lower(name);
    for (const char* token : kWheelTokens)
        if (n.find(token) != std::string::npos) return true;
    return false;
}

// Opens and closes nothing; refresh_player_devices acts on the new choice. Text that is no keyword
// is taken as a controller GUID, and null or blank text means no device.
void set_player_device(int player, const char* text, uint32_t pad_mode) {
    if (player < 0 || player > 1) return;
    PlayerInput& p = g_players[player];
    p.pad_mode = pad_mode;
    p.guid[0] = '\0';
    // An explicit choice ends an adoption, so a later unplug does not turn the seat back into a
    // keyboard.
    p.keyboard_seat_adopted = 0;
    const std::string t = platform::text_trim(text ? text : "", " \t\r\n");
    const std::string l = platform::text_lower(t);
    if (l.empty() || l == "none")
        p.kind = PLAYER_DEVICE_NONE;
    else if (l == "keyboard")
        p.kind = PLAYER_DEVICE_KEYBOARD;
    else if (l == "mouse")
        p.kind = PLAYER_DEVICE_MOUSE;
    else if (l == "guncon")
        p.kind = PLAYER_DEVICE_GUNCON;
    else if (l == "auto" || l == "gamepad" || l == "controller")
        p.kind = PLAYER_DEVICE_GAMEPAD;
    else {
        p.kind = PLAYER_DEVICE_GAMEPAD;
        std::snprintf(p.guid, sizeof p.guid, "%s", t.c_str());
    }
}

// Call it with no gamepad open for the player, as the old handle would be overwritten without
// being closed. The order of choice is the preferred instance, the first GUID match, the first
// ordinary pad, then the first valve_device, so a GUID without a match still falls back to another
// pad. port is used only in log text.
void open_player(int player, int port) {
    if (player < 0 || player > 1) return;
    PlayerInput& p = g_players[player];
    const PlayerInput& q = g_players[1 - player];
    const int count = SDL_NumJoysticks();
    if (count <= 0) return;

    int chosen = -1, guid_match = -1, ordinary = -1, valve = -1;
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
        char text[40];
        guid_text(guid, text);
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        if (q.open_instance >= 0 && instance == q.open_instance) continue;
        // The pad the other player last used stays reserved while it is closed, unless this player
        // prefers the same instance.
        if (q.kind == PLAYER_DEVICE_GAMEPAD && q.preferred_instance >= 0 && q.preferred_instance == instance &&
            p.preferred_instance != instance)
            continue;
        // SDL gives a replugged controller a new instance id, so this finds a pad that stayed
        // connected; after a replug the GUID match takes over.
        if (p.preferred_instance >= 0 && instance == p.preferred_instance &&
            (!p.guid[0] || std::strcmp(p.guid, text) == 0)) {
            chosen = i;
            break;
        }
        if (guid_match < 0 && p.guid[0] && std::strcmp(p.guid, text) == 0) guid_match = i;
        const bool valve_device = guid_u16(guid, 4) == 0x28DE && guid_u16(guid, 8) != 0x11FF;
        if (valve_device) {
            if (valve < 0) valve = i;
        } else if (ordinary < 0) {
            ordinary = i;
        }
    }
    if (chosen < 0) chosen = guid_match >= 0 ? guid_match : ordinary >= 0 ? ordinary : valve;
    if (chosen < 0) return;

    SDL_GameController* pad = SDL_GameControllerOpen(chosen);
    if (!pad) return;
    SDL_Joystick* joy = SDL_GameControllerGetJoystick(pad);
    const SDL_JoystickID instance = joy ? SDL_JoystickInstanceID(joy) : -1;
    p.gamepad = pad;
    p.open_instance = instance;
    p.preferred_instance = instance;
    // The GUID of the pad actually opened replaces the requested one, and the button map lookup
    // and the stale check then use it.
    if (joy) guid_text(SDL_JoystickGetGUID(joy), p.guid);
    const char* name = SDL_GameControllerName(pad);
    if (!name) name = "(unnamed)";
    p.wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
    platform::log_raw_stdout("kestrivel runtime: opened controller for slot %d (instance %d): %s\n", port + 1, instance,
                             name);
    if (p.wheel)
        platform::log_raw_stdout("kestrivel runtime: steering wheel detected for slot %d; using JogCon SIO input\n",
                                 port + 1);
    p.rumble_sent = 0;
    p.rumble_refusal_logged = 0;
}

// Effects and motors are stopped while the SDL handles are still open. Clearing haptics_tried and
// rumble_refusal_logged gives the next gamepad its own haptic attempt and its own log message.
void close_player(int player) {
    if (player < 0 || player > 1) return;
    PlayerInput& p = g_players[player];
    p.haptics_tried = 0;
    if (p.haptic.playing) {
        PsxJogconFfbBackend backend{};
        psx_jogcon_ffb_backend_for(&backend, &p.haptic);
        if (backend.stop) backend.stop(backend.context);
    }
    psx_jogcon_haptic_close(&p.haptic);
    p.haptic.playing = 0;
    p.haptic.last_constant = 0;
    p.haptic.last_spring = 0;
    if (p.gamepad) {
        if (p.last_small_motor || p.last_large_motor) SDL_GameControllerRumble(pad_of(p), 0, 0, 0);
        SDL_GameControllerClose(pad_of(p));
        p.gamepad = nullptr;
        p.open_instance = -1;
    }
    p.last_small_motor = p.last_large_motor = 0;
    p.rumble_sent = p.rumble_refusal_logged = 0;
    p.wheel = 0;
}

void refresh_player_devices() {
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;

    PlayerInput& p1 = g_players[0];
    drop_stale_gamepad(p1, 0);
    // Losing an adopted pad returns the seat to the keyboard. The adoption test below then runs in
    // the same pass and can take another connected pad.
    if (p1.keyboard_seat_adopted && !p1.gamepad) {
        p1.kind = PLAYER_DEVICE_KEYBOARD;
        p1.keyboard_seat_adopted = 0;
        p1.guid[0] = '\0';
    } else if (p1.kind == PLAYER_DEVICE_GAMEPAD && !p1.gamepad) {
        open_player(0, 0);
    }
    // Player 1's keyboard seat also takes a controller when player 2 is not set to use one.
    // Clearing guid and preferred_instance lets it take any pad, and if none opens the kind goes
    // back to keyboard.
    if (p1.kind == PLAYER_DEVICE_KEYBOARD && g_players[1].kind != PLAYER_DEVICE_GAMEPAD && !netplay) {
        p1.kind = PLAYER_DEVICE_GAMEPAD;
        p1.guid[0] = '\0';
        p1.preferred_instance = -1;
        open_player(0, 0);
        if (!p1.gamepad) {
            p1.kind = PLAYER_DEVICE_KEYBOARD;
        } else {
            p1.keyboard_seat_adopted = 1;
            platform::log_raw_stdout(
                "kestrivel runtime: keyboard seat %d adopted controller (instance %d); keyboard binds stay live\n", 1,
                p1.open_instance);
        }
    }
    present_port(0);

    PlayerInput& p2 = g_players[1];
    drop_stale_gamepad(p2, 1);
    if (p2.kind == PLAYER_DEVICE_GAMEPAD && !p2.gamepad) open_player(1, 1);
    present_port(1);
}

const ControllerMap& controller_map_for(int player) {
    if (player < 0 || player > 1 || !g_players[player].guid[0]) return controller_map;
    const auto it = controller_maps_by_guid.find(g_players[player].guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// True when the port starts as a digital pad and may be toggled. A fixed controller type, mod
// control, a multitap, netplay and several replay or recording states turn it off. A player with
// no device can still count as live.
bool live_pad_mode(int port) {
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_players[port];
    if (g_controller_mode_locked || p.wheel || p.pad_mode == PAD_MODE_NEGCON) return false;
    if (p.kind == PLAYER_DEVICE_MOUSE || p.kind == PLAYER_DEVICE_GUNCON) return false;
    if (g_mod_controller_policy[port].callback || g_mod_controller_mode_override[port] >= 0 ||
        mod_controller_source_present(port) || mod_pad_transform_initial_type(port) >= 0)
        return false;
    if (sio_pad_on_multitap(port) || psx_netplay_active()) return false;
    const int replay = replay_session_state();
    if (replay == 3 || replay == 4) return false;
    if (psx_selfcheck_input_locked() || g_controller_route_input || input_route_session_recording() ||
        psx_start_consumer_enabled())
        return false;
    return true;
}

// Stricter than live_pad_mode: any replay state other than 0, an unconnected pad or an open menu
// also blocks the hotkey.
void toggle_live_pad_mode(int port) {
    if (!live_pad_mode(port) || replay_session_state() != 0 || !sio_get_pad_connected(port)) return;
    if (savestate_menu_open || psx_rewind_is_open() || psx_runtime_menu_is_open() || savestate_input_guard_active())
        return;
    // The message names the opposite of the type reported after the call: SIO_PAD_ANALOG there
    // means digital was requested.
    if (sio_toggle_pad_mode(port))
        host_osd_push(sio_get_pad_analog(port) == SIO_PAD_ANALOG ? "Digital mode requested" : "Analog mode requested",
                      1500);
    else
        host_osd_push("Controller mode is locked by the game", 1500);
}

// Sets the device, connection and config capability, but returns a pad mode code (1 analog, 2
// digital, 3 NeGcon) and leaves the SIO type to the caller. Live mode wins over a mod policy,
// which wins over the player's own mode. An analog player on a live port thus yields 2 with
// capability 1, ready for the toggle.
int assert_sio_pad_profile(int port, bool force_connected) {
    if (port < 0 || port > 1) return PAD_MODE_DIGITAL;
    const PlayerInput& p = g_players[port];
    const bool multitap_digital = sio_pad_on_multitap(port) && !sio_get_multitap_analog();
    const int d = multitap_digital ? static_cast<int>(PAD_MODE_DIGITAL) : static_cast<int>(p.pad_mode);
    const bool live = live_pad_mode(port);
    const bool policy = g_mod_controller_policy[port].callback != nullptr;
    const int result = live     ? static_cast<int>(PAD_MODE_DIGITAL)
                       : policy ? g_mod_controller_policy[port].initial_mode
                                : d;
    const int device = p.kind == PLAYER_DEVICE_MOUSE    ? SIO_DEV_MOUSE
                       : p.kind == PLAYER_DEVICE_GUNCON ? SIO_DEV_GUNCON
                                                        : SIO_DEV_PAD;
    sio_set_port_device(port, device);
    sio_set_pad_connected(port, (p.kind != PLAYER_DEVICE_NONE || force_connected) ? 1 : 0);
    bool capable;
    if (policy)
        capable = g_mod_controller_policy[port].config_capable != 0;
    else
        capable = live || d != PAD_MODE_DIGITAL || p.wheel;
    sio_set_pad_config_capable(port, capable ? 1 : 0);
    return result;
}

// port selects the mod transform and player the wheel flag, so the two may differ. pad_mode_code
// uses the numbering assert_sio_pad_profile returns, not SIO types.
int pad_type_boot_for_slot(int port, int player, int pad_mode_code) {
    const int t = mod_pad_transform_initial_type(port);
    if (t >= 0 && t <= 3) return t;
    if (player >= 0 && player <= 1 && g_players[player].wheel) return SIO_PAD_JOGCON;
    if (pad_mode_code == 3) return SIO_PAD_NEGCON;
    if (pad_mode_code == 1) return SIO_PAD_ANALOG;
    return SIO_PAD_DIGITAL;
}

int title_pad_default() { return 1000 + (1 << g_title_direct_button); }

// PSX_HOLD_PADS is read once, on the first call, as one or two hex words split by a comma:
// "BFFF,FFF7" sets words to 2, while text that does not start with a hex number leaves it 0.
// Outside a replay the words are written again on each call.
void env_pad_hold_apply() {
    static int words = -1;
    static uint16_t held[2] = {0xFFFF, 0xFFFF};
    if (words < 0) {
        words = 0;
        const char* v = std::getenv("PSX_HOLD_PADS");
        if (v && *v) {
            const char* s = v;
            for (int i = 0; i < 2; ++i) {
                char* end = nullptr;
                const unsigned long w = std::strtoul(s, &end, 16);
                if (end == s) break;
                held[i] = static_cast<uint16_t>(w);
                ++words;
                if (*end != ',') break;
                s = end + 1;
            }
        }
        if (words > 0) {
            platform::log_notice("PSX_HOLD_PADS %d port(s)", words);
        }
    }
    if (words == 0 || replay_session_state() != 0) return;
    sio_set_pad_state_slot(0, held[0]);
    if (words == 2) {
        // A second word also connects port 1, so it takes effect with no device chosen for player
        // 2.
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, held[1]);
    }
}

bool dev_any_input_enabled() {
    static const bool on = [] {
        const char* dev_input = std::getenv("PSX_DEV_INPUT");
        const std::string v = platform::text_lower(platform::text_trim(dev_input ? dev_input : "", " \t\r\n"));
        return v == "1" || v == "true" || v == "yes" || v == "on";
    }();
    return on;
}

// Zeroing clears valid, so the next present_port on a live port pushes the profile and resets the
// controller.
void players_reset_presented() { std::memset(s_presented, 0, sizeof s_presented); }
