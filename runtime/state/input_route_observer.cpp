// The input-route audit: every record the route supplies must reach the controller port exactly,
// one delivery per input, and the run is recorded as SHA-256 chains, periodic checkpoints with a
// RAM digest and a picture, and a completion record. Any break ends the process with code 3.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input_route_internal.h"
#include "platform/log.h"
#include "psx/checksum.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/input_route.h"
#include "psx/input_route_observer.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/precise_slicing.h"
#include "psx/sio.h"
#include "psx/switches.h"
#include "psx/timers.h"

namespace {

// Checks that what the route supplies is what the controller port delivers, and writes the
// evidence to the capture directory. An input call stores the expected value as pending, the
// matching applied call compares it and advances the delivery count, and the frame boundary then
// requires that nothing is pending and that its frame number equals that count. All of this works
// on one shared Observer, and the open checkpoint log is what marks a run as active. The boundary
// also writes the per-frame streams and the periodic checkpoints, and after the last tail frame it
// closes the streams and writes the completion record. With the full audit on, each sample also
// needs its source frame announced before delivery.
constexpr uint32_t kMaxWatches = 32;

// Button word low byte first, four stick bytes in route order, then the analog button. These bytes
// go straight into the digests and the audit rows, so changing the layout changes the recorded
// hashes.
struct Record {
    uint8_t b[7];
};

// The reset replaces the whole object, so a new stream added here must also join the list of files
// closed there, or its handle is lost.
struct Observer {
    std::string output_dir;
    FILE* log_file = nullptr;
    // Frames 1 to total_inputs come from the route and the next tail_ticks frames must be neutral.
    // With 100 inputs and a tail of 20 the run ends at frame 120.
    uint32_t total_inputs = 0, tail_ticks = 0, capture_every = 300, delivered_inputs = 0;
    uint32_t pending = 0;
    uint16_t pending_word = 0;
    Record pending_controller{};
    uint32_t port2_mode = 0, port2_pending = 0;
    uint16_t pending_port2 = 0;
    uint32_t dualshock_mode = 0, first_non_neutral_seen = 0;
    PsxSha256Context input_hash{}, delivered_hash{}, port2_input_hash{}, port2_delivered_hash{},
        expected_protocol_hash{};
    int32_t last_protocol_mode = 0;
    uint32_t full_audit = 0;
    PsxSha256Context full_applied_hash{}, full_tail_hash{}, full_boundary_hash{};
    // A source frame of 0 means that none is waiting, which works because source frames count from
    // 1.
    uint32_t audit_source_frame = 0, audit_original_count = 0, audit_tail_count = 0, audit_written = 0;
    uint32_t audit_start_seen = 0;
    uint64_t audit_start_runtime = 0, audit_first_runtime = 0, audit_last_runtime = 0;
    Record audit_last_p1{}, audit_last_p2{};
    uint32_t resumed_inputs = 0, checkpoint_restored = 0, terminal_frame = 0, defer_terminal = 0;
    uint32_t watch_u16[kMaxWatches] = {}, watch_count = 0;
    uint32_t trace_seen = 0;
    FILE *video_file = nullptr, *cpu_file = nullptr, *watch_file = nullptr, *sio_trace_file = nullptr,
         *full_audit_file = nullptr;
    bool completed = false;
};

Observer s;
// Lives outside the Observer, so assigning a fresh Observer does not clear it; the reset does that
// separately.
InputRouteWatchedWritesExporter s_watched_writes = nullptr;

const PsxSwitches::InputRoute& sw() { return psx_switches().input_route; }

// Most hooks ask this first and do nothing when no capture was requested, so callers need not know
// whether an observer is active.
bool running() { return s.log_file != nullptr; }
[[noreturn]] void fail(const char* text) { input_route_observer_fail(text); }

// The digest of a copy of a running chain; the chain goes on unchanged.
std::string digest(const PsxSha256Context& chain) {
    PsxSha256Context copy = chain;
    uint8_t d[32];
    psx_sha256_final(&copy, d);
    char text[65];
    return input_route_sha256_hex(d, text);
}

void add(PsxSha256Context& chain, const void* p, size_t n) { psx_sha256_update(&chain, p, n); }
// Low byte first whatever the host's byte order, so digests agree between machines: 0x1234 is
// hashed as 34 12.
void add16(PsxSha256Context& chain, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    add(chain, b, 2);
}
void add32(PsxSha256Context& chain, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    add(chain, b, 4);
}

Record record(uint16_t word, const uint8_t sticks[4], uint8_t button) {
    return {{uint8_t(word), uint8_t(word >> 8), sticks[0], sticks[1], sticks[2], sticks[3], button}};
}

// Whole-text decimal in [lo, hi]; false otherwise.
bool parse_decimal(const std::string& t, uint32_t lo, uint32_t hi, uint32_t* out) {
    // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits.
    if (t.empty() || t.size() > 9) return false;
    uint32_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Takes a comma-separated list of RAM addresses. Base 0 lets strtoull read decimal, 0x hexadecimal
// and leading-zero octal, so "0x100,258" gives 256 and 258. A trailing comma leaves an empty item
// and fails the list.
bool parse_watches(const std::string& list, uint32_t out[kMaxWatches], uint32_t* count) {
    *count = 0;
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // The leading digit is required because strtoull would otherwise accept blanks and a sign.
        if (item.empty() || item[0] < '0' || item[0] > '9' || *count == kMaxWatches) return false;
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(item.c_str(), &end, 0);
        // Addresses must be even and end at RAM size - 2, so that watch_line can read both bytes
        // of the halfword without a bounds check.
        if (errno || *end || v > memory_get_ram_bytes() - 2ull || (v & 1)) return false;
        // The address becomes a JSON key in each watch line, so a duplicate would repeat a key.
        for (uint32_t i = 0; i < *count; ++i)
            if (out[i] == v) return false;
        out[(*count)++] = uint32_t(v);
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// The observation trailer: the members every checkpoint, input-end and completion record carries.
std::string trailer() {
    // The text starts with a comma or is empty, so it can only be appended to an object that is
    // still open and already has a member.
    std::string t;
    // The zero gap counts are literals: full_audit_boundary ends the process at the first gap,
    // repeat or reordering, so no later record could carry another number.
    if (s.full_audit)
        t += ",\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\",\"full_applied_input_sha256\":\"" +
             digest(s.full_applied_hash) +
             "\",\"full_applied_original_frames\":" + std::to_string(s.audit_original_count) +
             ",\"tail_applied_input_sha256\":\"" + digest(s.full_tail_hash) +
             "\",\"tail_applied_frames\":" + std::to_string(s.audit_tail_count) +
             ",\"runtime_boundary_rows_sha256\":\"" + digest(s.full_boundary_hash) +
             "\",\"runtime_boundary_rows\":" + std::to_string(s.audit_written) +
             ",\"first_delivery_end_runtime_frame\":" + std::to_string(s.audit_first_runtime) +
             ",\"last_delivery_end_runtime_frame\":" + std::to_string(s.audit_last_runtime) +
             ",\"missing_frames\":0,\"duplicate_frames\":0,\"out_of_order_frames\":0";
    if (s.dualshock_mode && input_route_port2_neutral_dualshock()) t += ",\"port2_controller\":\"dualshock-neutral\"";
    if (s.dualshock_mode) {
        const std::string& mode = psx_switches().sio.mode_model;
        // The mode model decides first; the axis model is consulted only when the mode model is
        // neither of the two named ones.
        const char* profile = mode == "octoshock-2.4.2"               ? "octoshock-2.4.2-dualshock-mode"
                              : mode == "nymashock-1.29.0"            ? "nymashock-1.29.0-dualshock-mode"
                              : sw().axis_model == "octoshock-byte" ? "octoshock-byte-dualshock-neutral-analog"
                                                                      : "nymashock-2.9.1-dualshock-neutral-analog";
        t += std::string(",\"controller_profile\":\"") + profile + "\",\"expected_protocol_sha256\":\"" +
             digest(s.expected_protocol_hash) + "\",\"original_controller_sha256\":\"" + digest(s.input_hash) +
             "\",\"guest_analog_mode\":" + std::to_string(s.last_protocol_mode);
    }
    if (s.port2_mode)
        t += ",\"port_layout\":\"two-digital\",\"applied_port2_words_sha256\":\"" + digest(s.port2_delivered_hash) +
             "\",\"supplied_port2_words_sha256\":\"" + digest(s.port2_input_hash) + "\"";
    if (s.resumed_inputs) t += ",\"resumed_inputs\":" + std::to_string(s.resumed_inputs);
    return t;
}

const char* applied_key() { return s.dualshock_mode ? "applied_controller_sha256" : "applied_words_sha256"; }

// The streams an observer run opens, and the variables it reads, checked before anything is made.
bool read_settings(uint32_t* every, uint32_t* tail, uint32_t* defer) {
    *every = 300;
    *tail = 0;
    *defer = 0;
    // The lower bound of 1 matters because the boundary takes the frame number modulo this value.
    if (sw().capture_every_set && !parse_decimal(sw().capture_every, 1, 10000, every)) return false;
    if (sw().neutral_tail_set && !parse_decimal(sw().neutral_tail, 0, 60000, tail)) return false;
    if (sw().terminal_return_set) {
        if (sw().terminal_return != "1") return false;
        *defer = 1;
    }
    s.watch_count = 0;
    if (sw().watch_u16_set && !parse_watches(sw().watch_u16, s.watch_u16, &s.watch_count)) return false;
    // complete() calls the exporter without a null check whenever a watch file is open, so a watch
    // list is refused here if no exporter has been set.
    if (s.watch_count && !s_watched_writes) {
        platform::log_raw("input route observer: the RAM watch needs the write recorder, which is not running\n");
        return false;
    }
    return true;
}

// Without a capture directory this succeeds but opens nothing, so the hooks stay idle. A directory
// that is set but empty is an error.
bool common_setup(uint32_t frames) {
    if (!sw().capture_dir_set) return true;
    if (sw().capture_dir.empty()) return false;
    uint32_t every = 0, tail = 0, defer = 0;
    // Settings are parsed before the first file is created, so a bad value leaves no partial
    // capture behind.
    if (!read_settings(&every, &tail, &defer)) return false;
    s.output_dir = sw().capture_dir;
    input_route_capture_set_dir(s.output_dir.c_str());
    // Needs the capture directory set just above, since the card record is created in it.
    if (s.dualshock_mode || sw().card_sha256_set[0] || sw().card_sha256_set[1]) input_route_capture_initial_cards();
    s.total_inputs = frames;
    s.capture_every = every;
    s.tail_ticks = tail;
    s.defer_terminal = defer;
    psx_sha256_init(&s.input_hash);
    psx_sha256_init(&s.delivered_hash);
    s.terminal_frame = s.delivered_inputs = s.pending = s.first_non_neutral_seen = 0;
    // From here on running() is true, so the counters and hash chains have to be ready before this
    // line.
    s.log_file = input_route_capture_create("checkpoints.jsonl");
    if (sw().cpu_state == "1") s.cpu_file = input_route_capture_create("cpu-state.jsonl");
    if (sw().video_state == "1") s.video_file = input_route_capture_create("video-state.jsonl");
    if (s.watch_count) s.watch_file = input_route_capture_create("ram-u16.jsonl");
    s.trace_seen = 0;
    if (sw().trace == "1") s.sio_trace_file = input_route_capture_create("sio-bytes.jsonl");
    return true;
}

// Starts the two applied-input chains with a schema name and the port layout, so that source and
// tail digests differ even for equal records. The lengths 25 and 23 include the terminating zero
// of each name. The boundary chain has no such prefix and covers just the rows.
void start_full_audit() {
    const uint8_t port[8] = {2, 0, 0, 0, uint8_t(input_route_port2_neutral_dualshock() ? 2 : 0), 0, 0, 0};
    psx_sha256_init(&s.full_applied_hash);
    add(s.full_applied_hash, "TAS_SOURCE_CONTROLLER_V1", 25);
    add(s.full_applied_hash, port, 8);
    psx_sha256_init(&s.full_tail_hash);
    add(s.full_tail_hash, "TAS_TAIL_CONTROLLER_V1", 23);
    add(s.full_tail_hash, port, 8);
    psx_sha256_init(&s.full_boundary_hash);
}

// True while the next delivery still belongs to the route: with 3 inputs it holds at counts 0, 1
// and 2 and fails at 3. It must therefore be asked before deliver_done moves the count.
bool route_input() { return s.delivered_inputs < s.total_inputs; }

void deliver_done() {
    s.pending = 0;
    ++s.delivered_inputs;
}

// Builds a 32-byte row: frame in bytes 0-3 and runtime frame in 4-11, both low byte first, three
// port bytes in 12-14, port 1's record from 16 and port 2's from 23. Bytes 15, 30 and 31 stay
// zero. The same bytes go to the file and into the chain, so the digest can be recomputed from the
// file's contents.
void write_audit_row(uint32_t frame, uint64_t runtime) {
    uint8_t row[32] = {};
    for (int i = 0; i < 4; ++i) row[i] = uint8_t(frame >> (8 * i));
    for (int i = 0; i < 8; ++i) row[4 + i] = uint8_t(runtime >> (8 * i));
    row[12] = 1;
    row[13] = 2;
    row[14] = input_route_port2_neutral_dualshock() ? 2 : 0;
    std::memcpy(row + 16, s.audit_last_p1.b, 7);
    std::memcpy(row + 23, s.audit_last_p2.b, 7);
    if (std::fwrite(row, 1, sizeof row, s.full_audit_file) != sizeof row) fail("full audit row write");
    add(s.full_boundary_hash, row, sizeof row);
    s.audit_written = frame;
    // Flushes every 60 rows and at the two ends of the run, which limits how many rows a broken
    // run can lose without a flush per frame.
    if (frame % 60 == 0 || frame == s.total_inputs || frame == s.total_inputs + s.tail_ticks)
        if (std::fflush(s.full_audit_file) != 0) fail("full audit row flush");
}

// Ties each frame to the runtime clock. Frame 0 stores the starting runtime frame and writes no
// row; after that, frame n must arrive exactly n later, so with a start of 500 frame 3 is accepted
// only at 503.
void full_audit_boundary(uint32_t frame, uint64_t runtime) {
    // A delivery clears the source frame, so a value still here was announced but never applied.
    if (s.audit_source_frame) fail("full audit requested frame was never applied");
    if (frame == 0) {
        if (s.audit_written || s.audit_start_seen) fail("full audit boundary rewound or duplicated");
        s.audit_start_seen = 1;
        s.audit_start_runtime = runtime;
        return;
    }
    // Frame numbers must rise by one and also equal the number of records hashed so far, source
    // and tail together.
    if (frame != s.audit_written + 1 || frame != s.audit_original_count + s.audit_tail_count)
        fail("full audit missing/duplicate/out-of-order boundary");
    if (!s.audit_start_seen || runtime != s.audit_start_runtime + frame)
        fail("full audit application is early or late from the boot boundary");
    if (s.audit_written && runtime != s.audit_last_runtime + 1) fail("full audit runtime boundary shifted");
    if (!s.audit_written) s.audit_first_runtime = runtime;
    s.audit_last_runtime = runtime;
    write_audit_row(frame, runtime);
}

// Leaves the JSON object open; the caller appends its members and the closing brace.
std::string head(uint32_t frame, uint64_t runtime) {
    return "{\"frame\":" + std::to_string(frame) + ",\"runtime_frame\":" + std::to_string(runtime) +
           ",\"boundary\":\"before_next_input\"";
}

void cpu_line(uint32_t frame, uint64_t runtime) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) fail("CPU state unavailable");
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    std::string line = head(frame, runtime) + ",\"pc\":" + std::to_string(cpu->pc) +
                       ",\"ra\":" + std::to_string(cpu->gpr[31]) + ",\"sr\":" + std::to_string(cpu->cop0[12]) +
                       ",\"cause\":" + std::to_string(cpu->cop0[13]) + ",\"epc\":" + std::to_string(cpu->cop0[14]) +
                       ",\"i_stat\":" + std::to_string(interrupts_get_i_stat()) +
                       ",\"i_mask\":" + std::to_string(interrupts_get_i_mask()) + ",\"timers\":[";
    // The mode is cut to its low 13 bits, and the toggle value is printed as signed, so 0xFFFFFFFF
    // appears as -1.
    for (int c = 0; c < 3; ++c)
        line += std::string(c ? "," : "") + "{\"channel\":" + std::to_string(c) +
                ",\"counter\":" + std::to_string(counts[c]) + ",\"mode\":" + std::to_string(modes[c] & 0x1FFF) +
                ",\"target\":" + std::to_string(targets[c]) + ",\"irq_line\":" + std::to_string(int32_t(toggles[c])) +
                ",\"fraction\":" + std::to_string(fracs[c]) + "}";
    input_route_capture_line(s.cpu_file, line + "]}\n", "CPU state write");
}

// Unlike cpu_line, a missing CPU pointer is tolerated here and gives zeros for pc and ra.
void watch_line(uint32_t frame, uint64_t runtime) {
    const CPUState* cpu = debug_cpu_ptr;
    std::string line = head(frame, runtime) + ",\"cpu_pc\":" + std::to_string(cpu ? cpu->pc : 0) +
                       ",\"cpu_ra\":" + std::to_string(cpu ? cpu->gpr[31] : 0) + ",\"ram_u16\":{";
    for (uint32_t i = 0; i < s.watch_count; ++i) {
        const uint32_t at = s.watch_u16[i];
        char key[16];
        // Six hexadecimal digits, so address 0x100 gets the key "000100". The value is put
        // together low byte first, as the guest stores it.
        std::snprintf(key, sizeof key, "%06X", at);
        line += std::string(i ? "," : "") + "\"" + key +
                "\":" + std::to_string(uint32_t(g_psx_ram[at]) | uint32_t(g_psx_ram[at + 1]) << 8);
    }
    input_route_capture_line(s.watch_file, line + "}}\n", "RAM watch write");
}

// Takes the picture first and then appends one line to the log, so a line is written only after
// the picture call has returned.
void checkpoint(uint32_t frame, uint64_t runtime) {
    uint32_t width = 1, height = 1;
    bool disabled = false;
    input_route_capture_picture(frame, &width, &height, &disabled);
    const uint32_t ram = memory_get_ram_bytes();
    uint8_t sha[32];
    psx_sha256_compute(g_psx_ram, ram, sha);
    char ram_sha[65];
    const bool ds = s.dualshock_mode != 0;
    // Splits the frame number into route and tail parts: with 100 inputs, frame 130 reports 100
    // input frames and 30 tail ticks.
    const uint32_t input_frames = frame < s.total_inputs ? frame : s.total_inputs;
    std::string line = head(frame, runtime) + ",\"ram_bytes\":" + std::to_string(ram) + ",\"ram_sha256\":\"" +
                       input_route_sha256_hex(sha, ram_sha) + "\",\"" + applied_key() + "\":\"" +
                       digest(s.delivered_hash) + "\",\"" +
                       (ds ? "supplied_controller_sha256" : "supplied_words_sha256") + "\":\"" + digest(s.input_hash) +
                       "\",\"sio_samples\":" + std::to_string(s.delivered_inputs) +
                       ",\"input_frames\":" + std::to_string(input_frames) +
                       ",\"neutral_tail_ticks\":" + std::to_string(frame - input_frames) +
                       ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                       ",\"display_disabled\":" + (disabled ? "true" : "false") + trailer() + "}\n";
    input_route_capture_line(s.log_file, line, "checkpoint write", "checkpoint flush");
}

// The file is created exclusively, so each name can be written just once in a capture directory; a
// second attempt ends the process.
void write_record(const char* name, const std::string& line, const char* write_text, const char* close_text) {
    FILE* f = input_route_capture_create(name);
    input_route_capture_line(f, line, write_text);
    input_route_capture_close(f, close_text);
}

// Finishes the run. The other streams are closed before complete.json is created, and since a
// failed close ends the process, that file appears only after all of them closed without an error.
void complete(uint32_t frame) {
    if (s.watch_file) {
        FILE* f = input_route_capture_create("ram-writes.jsonl");
        s_watched_writes(f, s.watch_u16, s.watch_count);
        if (std::ferror(f) || std::fflush(f) != 0) fail("RAM write metadata export");
        input_route_capture_close(f, "RAM write metadata export");
    }
    input_route_capture_close(s.watch_file, "RAM watch close");
    input_route_capture_close(s.cpu_file, "CPU state close");
    input_route_capture_close(s.video_file, "video state close");
    if (s.sio_trace_file) {
        // The CD-ROM exports belong to the trace and are made only when the trace was requested.
        input_route_cd_exports();
        input_route_capture_close(s.sio_trace_file, "SIO trace close");
    }
    input_route_capture_close(s.full_audit_file, "full audit close");
    input_route_capture_close(s.log_file, "checkpoint close");
    const std::string applied = digest(s.delivered_hash);
    write_record("complete.json",
                 "{\"frame\":" + std::to_string(frame) + ",\"input_frames\":" + std::to_string(s.total_inputs) +
                     ",\"neutral_tail_ticks\":" + std::to_string(s.tail_ticks) +
                     ",\"stop_reason\":\"declared_observation_end_before_next_sample\",\"" + applied_key() +
                     "\":\"" + applied + "\",\"game_outcome\":\"unclassified\"" + trailer() + "}\n",
                 "completion write", "completion close");
    // Keeps the init functions from starting another run until the reset clears it.
    s.completed = true;
    platform::log_raw_stdout("input_route_complete: frames=%u words_sha256=%s\n", frame, applied.c_str());
    psx_slice_diag_write(s.output_dir.c_str());
    std::fflush(stdout);
    // With a deferred end the frame is published for input_route_observer_terminal_frame and
    // control returns to the caller. Otherwise the process exits here with code 0 and the boundary
    // call never returns.
    if (s.defer_terminal) {
        s.terminal_frame = frame;
        return;
    }
    std::exit(0);
}

}  // namespace

