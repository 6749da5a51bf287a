// Each effect is (re)started with a 120 ms length every frame a command arrives, so a game that stops
// sending lets the wheel go slack by itself.
#include "host/input/jogcon_haptic.h"

#include <SDL.h>

#include "host/input/players.h"
#include "platform/log.h"

bool g_jogcon_ffb = false;
bool g_jogcon_ffb_invert = false;

namespace {

constexpr Uint32 kEffectMs = 120;

// Null selects the SDL backend.
PsxJogconFfbBackendMaker s_maker = nullptr;

// The zeroed effect has no delay, attack or fade, so the level applies in full for the whole
// length. The direction runs along the first axis.
SDL_HapticEffect constant_effect(Sint16 level, Uint32 length) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = length;
    e.constant.level = level;
    return e;
}

// Both sides get the same coefficient and full saturation, and the zeroed centre and deadband stay
// as they are, so the pull is symmetric about the middle.
SDL_HapticEffect spring_effect(Sint16 coefficient, Uint32 length) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.direction.dir[0] = 1;
    e.condition.length = length;
    e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
    e.condition.right_coeff[0] = e.condition.left_coeff[0] = coefficient;
    return e;
}

// The two forces are handled separately: with constant 0 and spring 8000 the constant effect is
// stopped while the spring is refreshed. An effect id of -1 skips its half.
void sdl_play(void* context, const PsxJogconFfb* command, uint32_t duration_ms) {
    auto* h = static_cast<PsxJogconHaptic*>(context);
    if (!h || !h->device || !command) return;
    auto* dev = static_cast<SDL_Haptic*>(h->device);
    if (h->constant_effect >= 0) {
        if (command->constant != 0) {
            SDL_HapticEffect e = constant_effect(command->constant, duration_ms);
            // The update must come before the run, which plays the parameters last uploaded. One
            // iteration ends after duration_ms unless another command restarts it.
            SDL_HapticUpdateEffect(dev, h->constant_effect, &e);
            SDL_HapticRunEffect(dev, h->constant_effect, 1);
        } else {
            SDL_HapticStopEffect(dev, h->constant_effect);
        }
    }
    if (h->spring_effect >= 0) {
        if (command->spring != 0) {
            SDL_HapticEffect e = spring_effect(command->spring, duration_ms);
            SDL_HapticUpdateEffect(dev, h->spring_effect, &e);
            SDL_HapticRunEffect(dev, h->spring_effect, 1);
        } else {
            SDL_HapticStopEffect(dev, h->spring_effect);
        }
    }
}

void sdl_stop(void* context) {
    auto* h = static_cast<PsxJogconHaptic*>(context);
    if (h && h->device) SDL_HapticStopAll(static_cast<SDL_Haptic*>(h->device));
}

}  // namespace

// The handle is put in its empty state before the first check that can fail, so
// psx_jogcon_haptic_close accepts it after a failed open.
int psx_jogcon_haptic_open(PsxJogconHaptic* h, void* joystick) {
    if (!h) return 0;
    h->device = nullptr;
    h->constant_effect = h->spring_effect = -1;
    if (!joystick) return 0;
    // SDL counts subsystem starts, so the check keeps each further wheel from adding another one.
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return 0;
    SDL_Haptic* dev = SDL_HapticOpenFromJoystick(static_cast<SDL_Joystick*>(joystick));
    if (!dev) return 0;
    const unsigned features = SDL_HapticQuery(dev);
    if (features & SDL_HAPTIC_CONSTANT) {
        // Level 0 reserves the effect on the device without exerting any force; sdl_play fills in
        // real values later.
        SDL_HapticEffect e = constant_effect(0, kEffectMs);
        h->constant_effect = SDL_HapticNewEffect(dev, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, kEffectMs);
        h->spring_effect = SDL_HapticNewEffect(dev, &e);
    }
    // The ids are tested rather than the feature bits, because creating an effect can fail on a
    // device that reports support for it.
    if (h->constant_effect < 0 && h->spring_effect < 0) {
        SDL_HapticClose(dev);
        h->constant_effect = h->spring_effect = -1;
        return 0;
    }
    h->device = dev;
    return 1;
}

void psx_jogcon_haptic_close(PsxJogconHaptic* h) {
    if (!h) return;
    if (h->device) {
        SDL_HapticStopAll(static_cast<SDL_Haptic*>(h->device));
        SDL_HapticClose(static_cast<SDL_Haptic*>(h->device));
    }
    h->device = nullptr;
    h->constant_effect = h->spring_effect = -1;
}

// The backend borrows h as its context, so h must outlive every use of it.
PsxJogconFfbBackend* psx_jogcon_haptic_backend(PsxJogconFfbBackend* out, PsxJogconHaptic* h) {
    if (!out) return nullptr;
    *out = PsxJogconFfbBackend{h, sdl_play, sdl_stop};
    return out;
}

void psx_jogcon_ffb_set_backend_maker(PsxJogconFfbBackendMaker make) { s_maker = make; }

PsxJogconFfbBackend* psx_jogcon_ffb_backend_for(PsxJogconFfbBackend* out, PsxJogconHaptic* h) {
    return s_maker ? s_maker(out, h) : psx_jogcon_haptic_backend(out, h);
}

void psx_jogcon_ffb_set_player_enabled(bool on) {
    if (on == g_jogcon_ffb) return;
    g_jogcon_ffb = on;
    if (!on) {
        for (PlayerInput& p : g_players) {
            // The stop goes through the installed maker, so a recording backend sees it too. The
            // remembered forces are zeroed for each player, playing or not.
            if (p.haptic.playing) {
                PsxJogconFfbBackend backend{};
                psx_jogcon_ffb_backend_for(&backend, &p.haptic);
                // The backend starts zeroed, so stop stays null if the maker does not fill it in.
                if (backend.stop) backend.stop(backend.context);
            }
            p.haptic.playing = 0;
            p.haptic.last_constant = 0;
            p.haptic.last_spring = 0;
        }
    }
    platform::log_notice("EXPERIMENTAL JogCon wheel force feedback %s (player setting)", on ? "on" : "off");
}

bool psx_jogcon_ffb_player_enabled() { return g_jogcon_ffb; }
