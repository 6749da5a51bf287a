/*
 * Turns captured mouse input into right-stick values through one installed policy. A left click in
 * the game window captures the mouse; motion, wheel and hold events then go to the policy's
 * on_event, and sample_stick supplies the stick when the pad is read. LocalMousePolicy holds this
 * state and reaches the host through callbacks and a snapshot passed to update, while the SDL half
 * fills the snapshot, converts event times and suppresses player 1's bindings. The snapshot has to
 * be refreshed before input is judged, so the SDL entry points run host_update first.
 */
#include "host/input/local_mouse.h"

#include <SDL.h>

#include <cmath>
#include <mutex>

#include "host/input/keybinds.h"
#include "host/osd/host_osd.h"
#include "platform/log.h"

namespace psx {

namespace {
// 250 ms, used both as the greatest age of an event and as the longest gap between updates.
constexpr uint64_t kStaleNs = 250'000'000;
constexpr uint32_t kPolicySize = 32;
}  // namespace

// Kinds sent are 0 for reset or suspend, 1 capture start, 2 motion, 3 hold start, 4 hold end and 5
// wheel. The event is a local, so its pointer is good only during the call.
void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double x, double y) {
    if (!installed()) return;
    const PSXModMouseEvent e{32, kind, time, x, y};
    mod.on_event(&e);
}

// Ends any capture and tells the policy to start afresh. Moving valid_from_ns to the last update
// shuts out events stamped earlier, and latching a hold that is still down means it must be
// released before it can act again.
void LocalMousePolicy::reset() {
    if (captured && host_capture) host_capture(user, false);
    suspended = false;
    hold_active = false;
    valid_from_ns = last_update_ns;
    event_time_known = false;
    captured = false;
    hold_latched = hold_down;
    dispatch(0, 0, 0.0, 0.0);
}

// Pauses the policy but leaves the host's capture in place. Kind 0 is sent on entry alone, so
// repeated calls do not flood the policy.
void LocalMousePolicy::suspend() {
    valid_from_ns = last_update_ns;
    event_time_known = false;
    hold_latched = hold_down;
    hold_active = false;
    if (!suspended) dispatch(0, 0, 0.0, 0.0);
    suspended = true;
}

bool LocalMousePolicy::time_plausible(uint64_t t, uint64_t now) const {
    // t <= now comes first so that now - t cannot wrap. With now at 1000 ms, valid_from_ns at 800
    // and a last event at 900, stamps from 900 to 1000 pass.
    return t <= now && t >= valid_from_ns && now - t <= kStaleNs && (!event_time_known || t >= last_event_ns);
}

// A refused stamp ends the capture, so callers must not go on as if it were still held.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
    if (time_plausible(t, now)) {
        last_event_ns = t;
        event_time_known = true;
        return true;
    }
    reset();
    return false;
}

bool LocalMousePolicy::install(const PSXModMousePolicy* p) {
    if (installed() || !p || p->struct_size != kPolicySize || p->hold_kind > 2 || !p->active || !p->on_event ||
        !p->sample_stick)
        return false;
    // The struct is copied before the reset, so the new policy receives kind 0 as its first event.
    mod = *p;
    reset();
    return true;
}

bool LocalMousePolicy::persistent_capture(bool on) {
    if (!installed()) return false;
    // The reset comes before the mode changes, so a capture begun under the old setting does not
    // carry over.
    reset();
    persistent = on;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on) {
    if (!installed()) return false;
    reset();
    across_transitions = on;
    return true;
}

void LocalMousePolicy::clear() {
    // Must run while mod is still installed: it releases the host's capture and sends the last
    // kind 0. The host callbacks are kept, because state() sets them once.
    reset();
    mod = {};
    host = {};
    last_update_ns = last_event_ns = valid_from_ns = 0;
    updated = event_time_known = captured = hold_down = hold_latched = left_down = click_capture = hold_active =
        bound_notice_shown = capture_failed_notice_shown = persistent = across_transitions = suspended = false;
}

MouseControl LocalMousePolicy::hold_control() const {
    if (mod.hold_kind == 1) return MOUSE_CONTROL_RIGHT;
    if (mod.hold_kind == 2) return MOUSE_CONTROL_LEFT_ALT;
    return MOUSE_CONTROL_NONE;
}

