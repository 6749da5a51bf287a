// The update-poll audit of a preloaded digital route: each port 1 poll reads the guest's gate word,
// checks the frame against the decision file and logs what it delivered into "update-clock.jsonl";
// any mismatch writes the failure report and ends the process with code 4.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/crash_trace.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/input_route_file.h"
#include "psx/input_route_observer.h"
#include "psx/memory.h"

namespace {

constexpr uint32_t kMaxDecisions = 256;

// Progress of one replay, reset as a whole when a route is armed. Words are active low: a clear
// bit is a pressed button and 0xFFFF is neutral.
struct UpdateAudit {
    std::vector<uint16_t> words;  // the route expanded to one word per frame
    uint32_t accepted = 0;        // index of the next word to accept
    uint32_t armed = 0;           // acceptance armed: nothing in this program arms it
    uint32_t failed = 0;          // the failure latch
    // 1 between a decision of kind 2 and the kind 3 that must complete it.
    uint32_t pending_decision = 0;
    uint64_t last_decision_frame = 0;
    uint64_t last_accept_frame = 0;
};

uint32_t s_update_enabled = 0;
// The parsed PSX_INPUT_UPDATE_CLOCK. Entry 3 is the gate word's byte offset in guest RAM, entries
// 7 and 8 are frame limits for the watchdog, and 0, 3, 4 and 5 are the addresses whose writes the
// failure report dumps.
uint32_t s_update_config[12] = {};
UpdateAudit s_update;
// Parallel tables: entry i of this one is a frame, entry i of the next its kind. Only the first
// s_update_decision_count entries count.
uint64_t s_update_decision_frames[kMaxDecisions];
uint8_t s_update_decision_open[kMaxDecisions];
uint32_t s_update_decision_count = 0;
// Set by the previous-accept predictor, which lets the poll treat a frame right after an
// acceptance as open while the gate still reads 1.
uint32_t s_update_previous_accept = 0;
uint32_t s_refresh_guard_enabled = 0;
uint32_t s_refresh_guard[4] = {};
// Raw button bits that a two-frame decision watches; 0 means no protected buttons.
uint32_t s_protected_mask = 0;
std::vector<uint8_t> s_update_contexts;
FILE* s_update_log = nullptr;

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The decision kind of `frame`, or -1.
int decision_at(uint64_t frame) {
    // The first match wins. A frame not listed gives -1, and the poll then goes by the gate word
    // alone.
    for (uint32_t i = 0; i < s_update_decision_count; ++i)
        if (s_update_decision_frames[i] == frame) return s_update_decision_open[i];
    return -1;
}

uint32_t gate_word() {
    const uint32_t at = s_update_config[3];
    if (!g_psx_ram || at + 4 > memory_get_ram_bytes()) return 0;
    const uint8_t* p = g_psx_ram + at;
    // Assembled low byte first, so the bytes 01 02 00 00 give 0x0201 whatever the host's byte
    // order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The two words of a two-frame decision: nothing protected held now, a protected button pressed next.
bool protected_press_follows() {
    if (s_update_contexts.empty() || !s_protected_mask) return false;
    const uint32_t i = s_update.accepted;
    // The last word has no successor, so no press can follow it.
    if (i + 1 >= s_update.words.size()) return false;
    const uint16_t now = s_update.words[i], next = s_update.words[i + 1];
    // With mask 0x4000, 0xFFFF now and 0xBFFF next is a match: the bit is set (released) in the
    // first word and clear (pressed) in the second.
    return (now & s_protected_mask) == s_protected_mask && (next & s_protected_mask) != s_protected_mask;
}

void log_line(const char* line) {
    if (s_update_log) std::fputs(line, s_update_log);
}

// Reads a whole settings file (at most 64 MiB); the reason when it cannot be read.
const char* read_file(const char* path, std::string* out, const char* what) {
    std::string error;
    if (!platform::read_input_file(path, size_t(64) << 20, *out, error)) {
        // The detailed reason goes to the log; the caller gets only a fixed sentence.
        platform::log_raw("%s: %s\n", what, error.c_str());
        return "a verification file cannot be read";
    }
    return nullptr;
}

}  // namespace

// Returns null on success, otherwise the refusal text. The layout is an 8-byte marker, a
// little-endian 32-bit frame count and one byte per frame; out is written only after every check
// has passed.
const char* input_update_contexts_parse(const std::string& bytes, uint32_t route_frames,
                                        std::vector<uint8_t>* out) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "PSXCTX1\0", 8) != 0)
        return "PSX_INPUT_UPDATE_CONTEXTS must begin with PSXCTX1";
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t frames = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
    if (frames != route_frames) return "PSX_INPUT_UPDATE_CONTEXTS frame count differs from the route's";
    // Summed in 64 bits so that a frame count near the 32-bit limit cannot wrap to a small size. A
    // route of 3 frames needs exactly 15 bytes.
    if (bytes.size() != 12 + uint64_t(frames)) return "PSX_INPUT_UPDATE_CONTEXTS must hold one byte per frame";
    for (uint32_t i = 0; i < frames; ++i)
        if (b[12 + i] > 1 || (i < 2 && b[12 + i] != 0))
            return "PSX_INPUT_UPDATE_CONTEXTS bytes must be 0 or 1, the first two 0";
    out->assign(b + 12, b + 12 + frames);
    return nullptr;
}

