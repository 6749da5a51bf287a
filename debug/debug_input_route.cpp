// Input routes played by the debug server: steps built over the debug port (a pad word held for a
// number of frames) played into port 1 or 2 one frame at a time, route files preloaded before the
// first frame and audited by the route observer, and the settings of the update-poll audit and the
// instruction histogram that verification runs add around a preloaded route.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/checksum.h"
#include "psx/input_route.h"
#include "psx/input_route_file.h"
#include "psx/input_route_observer.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/switches.h"

namespace {

// Two kinds of route share one cursor (index, frames remaining, active flag) and differ by the
// file-mode flag: command routes come from append and start, file routes from the preload.
// debug_input_route_take moves the cursor one frame per call and returns the pad word. In file
// mode the port 1 call also sets the port 2 word and the DualShock state that other getters then
// hand out, so port 1 has to be taken first and once per frame. The text parsers return null on
// success or a message, which the preload logs before giving up.
constexpr uint32_t kTable = 131072;
// Limit for routes built by command; it is far below the table size, so an append stays inside
// s_input_route.
constexpr uint32_t kCommandSteps = 4096;

// The route kind decides which table is read: DualShock routes use s_dualshock_route, the others
// s_input_route. A two-pad route also has its port 2 words copied to s_input_route_p2, under the
// same step index.
InputRouteStep s_input_route[kTable];
InputRouteDualStep s_dualshock_route[kTable];
uint16_t s_input_route_p2[kTable];

// The index names the step being played and remaining counts the frames it still has to give,
// including the coming one. When the route has run out, the index equals the count and active is
// 0.
uint32_t s_input_route_count = 0, s_input_route_index = 0, s_input_route_remaining = 0;
uint32_t s_input_route_active = 0, s_input_route_port = 1, s_input_route_wait_load = 0;
uint64_t s_input_route_start_frame = 0;
uint32_t s_input_route_file_mode = 0, s_two_port_mode = 0, s_dualshock_route_mode = 0;
// Consumed counts the frames a file route has handed out, including neutral ones after its last
// step. Delivery pending means that the previous frame's word has not yet been reported to the
// observer.
uint32_t s_input_route_consumed = 0, s_input_route_delivery_pending = 0;
int16_t s_route_port2 = -1;
// 0x80 is the stick's centre, so an idle DualShock route reports sticks at rest.
uint8_t s_dualshock_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_dualshock_mode_button = 0;

const char* truth(bool b) { return b ? "true" : "false"; }

uint32_t step_frames(uint32_t i) { return s_dualshock_route_mode ? s_dualshock_route[i].count : s_input_route[i].count; }

// Counts the current step down; past the last step the route ends.
void count_down() {
    // Without this test a second count at zero would wrap to 0xFFFFFFFF. For example, steps of 2
    // and 3 frames give remaining 2, 1, then index 1 with remaining 3, and the route goes inactive
    // after the fifth call.
    if (s_input_route_remaining == 0) return;
    if (--s_input_route_remaining == 0) {
        if (++s_input_route_index < s_input_route_count)
            s_input_route_remaining = step_frames(s_input_route_index);
        else
            s_input_route_active = 0;
    }
}

// The command-built route's word for this frame on `port`, or -1.
int take_command_route(uint32_t port) {
    // A route that waits for a load or for its start frame returns -1 without counting down, so no
    // step frames are lost while it waits.
    if (s_input_route_file_mode || s_input_route_port != port || !s_input_route_active ||
        s_input_route_index >= s_input_route_count || s_input_route_wait_load ||
        s_frame_count < s_input_route_start_frame)
        return -1;
    // The word is read before the count, because count_down may already move the index to the next
    // step.
    const int word = s_input_route[s_input_route_index].p1;
    count_down();
    return word;
}

// A preloaded route's word for this frame (port 1), reporting the last delivery to the observer.
int take_file_route() {
    // A word counts as delivered when the next frame's call arrives, so the report for frame N is
    // made at the start of the call for frame N+1.
    if (s_input_route_delivery_pending) {
        input_route_observer_report_delivery(s_dualshock_route_mode != 0, s_two_port_mode != 0);
        s_input_route_delivery_pending = 0;
    }
    input_update_audit_watchdog();
    input_instruction_histogram_boundary(s_input_route_consumed);
    input_route_observer_boundary(s_input_route_consumed, s_frame_count);
    // On the observer's terminal frame nothing more is consumed and no new delivery is marked; the
    // buttons already on the pad are returned again.
    if (input_route_observer_terminal_frame()) return int(sio_get_pad_buttons_slot(0) & 0xFFFF);
    s_input_route_delivery_pending = 1;
    const bool playing = s_input_route_active && s_input_route_index < s_input_route_count;
    if (s_dualshock_route_mode) {
        // Pad words are active low, so 0xFFFF is no button pressed. The sticks and the mode button
        // are also reset first, so that a finished route does not keep holding its last step.
        uint16_t word = 0xFFFF;
        std::memset(s_dualshock_axes, 0x80, 4);
        s_dualshock_mode_button = 0;
        if (playing) {
            const InputRouteDualStep& st = s_dualshock_route[s_input_route_index];
            word = st.buttons;
            std::memcpy(s_dualshock_axes, st.sticks, 4);
            s_dualshock_mode_button = st.analog;
            count_down();
        }
        // The observer gets the number counted from 1: the first frame is reported as 1 while
        // consumed is still 0.
        input_route_observer_source_frame(s_input_route_consumed + 1);
        input_route_observer_dualshock_input(word, s_dualshock_axes, s_dualshock_mode_button);
        ++s_input_route_consumed;
        return word;
    }
    // With the audit on, the step cursor stays where it is and the pad sees a neutral word, but
    // the frame still counts as consumed.
    if (input_update_audit_enabled()) {
        // The audit hands the route's words to the polls that accept them.
        input_route_observer_input(0xFFFF);
        ++s_input_route_consumed;
        return 0xFFFF;
    }
    if (playing) {
        const uint16_t word = s_input_route[s_input_route_index].p1;
        input_route_observer_input(word);
        if (s_two_port_mode) {
            // The signed store turns 0xFFFF into -1, the same value as no port 2 word. Other words
            // with the top bit set turn negative too, for example 0xBFFF becomes -16385, so the
            // word itself is in the low 16 bits.
            s_route_port2 = int16_t(s_input_route_p2[s_input_route_index]);
            input_route_observer_port2_input(uint16_t(s_route_port2));
        }
        ++s_input_route_consumed;
        count_down();
        return word;
    }
    input_route_observer_input(0xFFFF);
    // After the last step port 2 goes back to -1 while the observer is still given a neutral word,
    // so both ports keep one record per frame.
    if (s_two_port_mode) {
        s_route_port2 = -1;
        input_route_observer_port2_input(0xFFFF);
    }
    ++s_input_route_consumed;
    return 0xFFFF;
}

// Whole-text number in C syntax (base 0) up to 0xFFFFFFFF; false otherwise.
bool number(const char* text, uint32_t* out) {
    // strtoull would skip a leading space and accept a sign, turning "-1" into a huge value, so
    // these are refused before it runs. Base 0 reads "16", "0x10" and "020" as the same number.
    if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // errno reports a value too large for 64 bits, *end any text left after the digits, and the
    // last test a value that would be cut by the 32-bit store.
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

// Empty pieces are kept: "1,,2" gives three items and an empty text gives one. The callers' count
// checks therefore see each comma, and number() then refuses the empty piece.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t c = s.find(',', at);
        out.push_back(s.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos) return out;
        at = c + 1;
    }
}

