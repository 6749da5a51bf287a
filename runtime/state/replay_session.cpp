// The replay session: records player 1's input from an anchor state or power-on, plays a replay
// back with its settings and memory cards, compares state digests every 60 frames and the RAM and
// cycle count at the end, and writes the verdict file tools read. Everything it needs from the
// machine goes through the replay host record.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/checksum.h"
#include "psx/replay.h"
#include "psx/replay_file.h"
#include "psx/replay_host.h"

namespace {

// Caps the runs of identical input in one recording and sizes the step array that playback reads
// into, so a recording at the limit still fits when it is played back.
constexpr uint32_t kMaxSteps = 65536;
constexpr int kSlots = 12;

// Owns its buffers through plain malloc-family pointers, so free_recording has to release them
// before the struct is reset; assigning a fresh Recording over a filled one would leak them. The
// anchor buffer comes from the host and is released the same way.
struct Recording {
    // Holds six bytes per frame: the button word low byte first, then four stick bytes in file
    // order.
    uint8_t* input = nullptr;
    uint8_t* last_ram = nullptr;
    ReplayDigestEntry* digests = nullptr;
    uint32_t* thumb = nullptr;
    uint8_t* cards = nullptr;
    // Here frames counts the inputs stored so far, while steps counts runs of equal input. Ten
    // frames with one button held and five with none give frames 15 and steps 2.
    uint32_t frames = 0, steps = 0, last_frame = 0, digest_count = 0;
    uint64_t last_cycle = 0;
    bool have_thumb = false;
    uint8_t* anchor = nullptr;
    size_t anchor_size = 0;
    bool power_on = false;
    uint32_t cards_mask = 0;
    // Set by the toggle and acted on at the next frame boundary, where a RAM and cycle snapshot
    // belonging to the stored frame count is taken first.
    bool stop = false;
    time_t started = 0;
    char path[1024] = "";
    // Stays -1 for a recording made to a named path. A value of zero or more changes only the
    // closing message, which shows the slot counted from one.
    int slot = -1;
    InputRouteMeta identity{};
    char settings[4097] = "";
    char product[1025] = "";
};

// Keeps both the running position and the figures for the verdict. Ending a playback releases only
// the steps and digests, so the divergence and digest counts can still be queried until the next
// playback request made while idle clears them.
struct Playback {
    std::unique_ptr<InputRouteDualStep[]> steps;
    uint32_t step_count = 0, step = 0, step_left = 0;
    uint32_t played = 0, frames = 0;
    std::unique_ptr<ReplayDigestEntry[]> digests;
    uint32_t digest_count = 0, next_digest = 0;
    InputRouteCheckpoint end{};
    // Here takeover means that a neutral pad has been seen since playback began. The
    // settings_switched and cards_installed flags record what has been changed on the machine, so
    // restore_player undoes only that.
    bool takeover = false, settings_switched = false, cards_installed = false, power_on = false;
    char path[1024] = "";
    char rec_pin[128] = "", pin[128] = "";
    char rec_exe[65] = "", exe[65] = "";
    char rec_platform[24] = "", platform[24] = "";
    char rec_codegen[16] = "", codegen[16] = "";
    bool cross_platform = false;
    bool diverged = false;
    uint32_t divergence_frame = 0, divergence_parts = 0, digests_checked = 0;
    bool end_reached = false;
    uint32_t differing_pages = 0;
    uint64_t end_cycle = 0, recorded_end_cycle = 0;
};

// Session state: 0 is idle, 1 waits for the anchor of a new recording, 2 records, 3 waits for the
// result of loading an anchor, and 4 plays. Power-on sessions skip the waits and go straight to 2
// or 4.
int s_state = 0;
// Last playback result: 1 in sync, 2 diverged, 3 stopped by the player's input, 4 failed, and 0
// when none has finished or shutdown cut it short. Starting a recording also sets it back to 0.
int s_result = 0;
Recording s_rec;
Playback s_play;
char s_verdict_path[1024] = "";

void osd(const char* text, int ms) { g_replay_host.osd(text, ms); }

// The format must hold exactly one %s, because a single string argument is passed on. Text beyond
// 1399 characters is cut off.
void osdf(int ms, const char* fmt, const char* arg) {
    char text[1400];
    std::snprintf(text, sizeof text, fmt, arg);
    osd(text, ms);
}

// Turns the difference bits set by check_digest into a comma-separated list, lowest bit first, so
// the order of the names must match those bits. For example, 5 gives "core,aux" and 0 gives
// "none".
void parts_text(uint32_t bits, char* out, size_t size) {
    static const char* const kNames[] = {"core", "av", "aux", "ext"};
    out[0] = '\0';
    for (int i = 0; i < 4; ++i) {
        if (!(bits & (1u << i))) continue;
        const size_t n = std::strlen(out);
        std::snprintf(out + n, size - n, "%s%s", n ? "," : "", kNames[i]);
    }
    if (!out[0]) std::snprintf(out, size, "none");
}

// ---- recording ----

void free_recording() {
    std::free(s_rec.input);
    std::free(s_rec.last_ram);
    std::free(s_rec.digests);
    std::free(s_rec.thumb);
    std::free(s_rec.cards);
    std::free(s_rec.anchor);
    // Resetting the whole struct also clears the stop request, the slot and the power-on flag, so
    // nothing from this recording leaks into the next one.
    s_rec = Recording();
}

// Reserves the full input and digest capacity up front, so no allocation is needed while frames
// are being recorded. On false some buffers may already be set, and the caller has to call
// free_recording.
bool alloc_recording(bool power_on) {
    s_rec.input = static_cast<uint8_t*>(std::malloc(6 * size_t(kInputRouteMaxFrames)));
    s_rec.last_ram = static_cast<uint8_t*>(std::calloc(1, kReplayRamBytes));
    s_rec.digests = static_cast<ReplayDigestEntry*>(std::malloc(sizeof(ReplayDigestEntry) * kReplayMaxDigests));
    s_rec.thumb = static_cast<uint32_t*>(std::malloc(4 * 128 * 96));
    // Two card images lie back to back, zero-filled, so an image the host does not fill stays
    // zero. Anchored recordings leave this pointer null.
    if (power_on) s_rec.cards = static_cast<uint8_t*>(std::calloc(2, kReplayCardBytes));
    s_rec.digest_count = 0;
    s_rec.have_thumb = false;
    return s_rec.input && s_rec.last_ram && s_rec.digests && s_rec.thumb && (!power_on || s_rec.cards);
}

// Gathers the current recording into the file writer's record without changing it, so it serves
// both the periodic partial copy and the final save. Returns null on success, otherwise the error
// text.
const char* write_recording(const char* path) {
    char name[kReplayNameMax + 1];
    // The name is composed at each write from the frame count at that moment, so a partial copy
    // and the final file can carry different names.
    replay_compose_name(g_replay_host.game_title(), s_rec.frames, g_replay_host.frame_rate(), s_rec.started, name);
    ReplayRecording r{};
    r.identity = &s_rec.identity;
    r.frames = s_rec.frames;
    r.input = s_rec.input;
    r.last_ram = s_rec.last_ram;
    r.last_cycle = s_rec.last_cycle;
    r.digests = s_rec.digests;
    r.digest_count = s_rec.digest_count;
    r.anchor = s_rec.anchor;
    r.anchor_size = uint32_t(s_rec.anchor_size);
    r.power_on = s_rec.power_on ? 1 : 0;
    r.cards_mask = s_rec.cards_mask;
    r.cards = s_rec.cards;
    r.product = s_rec.power_on ? s_rec.product : "";
    r.settings = s_rec.settings;
    r.thumb = s_rec.have_thumb ? s_rec.thumb : nullptr;
    r.name = name;
    return replay_file_write(path, r);
}

// Writes a copy of a running recording beside its final path. The copy goes to a temporary name
// first, so a failed write leaves the previous partial copy where it was. Failures are only
// logged, and recording goes on.
void write_partial() {
    char partial[1024];
    if (!replay_session_partial_path(s_rec.path, partial, sizeof partial)) return;
    const std::string tmp = platform::temp_file_name(partial);
    ::unlink(tmp.c_str());
    if (const char* e = write_recording(tmp.c_str())) {
        platform::log_raw("replay: partial copy not written: %s (%s)\n", e, partial);
        return;
    }
    ::unlink(partial);
    if (::rename(tmp.c_str(), partial) != 0) {
        ::unlink(tmp.c_str());
        platform::log_raw("replay: partial copy not written: %s (%s)\n", "rename failed", partial);
        return;
    }
    platform::log_raw_stdout("replay_partial: path=%s frames=%u\n", partial, s_rec.frames);
}

// Saves and then frees the recording. Its callers set the state to idle beforehand, and every path
// ends in free_recording, so the next recording starts from an empty struct even when the save
// failed.
void finish_recording() {
    if (s_rec.frames == 0) {
        osd("Replay not saved: nothing was recorded", 2000);
        free_recording();
        return;
    }
    char message[1400];
    if (const char* e = write_recording(s_rec.path)) {
        std::snprintf(message, sizeof message, "Replay not saved: %s", e);
        platform::log_raw("replay: %s (%s)\n", message, s_rec.path);
    } else {
        // The partial copy is removed only after the full file was written; when that write fails,
        // the last partial copy remains on disk.
        if (s_rec.power_on) {
            char partial[1024];
            if (replay_session_partial_path(s_rec.path, partial, sizeof partial)) ::unlink(partial);
        }
        if (s_rec.slot >= 0) {
            std::snprintf(message, sizeof message, "Replay saved: slot %d", s_rec.slot + 1);
        } else {
            const char* base = s_rec.path;
            for (const char* p = s_rec.path; *p; ++p)
                if (*p == '/' || *p == '\\') base = p + 1;
            size_t len = std::strlen(base);
            // Strips the extension for the message, but only when something stands before it:
            // "run.psxrpl" shows as "run", while a file named just ".psxrpl" keeps its name.
            if (len > 7 && std::strcmp(base + len - 7, ".psxrpl") == 0) len -= 7;
            std::snprintf(message, sizeof message, "Replay saved: %.*s", int(len), base);
        }
        platform::log_raw_stdout("replay_recorded: path=%s frames=%u steps=%u\n", s_rec.path, s_rec.frames,
                                 s_rec.steps);
    }
    osd(message, 2200);
    free_recording();
}

// Starts a recording and returns 1, or returns 0 with the reason on screen. A session that is
// already active gets 0 without a message. The checks that can refuse without side effects come
// first, and the later failures free the buffers again.
int begin_recording(const char* path, int slot, bool power_on) {
    if (s_state != 0) return 0;
    char reason[512] = "";
    auto refuse = [&](const char* why) {
        osdf(2200, "Replay not recorded: %s", why);
        return 0;
    };
    if (power_on && !g_replay_host.at_power_on()) return refuse("a replay from power-on must start at boot");
    if (!g_replay_host.can_record(reason, sizeof reason)) return refuse(reason);
    s_rec.identity = InputRouteMeta{};
    if (!g_replay_host.identity(&s_rec.identity, reason, sizeof reason)) return refuse(reason);
    const InputRouteMeta identity = s_rec.identity;
    if (!alloc_recording(power_on)) {
        free_recording();
        return refuse("out of memory");
    }
    s_rec.identity = identity;
    // A power-on recording starts with the inserted cards, an anchored one once its state arrives.
    if (power_on ? !g_replay_host.cards_capture(s_rec.cards, &s_rec.cards_mask) : !g_replay_host.request_anchor()) {
        free_recording();
        return refuse(power_on ? "the memory cards cannot be read" : "out of memory");
    }
    g_replay_host.settings_capture(s_rec.settings, sizeof s_rec.settings);
    std::snprintf(s_rec.path, sizeof s_rec.path, "%s", path);
    s_rec.slot = slot;
    s_result = 0;
    // An anchored recording stops here in the waiting state. Its start time, thumbnail and first
    // input are taken in replay_session_boundary once the anchor has arrived.
    if (!power_on) {
        s_state = 1;
        return 1;
    }
    g_replay_host.product(s_rec.product, sizeof s_rec.product);
    g_replay_host.power_on_begin();
    s_rec.power_on = true;
    s_state = 2;
    s_rec.frames = s_rec.steps = 0;
    s_rec.started = std::time(nullptr);
    osd("Recording replay from power-on", 1600);
    platform::log_raw_stdout("replay_recording: path=%s power_on=1 cards=%u\n", s_rec.path, s_rec.cards_mask);
    return 1;
}

// Accepts only a path where nothing can be found, so a recording to a named path does not replace
// an existing replay. The length limit matches the 1024-byte path buffer, terminator included.
bool path_usable(const char* path) {
    if (!path || !*path || std::strlen(path) >= 1024) return false;
    struct stat st {};
    return ::stat(path, &st) != 0;
}

// Swaps the two bytes of each stick pair between the live order and the file order, so 1 2 3 4
// becomes 2 1 4 3. The same swap undoes itself, and play_boundary applies it when it hands the
// sticks back.
void swap_to_file(const uint8_t sio[4], uint8_t file[4]) {
    file[0] = sio[1], file[1] = sio[0], file[2] = sio[3], file[3] = sio[2];
}

// Runs once per frame boundary while recording: snapshot, digest, stop check, partial copy, then
// storing the input. Returns 1 with the input to use in the out parameters, or 0 with those left
// unset when the recording ended here.
int record_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    // The snapshot is taken before this boundary's input is stored, so it describes the machine
    // after exactly the inputs counted so far. A stop, a length limit or a partial copy handled
    // further down at this boundary therefore saves a RAM image and cycle that match its frame
    // count.
    s_rec.last_frame = s_rec.frames;
    s_rec.last_cycle = g_replay_host.cycle();
    const uint8_t* ram = g_replay_host.ram();
    if (ram)
        std::memcpy(s_rec.last_ram, ram, kReplayRamBytes);
    else
        std::memset(s_rec.last_ram, 0, kReplayRamBytes);
    // Digests are taken at frames 0, 60, 120 and so on, before the stop check, so stopping at
    // frame 120 still stores the digest for 120. Playback compares at the same point, after that
    // many inputs have been played.
    if (s_rec.frames % 60 == 0 && s_rec.digest_count < kReplayMaxDigests) {
        ReplayStateDigests d{};
        if (g_replay_host.state_digest(&d))
            s_rec.digests[s_rec.digest_count++] = ReplayDigestEntry{s_rec.frames, d.core, d.av, d.aux, d.ext};
    }
    if (s_rec.stop) {
        s_state = 0;
        finish_recording();
        return 0;
    }
    // Only power-on recordings keep a partial copy, rewritten every 1800 frames, which is about 30
    // seconds at 60 frames per second. Frame 0 is left out because nothing is stored yet.
    if (s_rec.power_on && s_rec.frames && s_rec.frames % 1800 == 0) write_partial();
    uint8_t rec[6];
    rec[0] = uint8_t(buttons), rec[1] = uint8_t(buttons >> 8);
    swap_to_file(sticks, rec + 2);
    // Compares with the previous stored frame, whose six bytes start at 6 * (frames - 1). The
    // first frame has no predecessor and therefore opens the first step.
    const bool same = s_rec.frames > 0 && std::memcmp(s_rec.input + 6 * size_t(s_rec.frames - 1), rec, 6) == 0;
    // When the step count is full, recording can still go on while the input stays the same,
    // because that only lengthens the current run. The first change of input then ends the
    // recording, and what was stored up to there is saved.
    if (s_rec.frames >= kInputRouteMaxFrames || (!same && s_rec.steps >= kMaxSteps)) {
        osd("Replay stopped: length limit reached", 2200);
        s_state = 0;
        finish_recording();
        return 0;
    }
    if (!same) s_rec.steps++;
    std::memcpy(s_rec.input + 6 * size_t(s_rec.frames), rec, 6);
    s_rec.frames++;
    *out_buttons = buttons;
    std::memcpy(out_sticks, sticks, 4);
    return 1;
}