// Reads and checks every setting into locals first and commits them in one block at the end, so a
// refusal leaves the live audit state as it was. The settings build on each other: the refresh
// guard needs the protected mask, and the mask needs the contexts. Null means armed and enabled.
const char* input_update_audit_arm(const InputRouteStep* steps, uint32_t step_count, uint32_t frames) {
    uint32_t cfg[12];
    if (const char* e = input_update_clock_parse(std::getenv("PSX_INPUT_UPDATE_CLOCK"), cfg)) return e;
    std::vector<uint16_t> words;
    words.reserve(frames);
    // Steps are run lengths: a step with count 3 adds its port 1 word three times, which makes the
    // index into words a frame of the route.
    for (uint32_t i = 0; i < step_count; ++i) words.insert(words.end(), steps[i].count, steps[i].p1);
    if (words.size() < 2 || words[0] != 0xFFFF || words[1] != 0xFFFF)
        return "PSX_INPUT_UPDATE_CLOCK needs a route whose first two frames are neutral";

    std::vector<uint8_t> contexts;
    if (const char* path = std::getenv("PSX_INPUT_UPDATE_CONTEXTS")) {
        std::string bytes;
        if (const char* e = read_file(path, &bytes, "PSX_INPUT_UPDATE_CONTEXTS")) return e;
        if (const char* e = input_update_contexts_parse(bytes, uint32_t(words.size()), &contexts)) return e;
    }
    uint32_t mask = 0;
    if (const char* text = std::getenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 0);
        // Empty text needs its own test, because strtoul then leaves end on the terminating zero
        // and looks finished. Zero is refused since a zero mask stands for none, and larger values
        // would not fit a 16-bit pad word.
        if (!*text || *end || v < 1 || v > 0xFFFF) return "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK must be 1 to 0xFFFF";
        if (contexts.empty()) return "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK needs PSX_INPUT_UPDATE_CONTEXTS";
        mask = uint32_t(v);
    }
    uint32_t predictor = 0;
    if (const char* text = std::getenv("PSX_INPUT_UPDATE_PREDICTOR")) {
        if (std::strcmp(text, "previous-accept") != 0) return "PSX_INPUT_UPDATE_PREDICTOR must be previous-accept";
        predictor = 1;
    }
    uint32_t guard[4] = {};
    const char* guard_text = std::getenv("PSX_INPUT_UPDATE_REFRESH_GUARD");
    if (guard_text) {
        if (!mask) return "PSX_INPUT_UPDATE_REFRESH_GUARD needs PSX_INPUT_UPDATE_PROTECTED_RAW_MASK";
        if (const char* e = input_update_refresh_guard_parse(guard_text, guard)) return e;
    }
    uint32_t decisions = 0;
    // Scratch tables, kept apart from the live ones until all settings have passed.
    static uint64_t frames_of[kMaxDecisions];
    static uint8_t kinds_of[kMaxDecisions];
    if (const char* path = std::getenv("PSX_INPUT_UPDATE_DECISIONS")) {
        std::string text;
        if (const char* e = read_file(path, &text, "PSX_INPUT_UPDATE_DECISIONS")) return e;
        if (const char* e = input_update_decisions_parse(text.c_str(), cfg[7], guard_text != nullptr, &decisions))
            return e;
        // Skips the first line; each later line holds a frame and its kind. The text has already
        // passed input_update_decisions_parse, so the sscanf result is not tested again.
        size_t at = text.find('\n') + 1;
        for (uint32_t i = 0; i < decisions; ++i) {
            unsigned frame = 0, kind = 0;
            std::sscanf(text.c_str() + at, "%u %u", &frame, &kind);
            frames_of[i] = frame;
            kinds_of[i] = uint8_t(kind);
            at = text.find('\n', at) + 1;
        }
    }

    std::memcpy(s_update_config, cfg, sizeof cfg);
    // The reset comes before the words are moved in, as it would wipe them otherwise. It also puts
    // the accepted count and the failure latch back to 0.
    s_update = UpdateAudit{};
    s_update.words = std::move(words);
    s_update_contexts = std::move(contexts);
    s_protected_mask = mask;
    s_update_previous_accept = predictor;
    s_refresh_guard_enabled = guard_text ? 1 : 0;
    std::memcpy(s_refresh_guard, guard, sizeof guard);
    s_update_decision_count = decisions;
    std::memcpy(s_update_decision_frames, frames_of, sizeof(uint64_t) * decisions);
    std::memcpy(s_update_decision_open, kinds_of, decisions);
    // Enabled last, once the whole state is in place.
    s_update_enabled = 1;
    return nullptr;
}