void input_route_observer_set_watched_writes_exporter(InputRouteWatchedWritesExporter exporter) {
    s_watched_writes = exporter;
}

// Closes the files directly and ignores close errors, unlike complete(). This must come before the
// Observer is replaced, which would drop the handles. The exporter is cleared too, so it has to be
// set again before a run with a RAM watch.
void input_route_observer_reset() {
    for (FILE* f : {s.log_file, s.video_file, s.cpu_file, s.watch_file, s.sio_trace_file, s.full_audit_file})
        if (f) std::fclose(f);
    s = Observer{};
    s_watched_writes = nullptr;
    input_route_capture_set_dir("");
}

bool input_route_observer_init(uint32_t frames) {
    if (running() || s.completed || frames == 0) return false;
    return common_setup(frames);
}

// The mode is set before common_setup because that function uses it to decide on the memory-card
// record. It stays set if the setup fails, so another attempt needs a reset first.
bool input_route_observer_dualshock_init(uint32_t frames) {
    if (running() || s.completed || s.dualshock_mode || frames == 0) return false;
    s.dualshock_mode = 1;
    psx_sha256_init(&s.expected_protocol_hash);
    s.full_audit = sw().full_audit == "1" ? 1 : 0;
    if (s.full_audit) start_full_audit();
    if (!common_setup(frames)) return false;
    // Opened after common_setup because the capture directory is only known from then on.
    if (s.full_audit) s.full_audit_file = input_route_capture_create("applied-input-boundaries.bin");
    return true;
}