// ---- playback ----


void write_verdict(const char* result, const char* reason) {
    if (!s_verdict_path[0]) return;
    const Playback& p = s_play;
    std::string j = "{\n";
    auto key = [&j](const char* k) {
        j += "  \"";
        j += k;
        j += "\": ";
    };
    // Only the final entry passes last, which leaves out the trailing comma. New entries have to
    // go before "reason" to keep the JSON valid.
    auto str = [&](const char* k, const char* v, bool last = false) {
        key(k);
        platform::text_json_quote(j, v);
        j += last ? "\n" : ",\n";
    };
    auto num = [&](const char* k, unsigned long long v) {
        key(k);
        j += std::to_string(v) + ",\n";
    };
    str("schema", "kestrivel-replay-verdict/1");
    str("result", result);
    num("frames_played", p.played);
    num("frames_total", p.frames);
    key("first_divergence_frame");
    // With no divergence the frame is written as null rather than 0, because 0 is a real frame
    // where a digest can differ.
    j += p.diverged ? std::to_string(p.divergence_frame) + ",\n" : "null,\n";
    key("divergence_parts");
    if (p.diverged) {
        char parts[32];
        parts_text(p.divergence_parts, parts, sizeof parts);
        platform::text_json_quote(j, parts);
        j += ",\n";
    } else {
        j += "null,\n";
    }
    num("digests_checked", p.digests_checked);
    // These three keys appear only when playback reached the end of its input; a stopped, failed
    // or incomplete run has no end comparison to report.
    if (p.end_reached) {
        num("end_cycle", p.end_cycle);
        num("recorded_end_cycle", p.recorded_end_cycle);
        num("differing_ram_pages", p.differing_pages);
    }
    str("recorded_build", p.rec_pin);
    str("player_build", p.pin);
    str("recorded_exe_sha256", p.rec_exe);
    str("player_exe_sha256", p.exe);
    str("recorded_platform", p.rec_platform);
    str("player_platform", p.platform);
    str("recorded_codegen", p.rec_codegen);
    str("player_codegen", p.codegen);
    key("cross_platform");
    j += p.cross_platform ? "true,\n" : "false,\n";
    key("power_on");
    j += p.power_on ? "true,\n" : "false,\n";
    str("replay", p.path);
    str("reason", reason ? reason : "", true);
    j += "}\n";
    std::string error;
    platform::atomic_write_file(std::string(s_verdict_path), j, error);
}