int input_update_audit_enabled() { return int(s_update_enabled); }
uint32_t input_update_audit_clock_frames() { return s_update_config[7]; }

int input_update_audit_open_log() {
    // With the audit off there is no log to open, and that counts as success.
    if (!s_update_enabled) return 1;
    s_update_log = input_route_observer_output("update-clock.jsonl");
    return s_update_log != nullptr;
}

// Closes the log and stops the checks; the words and the configuration stay until the next arm.
void input_update_audit_disable() {
    if (s_update_log) std::fclose(s_update_log);
    s_update_log = nullptr;
    s_update_enabled = 0;
}

// Logs the failure, dumps the guest writes to the watched addresses and ends the process. The
// reason goes into the JSON line unescaped, so it must hold no quotes or backslashes.
[[noreturn]] void input_update_audit_fail(const char* reason) {
    char line[512];
    std::snprintf(line, sizeof line, "{\"kind\":\"failure\",\"frame\":%llu,\"accepted\":%u,\"reason\":\"%s\"}\n",
                  ull(s_frame_count), s_update.accepted, reason);
    log_line(line);
    // Flushed before the dump starts, so the failure line is handed over even if the dump does not
    // finish.
    if (s_update_log) std::fflush(s_update_log);
    if (FILE* f = input_route_observer_output("update-failure-access.jsonl")) {
        const uint32_t watched[4] = {s_update_config[0], s_update_config[3], s_update_config[4], s_update_config[5]};
        debug_server_dump_watched_writes(f, watched, 4);
        std::fclose(f);
    }
    platform::log_raw("accepted-update replay failed: %s\n", reason);
    // Must precede std::exit, which does not return.
    psx_crash_trace_set_exit_origin("input_update_audit_failure");
    std::exit(4);
}

