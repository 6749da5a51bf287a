/*
 * Collects timings and counters for each frame attempt and exports them as records, JSON, CSV or
 * Chrome trace events. Open starts one pending record, the setters fill it, and commit copies it
 * into a ring where it replaces the oldest once the ring is full. Setters do nothing while no
 * record is open, so callers need not check whether tracing is on. The exporters walk the ring by
 * sequence number. All of this shares one static state without a lock, so calls from several
 * threads need ordering by the caller.
 */
#include "render/frame_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kDefaultCapacity = 2048;

// Indexed by stage number, so the order must follow the stage constants. The names appear in all
// three text exports; a missing entry would be a null pointer passed to the formatter.
const char* const kStageNames[kFrameTraceStages] = {
    "guest_sim",       "pair_total",    "eye_begin_l",      "eye_guest_l",      "eye_end_l",   "eye_restore_l",
    "eye_begin_r",     "eye_guest_r",   "eye_end_r",        "eye_restore_r",    "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",      "xr_wait_image", "xr_copy",          "xr_release",       "xr_end_frame", "pose_age",
    "hud_capture",     "hud_draw",      "hud_readback",     "game_env",         "game_world",  "game_text",
    "game_traverse",   "game_icon",     "game_submit",      "game_laser",       "game_select", "snapshot_extract",
    "snapshot_publish", "xr_locate",    "host_prep"};

struct FlagName {
    uint32_t bit;
    const char* name;
};
// The order here is the order in the joined text, whatever order the flags were set in.
constexpr FlagName kFlags[] = {{1, "published"}, {2, "stale"},        {4, "shed"},           {8, "failed"},
                               {16, "xr_empty"}, {32, "scene"},       {64, "io"},            {128, "no_telemetry"},
                               {256, "baseline_reused"}, {512, "xr_repeat"}};

struct FrameTraceState {
    int enabled = 0;
    int configured = 0;
    // Supplies milliseconds. While it is null, records open at time 0.
    uint64_t (*clock)() = nullptr;
    // Latest open time so far, used as a lower limit for the next one.
    uint64_t highest_open_ms = 0;
    // Also the source of sequence numbers: a new record gets opened + 1, so numbering starts at 1
    // and 0 marks an empty slot.
    uint64_t opened = 0;
    uint64_t committed = 0;
    // Committed records that had neither a stage time nor the shed flag.
    uint64_t missing = 0;
    int have_publish = 0;
    uint64_t last_publish_ms = 0;
    int have_open = 0;
    FrameTraceRecord pending{};
    // Reserved at full size, so changing the capacity needs no allocation. Only the first capacity
    // slots are in use.
    FrameTraceRecord ring[kFrameTraceMaxCapacity]{};
    char runtime[128] = {};
    uint32_t target_period_us = 0;
    // Must be a power of two, because slots are found with the mask capacity - 1.
    uint32_t capacity = kDefaultCapacity;
};
FrameTraceState s_trace;

// Reads the environment on first use, so no start-up call is needed.
void configure_once() {
    if (!s_trace.configured) psx_frame_trace_configure_from_env();
}

// The destination must have 24 bytes. Longer text is cut to 23 characters, and null becomes an
// empty string.
void copy_text(char* dst, const char* src) {
    if (!src) src = "";
    std::strncpy(dst, src, 23);
    dst[23] = '\0';
}

// Stops at the largest 32-bit value instead of wrapping round to a small, believable number.
uint32_t sat_add(uint32_t a, uint64_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

// Text that never writes past size and always counts the full formatted length.
struct Text {
    char* out;
    int size;
    long long len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        char* dst = nullptr;
        size_t room = 0;
        // With no buffer, or once it is full, vsnprintf gets a null pointer and size 0 and merely
        // measures. A caller can therefore pass null first to learn the length and then allocate
        // one byte more for the terminator.
        if (out && len < size) {
            dst = out + len;
            room = size_t(size - len);
        }
        const int n = std::vsnprintf(dst, room, fmt, ap);
        va_end(ap);
        if (n > 0) len += n;
    }
    int result() const { return len > 0x7FFFFFFF ? 0x7FFFFFFF : int(len); }
};

