// Frame counter, the removed execution-control commands and the pad input overrides.
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "platform/log.h"
#include "psx/sio.h"

namespace {

// Keeps the pad overrides in static variables that the commands write and the getters hand out.
// Port 1 has the fullest set, including pad type, sticks, triggers and a separate host layer; port
// 2 has buttons and connection, and ports 3 to 8 have buttons alone. A button override can carry a
// frame count, which goes down each time its getter is called, so reading it has a side effect.
// Across the button, pad type and connection overrides of ports 1 and 2, -1 means that none is
// set.
int32_t s_input_override = -1;
int32_t s_input_frames = 0;
int32_t s_pad_type_override = -1;
// Index 0 is port 1 and index 1 is port 2; -1 leaves the connection state automatic.
int32_t s_pad_connected_override[2] = {-1, -1};
int32_t s_axis_override = 0;
// Stick bytes in the order lx, ly, rx, ry, with 0x80 as the centre. They count only while
// s_axis_override is set.
uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
int32_t s_trigger_override = 0;
int32_t s_trigger_lt = 0, s_trigger_rt = 0;
int32_t s_input_override_p2 = -1;
int32_t s_input_frames_p2 = 0;
// Indexed by port number minus one, so ports 3 to 8 use entries 2 to 7 and the first two stay
// unused. A separate active flag marks an override here, not a negative word.
int32_t s_extra_buttons[8], s_extra_frames[8], s_extra_active[8];
int32_t s_host_layer = 0;
// As a 16-bit value -1 has every bit set, so the status reply prints it as 0xFFFF.
int16_t s_host_buttons = -1;
uint8_t s_host_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_host_lt = 0, s_host_rt = 0;
int32_t s_turbo_enabled = 0;

// A negative value stands for a missing key and gives the centre: -1 becomes 128, and 300 is
// limited to 255.
uint8_t stick_byte(int v) { return static_cast<uint8_t>(v < 0 ? 128 : (v > 255 ? 255 : v)); }
// Unlike a stick, a missing trigger rests at 0.
uint8_t trigger_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Drops the host layer together with the pad override, whereas debug_exec_clear_plain_override
// leaves the host layer alone.
void clear_port1() {
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    for (auto& a : s_axis_st) a = 0x80;
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
    s_host_layer = 0;
    s_host_buttons = -1;
    for (auto& a : s_host_axes) a = 0x80;
    s_host_lt = s_host_rt = 0;
}

void clear_port2() {
    s_pad_connected_override[1] = -1;
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
}

// Counts a frames-limited override down; at 1 the override ends after this frame's value.
int take_counted(int32_t* word, int32_t* frames) {
    // Each call spends one frame of the count. With a count of 2, the first call returns the word
    // and leaves 1, the second returns it again and ends the override, and the third returns -1.
    const int v = *word;
    if (v < 0) return -1;
    // A count of 0 or less is never decremented, so the override holds until something replaces or
    // clears it. The word was copied first, so the last frame still gets its value.
    if (*frames > 0 && --*frames == 0) *word = -1;
    return v;
}

// Stores a pad word for a port after the checks both commands share; false when refused.
bool store_pad(int id, const char* line, bool with_triggers, int frames) {
    // Every check comes before the first write, so a refused request leaves the current overrides
    // as they were.
    const int pad_type = json_get_int(line, "pad_type", -1);
    const int connected = json_get_int(line, "connected", -1);
    if (connected < -1 || connected > 1) {
        debug_reply_error(id, "connected must be -1 (automatic), 0, or 1");
        return false;
    }
    const int port = json_get_int(line, "port", 1);
    if (port < 1 || port > 8) {
        debug_reply_error(id, "port must be 1..8");
        return false;
    }
    uint32_t word = 0;
    if (!debug_get_hex(line, "buttons", &word)) {
        debug_reply_error(id, "missing buttons");
        return false;
    }
    if (pad_type < -1 || pad_type > 2) {
        debug_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return false;
    }
    // These ports keep the button word and frame count only; pad type and connection are checked
    // above but not stored. Port 3 goes to index 2.
    if (port >= 3) {
        s_extra_buttons[port - 1] = static_cast<int32_t>(word & 0xFFFF);
        s_extra_frames[port - 1] = frames;
        s_extra_active[port - 1] = 1;
    } else if (port == 2) {
        s_pad_connected_override[1] = connected;
        s_input_override_p2 = static_cast<int32_t>(word & 0xFFFF);
        s_input_frames_p2 = frames;
    } else {
        const int lx = json_get_int(line, "lx", -1), ly = json_get_int(line, "ly", -1);
        const int rx = json_get_int(line, "rx", -1), ry = json_get_int(line, "ry", -1);
        s_pad_type_override = pad_type;
        s_pad_connected_override[0] = connected;
        s_input_override = static_cast<int32_t>(word);
        s_input_frames = frames;
        // The stick override needs all four axes. If one is missing it is switched off, although
        // the converted bytes are still stored.
        s_axis_override = (lx >= 0 && ly >= 0 && rx >= 0 && ry >= 0) ? 1 : 0;
        s_axis_st[0] = stick_byte(lx);
        s_axis_st[1] = stick_byte(ly);
        s_axis_st[2] = stick_byte(rx);
        s_axis_st[3] = stick_byte(ry);
        // A press skips this block, so trigger values from an earlier command stay in force.
        if (with_triggers) {
            const int lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
            // One trigger is enough to switch the override on; the one left out is stored as 0.
            s_trigger_override = (lt >= 0 || rt >= 0) ? 1 : 0;
            s_trigger_lt = trigger_byte(lt);
            s_trigger_rt = trigger_byte(rt);
        }
    }
    return true;
}

void removed(int id, const char* message) { debug_reply_error(id, message); }

}  // namespace