// Logs the reason and returns the same pointer; the preload discards it with a comma expression in
// order to return 0.
const char* refuse(const char* reason) {
    platform::log_raw("input route rejected: %s\n", reason);
    return reason;
}

}  // namespace

// ---- settings of the update-poll audit and the instruction histogram ----

const char* input_update_clock_parse(const char* text, uint32_t out[12]) {
    // The values are written to out as they are parsed, so after a message out may be partly
    // filled and must not be used.
    if (!text) return "PSX_INPUT_UPDATE_CLOCK is not set";
    const std::vector<std::string> items = split(text);
    if (items.size() != 12) return "PSX_INPUT_UPDATE_CLOCK needs exactly twelve comma-separated numbers";
    for (size_t i = 0; i < 12; ++i)
        if (!number(items[i].c_str(), &out[i])) return "PSX_INPUT_UPDATE_CLOCK holds a value that is not a number";
    // The indexes here count from 0 and the messages from 1, so index 3 is value 4. It stands in
    // this list and the next one, and so must be in range and a multiple of 4.
    for (int i : {0, 3, 4, 5})
        if (out[i] > 0x1FFFFC || (out[i] & 1))
            return "PSX_INPUT_UPDATE_CLOCK RAM offsets (values 1, 4, 5, 6) must be even and at most 0x1FFFFC";
    for (int i : {1, 2, 3})
        if (out[i] % 4) return "PSX_INPUT_UPDATE_CLOCK values 2, 3 and 4 must be multiples of 4";
    if (out[6] > 0xFFFF) return "PSX_INPUT_UPDATE_CLOCK value 7 must be at most 0xFFFF";
    if (out[7] < 1 || out[7] > 60000) return "PSX_INPUT_UPDATE_CLOCK frame count (value 8) must be 1 to 60000";
    // Value 9 is compared with value 8, whose own range is checked first: with 600 frames, 1 to
    // 600 pass.
    if (out[8] == 0 || out[8] > out[7]) return "PSX_INPUT_UPDATE_CLOCK value 9 must be 1 to the frame count";
    if (out[9] > 31) return "PSX_INPUT_UPDATE_CLOCK value 10 must be at most 31";
    return nullptr;
}