bool input_route_observer_two_digital_init(uint32_t frames) {
    if (running() || s.completed || s.dualshock_mode || s.port2_mode || frames == 0) return false;
    s.port2_mode = 1;
    s.port2_pending = 0;
    psx_sha256_init(&s.port2_input_hash);
    psx_sha256_init(&s.port2_delivered_hash);
    return common_setup(frames);
}

void input_route_observer_input(uint16_t word) {
    if (!running()) return;
    if (s.dualshock_mode) fail("digital input used for DualShock route");
    if (s.pending) fail("previous input was not delivered to SIO");
    // Only route words enter the hash. After the route's end the word must be 0xFFFF, which means
    // no button is held since pad bits are active low, and it is checked but not hashed.
    if (route_input())
        add16(s.input_hash, word);
    else if (word != 0xFFFF)
        fail("post-input sample was not neutral");
    s.pending_word = word;
    s.pending = 1;
}

void input_route_observer_applied(uint16_t word, int connected, int analog) {
    if (!running()) return;
    if (s.dualshock_mode) fail("digital observation used for DualShock route");
    if (!s.pending || word != s.pending_word || !connected || analog) fail("SIO delivery differs from digital route");
    // Hash before counting: once deliver_done has run, the last route word would already look like
    // part of the tail.
    if (route_input()) add16(s.delivered_hash, word);
    deliver_done();
    // Announced once per run. The record number is 1-based because the count has already moved on,
    // and analog can be printed as 0 because the check above excludes any other value.
    if (word != 0xFFFF && !s.first_non_neutral_seen) {
        s.first_non_neutral_seen = 1;
        platform::log_raw_stdout("input_route_first_non_neutral: record=%u buttons=%04X connected=%d analog=%d\n",
                                 s.delivered_inputs, unsigned(word), connected ? 1 : 0, 0);
        std::fflush(stdout);
    }
}

