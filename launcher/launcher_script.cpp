/*
 * Drives the launcher from a script held in the LNG_SCRIPT environment variable.
 * launcher_debug_init cuts the script at semicolons, and each call of launcher_debug_step, or of
 * launcher_debug_step_pending where there is no model, then runs at most one command. Commands
 * push SDL events, work the virtual pad or change the model directly. Unfinished business such as
 * waits, key releases and pad walks stays in globals, which step_preamble works off before the
 * next command may run.
 */
#include "launcher/launcher_script.h"

#include <GL/gl.h>
#include <SDL.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/launcher_input.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/netplay_pages.h"
#include "platform/atomic_file.h"

namespace {

constexpr int kMaxCommands = 256;
constexpr int kScriptPadId = 42;

// Stays set after the last command has run; launcher_debug_init is what clears it.
bool g_active = false;
// Cut in place by strtok_r. The entries of g_cmds and g_await_file point into it, so it must not
// be rewritten while a script runs.
char g_script[8192];
const char* g_cmds[kMaxCommands];
int g_cmd_count = 0;
int g_cmd_index = 0;
int g_wait_frames = 0;
// The key that "key:" pressed and the next step releases; 0, the value of SDLK_UNKNOWN, means
// none.
int g_key_release = 0;
const char* g_await_file = nullptr;  // "await:PATH" holds the script until the file exists
// The uncut text, kept because g_script loses its semicolons; launcher_debug_init compares it to
// recognise a script it has already begun.
std::string s_script_text;
// "vpadgo:PAD,BUTTON,NAME": the virtual pad's button pressed until the navigation cursor shows on
// the traced widget NAME (at most 25 presses).
struct PadGo {
    bool active = false;
    // In phase 0 the cursor is checked and the button pressed, in phase 1 it is released; frames
    // counts the idle frames still to pass.
    int pad = 0, button = 0, presses = 0, phase = 0, frames = 0;
    char name[64] = "";
    std::string trail;  // where each press left the cursor, for the "not reached" line
} g_pad_go;
bool g_qvrb482_input_trace = false;
char s_text[256];

bool starts_with(const char* s, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(s, prefix, n) != 0) return false;
    *rest = s + n;
    return true;
}

// Gives 0 for a missing window, so events can be pushed without one.
Uint32 window_id(LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void push_event(SDL_Event& e) { SDL_PushEvent(&e); }

// The position in the table is the view number, so the order is fixed: "netplay" must stay at 3,
// which run_command tests for. An unknown name gives -1.
int view_number(const char* name) {
    static const char* const kNames[] = {"dashboard",    "settings", "controller", "netplay",     "mods",
                                         "assist_tools", "credits",  "lobby",      "netplay_mode"};
    for (int i = 0; i < int(sizeof kNames / sizeof kNames[0]); ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return -1;
}

// Press and release are queued in the same step, unlike "key:", whose release waits for the next
// one.
void pad_button(int button) {
    if (button < 0 || button > 31) return;
    for (const Uint32 type : {Uint32(SDL_CONTROLLERBUTTONDOWN), Uint32(SDL_CONTROLLERBUTTONUP)}) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.which = kScriptPadId;
        e.cbutton.button = Uint8(button);
        e.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        push_event(e);
    }
}

void pad_axis(const char* arg) {
    int axis = 0, value = 0;
    if (std::sscanf(arg, "%d,%d", &axis, &value) != 2) return;
    // Checked before the casts below, which would change the value: 40000 as a Sint16 becomes
    // -25536.
    if (axis < 0 || axis > 5 || value < -32768 || value > 32767) return;
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = kScriptPadId;
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    push_event(e);
}

void click(LauncherPlatform* p, const char* arg) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) != 2) return;
    const Uint32 id = window_id(p);
    // The real pointer moves only when the window is shown, but the events below carry the
    // position in either case.
    if (p && p->window && !(SDL_GetWindowFlags(p->window) & SDL_WINDOW_HIDDEN))
        SDL_WarpMouseInWindow(p->window, int(x), int(y));
    // Motion is queued before the press, so the pointer is already over the target when the button
    // goes down.
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = id;
    m.motion.x = int(x);
    m.motion.y = int(y);
    push_event(m);
    for (const Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
        SDL_Event b{};
        b.type = type;
        b.button.windowID = id;
        b.button.button = SDL_BUTTON_LEFT;
        b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = int(x);
        b.button.y = int(y);
        push_event(b);
    }
}

