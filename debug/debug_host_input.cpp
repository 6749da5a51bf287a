// Host input injection: host keys, gamepad buttons and mouse events, the host pause, numbered
// debug keys, the window size, the display aspect and the menu host's state.
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "debug/trace_reply.h"
#include "host/menus/menus.h"

namespace {

// A press and, when it was accepted, a release when "down" is missing or negative.
template <class Push>
bool press_or_set(int down, Push push) {
    // An explicit value sends one event, so a client can hold a key with 1 and let it go with a
    // later 0.
    if (down >= 0) return push(down) != 0;
    // A refused press returns here, so no release is sent for a key that never went down. After an
    // accepted press the result is that of the release, so true means both went through.
    if (!push(1)) return false;
    return push(0) != 0;
}

}  // namespace

void cmd_host_key(int id, const char* line) {
    char name[64];
    // A missing name becomes an empty string, and the service behind the push decides whether to
    // accept it.
    if (!json_get_str(line, "name", name, sizeof name)) name[0] = '\0';
    const int mod = json_get_int(line, "mod", 0);
    const bool ok = press_or_set(json_get_int(line, "down", -1),
                                 [&](int d) { return g_debug_host_services.push_host_key(name, d, mod); });
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, trace_flag(ok));
}

void cmd_host_button(int id, const char* line) {
    char name[64];
    if (!json_get_str(line, "name", name, sizeof name)) name[0] = '\0';
    const bool ok = press_or_set(json_get_int(line, "down", -1),
                                 [&](int d) { return g_debug_host_services.push_host_button(name, d); });
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, trace_flag(ok));
}

void cmd_host_mouse(int id, const char* line) {
    // The request parser delivers whole numbers, so positions arrive without fractions although
    // the service takes floats.
    const float x = static_cast<float>(json_get_int(line, "x", 0));
    const float y = static_cast<float>(json_get_int(line, "y", 0));
    const int ok = g_debug_host_services.push_host_mouse(x, y, json_get_int(line, "wheel", 0));
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, trace_flag(ok != 0));
}

void cmd_host_pause(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    bool ok = true;
    // Just 1 and 0 change anything. Another value, or none, answers with the current depth, which
    // makes the command usable as a query.
    if (on == 1) {
        // Pauses are counted, so each accepted push needs its own pop; a 0 undoes one level and
        // the host may stay paused by others. The depth in the reply is read after the change.
        ok = psx_host_pause_push("debug") != 0;
    }
    else if (on == 0)
        psx_host_pause_pop();
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, trace_flag(ok), psx_host_pause_depth());
}

void cmd_menu_host(int id, const char*) {
    char members[1024];
    // Terminated first, so the buffer is a valid string whatever the service writes.
    members[0] = '\0';
    g_debug_host_services.menu_host_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_debug_key(int id, const char* line) {
    const int key = json_get_int(line, "key", -1);
    char name[2] = {0, 0};
    // Keys 0 to 9 become the characters "0" to "9", and 110, 111 and 112 become "b", "c" and "d".
    // Other numbers, including the -1 of a missing key, are refused before the service is called.
    if (key >= 0 && key <= 9)
        name[0] = static_cast<char>('0' + key);
    else if (key >= 110 && key <= 112)
        name[0] = static_cast<char>('b' + (key - 110));
    else
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"\"}", id);
    char state[256];
    state[0] = '\0';
    const int ok = g_debug_host_services.toggle_key(name, state, sizeof state);
    // Quotes and backslashes are replaced in place by an apostrophe instead of being escaped. The
    // text keeps its length and cannot outgrow the buffer: mode "on" is sent as mode 'on'.
    for (char* p = state; *p; p++)
        if (*p == '"' || *p == '\\') *p = '\'';
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, trace_flag(ok != 0), state);
}

void cmd_window_size(int id, const char* line) {
    // A missing size stays -1 and becomes the largest unsigned value in the call below, far above
    // the limit named in the error text, so the service's range check covers that case too.
    const int w = json_get_int(line, "w", -1), h = json_get_int(line, "h", -1);
    if (!g_debug_host_services.window_size(static_cast<unsigned>(w), static_cast<unsigned>(h)))
        return debug_reply_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void cmd_display_aspect(int id, const char* line) {
    const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    // Any nonzero value counts as 1, so the service and the reply see a plain 0 or 1. Missing
    // terms are passed on as -1 for the service to refuse.
    const int adaptive = json_get_int(line, "adaptive", 0) != 0;
    if (!g_debug_host_services.display_aspect(num, den, adaptive))
        return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}