// Feeds two chains: the sticks as the route gives them, and the sticks after
// input_route_port_stick as the port should show them. The second form is kept as pending, so the
// applied call compares against converted values.
void input_route_observer_dualshock_input(uint16_t word, const uint8_t sticks[4], uint8_t analog_button) {
    if (!running()) return;
    if (!s.dualshock_mode || s.pending) fail("invalid DualShock sample sequence");
    const bool original = route_input();
    if (original) {
        const Record supplied = record(word, sticks, analog_button);
        add(s.input_hash, supplied.b, 7);
    } else if (word != 0xFFFF || sticks[0] != 0x80 || sticks[1] != 0x80 || sticks[2] != 0x80 || sticks[3] != 0x80 ||
               analog_button) {
        fail("post-input DualShock sample was not neutral");
    }
    const uint8_t expected[4] = {input_route_port_stick(sticks[0]), input_route_port_stick(sticks[1]), input_route_port_stick(sticks[2]), input_route_port_stick(sticks[3])};
    s.pending_controller = record(word, expected, analog_button);
    if (original) add(s.expected_protocol_hash, s.pending_controller.b, 7);
    s.pending = 1;
}

void input_route_observer_dualshock_applied(uint16_t word, const uint8_t sticks[4], int config_capable,
                                            int guest_analog_mode) {
    if (!running()) return;
    const bool port2_ok = input_route_port2_as_declared();
    if (input_route_port2_neutral_dualshock() && !port2_ok) fail("declared neutral port 2 delivery differs");
    // The port reports each stick pair in the opposite order from the route, so the pairs are
    // swapped back: 10, 20, 30, 40 becomes 20, 10, 40, 30. Without this, the comparison and the
    // digests would use two layouts.
    const uint8_t back[4] = {sticks[1], sticks[0], sticks[3], sticks[2]};
    const Record delivered = record(word, back, sio_get_pad_mode_button(0) ? 1 : 0);
    if (!s.dualshock_mode || !s.pending || !port2_ok || !config_capable || guest_analog_mode < 0 ||
        guest_analog_mode > 1 || std::memcmp(delivered.b, s.pending_controller.b, 7) != 0)
        fail("SIO delivery differs from complete DualShock route");
    // Remembered now because the count changes below, while the choice of chain and counter must
    // go by the state before the delivery.
    const bool original = route_input();
    if (original) add(s.delivered_hash, delivered.b, 7);
    if (s.full_audit) {
        // The announced frame must be the very next delivery. After 41 deliveries only source
        // frame 42 is accepted.
        if (s.audit_source_frame != s.delivered_inputs + 1) fail("full audit input has no exact source frame");
        PsxSha256Context& chain = original ? s.full_applied_hash : s.full_tail_hash;
        // One audit entry is the frame number, a port tag and seven record bytes, 12 bytes in all,
        // or 20 when port 2 adds its own tag and record.
        add32(chain, s.audit_source_frame);
        const uint8_t one = 1, two = 2;
        add(chain, &one, 1);
        add(chain, delivered.b, 7);
        s.audit_last_p1 = delivered;
        // Cleared first, so the boundary row holds zeros for port 2 when no pad is declared there.
        s.audit_last_p2 = Record{};
        if (input_route_port2_neutral_dualshock()) {
            uint8_t p2[4], p2_back[4];
            sio_get_pad_sticks(1, p2);
            p2_back[0] = p2[1];
            p2_back[1] = p2[0];
            p2_back[2] = p2[3];
            p2_back[3] = p2[2];
            s.audit_last_p2 =
                record(uint16_t(sio_get_pad_buttons_slot(1)), p2_back, sio_get_pad_mode_button(1) ? 1 : 0);
            add(chain, &two, 1);
            add(chain, s.audit_last_p2.b, 7);
        }
        ++(original ? s.audit_original_count : s.audit_tail_count);
        // Marks the frame as used; full_audit_boundary refuses to go on while it is still set.
        s.audit_source_frame = 0;
    }
    deliver_done();
    s.last_protocol_mode = guest_analog_mode;
}