// Conditions a capture cannot outlast. A moved physical stick is among them, so the real pad takes
// over from the mouse.
bool LocalMousePolicy::capture_allowed() const {
    return installed() && host.live && host.focused && host.normalised && host.analog && !host.stick_moved;
}

// Adds conditions that may pass, such as Start being held. The installed check runs first, which
// keeps mod.active from being called through a null pointer.
bool LocalMousePolicy::allowed() const {
    return capture_allowed() && !host.start_held && mod.active(host.buttons) != 0;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& h) {
    // The first update is not a gap. After that, a clock that runs backwards or a pause such as
    // 1000 ms to 1300 ms is one.
    const bool gap = updated && (now < last_update_ns || now - last_update_ns > kStaleNs);
    updated = true;
    last_update_ns = now;
    host = h;
    if (!captured || !keep()) {
        // This also runs with no capture, so the valid time keeps moving up while play is not
        // allowed and a click from that period cannot capture later.
        if (gap || !allowed()) {
            reset();
            valid_from_ns = now;
        }
    } else if (!capture_allowed()) {
        reset();
    } else if (gap || host.start_held || mod.active(host.buttons) == 0) {
        suspend();
    } else if (suspended) {
        // Resuming moves the valid time to now, which shuts out events stamped during the pause.
        valid_from_ns = now;
        event_time_known = false;
        suspended = false;
    }
    // Clearing the flag once the binding is gone lets the notice appear again if the control is
    // bound later.
    if (!host.hold_bound) {
        bound_notice_shown = false;
        return;
    }
    if (!bound_notice_shown) {
        if (host_notice) host_notice(user, "Mouse hold disabled: control is bound to P1");
        bound_notice_shown = true;
    }
    // The control now belongs to player 1, so a hold in progress is ended and latched until it is
    // released.
    if (captured && !hold_latched) {
        hold_latched = true;
        if (hold_active) {
            hold_active = false;
            dispatch(4, 0, 0.0, 0.0);
            event_time_known = true;
            // Advancing the event time keeps a late event from being delivered after the hold end
            // just sent.
            if (now > last_event_ns) last_event_ns = now;
        }
    }
}

// Returns true when the caller must swallow the event.
bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat) {
    if (c == MOUSE_CONTROL_NONE) return false;
    if (c == MOUSE_CONTROL_LEFT && down) {
        const bool was = left_down;
        // The press is recorded even when it cannot capture, so a repeated press is recognised and
        // sync_left can pair it with a release.
        left_down = true;
        if (was || repeat) return false;
        // valid_time comes last because its failure has a side effect, a reset.
        if (captured || !allowed() || !valid_time(t, now)) return false;
        // Suppressed before the capture is tried, so the click does not also press a bound pad
        // button, even if the capture fails.
        if (host_suppress) host_suppress(user, MOUSE_CONTROL_LEFT);
        click_capture = true;
        if (!host_capture || !host_capture(user, true)) {
            // Asks for release in case the failed attempt took partial effect. The notice appears
            // once until clear, and the click is still swallowed.
            if (host_capture) host_capture(user, false);
            reset();
            if (!capture_failed_notice_shown) {
                if (host_notice) host_notice(user, "Mouse capture failed; native controls remain active");
                capture_failed_notice_shown = true;
            }
            return true;
        }
        captured = true;
        hold_latched = hold_down;
        dispatch(1, t, 0.0, 0.0);
        return true;
    }
    if (c == MOUSE_CONTROL_LEFT) {
        left_down = false;
        // Remembers that this press began a capture attempt, so that its release is swallowed as
        // well.
        const bool r = click_capture;
        click_capture = false;
        if (captured && persistent && (across_transitions ? capture_allowed() : allowed())) {
            // A time of 0 comes from sync_left, which has no event stamp, and must not end a
            // persistent capture.
            if (t != 0 && (!across_transitions || t >= valid_from_ns)) valid_time(t, now);
            return r;
        }
        if (captured) {
            reset();
            const bool recent = !updated || (now >= last_update_ns && now - last_update_ns <= kStaleNs);
            // The reset put the valid time at the last update. A newer release moves it up to its
            // own stamp, so the next click must not predate that release.
            if (allowed() && time_plausible(t, now) && recent) valid_from_ns = t;
            return r;
        }
        // The capture ended before the button came up, for instance through Escape; the release
        // still belongs to the swallowed click.
        if (r) {
            reset();
            return true;
        }
        return false;
    }
    if (c == hold_control()) {
        if (down) {
            const bool was = hold_down;
            hold_down = true;
            // A hold starts on a fresh press during a capture. The return value stays false, so
            // the control is not swallowed here.
            if (captured && allowed() && !was && !repeat && !host.hold_bound && !hold_latched && valid_time(t, now)) {
                hold_active = true;
                dispatch(3, t, 0.0, 0.0);
            }
            return false;
        }
        hold_down = false;
        hold_latched = false;
        if (captured && hold_active) {
            hold_active = false;
            dispatch(4, 0, 0.0, 0.0);
            event_time_known = true;
            // A release without a usable stamp, such as the 0 from psx_local_mouse_begin, is dated
            // to the last update. Testing t > now first avoids a wrapped difference.
            if (t > now || now - t > kStaleNs) t = last_update_ns;
            if (t > last_event_ns) last_event_ns = t;
        }
        return false;
    }
    if (c == MOUSE_CONTROL_ESCAPE && down && captured) {
        if (host_suppress) host_suppress(user, MOUSE_CONTROL_ESCAPE);
        reset();
        return true;
    }
    return false;
}