// Lets a run begin with a chosen pad type before any command arrives. Without the environment
// variable, the state is left as it is.
void debug_exec_startup() {
    const char* v = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v) return;
    char* end = nullptr;
    const long t = std::strtol(v, &end, 0);
    // Refuses text without digits, trailing characters and values outside 0 to 2, so "1x" is an
    // error rather than 1.
    if (end == v || *end != '\0' || t < 0 || t > 2) {
        platform::log_error("invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)", v);
        return;
    }
    s_pad_type_override = static_cast<int32_t>(t);
    // Holds this word with no frame limit, along with centred sticks, until a command replaces or
    // clears it.
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    for (auto& a : s_axis_st) a = 0x80;
    platform::log_notice("debug cold-boot pad type=%ld", t);
}

// ---- getters ----
bool debug_server_input_override_active() { return s_input_override >= 0 || s_axis_override || s_host_layer; }
// An input route takes precedence, and while it supplies values the plain override's frame count
// is not spent. A result of -1 means neither has a value.
int debug_server_get_input_override() {
    if (const int route = debug_input_route_take(1); route >= 0) return route;
    return take_counted(&s_input_override, &s_input_frames);
}
int debug_server_get_input_override_port2() {
    if (const int route = debug_input_route_take(2); route >= 0) return route;
    return take_counted(&s_input_override_p2, &s_input_frames_p2);
}

// Any port other than 2 is treated as port 1. The stick bytes keep their values, but clearing the
// flag stops them from being handed out.
void debug_exec_clear_plain_override(int port) {
    if (port == 2) {
        s_input_override_p2 = -1;
        s_input_frames_p2 = 0;
        s_pad_connected_override[1] = -1;
        return;
    }
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
}

// Takes the zero-based index, 2 to 7, not the port number. The word is read before the count runs
// out, so the final frame still returns it.
int debug_server_get_input_override_extra(int index) {
    if (index < 2 || index > 7 || !s_extra_active[index]) return -1;
    const int v = s_extra_buttons[index];
    if (s_extra_frames[index] > 0 && --s_extra_frames[index] == 0) s_extra_active[index] = 0;
    return v;
}

// Copies the four bytes in memory order, lx first. A null pointer asks just whether the override
// is on, and a return of 0 leaves the output untouched.
int debug_server_get_axis_override(uint32_t* sticks) {
    if (!s_axis_override) return 0;
    if (sticks) std::memcpy(sticks, s_axis_st, 4);
    return 1;
}

int debug_server_get_trigger_override(int* lt, int* rt) {
    if (!s_trigger_override) return 0;
    if (lt) *lt = s_trigger_lt;
    if (rt) *rt = s_trigger_rt;
    return 1;
}

// Each output pointer is optional, and none is written while the layer is off.
int debug_server_get_host_pad(int16_t* buttons, uint32_t* sticks, uint8_t* lt, uint8_t* rt) {
    if (!s_host_layer) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (sticks) std::memcpy(sticks, s_host_axes, 4);
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_pad_type_override() { return s_pad_type_override; }
int debug_server_get_pad_connected_override(unsigned port_index) {
    // The parameter is unsigned, so a negative index arrives as a large number and also gives -1.
    return port_index < 2 ? s_pad_connected_override[port_index] : -1;
}
int debug_server_turbo_enabled() { return s_turbo_enabled ? 1 : 0; }

// ---- commands ----
void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(s_frame_count));
}

