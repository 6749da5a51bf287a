// One PS1 pad sample from a player's host devices: gamepad rows through the button map, keyboard
// binds, developer input from every gamepad, analog sticks or their D-pad emulation, neGcon values
// and the mod controller policy. Emulation thread only.
#pragma once

#include <cstdint>

#include "host/input/players.h"
#include "netplay/driver/netplay_driver.h"

static_assert(sizeof(PsxNetPad) == 8);

struct PadSources {
    bool own_device;
    bool keyboard;
    bool any_controller;
};

struct PSXModControllerPolicyQuery {
    uint32_t size;
    uint32_t player;
    uint32_t port;
    uint32_t current_mode;
    uint32_t default_mode;
    uint32_t left_stick_moved;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t a0, a1, a2, a3;
};
static_assert(sizeof(PSXModControllerPolicyQuery) == 48);
using PSXModControllerPolicyFn = uint32_t (*)(const PSXModControllerPolicyQuery*);

// Player 1's gamepad buttons claimed by hotkey chords this frame (SDL button numbers).
extern uint32_t g_p1_claimed_buttons;

PsxNetPad pad_neutral();
uint32_t pad_buttons_for(const PlayerInput& player, int player_number, bool analog);
void pad_sticks_for(const PlayerInput& player, int player_number, uint8_t sticks[4], bool twist_axis);
bool controller_mapped_dpad_active(const PlayerInput& player, void* gamepad, int32_t threshold);
uint32_t controller_policy_resolve_mode(int port, int player_number, uint32_t mode, PadSources sources,
                                        const PlayerInput& player, uint32_t buttons, const uint8_t sticks[4]);
uint32_t pad_from_keyboard(int player_number);
bool capture_pad_slot_view(int port, PsxNetPad* pad, bool neutral, bool host_view);
bool capture_pad_slot_exclusive(int port, PsxNetPad* pad, uint32_t flags);
bool netplay_sdl_start_held(int port);
int psx_mod_read_local_pad_sticks(int port, uint8_t sticks[4]);
int p1_host_axis_value(void* context, int axis);

// The least external-input resolution: the local capture is the sample.
struct PadExtOps;
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* sample);

// Whether keys count now: no window, or the window has input focus.
bool pad_keys_live();
// The keyboard state read by the capture; tests hand in their own array (null restores SDL's).
const uint8_t* pad_capture_keys();
void pad_capture_set_test_keys(const uint8_t* keys);

// A mod's record for reading player 1's digital buttons without losing a press.
struct PsxModDigitalPadState {
    uint32_t size;  // 152
    uint32_t generation;
    uint32_t last_output;
    uint32_t valid;
    uint64_t frame;
    uint32_t previous[16];
    uint32_t pending[16];
};
static_assert(sizeof(PsxModDigitalPadState) == 152);
struct SioPadPressHistory;

// Pressed-mask (bit set = pressed) of player 1 such that every press SIO counted shows for at
// least one frame; 0 when nothing is produced.
int psx_mod_read_digital_pad(int port, PsxModDigitalPadState* state, uint32_t initial, uint32_t* out);
// The same for a given SIO record and frame number, without the gating conditions.
int mod_digital_pad_step(PsxModDigitalPadState* state, const SioPadPressHistory& history, uint64_t frame,
                         uint32_t initial, uint32_t* out);