// Clearing the flags makes a second call harmless: the host is asked to restore only what this
// playback switched and has not yet been given back.
void restore_player() {
    if (s_play.settings_switched) g_replay_host.settings_restore();
    if (s_play.cards_installed) g_replay_host.cards_restore();
    s_play.settings_switched = s_play.cards_installed = false;
}

// The common way out of playback. The verdict is written first, then settings and cards are
// restored, and the state goes idle. An empty message shows nothing on screen and gives an empty
// reason in the verdict.
void end_playback(int result, const char* verdict, const char* message, int ms) {
    write_verdict(verdict, message);
    restore_player();
    s_play.steps.reset();
    s_play.digests.reset();
    s_state = 0;
    s_result = result;
    if (message && *message) osd(message, ms);
}

// Reports a failure before or during setup and returns 0, so callers can return its value
// directly. Failures before settings_apply leave the machine's settings and cards as they were,
// since neither restore flag is set yet.
int play_failed(const char* reason) {
    char message[1400];
    std::snprintf(message, sizeof message, "Replay not played: %s", reason);
    platform::log_raw("replay: %s\n", message);
    end_playback(4, "failed", message, 2600);
    return 0;
}

// A request while a replay runs is refused without touching the running one (its settings, cards
// and verdict stay its own).
int refuse_while_active() {
    const char* message = "Replay not played: a replay is already recording or playing";
    platform::log_raw("replay: %s\n", message);
    osd(message, 2600);
    return 0;
}