void cmd_pause(int id, const char*) {
    removed(id,
            "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
            "synthesizing a snapshot");
}
void cmd_continue(int id, const char*) { removed(id, "continue is removed (pause is removed; nothing to resume)"); }
void cmd_step(int id, const char*) {
    removed(id,
            "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
            "synchronously");
}
void cmd_run_to_frame(int id, const char*) {
    removed(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

// Writes either the host layer or the pad override, chosen by the "layer" key; a value other than
// "host" goes the pad way. Pad input set here has a frame count of 0, so it holds until replaced
// or cleared.
void cmd_set_input(int id, const char* line) {
    char layer[16];
    if (json_get_str(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        // Checked for a valid range, but the host layer does not store it.
        const int connected = json_get_int(line, "connected", -1);
        if (connected < -1 || connected > 1) return debug_reply_error(id, "connected must be -1 (automatic), 0, or 1");
        const int port = json_get_int(line, "port", 1);
        if (port < 1 || port > 8) return debug_reply_error(id, "port must be 1..8");
        if (port != 1) return debug_reply_error(id, "host input layer supports port 1 only");
        uint32_t word = 0;
        // Here missing buttons are allowed and become -1, while store_pad refuses the request.
        // This lets a caller drive just the sticks or triggers.
        s_host_buttons = debug_get_hex(line, "buttons", &word) ? static_cast<int16_t>(word & 0xFFFF) : -1;
        s_host_axes[0] = stick_byte(json_get_int(line, "lx", -1));
        s_host_axes[1] = stick_byte(json_get_int(line, "ly", -1));
        s_host_axes[2] = stick_byte(json_get_int(line, "rx", -1));
        s_host_axes[3] = stick_byte(json_get_int(line, "ry", -1));
        s_host_lt = trigger_byte(json_get_int(line, "lt", -1));
        s_host_rt = trigger_byte(json_get_int(line, "rt", -1));
        s_host_layer = 1;
    } else if (!store_pad(id, line, true, 0)) {
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Holds the buttons for two reads unless "frames" says otherwise; 0 or less makes the press last
// like set_input.
void cmd_press(int id, const char* line) {
    if (!store_pad(id, line, false, json_get_int(line, "frames", 2))) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_clear_input(int id, const char* line) {
    // A missing port means 0, which clears every port.
    const int port = json_get_int(line, "port", 0);
    if (port < 0 || port > 8) return debug_reply_error(id, "port must be 0..8");
    if (port == 0) {
        // Indices 2 to 7 are ports 3 to 8; the two ports below them have their own clear
        // functions.
        for (int i = 2; i < 8; i++) s_extra_active[i] = s_extra_frames[i] = 0;
        clear_port2();
        clear_port1();
    } else if (port == 1) {
        clear_port1();
    } else if (port == 2) {
        clear_port2();
    } else {
        s_extra_active[port - 1] = s_extra_frames[port - 1] = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

namespace {

void pad_slot_json(int slot, char* out, size_t cap) {
    uint8_t st[4], ng[3];
    sio_get_pad_sticks(slot, st);
    sio_get_pad_negcon(slot, ng);
    // One value feeds two fields: a result of 2 is reported as analog true and type 2.
    const int analog = sio_get_pad_analog(slot);
    std::snprintf(out, cap,
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                  "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                  sio_get_pad_buttons_slot(slot) & 0xFFFF, sio_get_pad_connected(slot) ? "true" : "false",
                  analog ? "true" : "false", analog, st[0], st[1], st[2], st[3], ng[0], ng[1], ng[2],
                  sio_get_pad_mode_locked(slot) ? "true" : "false");
}

}  // namespace

// Reads the variables directly instead of through the getters, because a getter call would use up
// a frame of a counted press.
void cmd_pad_status(int id, const char*) {
    char slot0[320], slot1[320];
    pad_slot_json(0, slot0, sizeof slot0);
    pad_slot_json(1, slot1, sizeof slot1);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, sio_get_pad_buttons_slot(0) & 0xFFFF, slot0, slot1, s_input_override, s_input_frames, s_pad_type_override,
        s_input_override_p2, s_input_frames_p2, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
        s_axis_override ? "true" : "false", s_host_layer ? "true" : "false",
        static_cast<unsigned>(static_cast<uint16_t>(s_host_buttons)), s_host_axes[0], s_host_axes[1], s_host_axes[2],
        s_host_axes[3], s_host_lt, s_host_rt);
}

void cmd_turbo(int id, const char* line) {
    int v = json_get_int(line, "enabled", -1);
    // "on" is tried when "enabled" is missing or negative.
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) return debug_reply_error(id, "missing enabled");
    // Stored as 0 or 1, so an "enabled" of 5 is reported back as 1.
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}