// Makes up for a release whose event did not arrive: the button is recorded as down but is
// physically up.
void LocalMousePolicy::sync_left(uint64_t now, bool left_held) {
    if (left_held || !left_down) return;
    control(0, now, MOUSE_CONTROL_LEFT, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
    if (!captured) return;
    if (allowed()) {
        // A stamp from before the resume is dropped here, since valid_time would end the capture
        // over it.
        if (across_transitions && t < valid_from_ns) return;
        if (std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9 &&
            valid_time(t, now)) {
            // Zero motion is not sent, though valid_time has already advanced the last event time
            // for it.
            if (dx != 0.0 || dy != 0.0) dispatch(2, t, dx, dy);
            return;
        }
        // A failed time check has ended the capture already.
        if (captured) reset();
        return;
    }
    if (keep() && capture_allowed())
        suspend();
    else
        reset();
}

void LocalMousePolicy::sample(uint64_t now, uint8_t& x, uint8_t& y) {
    if (!captured) return;
    if (!allowed()) {
        if (keep() && capture_allowed())
            suspend();
        else
            reset();
        return;
    }
    // Starts centred and inactive, so a callback that writes nothing leaves x and y alone. Values
    // out of range afterwards end the capture.
    PSXModMouseStick s{16, 0, 128, 128};
    mod.sample_stick(now, &s);
    if (s.struct_size != 16 || s.active > 1 || s.x > 255 || s.y > 255) {
        reset();
        return;
    }
    if (s.active) {
        x = uint8_t(s.x);
        y = uint8_t(s.y);
    }
}

bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double x, double y) {
    if (!captured || !allowed()) return false;
    // A bad or empty wheel step is ignored and the capture goes on, whereas motion out of range
    // ends it.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6 || (x == 0.0 && y == 0.0))
        return false;
    if (!valid_time(t, now)) return false;
    dispatch(5, t, x, y);
    return true;
}

}  // namespace psx

// ---- SDL binding ----