// Reads and checks the whole file before it touches the machine: power-on condition, cards or
// anchor, digests, then identity, BIOS and boot mode. Only after these pass are settings applied
// and the cards or anchor handed over.
int start_playback(const char* path) {
    if (s_state != 0) return refuse_while_active();
    Playback& p = s_play;
    p.steps.reset();
    p.digests.reset();
    // Clearing the old playback first keeps a failure verdict from repeating the frame counts or
    // divergence of the previous run.
    p = Playback();
    std::snprintf(p.path, sizeof p.path, "%s", path ? path : "");
    std::string why = "no file named";
    FILE* f = path && *path ? platform::open_input_file(path, &why) : nullptr;
    if (!f) return play_failed(("cannot open the file (" + why + ")").c_str());
    // Closes the file on every return below, including the many early failures.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    std::unique_ptr<InputRouteMeta> meta(new (std::nothrow) InputRouteMeta);
    std::unique_ptr<ReplayFileInfo> info(new (std::nothrow) ReplayFileInfo);
    std::unique_ptr<InputRouteMarker[]> markers(new (std::nothrow) InputRouteMarker[kInputRouteTableSize]);
    std::unique_ptr<InputRouteCheckpoint[]> checkpoints(new (std::nothrow) InputRouteCheckpoint[kInputRouteTableSize]);
    p.steps.reset(new (std::nothrow) InputRouteDualStep[kMaxSteps]);
    if (!meta || !info || !markers || !checkpoints || !p.steps) return play_failed("out of memory");
    if (const char* e =
            input_route_v3_read_impl_capacity(f, meta.get(), p.steps.get(), markers.get(), checkpoints.get(), info.get()))
        return play_failed(e);
    std::unique_ptr<uint8_t[]> cards;
    std::unique_ptr<uint8_t[]> anchor;
    if (info->power_on) {
        p.power_on = true;
        if (!g_replay_host.at_power_on()) return play_failed("it starts at power-on: play it from startup (--replay FILE)");
        cards.reset(new (std::nothrow) uint8_t[2 * size_t(kReplayCardBytes)]());
        if (!cards) return play_failed("out of memory");
        bool ok = fseeko(f, off_t(info->cards_offset), SEEK_SET) == 0;
        // Only cards whose mask bit is set are read, one after the other. The buffer was zeroed,
        // so a card missing from the mask stays zero: mask 2 reads a single image into the second
        // half.
        for (int s = 0; ok && s < 2; ++s)
            if (info->cards_mask & (1u << s))
                ok = std::fread(cards.get() + size_t(s) * kReplayCardBytes, 1, kReplayCardBytes, f) == kReplayCardBytes;
        if (!ok) return play_failed("cannot read the memory cards");
    } else {
        anchor.reset(new (std::nothrow) uint8_t[info->anchor_size]);
        if (!anchor) return play_failed("out of memory");
        if (fseeko(f, off_t(info->anchor_offset), SEEK_SET) != 0 ||
            std::fread(anchor.get(), 1, info->anchor_size, f) != info->anchor_size)
            return play_failed("cannot read the anchor");
    }
    if (info->digest_count) {
        p.digests.reset(new (std::nothrow) ReplayDigestEntry[info->digest_count]);
        if (!p.digests) return play_failed("out of memory");
        std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[20 * size_t(info->digest_count)]);
        // Each entry is 20 bytes, five 32-bit words with the frame first; the read starts four
        // bytes past the digest offset.
        if (!raw || fseeko(f, off_t(info->digest_offset + 4), SEEK_SET) != 0 ||
            std::fread(raw.get(), 20, info->digest_count, f) != info->digest_count)
            return play_failed("cannot read the state digests");
        for (uint32_t i = 0; i < info->digest_count; ++i) {
            uint32_t v[5];
            std::memcpy(v, raw.get() + 20 * size_t(i), 20);
            p.digests[i] = ReplayDigestEntry{v[0], v[1], v[2], v[3], v[4]};
            // Frames must rise strictly, because check_digest looks only at the next entry; one
            // that came too late would block all after it. A frame equal to the frame count is
            // allowed, since a recording stopped on a multiple of 60 has a digest there.
            if (v[0] > meta->frame_count || (i > 0 && v[0] <= p.digests[i - 1].frame))
                return play_failed("state digest order");
        }
        p.digest_count = info->digest_count;
    }
    InputRouteMeta mine{};
    char reason[512] = "";
    if (!g_replay_host.identity(&mine, reason, sizeof reason)) return play_failed(reason);
    if (std::strcmp(mine.serial, meta->serial) != 0 || mine.digest_kind != meta->digest_kind ||
        std::memcmp(mine.digest, meta->digest, 32) != 0)
        return play_failed("it was recorded on a different game or disc image");
    char product[1025] = "";
    g_replay_host.product(product, sizeof product);
    char rec_bios[16], bios[16];
    line_value(info->product, "exe_sha256", p.rec_exe, sizeof p.rec_exe);
    line_value(product, "exe_sha256", p.exe, sizeof p.exe);
    line_value(info->product, "bios_crc32", rec_bios, sizeof rec_bios);
    line_value(product, "bios_crc32", bios, sizeof bios);
    line_value(info->product, "platform", p.rec_platform, sizeof p.rec_platform);
    line_value(product, "platform", p.platform, sizeof p.platform);
    line_value(info->product, "codegen", p.rec_codegen, sizeof p.rec_codegen);
    line_value(product, "codegen", p.codegen, sizeof p.codegen);
    std::snprintf(p.rec_pin, sizeof p.rec_pin, "%s", meta->pin);
    std::snprintf(p.pin, sizeof p.pin, "%s", mine.pin);
    // The BIOS checksums are compared when both product texts have one; otherwise the decision
    // falls back to the BIOS field of the two identities.
    const bool same_bios =
        rec_bios[0] && bios[0] ? platform::text_iequal(rec_bios, bios) : platform::text_iequal(meta->bios, mine.bios);
    if (!same_bios) return play_failed("it was recorded with a different BIOS");
    if (std::strcmp(meta->boot_mode, mine.boot_mode) != 0) return play_failed("it was recorded with a different boot mode");
    bool other_build = std::strcmp(p.rec_pin, p.pin) != 0;
    if (!other_build) {
        // Builds with the same pin still count as different when both executable hashes are known
        // and differ. An empty value on either side skips the comparison.
        other_build = p.rec_exe[0] && p.exe[0] && std::strcmp(p.rec_exe, p.exe) != 0;
        // A platform difference is looked at only when the pins match, and its message below takes
        // precedence over the different-build one, as executables for two platforms can differ in
        // hash anyway.
        p.cross_platform = p.rec_platform[0] && p.platform[0] && std::strcmp(p.rec_platform, p.platform) != 0;
    }
    char unapplied[512] = "";
    g_replay_host.settings_apply(info->settings, unapplied, sizeof unapplied);
    // Set right after the settings are applied, so that a failure in the cards or anchor step
    // below puts the player's own settings back through end_playback.
    p.settings_switched = true;
    if (p.power_on) {
        if (!g_replay_host.cards_install(cards.get(), info->cards_mask)) {
            end_playback(4, "failed", "Replay not played: its memory cards cannot be inserted", 2400);
            return 0;
        }
        p.cards_installed = true;
        g_replay_host.power_on_begin();
    } else if (!g_replay_host.load_anchor(anchor.get(), info->anchor_size)) {
        end_playback(4, "failed", "Replay not played: the anchor state cannot be loaded", 2400);
        return 0;
    }
    // The last checkpoint describes the end of the recording; finish_playback compares the page
    // hashes, RAM hash and cycle count with it.
    p.end = checkpoints[meta->checkpoint_count - 1];
    p.step_count = meta->step_count;
    p.frames = meta->frame_count;
    p.step = 0;
    p.step_left = p.step_count ? p.steps[0].count : 0;
    s_result = 0;
    // A power-on replay plays from the next boundary. An anchored one waits in state 3 until the
    // host reports the result of the load.
    s_state = p.power_on ? 4 : 3;
    const char* shown_exe = p.rec_exe[0] ? p.rec_exe : "?";
    const char* player_exe = p.exe[0] ? p.exe : "?";
    if (p.cross_platform) {
        osdf(2600, "Replay from the same build on another platform (%s)", p.rec_platform);
        platform::log_raw("replay: recorded on build %s for %s (exe %s), this is the %s build (exe %s)\n", p.rec_pin,
                          p.rec_platform, shown_exe, p.platform, player_exe);
    } else if (other_build) {
        osd("Replay from a different build: it may go out of sync", 2600);
        platform::log_raw("replay: recorded on build %s (exe %s), this is %s (exe %s)\n", p.rec_pin, shown_exe, p.pin,
                          player_exe);
    } else if (unapplied[0]) {
        osdf(2600, "Replay may go out of sync: different %s", unapplied);
    } else {
        osd("Replay playing", 1200);
    }
    platform::log_raw_stdout("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", p.path,
                             p.frames, other_build ? 1 : 0, p.power_on ? 1 : 0, p.cross_platform ? 1 : 0);
    return 1;
}