void key_command(LauncherPlatform* p, const char* name) {
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    push_key(p, int(key), 1);
    // Left for step_preamble, so that press and release fall in different steps.
    g_key_release = int(key);
}

void text_command(LauncherPlatform* p, const char* text) {
    std::snprintf(s_text, sizeof s_text, "%s", text);
    // An SDL2 text event holds 31 bytes: longer text goes in pieces cut between characters.
    const size_t n = std::strlen(s_text);
    for (size_t at = 0; at < n;) {
        // Forty ASCII bytes go out as 31 and then 9. When the cut would fall inside a UTF-8
        // character, the loop below moves it back to that character's first byte.
        size_t take = std::min(n - at, sizeof(SDL_TextInputEvent::text) - 1);
        while (at + take < n && take > 0 && (uint8_t(s_text[at + take]) & 0xC0) == 0x80) --take;
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(p);
        std::memcpy(e.text.text, s_text + at, take);
        push_event(e);
        at += take;
    }
}

void size_command(LauncherPlatform* p, const char* arg) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || !p || !p->window) return;
    SDL_SetWindowSize(p->window, w, h);
    launcher_platform_refresh_metrics(p);
}

void shot_command(LauncherPlatform* p, const char* path) {
    // Measured in pixels, as glReadPixels needs; on a high-density display the window size is a
    // different number.
    if (p && p->pixel_w > 0 && p->pixel_h > 0) launcher_capture_png(path, p->pixel_w, p->pixel_h);
}

// Commands that need no model; false when cmd is none of them.
bool run_platform_command(LauncherPlatform* p, const char* cmd) {
    const char* arg = nullptr;
    if (starts_with(cmd, "size:", &arg)) {
        size_command(p, arg);
    } else if (starts_with(cmd, "click:", &arg)) {
        click(p, arg);
    } else if (starts_with(cmd, "key:", &arg)) {
        key_command(p, arg);
    } else if (starts_with(cmd, "text:", &arg)) {
        text_command(p, arg);
    } else if (starts_with(cmd, "wait:", &arg)) {
        // Counted down by step_preamble: after "wait:3" three steps pass idle and the next command
        // runs on the fourth.
        g_wait_frames = std::atoi(arg);
    } else if (starts_with(cmd, "await:", &arg)) {
        g_await_file = arg;
    } else if (starts_with(cmd, "shot:", &arg)) {
        shot_command(p, arg);
    } else {
        return false;
    }
    return true;
}