// The text must not be null, since a std::string cannot be built from a null pointer; the clock
// parser tests for that itself.
const char* input_update_refresh_guard_parse(const char* text, uint32_t out[4]) {
    const std::vector<std::string> items = split(text);
    if (items.size() != 4) return "PSX_INPUT_UPDATE_REFRESH_GUARD needs four comma-separated numbers";
    for (size_t i = 0; i < 4; ++i)
        if (!number(items[i].c_str(), &out[i]) || out[i] > 0x1FFFFE || (out[i] & 1))
            return "PSX_INPUT_UPDATE_REFRESH_GUARD values must be even and at most 0x1FFFFE";
    if (out[1] % 4) return "PSX_INPUT_UPDATE_REFRESH_GUARD value 2 must be a multiple of 4";
    return nullptr;
}

// Checks a header line followed by lines of a frame and a kind. With the guard on and a clock of
// at least 11 frames, the version 2 lines "10 2" and "11 3" pass and give a count of 2. A header
// with no lines after it passes with 0. After a message, count holds the lines accepted so far.
const char* input_update_decisions_parse(const char* text_in, uint32_t clock_frames, bool guard,
                                         uint32_t* count) {
    *count = 0;
    const std::string text(text_in ? text_in : "");
    size_t at = text.find('\n');
    // A null text is treated as empty and ends here as well. The header has to match exactly, so
    // one ending in a carriage return is refused below.
    if (at == std::string::npos) return "PSX_INPUT_UPDATE_DECISIONS has no header line";
    const std::string header = text.substr(0, at);
    const int version = header == "PSX-UPDATE-DECISIONS1" ? 1 : header == "PSX-UPDATE-DECISIONS2" ? 2 : 0;
    if (!version) return "PSX_INPUT_UPDATE_DECISIONS header must be PSX-UPDATE-DECISIONS1 or PSX-UPDATE-DECISIONS2";
    uint32_t last = 0, last_kind = 0;
    bool any = false;
    // The increment steps over the header's newline. The last line may end with or without a
    // newline, but a blank line is refused because it holds no numbers.
    for (++at; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        unsigned frame = 0, kind = 0;
        char extra = 0;
        // The %c makes trailing text count as a third item, and the two finds refuse a second
        // space, which sscanf alone would skip.
        if (std::sscanf(line.c_str(), "%u %u%c", &frame, &kind, &extra) != 2 || line.find(' ') != line.rfind(' '))
            return "PSX_INPUT_UPDATE_DECISIONS line is not a frame and a decision kind";
        if (*count == 256) return "PSX_INPUT_UPDATE_DECISIONS holds more than 256 lines";
        // The first line has no predecessor, so frame 0 is allowed there; later frames must be
        // strictly greater, which also refuses duplicates.
        if ((any && frame <= last) || frame > clock_frames)
            return "PSX_INPUT_UPDATE_DECISIONS frames must increase and stay within the clock's frame count";
        if (kind > (version == 1 ? 1u : 3u)) return "PSX_INPUT_UPDATE_DECISIONS decision kind out of range";
        if (kind >= 2 && !guard) return "PSX_INPUT_UPDATE_DECISIONS kinds 2 and 3 need the refresh guard";
        // Kind 2 opens a pair that the very next line has to close: after "10 2", "11 3" passes
        // while "12 3" and "11 0" are refused.
        if (any && last_kind == 2 && (kind != 3 || frame != last + 1))
            return "PSX_INPUT_UPDATE_DECISIONS kind 2 must be followed by kind 3 on the next frame";
        if (kind == 3 && !(any && last_kind == 2)) return "PSX_INPUT_UPDATE_DECISIONS kind 3 must follow kind 2";
        last = frame;
        last_kind = kind;
        any = true;
        ++*count;
    }
    // The loop checks a kind 2 when it reads the following line, so one on the last line has to be
    // caught here.
    if (any && last_kind == 2) return "PSX_INPUT_UPDATE_DECISIONS kind 2 must be followed by kind 3 on the next frame";
    return nullptr;
}