bool input_route_port2_neutral_dualshock() { return sw().port2 == "dualshock-neutral"; }

// Port 1 must be connected and no multitap present in either case. Without the declaration port 2
// has to be empty; with it, port 2 must hold a config-capable pad with nothing pressed and centred
// sticks.
bool input_route_port2_as_declared() {
    if (sio_get_multitap() || !sio_get_pad_connected(0)) return false;
    if (!input_route_port2_neutral_dualshock()) return !sio_get_pad_connected(1);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    return sio_get_pad_connected(1) && sio_get_pad_config_capable(1) && sio_get_pad_buttons_slot(1) == 0xFFFF &&
           !sio_get_pad_mode_button(1) && sticks[0] == 0x80 && sticks[1] == 0x80 && sticks[2] == 0x80 &&
           sticks[3] == 0x80;
}

// Port 2 is reported first because port 1's report advances the shared count. With 3 inputs and 2
// delivered, the reverse order would treat port 2's third word as tail and leave it out of its
// hash.
void input_route_observer_report_delivery(bool dualshock, bool two_pads) {
    if (two_pads)
        input_route_observer_port2_applied(uint16_t(sio_get_pad_buttons_slot(1)), sio_get_pad_connected(1),
                                           sio_get_pad_analog(1));
    const uint16_t held = uint16_t(sio_get_pad_buttons_slot(0));
    if (dualshock) {
        uint8_t sticks[4];
        sio_get_pad_sticks(0, sticks);
        input_route_observer_dualshock_applied(held, sticks, sio_get_pad_config_capable(0), sio_get_pad_analog(0));
    } else {
        input_route_observer_applied(held, sio_get_pad_connected(0), sio_get_pad_analog(0));
    }
}

