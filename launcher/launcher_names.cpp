// The launcher's constant name tables and the netplay start-refusal sentences.
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

// The position in the table is the view's number, so a new name in the middle would shift the
// views after it. The same holds for the hotkey and button tables below.
const char* const kViewNames[] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits",    "Lobby"};

const char* const kHotkeyNames[] = {"Fullscreen",
                                    "Reset",
                                    "Pause",
                                    "Pause (dimmed)",
                                    "Fast-forward",
                                    "Window bigger",
                                    "Window smaller",
                                    "Volume up",
                                    "Volume down",
                                    "FPS readout",
                                    "Toggle renderer",
                                    "Solar level up",
                                    "Solar level down",
                                    "Resume live solar",
                                    "Rewind",
                                    "Save states menu",
                                    "Return to launcher",
                                    "Fast-forward toggle",
                                    "Quick save",
                                    "Quick load",
                                    "Toggle scanlines",
                                    "Record replay",
                                    "Analog button",
                                    "Runtime menu",
                                    "Swap controller ports",
                                    "Capture mouse",
                                    "Diagnostic capture mark"};

const char* const kButtonNames[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

// Takes the table by reference so that N comes from the array itself, and the bounds follow when a
// table grows. Callers always get printable text, never null.
template <size_t N>
const char* pick(const char* const (&table)[N], int i) {
    // The sign is tested before the conversion to size_t, which would turn -1 into a huge number.
    // For the 12 buttons, 11 gives "Select" and 12 gives "?".
    return i >= 0 && size_t(i) < N ? table[i] : "?";
}

}  // namespace

// Stops the build when a hotkey name is added or removed without updating the count. It also
// catches a forgotten comma, which would join two neighbouring texts into one entry and leave 26.
static_assert(sizeof kHotkeyNames / sizeof kHotkeyNames[0] == 27);

const char* launcher_view_name(int i) { return pick(kViewNames, i); }
const char* launcher_hotkey_name(int i) { return pick(kHotkeyNames, i); }
const char* launcher_button_name(int i) { return pick(kButtonNames, i); }

// Turns a refusal code into a sentence for the player. Codes must match exactly, including case.
// The result is constant text that the caller must not free, or null when there is nothing to say.
const char* launcher_model_relay_error_text(const char* code, int flag) {
    // A null or empty code means no refusal to explain; the null test comes first because the
    // second one reads the text.
    if (!code || !*code) return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    // The only code for which flag matters: non-zero blames a guest's missing connection, zero
    // points to the port or public endpoint.
    if (std::strcmp(code, "relay_unavailable") == 0)
        return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                      "show connected and remove any spectators."
                    : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                      "found. Check port forwarding/UPnP and remove any spectators.";
    // An unknown code gives null just like an empty one, so a caller that must report every
    // failure needs its own fallback text.
    return nullptr;
}