// JSON escaping into at most limit characters; an escape that does not fit ends the text.
void escape(const char* in, char* out, size_t limit) {
    size_t o = 0;
    for (const char* p = in ? in : ""; *p; p++) {
        // The longest escape, a backslash, u and four digits, takes 6 characters plus the
        // terminator.
        char e[8];
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            e[0] = '\\';
            e[1] = char(c);
            e[2] = 0;
        } else if (c == '\n') {
            std::strcpy(e, "\\n");
        } else if (c < 0x20) {
            std::snprintf(e, sizeof e, "\\u%04x", c);
        } else {
            e[0] = char(c);
            e[1] = 0;
        }
        const size_t n = std::strlen(e);
        // Tests the whole escape, so none is cut in the middle and the JSON stays well formed. The
        // buffer needs limit + 1 bytes for the terminator.
        if (o + n > limit) break;
        std::memcpy(out + o, e, n);
        o += n;
    }
    out[o] = '\0';
}

// The records a reader sees: the last n held ones, oldest first.
struct Window {
    uint64_t first, last;
};
// Turns a wanted count into sequence numbers; zero, negative or too large means everything held.
// With 5000 committed and capacity 2048, asking for 10 gives 4991 to 5000, and asking for 0 gives
// 2953 to 5000.
Window window(int last) {
    const uint64_t count = std::min<uint64_t>(s_trace.committed, s_trace.capacity);
    const uint64_t n = (last > 0 && uint64_t(last) < count) ? uint64_t(last) : count;
    return Window{s_trace.committed - n + 1, s_trace.committed};
}
// The slot may hold a different record, for example after the capacity changed, since that does
// not move old records. Comparing the number catches this, and readers skip the null.
const FrameTraceRecord* held(uint64_t seq) {
    const FrameTraceRecord& r = s_trace.ring[(seq - 1) & (s_trace.capacity - 1)];
    return r.seq == seq ? &r : nullptr;
}

}  // namespace

// Can be called again at run time. It replaces the on state and the capacity but does not clear
// the ring.
void psx_frame_trace_configure_from_env() {
    s_trace.configured = 1;
    const char* on = std::getenv("PSX_FRAME_TRACE");
    // Any text that does not begin with 0 turns tracing on; unset or empty leaves it off.
    s_trace.enabled = on && on[0] && on[0] != '0';
    // The environment describes the whole setting: no capacity (or one too small) is the default,
    // not what an earlier configuration left.
    s_trace.capacity = kDefaultCapacity;
    const char* cap = std::getenv("PSX_FRAME_TRACE_CAP");
    if (cap && cap[0]) {
        // Base 0 accepts hexadecimal too, so 0x1000 means 4096.
        const long long v = std::strtoll(cap, nullptr, 0);
        if (v >= 64) {
            // Rounds up to a power of two, so 100 becomes 128, and stops at the maximum. The mask
            // in held relies on this, which means the maximum has to be a power of two as well.
            uint32_t c = 64;
            while (c < kFrameTraceMaxCapacity && uint64_t(c) < uint64_t(v)) c <<= 1;
            s_trace.capacity = c;
        }
    }
}

int psx_frame_trace_enabled() {
    configure_once();
    return s_trace.enabled;
}

int psx_frame_trace_set_enabled(int on) {
    // Reading the environment first matters: otherwise a later first use would overwrite the
    // choice made here.
    configure_once();
    s_trace.enabled = on ? 1 : 0;
    return s_trace.enabled;
}

void psx_frame_trace_set_clock(uint64_t (*clock_ms)()) { s_trace.clock = clock_ms; }

// Clears the records, counters and session data, and discards a record still open. The on state,
// capacity and clock stay, and numbering starts again at 1.
void psx_frame_trace_reset() {
    s_trace.highest_open_ms = s_trace.opened = s_trace.committed = s_trace.missing = 0;
    s_trace.have_publish = s_trace.have_open = 0;
    s_trace.last_publish_ms = 0;
    s_trace.pending = FrameTraceRecord{};
    std::memset(s_trace.ring, 0, sizeof s_trace.ring);
    s_trace.runtime[0] = '\0';
    s_trace.target_period_us = 0;
}

