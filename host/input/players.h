// The two players, the host device each one owns (keyboard, gamepad, mouse, GunCon), gamepad
// choice and hot-plug, per-controller button maps and the push of each player's controller
// profile into the emulated ports. Emulation thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/input/jogcon_haptic.h"

enum PlayerDeviceKind : uint32_t {
    PLAYER_DEVICE_NONE = 0,
    PLAYER_DEVICE_KEYBOARD = 1,
    PLAYER_DEVICE_GAMEPAD = 2,
    PLAYER_DEVICE_MOUSE = 3,
    PLAYER_DEVICE_GUNCON = 4,
};

enum PlayerPadMode : uint32_t { PAD_MODE_ANALOG = 1, PAD_MODE_DIGITAL = 2, PAD_MODE_NEGCON = 3 };

struct PlayerInput {
    uint32_t kind;
    char guid[40];
    uint32_t pad_mode;
    int32_t deadzone;
    void* gamepad;  // SDL_GameController*
    int32_t open_instance;
    int32_t preferred_instance;
    uint8_t last_small_motor;
    uint8_t last_large_motor;
    uint8_t rumble_sent;
    uint8_t rumble_refusal_logged;
    uint8_t wheel;
    uint8_t keyboard_seat_adopted;
    uint8_t haptics_tried;  // one haptic open per gamepad
    PsxJogconHaptic haptic;
};

extern PlayerInput g_players[2];

struct PadSource {
    int32_t kind;  // 1 button, 2 axis beyond +threshold, 3 axis beyond -threshold
    int32_t code;
};

struct PsxButtonMap {
    uint16_t mask;
    const char* name;
    std::vector<PadSource> sources;
    uint16_t stick_dpad_mask;
};

constexpr int kButtonMapRows = 24;
using ControllerMap = std::vector<PsxButtonMap>;  // always kButtonMapRows rows, in row order

// A map with the 24 rows and no sources.
ControllerMap controller_map_empty();
extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;

struct ModControllerPolicy {
    void* callback;
    int32_t initial_mode;  // 1 analog, 2 digital
    int32_t config_capable;
};
extern ModControllerPolicy g_mod_controller_policy[2];
extern int32_t g_mod_controller_mode_override[2];
extern bool g_controller_mode_locked;
extern bool g_controller_route_input;
extern bool g_controller_ports_swapped;
extern int g_title_direct_button;

void set_player_device(int player, const char* text, uint32_t pad_mode);
void open_player(int player, int port);
void close_player(int player);
void refresh_player_devices();
const ControllerMap& controller_map_for(int player);
bool live_pad_mode(int port);
// The ANALOG-button hotkey of a live port.
void toggle_live_pad_mode(int port);
int assert_sio_pad_profile(int port, bool force_connected);
int pad_type_boot_for_slot(int port, int player, int pad_mode_code);
int title_pad_default();
void env_pad_hold_apply();
bool dev_any_input_enabled();
// dev_any_controller_sticks and the stick conversion are in host/input/stick.h.
bool psx_controller_name_is_wheel(const char* name);

// Forgets what was pushed to the ports (tests and session start).
void players_reset_presented();