// Compares the live state when the next digest's frame equals the frames played so far. It only
// notes and logs a difference; playback goes on to the end.
void check_digest() {
    Playback& p = s_play;
    if (p.next_digest >= p.digest_count || p.digests[p.next_digest].frame != p.played) return;
    // The entry is used up even if the host cannot give a live digest. Such an entry is not
    // counted as checked, and the following ones are still reached.
    const ReplayDigestEntry& want = p.digests[p.next_digest++];
    ReplayStateDigests live{};
    if (!g_replay_host.state_digest(&live)) return;
    p.digests_checked++;
    uint32_t bits = 0;
    if (live.core != want.core) bits |= 1;
    if (live.av != want.av) bits |= 2;
    if (live.aux != want.aux) bits |= 4;
    if (live.ext != want.ext) bits |= 8;
    // Only the first divergence is kept, so the frame and parts reported belong together. Later
    // digests still raise the checked count.
    if (!bits || p.diverged) return;
    p.diverged = true;
    p.divergence_frame = p.played;
    p.divergence_parts = bits;
    char parts[32];
    parts_text(bits, parts, sizeof parts);
    platform::log_raw_stdout(
        "replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x ext=%08x/%08x\n", p.played, parts,
        live.core, want.core, live.av, want.av, live.aux, want.aux, live.ext, want.ext);
}