namespace {

// Filled from several places: live by psx_local_mouse_begin, pad state by psx_local_mouse_pad,
// focus and hold_bound by host_update.
psx::LocalMouseHost host_;
SDL_Window* window_ = nullptr;

bool sdl_capture(void*, bool on) {
    // SDL2's relative mouse mode is global; it is only asked for while the game's window is set.
    if (!window_) return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

// Gives codes as the key bindings use them: mouse button 3 becomes 515. 0 means no control.
int binding_code(psx::MouseControl c) {
    if (c == psx::MOUSE_CONTROL_ESCAPE) return SDL_SCANCODE_ESCAPE;
    if (c == psx::MOUSE_CONTROL_LEFT_ALT) return SDL_SCANCODE_LALT;
    if (c >= psx::MOUSE_CONTROL_LEFT && c <= psx::MOUSE_CONTROL_X2) return 512 + int(c);
    return 0;
}

void sdl_suppress(void*, psx::MouseControl c) { psx_keybinds_suppress_control(1, binding_code(c)); }

void sdl_notice(void*, const char* text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy& state() {
    static std::once_flag once;
    static psx::LocalMousePolicy policy;
    std::call_once(once, [] {
        policy.host_capture = sdl_capture;
        policy.host_suppress = sdl_suppress;
        policy.host_notice = sdl_notice;
    });
    return policy;
}

// The performance counter in nanoseconds.
uint64_t now_ns() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    const uint64_t c = SDL_GetPerformanceCounter();
    // The product needs 128 bits: with a 1 GHz counter, 64 bits would overflow after about 18
    // seconds.
    return f ? uint64_t((unsigned __int128)c * 1'000'000'000u / f) : 0;
}

// An SDL event's millisecond stamp placed on the performance clock.
uint64_t event_ns(uint32_t timestamp_ms, uint64_t now) {
    const uint32_t ticks = SDL_GetTicks();
    // Unsigned subtraction survives the wrap of the 32-bit tick count: ticks 5 and stamp
    // 0xFFFFFFFB give 10 ms.
    const uint64_t age = uint64_t(uint32_t(ticks - timestamp_ms)) * 1'000'000u;
    // A stamp ahead of the tick count is taken as now.
    if (int32_t(ticks - timestamp_ms) < 0) return now;
    // An age beyond the clock's own start gives 0 instead of wrapping to a huge time.
    return age > now ? 0 : now - age;
}

// Checks player 1's saved primary and alternate codes on each update, so a rebind takes effect
// without a restart.
bool hold_bound_to_pad(psx::MouseControl hold) {
    if (hold == psx::MOUSE_CONTROL_NONE) return false;
    const int code = binding_code(hold);
    for (int row = 0; row < 24; ++row)
        if (psx_keybinds_get_button(1, row) == code || psx_keybinds_get_button_alt(1, row) == code) return true;
    return false;
}

void host_update(uint64_t now) {
    psx::LocalMousePolicy& p = state();
    bool focused = false;
    if (window_ && SDL_GetKeyboardFocus() == window_) {
        const uint32_t flags = SDL_GetWindowFlags(window_);
        focused = !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    }
    host_.focused = focused ? 1 : 0;
    host_.hold_bound = hold_bound_to_pad(p.hold_control()) ? 1 : 0;
    p.update(now, host_);
}

bool control_wrapper(uint64_t t, uint64_t now, psx::MouseControl c, bool down, bool repeat) {
    const int code = binding_code(c);
    // Read before the mark is released below, so the release of a suppressed press is swallowed
    // too.
    const bool suppressed = psx_keybinds_control_suppressed(1, code);
    if (!down) psx_keybinds_release_control(1, code);
    const bool swallowed = state().control(t, now, c, down, repeat);
    return swallowed || suppressed;
}

bool for_window(uint32_t window_id) { return window_ && SDL_GetWindowID(window_) == window_id; }

}  // namespace

extern "C" {

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy) {
    if (!state().install(policy)) {
        platform::log_raw(
            "kestrivel: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
            "registered)\n",
            policy ? policy->struct_size : 0u, 32u);
        return 0;
    }
    return 1;
}

int psx_mod_set_local_mouse_persistent_capture(unsigned on) {
    if (on > 1) return 0;
    return state().persistent_capture(on != 0) ? 1 : 0;
}

int psx_mod_set_local_mouse_capture_across_transitions(unsigned on) {
    if (on > 1) return 0;
    return state().capture_across_transitions(on != 0) ? 1 : 0;
}
}

bool psx_local_mouse_installed() { return state().installed(); }

void psx_local_mouse_clear() {
    // Must come before window_ is cleared, because sdl_capture does not touch SDL's relative mode
    // without a window.
    state().clear();
    host_ = psx::LocalMouseHost{};
    window_ = nullptr;
}

void psx_local_mouse_reset() {
    state().reset();
    // With these cleared, no capture can start until psx_local_mouse_pad has reported the pad
    // again.
    host_.normalised = 0;
    host_.analog = 0;
}

void psx_local_mouse_begin(SDL_Window* window, bool live) {
    psx::LocalMousePolicy& p = state();
    if (!p.installed()) return;
    // The reset runs while the old window is still set, so its capture is released first.
    if (window_ && window_ != window) p.reset();
    host_.live = live ? 1 : 0;
    window_ = window;
    const uint64_t now = now_ns();
    host_update(now);
    // The global state reports the button even when it was let go outside the window.
    p.sync_left(now, (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
    const psx::MouseControl hold = p.hold_control();
    bool held = true;
    if (hold == psx::MOUSE_CONTROL_RIGHT) held = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
    if (hold == psx::MOUSE_CONTROL_LEFT_ALT) {
        const uint8_t* keys = SDL_GetKeyboardState(nullptr);
        held = keys && keys[SDL_SCANCODE_LALT];
    }
    // Supplies the release of a hold control whose own event was missed. held starts as true, so a
    // policy without a hold control sends nothing.
    if (hold != psx::MOUSE_CONTROL_NONE && !held) p.control(0, now, hold, false, false);
}

// Returns true when the event must not be passed on.
bool psx_local_mouse_event(const SDL_Event* event) {
    if (!event) return false;
    const SDL_Event& e = *event;
    psx::LocalMousePolicy& p = state();
    if (!p.installed()) {
        // Only the bindings a capture suppressed are kept up.
        int code = -1;
        bool up = false;
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            // Buttons beyond the fifth give 0, which is not a suppressible code and so reads as
            // not suppressed.
            code = e.button.button >= 1 && e.button.button <= 5 ? 512 + e.button.button : 0;
            up = e.type == SDL_MOUSEBUTTONUP;
        } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            code = int(e.key.keysym.scancode);
            up = e.type == SDL_KEYUP;
        }
        if (code < 0) return false;
        const bool s = psx_keybinds_control_suppressed(1, code);
        if (up) psx_keybinds_release_control(1, code);
        return s;
    }
    const uint64_t now = now_ns();
    // Refreshed before the event is handled, so it is judged by the present focus and bindings.
    host_update(now);
    const uint64_t t = event_ns(e.common.timestamp, now);
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (for_window(e.window.windowID) &&
                (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
                 e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
                p.reset();
            return false;
        case SDL_MOUSEMOTION:
            // SDL gives mouse motion made from touch the id 0xFFFFFFFF, which this bound leaves
            // out.
            if (for_window(e.motion.windowID) && e.motion.which < 0xFFFFFFFEu)
                p.motion(t, now, double(e.motion.xrel), double(e.motion.yrel));
            return false;
        case SDL_MOUSEWHEEL: {
            if (!for_window(e.wheel.windowID)) return false;
            // Undoes flipped scrolling, so the policy sees the same sign in both system settings.
            const double s = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
            return p.wheel(t, now, double(e.wheel.preciseX) * s, double(e.wheel.preciseY) * s);
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            if (e.button.which >= 0xFFFFFFFEu || e.button.button < 1 || e.button.button > 5) return false;
            // A press must fall in the game's window, but a release is taken from anywhere so that
            // a capture or hold can end.
            if (down && !for_window(e.button.windowID)) return false;
            return control_wrapper(t, now, psx::MouseControl(e.button.button), down, false);
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (!for_window(e.key.windowID)) return false;
            const int sc = e.key.keysym.scancode;
            if (sc != SDL_SCANCODE_ESCAPE && sc != SDL_SCANCODE_LALT) return false;
            const psx::MouseControl c =
                sc == SDL_SCANCODE_ESCAPE ? psx::MOUSE_CONTROL_ESCAPE : psx::MOUSE_CONTROL_LEFT_ALT;
            return control_wrapper(t, now, c, e.type == SDL_KEYDOWN, e.key.repeat != 0);
        }
        default: return false;
    }
}

void psx_local_mouse_pad(bool normalised, bool analog, uint16_t buttons, uint8_t& right_x, uint8_t& right_y) {
    psx::LocalMousePolicy& p = state();
    if (!p.installed()) return;
    host_.normalised = normalised ? 1 : 0;
    host_.analog = analog ? 1 : 0;
    // 0x80 is the centre. The physical position must be read here, before sample overwrites the
    // same variables.
    host_.stick_moved = right_x != 0x80 || right_y != 0x80;
    host_.buttons = buttons;
    // The buttons are active low, so a clear Start bit means held.
    host_.start_held = (buttons & 0x0008) == 0;
    const uint64_t now = now_ns();
    host_update(now);
    p.sample(now, right_x, right_y);
}