// Commands that need no model get the first try, and the rest are matched here. Most numbers go
// through atoi, so an argument that is not a number counts as 0.
void run_command(LauncherPlatform* p, LauncherModel* m, const char* cmd) {
    const char* arg = nullptr;
    if (run_platform_command(p, cmd)) return;
    if (starts_with(cmd, "view:", &arg)) {
        const int view = view_number(arg);
        if (view < 0) return;
        if (view == 3) m->netplay_list_requested = false;
        launcher_model_set_view(m, view);
    } else if (starts_with(cmd, "npclock:", &arg)) {
        np_clock_advance(std::atof(arg));
    } else if (starts_with(cmd, "mod-select:", &arg)) {
        m->mod_selected = std::atoi(arg);
    } else if (std::strcmp(cmd, "wait-ready") == 0) {
        // No background job of the model can be running: the launcher has no jobs yet.
    } else if (starts_with(cmd, "player:", &arg)) {
        m->config_player = std::clamp(std::atoi(arg), 0, 7);
    } else if (starts_with(cmd, "padbutton:", &arg)) {
        pad_button(std::atoi(arg));
    } else if (starts_with(cmd, "padaxis:", &arg)) {
        pad_axis(arg);
    } else if (starts_with(cmd, "tab:", &arg)) {
        launcher_model_set_player_tab(m, std::atoi(arg));
    } else if (starts_with(cmd, "start:", &arg)) {
        launcher_model_select_start(m, std::atoi(arg));
    } else if (starts_with(cmd, "disc:", &arg)) {
        launcher_model_select_disc(m, std::atoi(arg));
    } else if (starts_with(cmd, "cardtab:", &arg)) {
        launcher_model_set_card_tab(m, std::atoi(arg));
    } else if (starts_with(cmd, "in-game:", &arg)) {
        m->in_game = std::atoi(arg) != 0;  // as if a game ran behind the launcher
    } else if (starts_with(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(m, std::atoi(arg));
    } else if (starts_with(cmd, "cappad:", &arg)) {
        launcher_model_begin_pad_capture(m, std::atoi(arg));
    } else if (starts_with(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(m, std::atoi(arg));
    } else if (starts_with(cmd, "capassist:", &arg)) {
        int slot = 0, pad = 0;
        if (std::sscanf(arg, "%d,%d", &slot, &pad) == 2) launcher_model_begin_assist_capture(m, slot, pad != 0);
    } else if (starts_with(cmd, "vpadbutton:", &arg)) {
        int pad = 0, button = 0, down = 0;
        if (std::sscanf(arg, "%d,%d,%d", &pad, &button, &down) == 3) launcher_input_test_vpad_button(pad, button, down);
    } else if (starts_with(cmd, "vpadgo:", &arg)) {
        // Filled in a local copy, so a malformed command leaves g_pad_go as it was. The limit of
        // 63 characters leaves room for the terminator in name. The first press comes on the next
        // step, through step_preamble.
        PadGo go;
        if (std::sscanf(arg, "%d,%d,%63s", &go.pad, &go.button, go.name) == 3) {
            go.active = true;
            g_pad_go = go;
        }
    } else if (starts_with(cmd, "vpadaxis:", &arg)) {
        int pad = 0, axis = 0, value = 0;
        if (std::sscanf(arg, "%d,%d,%d", &pad, &axis, &value) == 3) launcher_input_test_vpad_axis(pad, axis, value);
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}

// One frame of a "vpadgo:" walk; true while it goes on.
bool pad_go_frame() {
    // One press takes six frames: press, release and four idle ones before the cursor is read
    // again. A walk that uses up its 25 presses thus lasts 150 frames, and the next one gives the
    // verdict.
    PadGo& go = g_pad_go;
    if (!go.active) return false;
    if (go.frames > 0) {
        --go.frames;
        return true;
    }
    if (go.phase == 1) {
        launcher_input_test_vpad_button(go.pad, go.button, 0);
        go.phase = 0;
        go.frames = 4;
        return true;
    }
    // Also checked before the first press, so a cursor already on the widget is not moved.
    const bool there = std::strcmp(item_trace_nav_name(), go.name) == 0;
    if (there || go.presses >= 25) {
        std::fprintf(stderr, "[dbg] vpadgo %s %s%s\n", go.name, there ? "reached" : "not reached:",
                     there ? "" : go.trail.c_str());
        go.active = false;
        // False lets step_preamble go on, so the next command can run in this same frame.
        return false;
    }
    // The place is noted just before the following press, once the idle frames have passed; "-"
    // stands for an empty name.
    if (go.presses > 0) go.trail += std::string(" ") + (*item_trace_nav_name() ? item_trace_nav_name() : "-");
    // Released after one frame's poll: the navigation repeats a d-pad held past a fifth of a second,
    // which two or three slow frames (a loaded or sanitized run) would reach, moving twice.
    launcher_input_test_vpad_button(go.pad, go.button, 1);
    ++go.presses;
    go.phase = 1;
    go.frames = 0;
    return true;
}

// Steps 1, 2 and 4 of both step kinds; true when the step ends there.
bool step_preamble(LauncherPlatform* p, bool check_model, const LauncherModel* m) {
    // The order matters. A pad walk holds back everything else, and a pending key release goes out
    // before the outcome test, so the key comes up even when the model already has its outcome.
    if (pad_go_frame()) return true;
    if (g_key_release) {
        push_key(p, g_key_release, 0);
        g_key_release = 0;
        return true;
    }
    if (check_model && m && m->outcome != 0) return true;
    if (g_wait_frames > 0) {
        --g_wait_frames;
        return true;
    }
    if (g_await_file) {
        // Looked up once per step with no time limit; when the file appears, the next command runs
        // in the same step.
        if (access(g_await_file, F_OK) != 0) return true;
        g_await_file = nullptr;
    }
    return false;
}

}  // namespace

void launcher_debug_init() {
    // One script drives every launcher window of the process: a window that closed (Play) before its
    // script ended hands the rest to the next one, opened back from the match.
    const char* again = std::getenv("LNG_SCRIPT");
    // Resumes only if the text is unchanged and something other than "quit" is left. A script that
    // had reached its end starts over from its first command in the next window.
    if (g_active && again && s_script_text == again &&
        (g_wait_frames > 0 || g_await_file ||
         (g_cmd_index < g_cmd_count && std::strcmp(g_cmds[g_cmd_index], "quit") != 0))) {
        // A release still owed belongs to the window that closed, so it is dropped.
        g_key_release = 0;
        return;
    }
    s_script_text = again ? again : "";
    g_active = false;
    g_script[0] = 0;
    g_cmd_count = g_cmd_index = g_wait_frames = g_key_release = 0;
    g_await_file = nullptr;
    g_pad_go = PadGo{};
    s_text[0] = 0;
    const char* script = std::getenv("LNG_SCRIPT");
    const char* trace = std::getenv("QVRB482_SETTINGS_ACTIONS_TRACE");
    // Read before the return below, so the trace lines of push_key can be turned on without a
    // script. An unset or empty variable, or "0", leaves them off.
    g_qvrb482_input_trace = trace && *trace && std::strcmp(trace, "0") != 0;
    if (!script || !*script) return;
    // A script cut short would silently skip its last steps: it is refused whole instead.
    if (std::strlen(script) >= sizeof g_script) {
        std::fprintf(stderr, "[dbg] script refused: longer than %zu characters\n", sizeof g_script - 1);
        return;
    }
    std::snprintf(g_script, sizeof g_script, "%s", script);
    char* save = nullptr;
    // strtok_r skips empty pieces, and only leading spaces are trimmed: "wait:5; quit" works, but
    // a space after "quit" would keep it from matching. No argument can contain a semicolon.
    for (char* piece = strtok_r(g_script, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
        while (*piece == ' ') ++piece;
        if (!*piece) continue;
        if (g_cmd_count == kMaxCommands) {
            std::fprintf(stderr, "[dbg] script refused: more than %d commands\n", kMaxCommands);
            g_cmd_count = 0;
            return;
        }
        g_cmds[g_cmd_count++] = piece;
    }
    g_active = g_cmd_count > 0;
    if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

int launcher_debug_active() { return g_active ? 1 : 0; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
    if (!g_active || !m) return;
    if (step_preamble(p, true, m)) return;
    // The index stays on "quit", which is how launcher_debug_init later sees that the script was
    // finished. The outcome set here also stops step_preamble on further calls.
    if (g_cmd_index >= g_cmd_count || std::strcmp(g_cmds[g_cmd_index], "quit") == 0) {
        m->outcome = 2;
        return;
    }
    // Advanced before the command runs, so an unknown one is reported once and passed over.
    const char* cmd = g_cmds[g_cmd_index++];
    run_command(p, m, cmd);
}

// Returns 1 when the script has reached "quit" or its end, and 0 while it goes on or when none is
// active.
int launcher_debug_step_pending(LauncherPlatform* p) {
    if (!g_active) return 0;
    if (step_preamble(p, false, nullptr)) return 0;
    if (g_cmd_index >= g_cmd_count || std::strcmp(g_cmds[g_cmd_index], "quit") == 0) return 1;
    const char* cmd = g_cmds[g_cmd_index];
    // A command that needs the model leaves the index in place, and launcher_debug_step runs it
    // later.
    if (run_platform_command(p, cmd)) ++g_cmd_index;
    return 0;
}

int launcher_capture_png(const char* path, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    std::vector<uint8_t> rgba, rgb;
    try {
        rgba.resize(size_t(w) * size_t(h) * 4);
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    // Rows must be packed without padding: with an alignment of 8, a row of 3 pixels would take 16
    // bytes instead of 12 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < h; ++y) {
        // OpenGL returns the bottom row first and PNG wants the top one, so rows are flipped: with
        // h = 3, output row 0 comes from row 2.
        const uint8_t* src = &rgba[size_t(h - 1 - y) * size_t(w) * 4];
        uint8_t* dst = &rgb[size_t(y) * size_t(w) * 3];
        for (int x = 0; x < w; ++x) {
            dst[x * 3 + 0] = src[x * 4 + 0];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    std::string png;
    // The encoder may hand over its output in several pieces, so they are appended.
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
    };
    // The image is encoded in memory first, so a failed encoding never reaches the write.
    if (!stbi_write_png_to_func(append, &png, w, h, 3, rgb.data(), w * 3) ||
        !psx::atomic_write_file(path, png, nullptr)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, w, h);
    return 1;
}

// The scancode is looked up from the keycode, so readers of either field see the same key. This
// also serves step_preamble for the release.
void push_key(LauncherPlatform* p, int key, int down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id(p);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    // SDL gives 1 for a queued event, 0 for a filtered one and a negative number on failure; only
    // the trace shows it.
    const int result = SDL_PushEvent(&e);
    if (g_qvrb482_input_trace)
        std::fprintf(stderr, "[qvrb482-trace] push key=%d scancode=%d down=%d window=%u result=%d\n", key,
                     int(e.key.keysym.scancode), down, unsigned(e.key.windowID), result);
}
