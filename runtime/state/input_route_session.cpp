// The input-route session: admits one route before the guest runs, then at every frame boundary
// serves the route's console events and markers and releases the frame's pad record. Markers hash
// guest RAM and compare it with the checkpoints the route carries. Everything runs on the
// emulation thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input_route_internal.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/cdrom.h"
#include "psx/checksum.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/input_route.h"
#include "psx/input_route_file.h"
#include "psx/input_route_observer.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "psx/state_section.h"
#include "psx/switches.h"

namespace {

// Tables are allocated at the largest admitted size before the format's real step count is known.
constexpr uint32_t kTableSteps = kInputRouteMaxStepsAdmitted;
// Markers hash this much guest RAM from offset 0. Divided into 4096-byte pages it gives 512 page
// hashes per marker.
constexpr uint32_t kMarkerRamBytes = 2097152;
constexpr uint32_t kPageBytes = 4096;

uint32_t s_release_loaded = 0;
uint32_t s_release_dual = 0;
uint32_t s_release_two_digital = 0;
// Cursor into the one step table in use. A step stands for a run of identical records, and
// s_step_remaining counts those still to be released from the current step.
uint32_t s_step_index = 0;
uint32_t s_step_count = 0;
uint32_t s_step_remaining = 0;
// All three are allocated during admission, and arm() keeps just the one that matches the route.
// Owned here and released by free_tables().
InputRouteStep* s_digital = nullptr;
InputRouteDualStep* s_dual = nullptr;
InputRouteStep* s_two_digital = nullptr;
// Sticks, mode button and port-2 word of the last released record. release_next_word() sets them
// as a side effect, so they belong to the word it returned last. 0x80 is a centred stick.
uint8_t s_dual_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_dual_mode_button = 0;
// Pad words are active low, so 0xFFFF means no button is held.
uint16_t s_release_port2 = 0xFFFF;
// Set once the observer has started; from then on releases go through release_observed(), and
// s_release_consumed counts the records handed to the observer.
uint32_t s_release_capture = 0;
uint32_t s_release_consumed = 0;
uint32_t s_route_frames = 0;       // the loaded route's record count
uint32_t s_released = 0;           // records released since admission, observed or not
uint32_t s_release_resumed = 0;    // a state load resumed the observer: the last delivery is settled
// Nonzero while an observer call made by this file is in progress. The exit handler uses it to
// tell an exit from inside the observer from an ordinary one.
volatile uint32_t s_release_in_observer = 0;
char s_release_complete_path[4096] = "";
// Armed, owning the ports and active are separate states. A format 1 or 2 route is armed but owns
// no ports and has no boundary work; a format 3 route is active only if it has markers or events.
uint32_t s_route_armed = 0;
uint32_t s_owns_ports = 0;
uint32_t s_active = 0;
// Number of the next boundary. It is advanced at the start of boundary handling, so while an event
// runs it is already one past the current boundary.
uint32_t s_frame = 0;
uint32_t s_next_event = 0;
uint32_t s_next_marker = 0;
// Starts at 1 and drops to 0 at the first mismatch; later matches do not raise it again.
uint32_t s_all_matched = 1;
uint32_t s_exit_after_markers = 0;
InputRouteEventExecutor s_event_executor = nullptr;
FILE* s_event_receipt_stream = nullptr;
InputRouteMeta s_meta{};
// Set only after a format 3 route is fully admitted, so partly read metadata is not handed out.
bool s_meta_valid = false;

const PsxSwitches::InputRoute& sw() { return psx_switches().input_route; }

// Clearing the pointers makes a second call harmless, because free accepts null.
void free_tables() {
    std::free(s_digital);
    std::free(s_dual);
    std::free(s_two_digital);
    s_digital = nullptr;
    s_dual = nullptr;
    s_two_digital = nullptr;
}

// The readers may have filled tables and markers partly when they fail, so both are dropped here.
// The false result becomes 0 in admission.
bool refuse(const char* reason, const char* path) {
    platform::log_raw("input route rejected: %s (%s)\n", reason, path);
    free_tables();
    std::memset(g_input_route_markers, 0, sizeof g_input_route_markers);
    return false;
}

// A port with a digital pad at rest: connected or not, configuration-capable or not.
void rest_port(int slot, bool connected, bool config_capable) {
    // Sets a known state for the port before the first record arrives, so nothing held earlier
    // carries over into the route.
    sio_set_pad_connected(slot, connected);
    sio_set_pad_config_capable(slot, config_capable);
    sio_set_pad_type(slot, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_mode_button(slot, 0);
    sio_set_pad_state_slot(slot, 0xFFFF);
}

// Tells whether the route presses the Analog button at some point, which admission allows only
// under certain controller models.
bool analog_press(const InputRouteDualStep* steps, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (steps[i].analog) return true;
    return false;
}

// The capture directory checks and the observer's start; null on success, else the refusal.
const char* start_capture(const char* dir, bool two_pads, bool dual, uint32_t frames, const char* path) {
    // Refusals come before the observer starts, so a refused capture has started nothing.
    if (two_pads) return "two-port release capture is not supported";
    if (const char* name = sw().diagnostic_only.empty() ? nullptr : sw().diagnostic_only.c_str()) {
        platform::log_raw(
            "input route rejected: %s needs the diagnostic product; a release product honours "
            "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
            name, path);
        // An empty string means refused with the message already logged. The caller must test for
        // it, or the refusal would be reported twice.
        return "";
    }
    char complete[4096];
    // snprintf returns the length it needed, so a result equal to the buffer size already means
    // the name was cut.
    if (std::snprintf(complete, sizeof complete, "%s/complete.json", dir) >= int(sizeof complete))
        return "the capture directory name is too long";
    // complete.json marks a finished capture, and refusing here keeps a new run from mixing with
    // it. An empty directory name skips the test.
    if (*dir && ::access(complete, F_OK) == 0) return "the capture directory already holds a finished capture";
    std::memcpy(s_release_complete_path, complete, sizeof complete);
    static bool registered = false;
    // atexit handlers cannot be removed, so registration happens once per process. If it fails,
    // the flag stays false and the next capture tries again.
    if (!registered) registered = std::atexit(release_capture_at_exit) == 0;
    // Raised around the observer's start so that an exit from inside it is attributed to the
    // capture.
    s_release_in_observer = 1;
    const bool started = dual ? input_route_observer_dualshock_init(frames) : input_route_observer_init(frames);
    s_release_in_observer = 0;
    if (!started) return "the capture directory or interval is not valid";
    s_release_capture = 1;
    s_release_consumed = 0;
    platform::log_raw_stdout("input_route_capture: product=release frames=%u\n", frames);
    return nullptr;
}

// The step table of one route kind, read from the file's current position.
struct Loaded {
    // What a reader hands back to admission. The steps are the table entries used, while the
    // frames are the records they expand to.
    InputRoutePadKind kind = InputRoutePadKind::Digital;
    uint32_t steps = 0;
    uint32_t frames = 0;
};

// The order matters because the stream is read forward: the metadata walk comes first, then the
// pad kind it determines, then the records in that kind's layout. The first error ends the read
// and is returned as text; null means success.
const char* read_v3(FILE* f, Loaded& out) {
    InputRouteV3Walk w{&s_meta, g_input_route_markers, g_input_route_checkpoints, 2, nullptr, nullptr, 0};
    if (const char* e = input_route_v3_walk(f, &w)) return e;
    if (const char* e = input_route_v3_pad_kind(s_meta, &out.kind)) return e;
    // The larger table limit applies only when the metadata admits it; otherwise the ordinary
    // limit holds, though the table has room for more.
    const uint32_t capacity = s_meta.capacity_admitted ? kInputRouteMaxStepsAdmitted : kInputRouteMaxSteps;
    out.frames = s_meta.frame_count;
    const char* e = nullptr;
    switch (out.kind) {
        case InputRoutePadKind::Digital:
            e = input_route_read_records_capacity(f, out.frames, s_digital, &out.steps, capacity);
            break;
        case InputRoutePadKind::DualShock:
            e = input_dualshock_route_read_records_capacity(f, out.frames, s_dual, &out.steps, capacity);
            break;
        case InputRoutePadKind::TwoDigital:
            e = input_route_read_two_digital_records_capacity(f, out.frames, s_two_digital, &out.steps, capacity);
            break;
    }
    // Looks for the end of the file only if the records were read, so a record error is not hidden
    // by a second one.
    return e ? e : input_route_expect_end(f);
}

// Console events and the disc set, checked against the installed executor and the roster.
const char* check_events() {
    if (s_meta.event_count) {
        // Checked at admission so a missing executor is found before the guest runs. The executor
        // therefore has to be installed before a route with events is admitted.
        if (!s_event_executor) return "console event executor not configured";
        // An event of kind 1 refuses the whole route, wherever it stands in the list.
        for (uint32_t i = 0; i < s_meta.event_count; ++i)
            if (s_meta.events[i].kind == 1) return "console reset event not supported";
    }
    // The disc set is checked even when the route lists discs but no events. Counts must agree
    // first, because the comparison goes by position.
    if (s_meta.event_count || s_meta.disc_count) {
        if (s_meta.disc_count != input_route_session_disc_roster_count()) return "console event disc roster count";
        for (uint32_t i = 0; i < s_meta.disc_count; ++i) {
            // A negative result means the disc could not be read and zero means its digest
            // differs; other values pass.
            const int r = input_route_roster_disc_check(i, s_meta.discs[i]);
            if (r < 0) return "console event disc roster unreadable";
            if (r == 0) return "console event disc roster digest";
        }
    }
    return nullptr;
}

// Turns a fully checked route into the live one. It runs after the last refusal, so it has no
// failure path.
void arm(const Loaded& l) {
    s_route_armed = 1;
    s_release_dual = l.kind == InputRoutePadKind::DualShock;
    s_release_two_digital = l.kind == InputRoutePadKind::TwoDigital;
    if (!s_release_dual) {
        std::free(s_dual);
        s_dual = nullptr;
    }
    if (l.kind != InputRoutePadKind::Digital) {
        std::free(s_digital);
        s_digital = nullptr;
    }
    if (!s_release_two_digital) {
        std::free(s_two_digital);
        s_two_digital = nullptr;
    }
    // Puts the cursor on the first record. A route without steps gets a remaining count of 0
    // without touching a table.
    s_step_index = 0;
    s_step_count = l.steps;
    s_step_remaining = l.steps == 0            ? 0
                       : s_release_dual        ? s_dual[0].count
                       : s_release_two_digital ? s_two_digital[0].count
                                               : s_digital[0].count;
    s_release_loaded = 1;
    s_route_frames = l.frames;
    s_released = 0;
    // DualShock ports are prepared here for format 2 and 3 alike. Digital routes are set up later
    // in admission and only for format 3, so format 1 leaves the ports as they were.
    if (s_release_dual) {
        sio_set_multitap(0);
        rest_port(0, true, true);
        // One answer decides both whether port 2 is connected and whether it can be configured.
        const bool neutral = input_route_port2_neutral_dualshock();
        rest_port(1, neutral, neutral);
    }
}

// Mixes each byte in with an XOR, then multiplies modulo 2^64. The results are compared with page
// hashes stored in the route, so a change to either constant would make unchanged pages look
// different.
uint64_t fnv1a64(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Finds the checkpoint for the marker's frame, hashes RAM and reports the comparison. A marker
// without a checkpoint is logged as unrecorded and does not count against the overall result.
void check_marker(const InputRouteMarker& m) {
    const InputRouteCheckpoint* cp = nullptr;
    for (uint32_t i = 0; i < s_meta.checkpoint_count && g_input_route_checkpoints; ++i)
        if (g_input_route_checkpoints[i].frame == m.frame) {
            cp = &g_input_route_checkpoints[i];
            break;
        }
    uint8_t sha[32];
    psx_sha256_compute(g_psx_ram, kMarkerRamBytes, sha);
    // Static so the 4096 bytes of hashes stay off the stack; each call overwrites them.
    static uint64_t pages[kMarkerRamBytes / kPageBytes];
    for (uint32_t i = 0; i < kMarkerRamBytes / kPageBytes; ++i)
        pages[i] = fnv1a64(g_psx_ram + i * kPageBytes, kPageBytes);
    const uint64_t cycle = psx_cycle_count;
    // Both the cycle count and the RAM hash must agree. Identical RAM reached at another cycle is
    // still a mismatch.
    const bool match = cp && cp->cycle == cycle && std::memcmp(cp->sha256, sha, 32) == 0;
    char text[65];
    platform::log_raw_stdout("input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n", m.frame,
                             m.kind == 1 ? "menu" : "gameplay", static_cast<unsigned long long>(cycle), input_route_sha256_hex(sha, text),
                             !cp     ? "unrecorded"
                             : match ? "match"
                                     : "mismatch");
    if (!cp || match) return;
    s_all_matched = 0;
    // Room for 16 addresses: each takes at most 9 characters with its comma, as in ",0x1FF000",
    // and the 8 spare bytes cover the terminator.
    char list[16 * 9 + 8] = "";
    size_t used = 0;
    uint32_t differing = 0;
    // Counts every differing page but lists only the first 16. When only the cycle differs, the
    // list is empty and the count is 0.
    for (uint32_t i = 0; i < kMarkerRamBytes / kPageBytes; ++i) {
        if (pages[i] == cp->pages[i]) continue;
        if (differing < 16)
            used += size_t(
                std::snprintf(list + used, sizeof list - used, "%s0x%06X", differing ? "," : "", i * kPageBytes));
        ++differing;
    }
    platform::log_raw_stdout(
        "input_route_marker_expected: frame=%u cycle=%llu ram_sha256=%s differing_pages=%s%s (%u)\n", m.frame,
        static_cast<unsigned long long>(cp->cycle), input_route_sha256_hex(cp->sha256, text), list, differing > 16 ? ",..." : "",
        differing);
}

// "%s/disc-events.jsonl" in the capture directory, created new with owner-only access.
FILE* open_receipts() {
    const std::string& dir = sw().capture_dir;
    // Null covers an unset directory, a path that is too long and a failed open alike; callers
    // treat it as a failure to record.
    if (!sw().capture_dir_set || dir.empty()) return nullptr;
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/disc-events.jsonl", dir.c_str()) >= int(sizeof path)) return nullptr;
    // O_EXCL makes the open fail if the file exists, so receipts from an earlier run are not
    // overwritten.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor has no other owner, so it must be closed here.
    if (!f) ::close(fd);
    return f;
}

// A JSON string for a receipt field (null reads as empty).
std::string json_text(const char* text) {
    std::string out;
    platform::text_json_quote(out, text ? text : "");
    return out;
}

// Stops boundary work and gives up the ports. s_release_loaded is left alone, so the route's
// records can still be released.
void disarm() { s_owns_ports = s_route_armed = s_active = 0; }

int release_next_word();
int release_observed();

}  // namespace

const InputRouteMeta* input_route_session_meta() { return s_meta_valid ? &s_meta : nullptr; }

void input_route_session_set_event_executor(InputRouteEventExecutor executor) { s_event_executor = executor; }

// Returns the session to its state before admission, which is what lets another route be admitted.
// It closes the receipt stream and resets the route identity and the observer, but does not change
// the SIO ports.
void input_route_session_reset() {
    free_tables();
    std::memset(g_input_route_markers, 0, sizeof g_input_route_markers);
    if (s_event_receipt_stream) std::fclose(s_event_receipt_stream);
    s_event_receipt_stream = nullptr;
    s_release_loaded = s_release_dual = s_release_two_digital = 0;
    s_step_index = s_step_count = s_step_remaining = 0;
    std::memset(s_dual_axes, 0x80, sizeof s_dual_axes);
    s_dual_mode_button = 0;
    s_release_port2 = 0xFFFF;
    s_release_capture = s_release_consumed = 0;
    s_route_frames = s_released = s_release_resumed = 0;
    s_release_in_observer = 0;
    s_release_complete_path[0] = '\0';
    disarm();
    s_frame = s_next_event = s_next_marker = 0;
    s_all_matched = 1;
    s_exit_after_markers = 0;
    // The executor is dropped too, so it has to be installed again after a reset and before the
    // next route with events.
    s_event_executor = nullptr;
    std::memset(&s_meta, 0, sizeof s_meta);
    s_meta_valid = false;
    input_route_identity_reset();
    input_route_observer_reset();
}

// Returns 1 when the route is armed and 0 when it is refused, with the reason logged. Reading,
// event checks and the capture start come first and arm() follows, so a route that fails one of
// them does not become live.
int input_route_session_admit(const char* path) {
    if (!path) path = "";
    if (s_release_loaded || s_active || s_route_armed) return refuse("a route is already armed", path);
    std::string why;
    FILE* f = platform::open_input_file(path, &why);
    if (!f) {
        // Cuts the path and the two characters after it from the message, because refuse() prints
        // the path itself. For the path "a.bin" that is 7 characters. The message must be at least
        // that long, or substr throws.
        const std::string text = "cannot open: " + why.substr(std::strlen(path) + 2);
        return refuse(text.c_str(), path);
    }
    char magic[8];
    // Rewinds after reading the magic, since the format readers start from the beginning of the
    // file.
    if (std::fread(magic, 1, 8, f) != 8 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return refuse("short header", path);
    }
    int version = 0;
    // All 8 bytes must agree, including the closing zero: "PSXRTI2" followed by a zero byte
    // selects version 2. If none agrees, version stays 0.
    for (int v = 1; v <= 3; ++v) {
        const char want[8] = {'P', 'S', 'X', 'R', 'T', 'I', char('0' + v), 0};
        if (std::memcmp(magic, want, 8) == 0) version = v;
    }
    if (!version) {
        std::fclose(f);
        return refuse("unsupported route format", path);
    }
    // A format 3 file reveals its pad kind only after its metadata is read, so a table for each
    // kind is made ready first. calloc leaves unused steps zeroed.
    s_digital = static_cast<InputRouteStep*>(std::calloc(kTableSteps, sizeof(InputRouteStep)));
    s_dual = static_cast<InputRouteDualStep*>(std::calloc(kTableSteps, sizeof(InputRouteDualStep)));
    s_two_digital = static_cast<InputRouteStep*>(std::calloc(kTableSteps, sizeof(InputRouteStep)));
    if (!s_digital || !s_dual || !s_two_digital || (version == 3 && !input_route_checkpoint_table_alloc())) {
        std::fclose(f);
        return refuse("out of memory", path);
    }
    Loaded l;
    const char* e = nullptr;
    // Keeps the metadata hidden while it is being filled; formats 1 and 2 leave it that way.
    s_meta_valid = false;
    std::memset(&s_meta, 0, sizeof s_meta);
    if (version == 1) {
        e = input_route_read_v1(f, s_digital, &l.steps, &l.frames);
    } else if (version == 2) {
        l.kind = InputRoutePadKind::DualShock;
        e = input_route_read_v2(f, s_dual, &l.steps, &l.frames);
    } else {
        e = read_v3(f, l);
        if (!e) e = check_events();
    }
    // A close error is reported only when nothing failed earlier, so the first cause is the one
    // logged.
    if (std::fclose(f) != 0 && !e) e = "close error";
    if (e) return refuse(e, path);
    const bool dual = l.kind == InputRoutePadKind::DualShock;
    // Format 2 and 3 DualShock routes that press Analog are accepted only under these two mode
    // models; without a press any model will do.
    if (dual && analog_press(s_dual, l.steps) && psx_switches().sio.mode_model != "octoshock-2.4.2" &&
        psx_switches().sio.mode_model != "nymashock-1.29.0")
        return refuse("physical Analog press is not qualified", path);
    // Comes before arm() so that a capture that cannot start leaves no armed route behind.
    if (sw().capture_dir_set) {
        if (const char* why = start_capture(sw().capture_dir.c_str(), l.kind == InputRoutePadKind::TwoDigital, dual,
                                            l.frames, path)) {
            // The reason is already logged in this case, so the cleanup that refuse() would do is
            // repeated without its message.
            if (!*why) {
                free_tables();
                std::memset(g_input_route_markers, 0, sizeof g_input_route_markers);
                return 0;
            }
            return refuse(why, path);
        }
    }
    arm(l);
    platform::log_raw_stdout(
        "input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI%d product=release\n", l.frames, l.steps,
        version);
    // Formats 1 and 2 stop here: they have no metadata, so no markers, events or port ownership
    // follow.
    if (version < 3) return 1;
    s_meta_valid = true;
    s_next_marker = s_next_event = s_frame = 0;
    s_active = s_meta.marker_count || s_meta.event_count ? 1 : 0;
    // Digital routes fix both ports as plain pads and take ownership of them. Port 2 starts
    // disconnected and is connected only for a two-pad route.
    if (!dual) {
        s_owns_ports = 1;
        sio_set_multitap(0);
        rest_port(0, true, false);
        rest_port(1, false, false);
        if (s_release_two_digital) sio_set_pad_connected(1, 1);
    }
    // Needs at least one marker, because the exit is decided when the last marker has been
    // checked.
    s_exit_after_markers = sw().exit_after_markers == "1" && s_meta.marker_count ? 1 : 0;
    platform::log_raw_stdout("input_route_extension: identity=%s markers=%u checkpoints=%u\n",
                             s_meta.identity_present ? "present" : "absent", s_meta.marker_count,
                             s_meta.checkpoint_count);
    return 1;
}

// Call once per frame boundary, since each call on an active route advances the frame number.
// Returns -1 to go on, 2 when an event failed, and, if the run is to end after its markers, 0 for
// a full match or 3 for a mismatch.
int input_route_session_boundary() {
    if (!s_active) return -1;
    const uint32_t frame = s_frame++;
    // Takes the events due at this frame in table order, which relies on the table being sorted by
    // frame. Events run before the markers of the same frame, so a marker sees RAM as the events
    // left it.
    while (s_next_event < s_meta.event_count && s_meta.events[s_next_event].frame == frame) {
        const InputRouteEvent& ev = s_meta.events[s_next_event];
        const char* disc_path = nullptr;
        if (ev.kind == 4) {
            // Disc numbers start at 1, so disc 2 is roster entry 1, and the test for less than 1
            // must come first to keep the index valid. The digest is checked again because the
            // file may have changed since admission.
            if (ev.disc < 1 || input_route_roster_disc_check(ev.disc - 1u, s_meta.discs[ev.disc - 1]) != 1) {
                platform::log_raw(
                    "input route event failed: frame=%u kind=%u disc=%u reason=disc changed after admission\n", frame,
                    unsigned(ev.kind), unsigned(ev.disc));
                disarm();
                return 2;
            }
            disc_path = input_route_session_disc_roster_path(ev.disc - 1u);
        }
        char reason[160] = {};
        // While the executor runs, s_next_event still names this event. That lets it ask for the
        // event's position and write a receipt with the right ordinal.
        if (!s_event_executor || !s_event_executor(ev.kind, ev.disc, disc_path, reason, sizeof reason)) {
            platform::log_raw("input route event failed: frame=%u kind=%u disc=%u%s%s\n", frame, unsigned(ev.kind),
                              unsigned(ev.disc), reason[0] ? " reason=" : "", reason);
            disarm();
            return 2;
        }
        // Advanced only after success, so a failed event is not counted as done.
        ++s_next_event;
    }
    bool checked_last = false;
    while (s_next_marker < s_meta.marker_count && g_input_route_markers[s_next_marker].frame == frame) {
        // Several markers may share a frame; each moves the cursor before it is checked, so
        // checked_last becomes true exactly at the final one.
        const InputRouteMarker m = g_input_route_markers[s_next_marker++];
        check_marker(m);
        checked_last = s_next_marker == s_meta.marker_count;
    }
    if (checked_last) {
        platform::log_raw_stdout("input_route_markers_complete: markers=%u result=%s\n", s_meta.marker_count,
                                 s_all_matched ? "match" : "mismatch");
        // Pushes the result lines out before the caller acts on the exit code.
        std::fflush(stdout);
        if (s_exit_after_markers) return s_all_matched ? 0 : 3;
    }
    return -1;
}

// Does nothing unless the process is exiting from within an observer call. The presence of
// complete.json then decides between a finished and a failed capture.
void release_capture_at_exit() {
    if (!s_release_in_observer) return;
    g_debug_hooks.set_exit_origin(::access(s_release_complete_path, F_OK) == 0 ? "input_route_capture_complete"
                                                                                : "input_route_capture_failed");
}

// Returns -1 when no route is loaded, else the pad word for this frame. Each call uses up a
// record, so it must be made once per frame.
int input_route_session_release_override() {
    if (!s_release_loaded) return -1;
    if (s_release_capture) return release_observed();
    ++s_released;
    return release_next_word();
}

namespace {

// A release step with the observer: what SIO holds is checked against the last record first.
int release_observed() {
    // The order is fixed: report how the previous record was delivered, announce the boundary,
    // then take the next record and hand it over. Releasing earlier would overwrite the sticks and
    // mode button that belong to the previous record.
    s_release_in_observer = 1;
    // Skipped before the first record, when nothing has been delivered, and once after a state
    // load, when SIO need not hold the last record's delivery.
    if (s_release_consumed && !s_release_resumed) input_route_observer_report_delivery(s_release_dual != 0, false);
    s_release_resumed = 0;
    input_route_observer_boundary(s_release_consumed, debug_frame_count());
    // At the observer's final boundary no record is taken; the buttons SIO already holds are
    // returned unchanged.
    if (input_route_observer_terminal_frame()) {
        s_release_in_observer = 0;
        return int(sio_get_pad_buttons_slot(0) & 0xFFFF);
    }
    const int word = release_next_word();
    ++s_released;
    if (s_release_dual) {
        // The number passed is 1-based: the first record, with nothing consumed yet, is source
        // frame 1.
        input_route_observer_source_frame(s_release_consumed + 1);
        input_route_observer_dualshock_input(uint16_t(word), s_dual_axes, s_dual_mode_button);
    } else {
        input_route_observer_input(uint16_t(word));
    }
    ++s_release_consumed;
    s_release_in_observer = 0;
    return word;
}


// Releases one record from the run-length table. With step counts 2 and 1, the first call leaves 1
// remaining, the second moves to step 1 with 1 remaining, and the third moves past the end with 0.
int release_next_word() {
    // Past the end a released pad is returned on each call. The cursor is not touched, which keeps
    // the remaining count from going below zero.
    if (s_step_index >= s_step_count) {
        s_release_port2 = 0xFFFF;
        std::memset(s_dual_axes, 0x80, sizeof s_dual_axes);
        s_dual_mode_button = 0;
        return 0xFFFF;
    }
    uint16_t word;
    uint32_t next_count = 0;
    if (s_release_dual) {
        const InputRouteDualStep& s = s_dual[s_step_index];
        word = s.buttons;
        std::memcpy(s_dual_axes, s.sticks, 4);
        s_dual_mode_button = s.analog;
        if (s_step_index + 1 < s_step_count) next_count = s_dual[s_step_index + 1].count;
    } else {
        const InputRouteStep* table = s_release_two_digital ? s_two_digital : s_digital;
        word = table[s_step_index].p1;
        // Loaded for single-pad routes as well, but input_route_session_release_port2() exposes it
        // only for two-pad routes.
        s_release_port2 = table[s_step_index].p2;
        if (s_step_index + 1 < s_step_count) next_count = table[s_step_index + 1].count;
    }
    // The word and the next step's count are read before the cursor moves, so the returned record
    // is still the current one.
    if (--s_step_remaining == 0) {
        ++s_step_index;
        s_step_remaining = next_count;
    }
    return word;
}

}  // namespace

// -1 means the route has no say over port 2, which keeps it apart from 0xFFFF, a pad with nothing
// pressed.
int input_route_session_release_port2() { return s_release_loaded && s_release_two_digital ? s_release_port2 : -1; }

// Outside the byte model the value is scaled by 65280/65535 and rounded. 0 to 128 stay as they are
// and larger values drop by one: 129 gives 128 and 255 gives 254.
uint8_t input_route_port_stick(uint8_t v) {
    return sw().axis_model == "octoshock-byte" ? v : uint8_t((uint32_t(v) * 65280u + 32767u) / 65535u);
}

// Must follow the release that produced word, because the sticks and mode button come from the
// same record. Returns false without touching the port when the loaded route is not a DualShock
// one.
bool input_route_session_release_dualshock(int word) {
    if (!s_release_loaded || !s_release_dual) return false;
    // The route stores each stick's two axes in the opposite order to the SIO call, so they are
    // swapped within each pair.
    uint8_t b[4] = {s_dual_axes[1], s_dual_axes[0], s_dual_axes[3], s_dual_axes[2]};
    for (uint8_t& v : b) v = input_route_port_stick(v);
    sio_set_pad_state_slot(0, uint16_t(word));
    sio_set_pad_sticks(0, b[0], b[1], b[2], b[3]);
    sio_set_pad_mode_button(0, s_dual_mode_button);
    return true;
}

bool input_route_session_owns_ports() { return s_owns_ports != 0; }
bool input_route_session_armed() { return s_route_armed != 0; }
// Either state is enough, so a format 1 or 2 route, which owns no ports, still keeps its port
// setup through a refresh.
bool input_route_session_preserves_ports_on_refresh() { return s_route_armed || s_owns_ports; }
uint32_t input_route_session_port_count() { return s_meta_valid ? s_meta.port_count : 0; }

// Gives the boundary last begun and the next event not yet finished, which during an event is the
// running one. Fails before the first boundary and once the events are used up. Either output
// pointer may be null.
bool input_route_session_event_position(uint32_t* frame, uint32_t* event) {
    if (!s_active || s_frame == 0 || s_next_event >= s_meta.event_count) return false;
    if (frame) *frame = s_frame - 1;
    if (event) *event = s_next_event;
    return true;
}

// Refused while a release route is loaded; such a route saves its place through the position
// functions further down.
bool input_route_session_checkpoint_get(InputRouteSessionCheckpoint* out) {
    if (!out || s_release_loaded) return false;
    *out = {s_active,      s_owns_ports, s_route_armed, s_frame,
            s_next_marker, s_next_event, s_all_matched, s_exit_after_markers};
    return true;
}

// Port ownership, arming and the exit setting must equal the live ones, since restoring does not
// set them. The frame may be one past the route's length, and the sum is made in 64 bits so it
// cannot wrap.
bool input_route_session_checkpoint_validate(const InputRouteSessionCheckpoint* cp) {
    return cp && !s_release_loaded && cp->active < 2 && cp->owns_ports == s_owns_ports &&
           cp->route_armed == s_route_armed && uint64_t(cp->frame) <= uint64_t(s_meta.frame_count) + 1 &&
           cp->next_marker <= s_meta.marker_count && cp->next_event <= s_meta.event_count && cp->all_matched < 2 &&
           cp->exit_after_markers == s_exit_after_markers;
}

bool input_route_session_event_receipt(uint32_t kind, uint32_t disc, int result, uint64_t runtime_frame, uint64_t cycle,
                                       const CdRouteObservation* before, const CdRouteObservation* after,
                                       const char* bin_path, int source_available, const char* reason) {
    // Without the full audit there is nothing to record, and that counts as success.
    if (sw().full_audit != "1") return true;
    // The receipt file is created at the first receipt, so a run without receipts leaves none
    // behind.
    if (!s_event_receipt_stream && !(s_event_receipt_stream = open_receipts())) return false;
    if (!s_active || s_frame == 0 || s_next_event >= s_meta.event_count) return false;
    // A missing observation is written as zeros, which keeps the set of keys the same in each
    // receipt.
    const CdRouteObservation none{};
    if (!before) before = &none;
    if (!after) after = &none;
    // The frame counter is already advanced here, so an event at boundary 0 is written with
    // source_input_frame 1 and route_boundary 0.
    const int n = std::fprintf(
        s_event_receipt_stream,
        "{\"source_input_frame\":%u,\"route_boundary\":%u,\"runtime_frame\":%llu,\"phase\":\"before_next_input\","
        "\"ordinal\":%u,\"event\":%u,\"disc_index\":%u,\"cycle\":%llu,\"result\":%d,\"tray_open_before\":%u,"
        "\"tray_open_after\":%u,\"media_ready_after\":%u,\"actual_sectors\":%u,\"actual_tracks\":%u,"
        "\"actual_source_available\":%d,\"actual_bin_path\":%s,\"reason\":%s}\n",
        s_frame, s_frame - 1, static_cast<unsigned long long>(runtime_frame), s_next_event, kind, disc,
        static_cast<unsigned long long>(cycle), result, unsigned(before->lid_open), unsigned(after->lid_open),
        uint32_t(after->media_ready), uint32_t(after->sector_count), uint32_t(after->track_count), source_available,
        json_text(bin_path).c_str(), json_text(reason).c_str());
    // Flushed after each receipt, so the lines written so far have left the buffer if the run
    // stops abruptly.
    return n > 0 && std::fflush(s_event_receipt_stream) == 0;
}

// Puts back the receipts first and the position last, so a failed write leaves the position as it
// was. An already open receipt stream is refused, because its lines would not belong to the
// checkpoint.
bool input_route_session_checkpoint_restore(const InputRouteSessionCheckpoint* cp, const char* receipts,
                                            size_t length) {
    if (!input_route_session_checkpoint_validate(cp) || s_event_receipt_stream) return false;
    if (receipts && length > 0) {
        size_t lines = 0;
        for (size_t i = 0; i < length; ++i) lines += receipts[i] == '\n';
        // One complete line is expected per finished event: with next_event at 2 the text must
        // hold exactly two newlines, the second as its last character.
        if (lines != cp->next_event || receipts[length - 1] != '\n') return false;
        FILE* f = open_receipts();
        if (!f) return false;
        s_event_receipt_stream = f;
        if (std::fwrite(receipts, 1, length, f) != length || std::fflush(f) != 0) return false;
    } else if (cp->next_event != 0) {
        return false;
    }
    s_active = cp->active;
    s_frame = cp->frame;
    s_next_marker = cp->next_marker;
    s_next_event = cp->next_event;
    s_all_matched = cp->all_matched;
    return true;
}

// With no stream open there is nothing to flush, which counts as success.
bool input_route_session_checkpoint_flush() {
    return !s_event_receipt_stream || std::fflush(s_event_receipt_stream) == 0;
}

// ---- the route's position in a save state ----

namespace {

// Steps and frames identify the route, released is the place within its records, and the last five
// carry the boundary state.
struct RoutePosition {
    uint32_t steps, frames, released;
    uint32_t active, frame, next_marker, next_event, all_matched;
};

template <class P>
void position_fields(StateSection& io, P& p) {
    // Reading and writing share this one field list, so their order cannot drift apart. A change
    // here alters the stored format and the byte count below.
    io.tag("IRP1");
    io.field(p.steps);
    io.field(p.frames);
    io.field(p.released);
    io.field(p.active);
    io.field(p.frame);
    io.field(p.next_marker);
    io.field(p.next_event);
    io.field(p.all_matched);
}

// Four bytes of tag plus eight 32-bit fields: 4 + 8 * 4 = 36.
constexpr uint32_t kPositionBytes = 36;

// A position that belongs to the loaded route; with no route playing any well-formed one is
// accepted and left unused.
bool position_parse(const uint8_t* bytes, uint32_t size, RoutePosition* out) {
    // The output is written only after all checks pass, so a refused position leaves the caller's
    // struct alone.
    if (!bytes || size != kPositionBytes) return false;
    RoutePosition p{};
    StateSection io = StateSection::reading(bytes, size);
    position_fields(io, p);
    if (!io.consumed_all() || p.active > 1 || p.all_matched > 1) return false;
    if (s_release_loaded) {
        // A saved position may be active only if this route has markers or events. An inactive one
        // is accepted either way, because a failed event clears the flag.
        const uint32_t may_be_active = s_meta_valid && (s_meta.marker_count || s_meta.event_count) ? 1 : 0;
        // Step and frame counts must equal those of the loaded route. The released count has no
        // upper limit, because releases past the end are counted too.
        if (p.steps != s_step_count || p.frames != s_route_frames || p.active > may_be_active) return false;
        if (p.next_marker > (s_meta_valid ? s_meta.marker_count : 0)) return false;
        if (p.next_event > (s_meta_valid ? s_meta.event_count : 0)) return false;
    }
    *out = p;
    return true;
}

}  // namespace

uint32_t input_route_session_released() { return s_release_loaded ? s_released : 0; }

// Zero tells the caller to reserve no space when no route is loaded.
uint32_t input_route_session_position_bytes() { return s_release_loaded ? kPositionBytes : 0; }

// The buffer must have room for the full 36 bytes. Returns 0 and writes nothing when no route is
// loaded.
int input_route_session_position_write(uint8_t* out) {
    if (!out || !s_release_loaded) return 0;
    RoutePosition p{s_step_count, s_route_frames, s_released, s_active, s_frame, s_next_marker, s_next_event,
                    s_all_matched};
    StateSection io = StateSection::writing(out, kPositionBytes);
    position_fields(io, p);
    return io.ok() ? 1 : 0;
}

// Runs the same checks as the read but changes no state, so a caller can test a position before
// committing to it.
int input_route_session_position_validate(const uint8_t* bytes, uint32_t size) {
    RoutePosition p;
    return position_parse(bytes, size, &p) ? 1 : 0;
}

// Nothing is changed until the position has passed its checks. The place within the steps is
// rebuilt from the released count, as the table cursor itself is not saved.
int input_route_session_position_read(const uint8_t* bytes, uint32_t size) {
    RoutePosition p;
    if (!position_parse(bytes, size, &p)) return 0;
    if (!s_release_loaded) return 1;
    // Whole steps are passed over, then the saved record itself is released once more, so the
    // step and the last record's sticks, Analog button and port-2 word come out as the saving run
    // had them (a spent route's rest values when it had run past its end).
    const auto count_at = [](uint32_t i) -> uint32_t {
        // Gives 0 past the last step, so the walk below can step off the end without reading
        // beyond the table.
        if (i >= s_step_count) return 0;
        return s_release_dual ? s_dual[i].count : s_release_two_digital ? s_two_digital[i].count : s_digital[i].count;
    };
    s_step_index = 0;
    s_step_remaining = count_at(0);
    std::memset(s_dual_axes, 0x80, sizeof s_dual_axes);
    s_dual_mode_button = 0;
    s_release_port2 = 0xFFFF;
    uint32_t left = p.released;
    // With step counts 3 and 2 and 4 released, one pass leaves 1 on step 1. The strict comparison
    // matters: with 3 released the walk stays on step 0, where the last released record lies.
    while (left > s_step_remaining && s_step_index < s_step_count) {
        left -= s_step_remaining;
        s_step_remaining = count_at(++s_step_index);
    }
    if (left > 0) {
        // Leaves the saved record next in line, so releasing it ends where the saving run stood.
        // With 3 released from a step of 3, the remaining count goes to 1, and the release moves
        // on to step 1. Past the end nothing is subtracted.
        s_step_remaining -= s_step_index < s_step_count ? left - 1 : 0;
        release_next_word();
    }
    s_released = p.released;
    // A session that was disarmed after a failed event keeps its boundary state cleared.
    if (s_route_armed) {
        s_active = p.active;
        s_frame = p.frame;
        s_next_marker = p.next_marker;
        s_next_event = p.next_event;
        s_all_matched = p.all_matched;
    }
    // The observer's count must follow the restored position, or its boundary and source frame
    // numbers would not fit the records. The flag makes the next release skip one delivery report.
    if (s_release_capture) {
        s_release_consumed = p.released;
        input_route_observer_resume(p.released);
        s_release_resumed = 1;
    }
    return 1;
}

bool input_route_session_recording() { return false; }

// Refuses without opening the path; a null path is logged as empty.
bool input_route_session_record_begin(const char* path) {
    platform::log_raw("input route recording refused: recording needs the diagnostic product (%s)\n", path ? path : "");
    return false;
}

bool input_route_session_request_marker(uint32_t) { return false; }

// Writes a bare key and value without braces, so the caller has to place it inside an object. The
// result is the full length of 17 even when the buffer is smaller.
int input_route_session_record_status(char* buffer, size_t size) {
    return std::snprintf(buffer, size, "%s", "\"recording\":false");
}