void input_update_audit_watchdog() {
    // Once every word has been accepted the replay is complete and the frame limits no longer
    // apply.
    if (!s_update_enabled || s_update.accepted >= s_update.words.size()) return;
    // The lower limit decides: with 600 and 500, frame 501 fails if words are still outstanding.
    if (s_frame_count > s_update_config[7] || s_frame_count > s_update_config[8])
        input_update_audit_fail("accepted-update watchdog");
}

// Returns the pad word the guest shall see. With the audit off, or with skip set, the caller's
// word passes through unlogged; otherwise that word is ignored and the answer is a route word or
// neutral.
uint16_t debug_server_update_poll(int skip, int word, int non_digital) {
    if (!s_update_enabled || skip) return uint16_t(word);
    if (non_digital) input_update_audit_fail("non-digital P1 poll");
    const uint64_t frame = s_frame_count;
    const uint32_t gate = gate_word();
    // A gate of 0 is open. With the predictor and an armed acceptance, a gate of 1 is open too on
    // the frame right after an acceptance: accepted at 99, open at 100.
    int open = gate == 0 || (s_update_previous_accept && s_update.armed && gate == 1 &&
                             s_update.last_accept_frame + 1 == frame);
    const int kind = decision_at(frame);
    // A listed frame overrides what the gate said. Kind 2 must start a pair while none is pending
    // and a protected press comes next, kind 3 must end one, and kind 0 or 1 in between latches
    // the failure.
    if (kind >= 0) {
        open = kind;
        if (kind == 2) {
            if (s_update.pending_decision || !protected_press_follows()) s_update.failed = 1;
            s_update.pending_decision = 1;
        } else if (kind == 3) {
            if (!s_update.pending_decision) s_update.failed = 1;
            s_update.pending_decision = 0;
        } else if (s_update.pending_decision) {
            s_update.failed = 1;
        }
        // A two-frame decision needs an armed acceptance to take the protected press.
        if (kind >= 2 && !s_update.armed) s_update.failed = 1;
    }
    // Neutral unless a word is accepted below.
    uint16_t out = 0xFFFF;
    if (s_update.armed && s_update.accepted < s_update.words.size()) {
        if (kind >= 0) {
            // Decision frames must rise strictly, so a second poll on the same listed frame
            // latches the failure. A last frame of 0 means no decision has been taken yet.
            if (s_update.last_decision_frame && frame <= s_update.last_decision_frame) s_update.failed = 1;
            s_update.last_decision_frame = frame;
        }
        if (open == 1) {
            // The index moves on here, so the accepted count in the poll line below already
            // includes this word.
            out = s_update.words[s_update.accepted++];
            s_update.last_accept_frame = frame;
        }
    }
    char line[256];
    std::snprintf(line, sizeof line, "{\"kind\":\"poll\",\"frame\":%llu,\"accepted\":%u,\"gate\":%u,\"word\":%u}\n",
                  ull(frame), s_update.accepted, gate, unsigned(out));
    log_line(line);
    if (kind >= 0) {
        std::snprintf(line, sizeof line, "{\"kind\":\"measured_decision\",\"frame\":%llu,\"open\":%d}\n", ull(frame),
                      open);
        log_line(line);
    }
    // Flushed on each poll, so the log is complete up to the last poll if the process ends
    // abruptly.
    if (s_update_log && std::fflush(s_update_log) != 0) input_update_audit_fail("log flush");
    // The latch is acted on only now, after the poll and decision lines are written, so the log
    // holds the very poll that failed.
    if (s_update.failed) {
        std::snprintf(line, sizeof line,
                      "{\"kind\":\"decision_failure\",\"decision_frame\":%llu,\"observed_open\":0,\"accepted\":%u}\n",
                      ull(frame), s_update.accepted);
        log_line(line);
        input_update_audit_fail("poll/acceptance phase mismatch");
    }
    return out;
}