// Uses port 1's delivery count to tell route from tail, so it must be called before port 1's
// delivery for the same frame.
void input_route_observer_port2_input(uint16_t word) {
    if (!running()) return;
    if (!s.port2_mode) fail("P2 input used without a two-pad route");
    if (s.port2_pending) fail("previous P2 input was not delivered to SIO");
    if (route_input())
        add16(s.port2_input_hash, word);
    else if (word != 0xFFFF)
        fail("post-input P2 sample was not neutral");
    s.pending_port2 = word;
    s.port2_pending = 1;
}

// Clears only its own pending flag and does not count; a frame is counted once, by port 1's
// delivery.
void input_route_observer_port2_applied(uint16_t word, int connected, int analog) {
    if (!running()) return;
    if (!s.port2_mode) fail("P2 observation used without a two-pad route");
    if (!s.port2_pending || word != s.pending_port2 || !connected || analog) fail("SIO delivery differs from P2 route");
    if (route_input()) add16(s.port2_delivered_hash, word);
    s.port2_pending = 0;
}

// Must come after the previous boundary and before the delivery it names. Without the full audit
// it does nothing.
void input_route_observer_source_frame(uint32_t frame) {
    if (!running() || !s.full_audit) return;
    if (s.audit_source_frame || frame != s.delivered_inputs + 1)
        fail("full audit missing/duplicate/out-of-order source frame");
    s.audit_source_frame = frame;
}