// Checks the on state without reading the environment, so an earlier call must have configured the
// trace. A null name keeps the previous one.
void psx_frame_trace_session(const char* runtime_name, uint32_t target_period_us) {
    if (!s_trace.enabled) return;
    s_trace.target_period_us = target_period_us;
    if (runtime_name && std::strncmp(runtime_name, s_trace.runtime, sizeof s_trace.runtime - 1) != 0) {
        std::strncpy(s_trace.runtime, runtime_name, sizeof s_trace.runtime - 1);
        s_trace.runtime[sizeof s_trace.runtime - 1] = '\0';
    }
}

// Returns 1 if a record was opened, and 0 if tracing is off or one is already open; in that case
// the open record continues unchanged.
int psx_frame_trace_open() {
    configure_once();
    if (!s_trace.enabled || s_trace.have_open) return 0;
    FrameTraceRecord& r = s_trace.pending;
    r = FrameTraceRecord{};
    r.seq = s_trace.opened + 1;
    r.eye_failed = -1;
    const uint64_t now = s_trace.clock ? s_trace.clock() : 0;
    // Open times do not run backwards: if the clock gives 500 and then 480, both records say 500.
    // The age computed in commit depends on this, as it subtracts unsigned values.
    r.open_ms = std::max(now, s_trace.highest_open_ms);
    s_trace.highest_open_ms = r.open_ms;
    s_trace.opened++;
    s_trace.have_open = 1;
    return 1;
}

// Declares r in the function that uses it and may return from it, so it belongs at the top of a
// void function and cannot stand as the body of an unbraced if.
#define PENDING_OR_RETURN            \
    if (!s_trace.have_open) return; \
    FrameTraceRecord& r = s_trace.pending

void psx_frame_trace_add(int stage, uint32_t microseconds) {
    PENDING_OR_RETURN;
    if (stage < 0 || stage >= kFrameTraceStages) return;
    // Adds up, so a stage that runs several times in one attempt shows its total.
    r.stages[stage] = sat_add(r.stages[stage], microseconds);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
    PENDING_OR_RETURN;
    r.guest_frame = guest_frame;
    r.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
    PENDING_OR_RETURN;
    r.attempt = attempt;
    r.shed = shed;
    r.shed_ms = shed_ms;
    // The flag also tells commit that missing stage times are expected for this record.
    if (shed) r.flags |= kFrameTraceShed;
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
    PENDING_OR_RETURN;
    if (eye != 0 && eye != 1) return;
    (eye == 0 ? r.prims_l : r.prims_r) = prims;
    (eye == 0 ? r.tex_prims_l : r.tex_prims_r) = tex_prims;
    // The fields without a side hold the numbers of the latest call, not a sum: 100 for eye 0 and
    // then 120 for eye 1 leaves 120.
    r.prims = prims;
    r.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
    PENDING_OR_RETURN;
    if (eye == 0) r.cycles_l = cycles;
    if (eye == 1) r.cycles_r = cycles;
}

// Adds to the record, unlike the sample function below, which replaces its values.
void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t vram_leaks) {
    PENDING_OR_RETURN;
    r.tex_bytes += tex_bytes;
    r.vram_leaks = sat_add(r.vram_leaks, vram_leaks);
}

void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames) {
    PENDING_OR_RETURN;
    r.gpu_scene_us = scene_us;
    r.gpu_present_us = present_us;
    r.gpu_sample_age_frames = age_frames;
}

void psx_frame_trace_result(int published, int64_t pair_id, int eye_failed, const char* reason) {
    PENDING_OR_RETURN;
    // A negative id is stored as all ones, so it cannot be mistaken for pair 0.
    r.pair_id = pair_id < 0 ? uint64_t(-1) : uint64_t(pair_id);
    r.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (published) {
        // Publishing overrides a source set earlier, and any reason passed along is ignored.
        r.source = 1;
        r.flags |= kFrameTracePublished;
        return;
    }
    r.flags |= kFrameTraceStale;
    // Without a reason the record is stale but not failed.
    if (reason && reason[0]) {
        r.flags |= kFrameTraceFailed;
        copy_text(r.failure, reason);
    }
}

void psx_frame_trace_source(uint8_t value) {
    PENDING_OR_RETURN;
    // The first source other than 0 stays; later calls have no effect.
    if (r.source == 0) r.source = value;
}