// The settings are reset first and switched on last, so after a message, or with no range at all,
// on keeps its default even if some sites were already stored.
const char* input_instruction_histogram_parse(const char* range, const char* sites, InstructionHistogramSettings* out) {
    *out = InstructionHistogramSettings{};
    if (!range) return sites ? "PSX_INPUT_HISTOGRAM_SITES needs PSX_INPUT_HISTOGRAM_RANGE" : nullptr;
    const std::vector<std::string> r = split(range);
    uint32_t first = 0, last = 0;
    if (r.size() != 2 || !number(r[0].c_str(), &first) || !number(r[1].c_str(), &last))
        return "PSX_INPUT_HISTOGRAM_RANGE must be two frames separated by a comma";
    // first > last is tested first, so the unsigned subtraction cannot wrap. Both ends count:
    // 100,107 differs by 7 and covers 8 frames, while 100,108 is refused.
    if (first > last || last - first > 7 || last > 60000)
        return "PSX_INPUT_HISTOGRAM_RANGE must span at most 8 frames, first <= last <= 60000";
    if (sites) {
        for (const std::string& s : split(sites)) {
            // Exactly eight hexadecimal digits always fit 32 bits, and the digit test shuts out
            // the "0x" prefix, signs and spaces that strtoul would take.
            if (s.size() != 8 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "PSX_INPUT_HISTOGRAM_SITES entries must be eight hexadecimal digits";
            const uint32_t a = uint32_t(std::strtoul(s.c_str(), nullptr, 16));
            if (a % 4) return "PSX_INPUT_HISTOGRAM_SITES entries must be multiples of 4";
            for (uint32_t i = 0; i < out->site_count; ++i)
                if (out->sites[i] == a) return "PSX_INPUT_HISTOGRAM_SITES repeats an address";
            // Tested before the store, so a seventeenth address is never written.
            if (out->site_count == 16) return "PSX_INPUT_HISTOGRAM_SITES holds more than 16 addresses";
            out->sites[out->site_count++] = a;
        }
    }
    out->on = true;
    out->window[0] = first;
    out->window[1] = last;
    return nullptr;
}

const char* input_instruction_histogram_settings(InstructionHistogramSettings* out) {
    return input_instruction_histogram_parse(std::getenv("PSX_INPUT_HISTOGRAM_RANGE"),
                                             std::getenv("PSX_INPUT_HISTOGRAM_SITES"), out);
}

// ---- commands ----

void cmd_input_route_append(int id, const char* line) {
    // The steps cannot change under a playing route. A finished or stopped route can be extended,
    // and the next start plays it from the first step.
    if (s_input_route_active) return debug_reply_error(id, "input route is active");
    const int frames = json_get_int(line, "frames", 0);
    if (frames <= 0) return debug_reply_error(id, "frames must be positive");
    // The fallback of -1 lies outside the range, so a missing field is refused like a bad one
    // instead of playing as a word.
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
    if (s_input_route_count >= kCommandSteps) return debug_reply_error(id, "input route is full");
    // The last value is the port 2 word, left neutral: a command route plays the first word on
    // whichever port start chose.
    s_input_route[s_input_route_count++] = InputRouteStep{uint32_t(frames), uint16_t(buttons), 0xFFFF};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

void cmd_input_route_start(int id, const char* line) {
    if (s_input_route_count == 0) return debug_reply_error(id, "input route is empty");
    const int port = json_get_int(line, "port", 1);
    if (port != 1 && port != 2) return debug_reply_error(id, "port must be 1 or 2");
    const int at_frame = json_get_int(line, "at_frame", 0);
    const int after_load = json_get_int(line, "after_load", 0);
    // A load resets the start frame to 0, so a frame given together with after_load would be lost.
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return debug_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    s_input_route_port = uint32_t(port);
    // Removes the pad override left on this port by the plain input commands before the route
    // takes it over.
    debug_exec_clear_plain_override(port);
    s_input_route_index = 0;
    s_input_route_remaining = step_frames(0);
    s_input_route_wait_load = uint32_t(after_load);
    s_input_route_active = 1;
    uint64_t shown;
    // With at_frame 500 at frame 480 the route gives -1 until frame 500. If that frame has already
    // been reached, the route starts at once and the reply shows the current frame.
    if (at_frame > 0 && s_frame_count < uint64_t(at_frame)) {
        s_input_route_start_frame = uint64_t(at_frame);
        shown = after_load ? 0 : uint64_t(at_frame);
    } else {
        s_input_route_start_frame = 0;
        shown = after_load ? 0 : s_frame_count;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id,
        s_input_route_count, s_input_route_port, truth(s_input_route_wait_load), static_cast<unsigned long long>(shown));
}

void cmd_input_route_stop(int id, const char*) {
    // The steps stay in the table, so a later start can play them again from the beginning.
    s_input_route_active = 0;
    s_input_route_wait_load = 0;
    s_input_route_remaining = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_input_route_clear(int id, const char*) {
    s_input_route_active = 0;
    s_input_route_wait_load = 0;
    // Setting the count to 0 is enough to empty the route, since the steps are read only below the
    // count and append overwrites them from the front.
    s_input_route_count = s_input_route_index = s_input_route_remaining = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_input_route_status(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
        "\"remaining\":%u}\n",
        id, truth(s_input_route_active), s_input_route_count, s_input_route_port, truth(s_input_route_wait_load),
        s_input_route_index, s_input_route_remaining);
}

// ---- the frame's getters and the preload ----

int debug_input_route_take(int port) {
    // Port 2 gets the word stored by this frame's port 1 call; asked first, it would get the
    // previous frame's word.
    if (s_input_route_file_mode) return port == 1 ? take_file_route() : s_two_port_mode ? s_route_port2 : -1;
    return take_command_route(uint32_t(port));
}

void debug_input_route_note_load() {
    // Clearing the wait flag makes this happen once per start, so a second load in the middle of
    // the route does not rewind it.
    if (s_input_route_active && s_input_route_wait_load && s_input_route_count) {
        s_input_route_wait_load = 0;
        s_input_route_index = 0;
        s_input_route_remaining = step_frames(0);
        s_input_route_start_frame = 0;
    }
}

bool debug_server_route_verification_requested() {
    // Only the presence of a variable counts here; its text is checked during the preload.
    return std::getenv("PSX_INPUT_UPDATE_CLOCK") || std::getenv("PSX_INPUT_HISTOGRAM_RANGE") ||
           std::getenv("PSX_INPUT_HISTOGRAM_SITES");
}

int debug_server_input_route_consumed() { return int(s_input_route_consumed); }

// False for command routes and for DualShock routes, whose input goes through
// debug_server_apply_dualshock_input instead. It stays true after the last step.
bool debug_server_input_route_owns_ports() { return s_input_route_file_mode && !s_dualshock_route_mode; }

int debug_server_route_port2(int16_t* word) {
    // Once the last step has been counted down, active is 0 and this returns 0, leaving word
    // untouched.
    if (!s_input_route_file_mode || !s_two_port_mode || !s_input_route_active) return 0;
    if (word) *word = s_route_port2;
    return 1;
}

int debug_server_apply_dualshock_input(int state_slot) {
    if (!s_input_route_file_mode || !s_dualshock_route_mode) return 0;
    // Swaps the two axes within each stick pair, so stored bytes 1, 2, 3, 4 go out as 2, 1, 4, 3,
    // after each has passed through input_route_port_stick.
    uint8_t b[4] = {s_dualshock_axes[1], s_dualshock_axes[0], s_dualshock_axes[3], s_dualshock_axes[2]};
    for (uint8_t& v : b) v = input_route_port_stick(v);
    sio_set_pad_sticks(0, b[0], b[1], b[2], b[3]);
    sio_set_pad_mode_button(0, s_dualshock_mode_button);
    sio_set_pad_state_slot(0, uint16_t(state_slot));
    return 1;
}

// Finds the step that holds a frame, counted from 0. With steps of 3 and 5 frames, frame 4 lies in
// index 1, one frame in, so remaining is 5 - (4 - 3) = 4. Two-pad routes and command routes are
// refused with 0.
int debug_server_seek_input_route(int frame) {
    if (!s_input_route_file_mode || s_two_port_mode || frame < 0) return 0;
    uint32_t at = 0;
    s_input_route_active = 0;
    for (uint32_t i = 0; i < s_input_route_count; ++i) {
        const uint32_t n = step_frames(i);
        if (uint32_t(frame) < at + n) {
            s_input_route_index = i;
            s_input_route_remaining = n - (uint32_t(frame) - at);
            s_input_route_active = 1;
            break;
        }
        at += n;
    }
    // A frame at or past the route's end leaves it inactive with the index at the count, as if it
    // had played out; the getters then give neutral input.
    if (!s_input_route_active) s_input_route_index = s_input_route_count;
    s_input_route_consumed = uint32_t(frame);
    // The pending word belongs to the position before the seek and must not be reported as
    // delivered at the new one.
    s_input_route_delivery_pending = 0;
    input_route_observer_resume(uint32_t(frame));
    return 1;
}

int debug_server_preload_input_route(const char* path) {
    // Works only before the first frame and with no route present. The count is set at the very
    // end, so a refused file does not block another attempt.
    if (s_frame_count != 0 || s_input_route_count || s_input_route_active || !path) return 0;
    std::string why;
    FILE* f = platform::open_input_file(path, &why);
    if (!f) {
        platform::log_raw("input route rejected: cannot open %s\n", why.c_str());
        return 0;
    }
    char magic[8] = {};
    // Goes back to the start, because the readers take the file from its header on.
    const bool got = std::fread(magic, 1, 8, f) == 8 && std::fseek(f, 0, SEEK_SET) == 0;
    uint32_t steps = 0, frames = 0;
    const char* e = got ? nullptr : "short header";
    InputRoutePadKind kind = InputRoutePadKind::Digital;
    // Static, so it keeps its contents between calls; the PSXRTI3 branch clears it before each
    // use.
    static InputRouteMeta meta;
    // Eight bytes are compared with a seven-letter name, so the file must hold a zero byte after
    // it.
    if (!e && std::memcmp(magic, "PSXRTI1", 8) == 0) {
        e = input_route_read_v1(f, s_input_route, &steps, &frames);
    } else if (!e && std::memcmp(magic, "PSXRTI2", 8) == 0) {
        kind = InputRoutePadKind::DualShock;
        e = input_route_read_v2(f, s_dualshock_route, &steps, &frames);
    } else if (!e && std::memcmp(magic, "PSXRTI3", 8) == 0) {
        std::memset(&meta, 0, sizeof meta);
        InputRouteV3Walk w{&meta, g_input_route_markers, g_input_route_checkpoints, 2, nullptr, nullptr, 0};
        e = input_route_v3_walk(f, &w);
        if (!e) e = input_route_v3_pad_kind(meta, &kind);
        frames = meta.frame_count;
        if (!e && kind == InputRoutePadKind::DualShock)
            e = input_dualshock_route_read_records_capacity(f, frames, s_dualshock_route, &steps, kInputRouteMaxSteps);
        else if (!e && kind == InputRoutePadKind::TwoDigital)
            e = input_route_read_two_digital_records_capacity(f, frames, s_input_route, &steps, kInputRouteMaxSteps);
        else if (!e)
            e = input_route_read_records_capacity(f, frames, s_input_route, &steps, kInputRouteMaxSteps);
        // Anything left in the file after the last record refuses the route.
        if (!e) e = input_route_expect_end(f);
    } else if (!e) {
        e = "header identity";
    }
    // A failed close refuses the route too, but does not replace an earlier and more exact
    // message.
    if (std::fclose(f) != 0 && !e) e = "close error";
    if (e) {
        refuse(e);
        s_input_route_count = 0;
        return 0;
    }
    const bool update = std::getenv("PSX_INPUT_UPDATE_CLOCK") != nullptr;
    InstructionHistogramSettings histogram;
    // Parsed before the observer or the pads are touched, so bad histogram settings refuse the
    // route with nothing set up.
    if (const char* h = input_instruction_histogram_settings(&histogram)) return refuse(h), 0;
    if (kind == InputRoutePadKind::TwoDigital) {
        if (update) return refuse("two-pad routes do not admit input retiming"), 0;
        if (!input_route_observer_two_digital_init(frames)) return 0;
        input_instruction_histogram_configure(histogram);
        // take_file_route reads port 2 from this separate table, so the words are copied out of
        // the steps once here.
        for (uint32_t i = 0; i < steps; ++i) s_input_route_p2[i] = s_input_route[i].p2;
        s_two_port_mode = 1;
        platform::log_raw_stdout(
            "input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI3 ports=two-digital\n", frames, steps);
    } else if (kind == InputRoutePadKind::DualShock) {
        if (update) return refuse("DualShock does not admit input retiming"), 0;
        const std::string& ack = psx_switches().sio.pad_ack_model;
        if (ack == "octoshock-2.2.2-digital")
            return refuse("digital Octoshock ACK profile cannot qualify a Nymashock DualShock"), 0;
        if (ack == "nymashock-2.8-gamepad")
            return refuse("2.8 plain-gamepad ACK profile cannot qualify a DualShock route"), 0;
        const std::string& mode = psx_switches().sio.mode_model;
        const bool qualified = mode == "octoshock-2.4.2" || mode == "nymashock-1.29.0";
        // Routes without an Analog press pass under any mode model; a single step with one needs
        // one of the two models above.
        for (uint32_t i = 0; i < steps; ++i)
            if (s_dualshock_route[i].analog && !qualified)
                return refuse("physical Analog press is not qualified"), 0;
        if (!input_route_observer_dualshock_init(frames)) return 0;
        input_instruction_histogram_configure(histogram);
        const bool neutral = input_route_port2_neutral_dualshock();
        sio_set_multitap(0);
        for (int slot = 0; slot < 2; ++slot) {
            // Port 1 is always connected; port 2 is connected only when
            // input_route_port2_neutral_dualshock asks for it, and no route step drives it.
            const bool on = slot == 0 || neutral;
            sio_set_pad_connected(slot, on);
            sio_set_pad_config_capable(slot, on);
            sio_set_pad_type(slot, 0, 128, 128, 128, 128);
        }
        sio_set_pad_state_slot(0, 0xFFFF);
        s_dualshock_route_mode = 1;
        platform::log_raw_stdout(
            "input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI2 physical_analog=neutral_only\n",
            frames, steps);
    } else {
        if (update) {
            // Arming comes before the observer starts, because with the audit on the observer's
            // length is the audit's clock frames rather than the route's own.
            if (const char* why = input_update_audit_arm(s_input_route, steps, frames)) return refuse(why), 0;
        }
        if (!input_route_observer_init(update ? input_update_audit_clock_frames() : frames)) {
            // Undoes the arming, so that a refused preload leaves no audit running.
            input_update_audit_disable();
            return 0;
        }
        input_instruction_histogram_configure(histogram);
        if (!input_update_audit_open_log()) {
            input_update_audit_disable();
            return refuse("the update-poll audit needs PSX_INPUT_ROUTE_CAPTURE_DIR for update-clock.jsonl"), 0;
        }
        platform::log_raw_stdout("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, steps);
    }
    // The DualShock branch has already set its pads, and running this for it would take away their
    // config capability.
    if (kind != InputRoutePadKind::DualShock) {
        // Plain digital pads: port 1, and port 2 for a two-pad route.
        sio_set_multitap(0);
        for (int slot = 0; slot < 2; ++slot) {
            sio_set_pad_connected(slot, slot == 0 || s_two_port_mode);
            sio_set_pad_config_capable(slot, 0);
            sio_set_pad_type(slot, 0, 0x80, 0x80, 0x80, 0x80);
            sio_set_pad_state_slot(slot, 0xFFFF);
        }
    }
    // From here on nothing can fail. step_frames picks its table by the DualShock flag, so the
    // mode has to be set before remaining is loaded.
    s_input_route_count = steps;
    s_input_route_index = 0;
    s_input_route_remaining = step_frames(0);
    s_input_route_start_frame = 0;
    s_input_route_file_mode = 1;
    s_input_route_active = 1;
    return 1;
}
