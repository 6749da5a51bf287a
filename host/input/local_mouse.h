// The local mouse policy a mod installs to turn the host mouse into mouse look for an analog pad on
// port 0: the rules for capturing the mouse, ending or only suspending the capture and which events
// are swallowed, and their SDL binding. One policy object for the process, at most one installed.
// Emulation thread only.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

extern "C" {

// What a mod installs (32 bytes).
struct PSXModMouseEvent;
struct PSXModMouseStick;
struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t hold_kind;    // 0 none, 1 right button, 2 left Alt
    int (*active)(uint32_t pad_word);
    void (*on_event)(const PSXModMouseEvent* event);
    void (*sample_stick)(uint64_t now_ns, PSXModMouseStick* stick);
};

// kind: 0 reset, 1 capture begins, 2 motion, 3 hold begins, 4 hold ends, 5 wheel.
struct PSXModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;
    uint64_t time_ns;
    double x, y;
};

// 16 on entry and still 16 on return; active 0/1; x and y 0..255 (128 on entry).
struct PSXModMouseStick {
    uint32_t struct_size;
    uint32_t active;
    uint32_t x, y;
};

// 1 when installed; 0 with the rejection line on standard error.
int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(unsigned on);
int psx_mod_set_local_mouse_capture_across_transitions(unsigned on);
}

static_assert(sizeof(PSXModMousePolicy) == 32);
static_assert(sizeof(PSXModMouseEvent) == 32);
static_assert(sizeof(PSXModMouseStick) == 16);

namespace psx {

enum MouseControl : uint32_t {
    MOUSE_CONTROL_NONE = 0,
    MOUSE_CONTROL_LEFT = 1,
    MOUSE_CONTROL_MIDDLE = 2,
    MOUSE_CONTROL_RIGHT = 3,
    MOUSE_CONTROL_X1 = 4,
    MOUSE_CONTROL_X2 = 5,
    MOUSE_CONTROL_ESCAPE = 6,
    MOUSE_CONTROL_LEFT_ALT = 7,
};

// The host's conditions for the policy (12 bytes).
struct LocalMouseHost {
    uint32_t buttons = 0xFFFF;  // port 0's pad word, active low
    uint8_t live = 0;
    uint8_t focused = 0;
    uint8_t normalised = 0;
    uint8_t analog = 0;
    uint8_t stick_moved = 0;
    uint8_t start_held = 0;
    uint8_t hold_bound = 0;
    uint8_t spare = 0;
};
static_assert(sizeof(LocalMouseHost) == 12);

class LocalMousePolicy {
public:
    void* user = nullptr;
    bool (*host_capture)(void* user, bool on) = nullptr;
    void (*host_suppress)(void* user, MouseControl control) = nullptr;
    void (*host_notice)(void* user, const char* text) = nullptr;

    PSXModMousePolicy mod{};
    LocalMouseHost host{};
    uint64_t last_update_ns = 0, last_event_ns = 0, valid_from_ns = 0;
    bool updated = false, event_time_known = false, captured = false, hold_down = false, hold_latched = false,
         left_down = false, click_capture = false, hold_active = false, bound_notice_shown = false,
         capture_failed_notice_shown = false, persistent = false, across_transitions = false, suspended = false;

    bool install(const PSXModMousePolicy* p);
    void clear();
    bool persistent_capture(bool on);
    bool capture_across_transitions(bool on);
    void dispatch(uint32_t kind, uint64_t time, double x, double y);
    void reset();
    MouseControl hold_control() const;
    bool installed() const { return mod.on_event != nullptr; }
    bool capture_allowed() const;
    bool allowed() const;
    void suspend();
    void update(uint64_t now, const LocalMouseHost& h);
    bool valid_time(uint64_t t, uint64_t now);
    bool control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat);
    void sync_left(uint64_t now, bool left_held);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t& x, uint8_t& y);
    bool wheel(uint64_t t, uint64_t now, double x, double y);

private:
    bool keep() const { return persistent && across_transitions; }
    bool time_plausible(uint64_t t, uint64_t now) const;
};

}  // namespace psx

bool psx_local_mouse_installed();
// Removes the policy and forgets the window (session start and shutdown).
void psx_local_mouse_clear();
// Input ownership changed: ends any capture (works with or without a policy).
void psx_local_mouse_reset();
// Once per host frame and before each host pause loop drains its events.
void psx_local_mouse_begin(SDL_Window* window, bool live);
// true when the event loop must not handle the event further.
bool psx_local_mouse_event(const SDL_Event* event);
// Every port-0 pad sample that may carry mouse input; may set the right stick bytes.
void psx_local_mouse_pad(bool normalised, bool analog, uint16_t buttons, uint8_t& right_x, uint8_t& right_y);

// Whether local input drives the pads: no input override (override < 0), not headless, no netplay
// (re)simulation, no self-check lock, no render pass, no menu or rewind view, no save-state input
// guard and no host UI capturing input.
bool local_mouse_live(int input_override);
