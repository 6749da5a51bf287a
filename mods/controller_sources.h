// Controller sources and pad transforms installed by mods for pad slots 0 and 1. A source replaces
// the host's input for the slot; a transform rewrites every pad frame the host produced. Malformed
// answers never reach the controller: a neutral pad goes instead and the fault is logged at the
// 1st and every 600th time. Each removal owes one neutral release frame.
#pragma once

#include <cstdint>

// Filled by a source: struct_size 28, buttons active low up to 0xFFFF, axes up to 255, analog 0/1.
struct PSXModControllerState {
    uint32_t struct_size;
    uint32_t buttons;
    uint32_t left_x, left_y, right_x, right_y;
    uint32_t analog;
};

// A pad frame as a transform returns it: struct_size 40, pad type 0 digital, 1 analog, 2 JogCon,
// 3 NeGcon (allowed by the registration); left_x is the JogCon's and NeGcon's twist; extra holds
// the NeGcon's I, II and L (type 3 only).
struct PSXModPadOutput {
    uint32_t struct_size;
    uint32_t buttons;
    uint32_t pad_type;
    uint32_t left_x, left_y, right_x, right_y;
    uint32_t extra[3];
};
static_assert(sizeof(PSXModPadOutput) == 40);

// Host flags of a pad frame.
enum : uint32_t {
    PSX_MOD_PAD_HOST_GAMEPAD = 1u << 0,        // the player has an open gamepad
    PSX_MOD_PAD_HOST_LEFT_TRIGGER = 1u << 1,   // with an analog left trigger
    PSX_MOD_PAD_HOST_RIGHT_TRIGGER = 1u << 2,  // with an analog right trigger
    PSX_MOD_PAD_HOST_FROM_SOURCE = 1u << 3,    // the frame came from a mod controller source
};

// The host's pad frame given to a transform (struct_size 44): a0..a3 are left X, left Y, right X,
// right Y; the triggers are analog bytes when the host flags say the gamepad has them.
struct PSXModPadFrame {
    uint32_t struct_size;
    int32_t port;
    uint32_t buttons;
    uint32_t a0, a1, a2, a3;
    uint32_t pad_type;
    uint32_t host_flags;
    uint32_t left_trigger, right_trigger;
};
static_assert(sizeof(PSXModPadFrame) == 44);

struct PSXModPadTransform {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // bit n allows pad type n; 1 to 15
    uint32_t initial_type;   // allowed, the type the slot powers on with
    int (*callback)(const PSXModPadFrame* frame, PSXModPadOutput* output, const PSXModPadTransform* registration,
                    unsigned player);
};

// Plugin-facing: 1, or 0 when refused. A null source or registration removes it.
int psx_mod_set_controller_source(unsigned slot, int (*source)(PSXModControllerState* state));
int psx_mod_set_controller_source_connected(unsigned slot, unsigned connected);
int psx_mod_set_pad_transform(unsigned slot, const PSXModPadTransform* registration);

// Host-facing.
bool mod_controller_source_present(int slot);
bool mod_controller_source_connected(int slot);
// Once per host frame: a slot's source is asked at most once per frame.
void mod_controller_source_begin_frame();
// 1 with the state the slot gets this frame (released: it is the release frame), 0 when no mod
// input applies.
int mod_controller_source_sample(int slot, PSXModControllerState* state, int* released);
void mod_controller_source_reset();
// The pad type a transform starts the slot with, -1 when no transform applies.
int mod_pad_transform_initial_type(int slot);
// 1 with the transformed frame in output (a malformed one, or the release frame, is neutral), 0
// when no transform applies or the transform declined the frame.
int mod_pad_transform_run(int slot, const PSXModPadFrame* frame, const PSXModPadOutput* incoming,
                          PSXModPadOutput* output);
void mod_pad_transform_reset();