void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh) {
    PENDING_OR_RETURN;
    r.xr_display_delta_us = delta_us;
    r.xr_submit_fresh = fresh ? 1 : 0;
    if (!fresh) r.flags |= kFrameTraceXrRepeat;
}

void psx_frame_trace_flag(uint32_t bits) {
    PENDING_OR_RETURN;
    r.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
    PENDING_OR_RETURN;
    copy_text(r.note, text);
}

// Shares the note field with psx_frame_trace_note, so the later text replaces the earlier one;
// null keeps it and just sets the flag.
void psx_frame_trace_io(const char* text) {
    PENDING_OR_RETURN;
    r.flags |= kFrameTraceIo;
    if (text) copy_text(r.note, text);
}

// Completes the derived fields, stores the record and closes it, so the next open can succeed.
void psx_frame_trace_commit() {
    PENDING_OR_RETURN;
    const bool timed = std::any_of(r.stages, r.stages + kFrameTraceStages, [](uint32_t v) { return v != 0; });
    if (!timed && !(r.flags & kFrameTraceShed)) {
        s_trace.missing++;
        r.flags |= kFrameTraceNoTelemetry;
    }
    if (r.flags & kFrameTracePublished) {
        s_trace.have_publish = 1;
        r.pair_age_ms = 0;
        s_trace.last_publish_ms = r.open_ms;
    } else if (s_trace.have_publish) {
        // Time since the last published record was opened: opened at 1000 and 1050, the age is 50.
        // Before the first publish it stays at its initial value.
        r.pair_age_ms = r.open_ms - s_trace.last_publish_ms;
    }
    s_trace.ring[(r.seq - 1) & (s_trace.capacity - 1)] = r;
    s_trace.committed++;
    s_trace.have_open = 0;
}

uint32_t psx_frame_trace_capacity() { return s_trace.capacity; }
uint64_t psx_frame_trace_committed() { return s_trace.committed; }
// Counts records pushed out of the ring: 5000 committed with capacity 2048 gives 2952.
uint64_t psx_frame_trace_dropped() {
    return s_trace.committed > s_trace.capacity ? s_trace.committed - s_trace.capacity : 0;
}
uint64_t psx_frame_trace_missing() { return s_trace.missing; }

// Copies the newest records, oldest first. The window holds no more than max_records, so the
// buffer cannot overflow; the return value can be smaller when a slot no longer matches.
int psx_frame_trace_read(FrameTraceRecord* buffer, int max_records) {
    if (!buffer || max_records <= 0 || s_trace.committed == 0) return 0;
    const Window w = window(max_records);
    int n = 0;
    for (uint64_t seq = w.first; seq <= w.last; seq++)
        if (const FrameTraceRecord* r = held(seq)) buffer[n++] = *r;
    return n;
}

const char* psx_frame_trace_stage_name(int index) {
    return index >= 0 && index < kFrameTraceStages ? kStageNames[index] : "?";
}

// Joins the names of the set bits with a bar, so 5 becomes published|shed. Bits without a name are
// left out, and text that does not fit is cut.
char* psx_frame_trace_flag_names(uint32_t flags, char* out, int size) {
    if (!out || size <= 0) return out;
    out[0] = '\0';
    int len = 0;
    for (const FlagName& f : kFlags) {
        if (!(flags & f.bit)) continue;
        if (len >= size - 1) break;
        const int n = std::snprintf(out + len, size_t(size - len), "%s%s", len ? "|" : "", f.name);
        if (n < 0) break;
        // snprintf returns the length it wanted, so len is capped to keep the next offset inside
        // the buffer.
        len = std::min(len + n, size - 1);
    }
    return out;
}