void finish_playback() {
    Playback& p = s_play;
    const uint8_t* ram = g_replay_host.ram();
    uint8_t sha[32] = {0};
    uint32_t pages = 0;
    if (ram) {
        psx_sha256_compute(ram, kReplayRamBytes, sha);
        // The 512 pages of 4096 bytes cover 2 MiB, and the page count shows how far the final RAM
        // is off. When no RAM is available, all 512 pages count as differing.
        for (int i = 0; i < 512; ++i)
            if (replay_page_hash(ram + 4096 * size_t(i)) != p.end.pages[i]) ++pages;
    } else {
        pages = 512;
    }
    p.end_reached = true;
    p.differing_pages = pages;
    p.end_cycle = g_replay_host.cycle();
    p.recorded_end_cycle = p.end.cycle;
    // The value 2 is the av bit alone. A recorded divergence in only that part does not spoil the
    // result, but the RAM hash and the cycle count must still match exactly.
    const bool parts_ok = !p.diverged || p.divergence_parts == 2;
    const bool in_sync = ram && std::memcmp(sha, p.end.sha256, 32) == 0 && p.end_cycle == p.end.cycle && parts_ok;
    char parts[32];
    parts_text(p.diverged ? p.divergence_parts : 0, parts, sizeof parts);
    platform::log_raw_stdout(
        "replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u digests_checked=%u "
        "first_divergence=%d divergence_parts=%s\n",
        p.played, in_sync ? "in_sync" : "out_of_sync", static_cast<unsigned long long>(p.end_cycle),
        static_cast<unsigned long long>(p.end.cycle), pages, p.digests_checked,
        p.diverged ? int(p.divergence_frame) : -1, parts);
    if (in_sync) {
        end_playback(1, "in_sync", "Replay finished (in sync)", 2400);
        return;
    }
    char message[128];
    // The unsigned difference is shown as a signed one: ending at cycle 100 against a recorded 105
    // prints -5.
    std::snprintf(message, sizeof message, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", pages,
                  static_cast<long long>(p.end_cycle - p.end.cycle));
    end_playback(2, "diverged", message, 2400);
}