// Runs between two samples: first the order check, then the per-frame streams, then a checkpoint
// if one is due. It returns 0 on each path that returns.
int input_route_observer_boundary(uint32_t frame, uint64_t runtime) {
    if (running() && (s.pending || s.port2_pending || frame != s.delivered_inputs))
        fail("boundary does not follow exact SIO delivery count");
    // Runs before the checkpoint, so the digests and row count in its trailer already include this
    // frame.
    if (s.full_audit && s.full_audit_file) full_audit_boundary(frame, runtime);
    if (s.video_file) input_route_video_state_line(s.video_file, frame, runtime);
    if (s.cpu_file) cpu_line(frame, runtime);
    if (s.sio_trace_file) input_route_sio_byte_lines(s.sio_trace_file, frame, &s.trace_seen);
    if (s.watch_file) watch_line(frame, runtime);
    if (!running()) return 0;
    const uint32_t end = s.total_inputs + s.tail_ticks;
    // The tail is sampled at least every 60 frames. With 1000 inputs, a tail of 100 and an
    // interval of 300, checkpoints fall on 0, 300, 600, 900, 1000, 1020, 1080 and 1100.
    const uint32_t tail_every = s.capture_every > 60 ? 60 : s.capture_every;
    const bool capture = frame <= s.total_inputs ? (frame % s.capture_every == 0 || frame == s.total_inputs)
                                                 : (frame % tail_every == 0 || frame == end);
    if (!capture && frame != end) return 0;
    checkpoint(frame, runtime);
    // Written once the last route input is delivered. With no tail the same boundary goes on to
    // complete the run.
    if (frame == s.total_inputs) {
        write_record("input-end.json",
                     "{\"frame\":" + std::to_string(frame) + ",\"" + applied_key() + "\":\"" +
                         digest(s.delivered_hash) + "\",\"neutral_tail_ticks_planned\":" +
                         std::to_string(s.tail_ticks) + trailer() + "}\n",
                     "input end write", "input end close");
    }
    if (frame == end) complete(frame);
    return 0;
}

