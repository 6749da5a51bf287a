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

struct PSXModControllerState;
struct PSXModPadFrame;
struct PSXModPadOutput;

// What the external pad resolver asks of the host; every entry but capture_local may be null.
// sticks are PsxNetPad order (left X, left Y, right X, right Y).
struct PadExtOps {
    void* user;
    int (*guard_active)(void* user);
    int (*capture_local)(void* user, int port, PsxNetPad* sample, int guard);
    int (*source_sample)(void* user, int port, PSXModControllerState* state, int* released);
    int (*source_release)(void* user, int port, PsxNetPad* sample);
    void (*source_resolve)(void* user, int port, const PSXModControllerState* state, int guard, PsxNetPad* sample);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int normalised, int type, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
    void (*host_extras)(void* user, int port, uint32_t* flags, uint32_t* left, uint32_t* right);
    int (*pad_transform)(void* user, int port, const PSXModPadFrame* frame, const PSXModPadOutput* default_output,
                         PSXModPadOutput* output);
    int (*host_pad)(void* user, int port, uint32_t* buttons, uint8_t sticks[4]);
};

// The conditions under which local input does not drive the pads, each 0 or 1, in this order.
struct PadExtLiveConditions {
    int32_t input_override;
    int32_t headless;
    int32_t netplay_active;
    int32_t netplay_resimulating;
    int32_t selfcheck_input_locked;
    int32_t selfcheck_resimulation;
    int32_t render_pass_active;
    int32_t savestate_menu_open;
    int32_t rewind_view_open;
    int32_t savestate_input_guard;
    int32_t host_ui_capture;
};
static_assert(sizeof(PadExtLiveConditions) == 44);

// 1 only when every flag is 0; 0 for a missing record.
int pad_ext_live(const PadExtLiveConditions* conditions);
// Combines a port's local capture with the mod's controller source, pad transform and (port 0)
// the local mouse policy: 1 when the sample is to be applied, 0 when there is nothing to apply.
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* sample);
// The host's table: the real devices, the mod registries and the local mouse policy.
const PadExtOps* pad_ext_host_ops();
// The same without host devices (headless): the local sample is a neutral pad, there only for a
// mod's transform to rewrite.
const PadExtOps* pad_ext_headless_ops();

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