// Accepts 48 steps either side of the centre value 128, so slight stick drift is not taken for the
// player wanting control.
bool stick_neutral(uint8_t v) { return v >= 80 && v <= 176; }

// Checks the digest first, then supplies the recorded input for this frame. Returns 1 with the out
// parameters filled, or 0 once playback has ended, whether by the player's input or by running out
// of frames.
int play_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    Playback& p = s_play;
    check_digest();
    if (p.played < p.frames) {
        const bool neutral = buttons == 0xFFFF && stick_neutral(sticks[0]) && stick_neutral(sticks[1]) &&
                             stick_neutral(sticks[2]) && stick_neutral(sticks[3]);
        if (neutral) {
            // The pad has to be seen neutral once before other input can end playback. A button
            // still held from starting the replay is therefore ignored until it is released, and
            // the next press takes over.
            p.takeover = true;
        } else if (p.takeover) {
            end_playback(3, "stopped_by_input", "Playback stopped: you have control", 2400);
            return 0;
        }
        const InputRouteDualStep& s = p.steps[p.step];
        *out_buttons = s.buttons;
        out_sticks[0] = s.sticks[1], out_sticks[1] = s.sticks[0], out_sticks[2] = s.sticks[3], out_sticks[3] = s.sticks[2];
        p.played++;
        if (p.step_left > 0) p.step_left--;
        // Moves to the next step when the current run is used up. With counts 3 and 2, the third
        // frame brings step_left to 0 and loads 2 for the second step. The last step has no
        // successor, so the index stays inside the array.
        if (p.step_left == 0 && p.step + 1 < p.step_count) p.step_left = p.steps[++p.step].count;
        return 1;
    }
    finish_playback();
    return 0;
}

}  // namespace

int replay_session_state() { return s_state; }
int replay_session_last_result() { return s_result; }
// True only in states 2 and 4. While an anchor is still being saved or loaded, player 1's input
// does not belong to the session.
bool replay_session_owns_p1() { return s_state == 2 || s_state == 4; }