uint32_t input_route_observer_terminal_frame() { return s.terminal_frame; }

// Moves the delivery count forward, so the next boundary must carry this frame number. The hash
// chains are not rebuilt, so they cover only records after this point, and the trailer reports the
// resumed count.
void input_route_observer_resume(uint32_t frame) {
    if (!running()) return;
    // The audit needs an unbroken row for each frame from the boot boundary on, which a start in
    // the middle cannot give.
    if (s.full_audit) fail("full audit resume requires its verified actual observer checkpoint");
    if (frame >= s.total_inputs + s.tail_ticks) fail("resume is past the observation interval");
    s.delivered_inputs = s.resumed_inputs = frame;
    s.pending = 0;
}

// Shortens or extends the route to the inputs delivered so far: after 640 deliveries only 640 is
// accepted, and frame 641 then belongs to the neutral tail. It has to come before the boundary of
// that frame, or input-end.json is not written there.
void input_route_observer_set_end(uint32_t frames) {
    if (!running()) return;
    if (frames == 0 || frames != s.delivered_inputs || s.pending) fail("invalid dynamic input end");
    s.total_inputs = frames;
}

// Returns null when no capture directory is in use. The observer keeps no reference to the stream,
// so closing it is up to the caller.
FILE* input_route_observer_output(const char* name) {
    if (s.output_dir.empty()) return nullptr;
    return input_route_capture_create(name);
}

int input_route_observer_checkpoint_active() { return 0; }
int input_route_observer_checkpoint_save(void*, size_t) { return 0; }
int input_route_observer_checkpoint_prepare() { return 0; }