// Returns the full length even if the text was cut, so a result of size or more means the buffer
// was too small. Null with size 0 measures only.
int psx_frame_trace_to_json(char* out, int size, int last) {
    if (size < 0 || (out && size == 0)) return 0;
    Text t{out, size};
    char runtime[256], failure[56], note[56];
    escape(s_trace.runtime, runtime, 255);
    t.add("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
          "\"target_period_us\":%u,\"records\":[",
          s_trace.enabled, s_trace.capacity, (unsigned long long)s_trace.committed,
          (unsigned long long)psx_frame_trace_dropped(), (unsigned long long)s_trace.missing, runtime,
          s_trace.target_period_us);
    if (s_trace.committed) {
        const Window w = window(last);
        bool first = true;
        for (uint64_t seq = w.first; seq <= w.last; seq++) {
            const FrameTraceRecord* r = held(seq);
            // The comma depends on first rather than on the sequence number, so skipped records
            // leave no stray separator.
            if (!r) continue;
            escape(r->failure, failure, 55);
            escape(r->note, note, 55);
            t.add("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
                  "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
                  "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
                  "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
                  "\"gpu_scene_us\":%u,\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,"
                  "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\","
                  "\"stages_us\":{",
                  first ? "" : ",", (unsigned long long)r->seq, (unsigned long long)r->open_ms,
                  (unsigned long long)r->guest_frame, (unsigned long long)r->guest_cycle,
                  (unsigned long long)r->attempt, (unsigned long long)r->pair_id, (unsigned long long)r->pair_age_ms,
                  unsigned(r->source), r->eye_failed, r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l,
                  r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r, r->vram_leaks,
                  (unsigned long long)r->tex_bytes, r->flags, r->gpu_scene_us, r->gpu_present_us,
                  r->gpu_sample_age_frames, r->xr_display_delta_us, unsigned(r->xr_submit_fresh), failure, note);
            t.add("\"%s\":%u", kStageNames[0], r->stages[0]);
            for (int i = 1; i < kFrameTraceStages; i++) t.add(",\"%s\":%u", kStageNames[i], r->stages[i]);
            t.add("}}");
            first = false;
        }
    }
    t.add("]}");
    return t.result();
}

// Measures and cuts like the JSON export. The header and the row format are separate lists, so a
// new column must go into the same place in both.
int psx_frame_trace_to_csv(char* out, int size, int last) {
    if (size < 0 || (out && size == 0)) return 0;
    Text t{out, size};
    t.add("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
          "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
          "xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
    for (const char* name : kStageNames) t.add(",%s", name);
    t.add(",failure,note\n");
    if (s_trace.committed) {
        const Window w = window(last);
        // Big enough for all ten names with their separators, which take 84 characters.
        char flags[96];
        for (uint64_t seq = w.first; seq <= w.last; seq++) {
            const FrameTraceRecord* r = held(seq);
            if (!r) continue;
            psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
            t.add("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
                  (unsigned long long)r->seq, (unsigned long long)r->open_ms, (unsigned long long)r->guest_frame,
                  (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt, (unsigned long long)r->pair_id,
                  (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed, flags, r->shed, r->shed_ms,
                  r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l,
                  r->cycles_r, r->vram_leaks, (unsigned long long)r->tex_bytes, r->xr_display_delta_us,
                  unsigned(r->xr_submit_fresh), r->gpu_scene_us, r->gpu_present_us, r->gpu_sample_age_frames);
            for (uint32_t v : r->stages) t.add(",%u", v);
            t.add(",\"%s\",\"%s\"\n", r->failure, r->note);
        }
    }
    return t.result();
}

// Writes one complete event per stage that took time, all on one track.
int psx_frame_trace_to_chrome_json(char* out, int size, int last) {
    if (size < 0 || (out && size == 0)) return 0;
    Text t{out, size};
    t.add("{\"traceEvents\":[");
    if (s_trace.committed) {
        const Window w = window(last);
        char flags[96];
        bool first = true;
        for (uint64_t seq = w.first; seq <= w.last; seq++) {
            const FrameTraceRecord* r = held(seq);
            if (!r) continue;
            psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
            // Offset in microseconds from the opening of the record. Stages are laid end to end in
            // index order, so widths are measured but start times are not. A record opened at 20
            // ms with stages of 300 and 500 gets events at 20000 and 20300.
            uint64_t at = 0;
            for (int i = 0; i < kFrameTraceStages; i++) {
                const uint64_t dur = r->stages[i];
                if (dur) {
                    t.add("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,"
                          "\"args\":{\"seq\":%llu,\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                          first ? "" : ",", kStageNames[i], (unsigned long long)(r->open_ms * 1000 + at),
                          (unsigned long long)dur, (unsigned long long)r->seq, (unsigned long long)r->attempt,
                          (unsigned long long)r->pair_id, flags);
                    first = false;
                }
                at += dur;
            }
        }
    }
    t.add("]}");
    return t.result();
}