int replay_session_toggle_record() {
    if (s_state == 1 || s_state == 2) {
        // Only asks for the stop; the next boundary does the work. In state 1 the request waits
        // until the anchor arrives, and the recording is then cancelled without a file.
        s_rec.stop = true;
        return 1;
    }
    if (s_state == 3 || s_state == 4) {
        osd("Replay playing: take over to record", 1800);
        return 0;
    }
    char path[1024];
    // Tries slot 0 only to learn whether slot paths can be built at all, so that case gets its own
    // message instead of being mixed up with full slots.
    if (!replay_session_slot_path(0, path, sizeof path)) {
        osd("Replay not recorded: save states are not available", 2200);
        return 0;
    }
    const int slot = replay_session_next_free_slot();
    if (slot < 0) {
        osd("No free replay slots", 2200);
        return 0;
    }
    if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
    return begin_recording(path, slot, false);
}

int replay_session_record_to(const char* path) {
    if (!path_usable(path)) return 0;
    return begin_recording(path, -1, false);
}

int replay_session_record_power_on(const char* path) {
    if (!path_usable(path)) return 0;
    return begin_recording(path, -1, true);
}

int replay_session_play_file(const char* path) { return start_playback(path); }

int replay_session_play_slot(int slot) {
    char path[1024];
    if (!replay_session_slot_exists(slot) || !replay_session_slot_path(slot, path, sizeof path)) {
        // A running session is refused before s_play is touched. When idle, the old playback is
        // cleared so that the failure verdict does not carry its figures.
        if (s_state != 0) return refuse_while_active();
        s_play.steps.reset();
        s_play.digests.reset();
        s_play = Playback();
        return play_failed("that slot is empty");
    }
    return start_playback(path);
}

// Called at each frame boundary and drives the session. Returns 1 when the out parameters hold the
// input to use, and 0 when the session supplies none for this frame.
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    switch (s_state) {
    case 1: {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        const int got = g_replay_host.take_anchor(&bytes, &size);
        if (got == 0) return 0;
        // A result of 0 above means the anchor is not ready yet. A failed, empty or oversized
        // anchor ends the attempt here; the buffer is freed at once because the recording does not
        // own it yet.
        if (got < 0 || !bytes || size < 1 || size > kReplayMaxAnchor) {
            std::free(bytes);
            free_recording();
            s_state = 0;
            osd("Replay not recorded: the anchor state could not be saved", 2400);
            return 0;
        }
        s_rec.anchor = bytes;
        s_rec.anchor_size = size;
        if (s_rec.stop) {
            free_recording();
            s_state = 0;
            osd("Replay cancelled", 1200);
            return 0;
        }
        s_state = 2;
        s_rec.frames = s_rec.steps = 0;
        if (s_rec.thumb) s_rec.have_thumb = g_replay_host.thumb(s_rec.thumb) != 0;
        s_rec.started = std::time(nullptr);
        osd("Recording replay", 1200);
        platform::log_raw_stdout("replay_recording: path=%s\n", s_rec.path);
        // The first input is recorded at the very boundary where the anchor arrives, so no frame
        // lies between the anchor state and the stored input.
        return record_boundary(buttons, sticks, out_buttons, out_sticks);
    }
    case 2:
        return record_boundary(buttons, sticks, out_buttons, out_sticks);
    case 3: {
        const int r = g_replay_host.take_load_result();
        if (r == 0) return 0;
        if (r < 0) {
            end_playback(4, "failed", "Replay not played: its anchor state does not load in this build", 2400);
            return 0;
        }
        s_state = 4;
        // As in recording, the first frame is played at the boundary that reports the load, which
        // keeps frame 0 aligned with the anchor state.
        return play_boundary(buttons, sticks, out_buttons, out_sticks);
    }
    case 4:
        return play_boundary(buttons, sticks, out_buttons, out_sticks);
    default:
        return 0;
    }
}

void replay_session_shutdown() {
    switch (s_state) {
    case 2:
        s_state = 0;
        finish_recording();
        break;
    case 1:
        free_recording();
        s_state = 0;
        break;
    case 3:
    case 4:
        // The verdict file still gets written, with "incomplete", and the player's settings and
        // cards are restored. The empty message keeps the screen clear.
        end_playback(0, "incomplete", "", 0);
        break;
    default:
        break;
    }
}

// Blinks the recording mark: on for the first half of each second and off for the second, so 1250
// ms shows it and 1750 ms hides it.
int replay_session_rec_visible(uint32_t ms) { return (s_state == 1 || s_state == 2) && ms % 1000 < 500 ? 1 : 0; }

// Returns 0 and leaves the outputs alone when no divergence was noted. Either pointer may be null,
// and the answer stays available after playback has ended.
int replay_session_first_divergence(uint32_t* frame, uint32_t* parts) {
    if (!s_play.diverged) return 0;
    if (frame) *frame = s_play.divergence_frame;
    if (parts) *parts = s_play.divergence_parts;
    return 1;
}

uint32_t replay_session_digests_checked() { return s_play.digests_checked; }

// The path stays in force for later playbacks, each of which writes its verdict there. Null or an
// empty string turns the verdict file off.
void replay_session_set_verdict_path(const char* path) {
    std::snprintf(s_verdict_path, sizeof s_verdict_path, "%s", path ? path : "");
}
