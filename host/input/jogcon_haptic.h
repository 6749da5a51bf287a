// JogCon force feedback on a steering wheel: an SDL haptic device per wheel with a constant-force
// and a spring effect, and the player switch that turns the feature on or off. Emulation thread only.
#pragma once

#include <cstdint>

struct PsxJogconHaptic {
    void* device;  // SDL_Haptic*, null when none
    int32_t constant_effect;  // -1 none
    int32_t spring_effect;    // -1 none
    int16_t last_constant;
    uint16_t last_spring;
    uint32_t playing;
};

struct PsxJogconFfb {
    int16_t constant;
    int16_t spring;
};

struct PsxJogconFfbBackend {
    void* context;
    void (*play)(void* context, const PsxJogconFfb* command, uint32_t duration_ms);
    void (*stop)(void* context);
};

// JogCon force feedback on (title default, then the player setting) and the constant force's
// direction inverted.
extern bool g_jogcon_ffb;
extern bool g_jogcon_ffb_invert;

// Opens the wheel's haptic device with the effects it supports; 0 when it has neither.
int psx_jogcon_haptic_open(PsxJogconHaptic* haptic, void* joystick /* SDL_Joystick* */);
void psx_jogcon_haptic_close(PsxJogconHaptic* haptic);
PsxJogconFfbBackend* psx_jogcon_haptic_backend(PsxJogconFfbBackend* out, PsxJogconHaptic* haptic);

// The player's switch; logs a change and stops any playing effect when it goes off.
void psx_jogcon_ffb_set_player_enabled(bool on);
bool psx_jogcon_ffb_player_enabled();

// The backend maker the frame step and the switch use: psx_jogcon_haptic_backend unless a test
// installs a recording one (null restores it). No wheel exists where the tests run.
using PsxJogconFfbBackendMaker = PsxJogconFfbBackend* (*)(PsxJogconFfbBackend* out, PsxJogconHaptic* haptic);
void psx_jogcon_ffb_set_backend_maker(PsxJogconFfbBackendMaker make);
PsxJogconFfbBackend* psx_jogcon_ffb_backend_for(PsxJogconFfbBackend* out, PsxJogconHaptic* haptic);
