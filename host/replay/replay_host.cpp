// The replay host: the operations through which the replay session reaches the running machine,
// the settings and product texts a replay records, and the identity kept current across sessions
// and disc changes. The disc and program hashes run on a prefetch thread that shares the identity
// under one mutex; the emulation thread cancels a running hash before joining it.
#include "host/replay/replay_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codegen/overlay_loader.h"
#include "host/osd/host_osd.h"
#include "host/replay/replay_frame.h"
#include "host/state/host_state.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/digests/netplay_digests.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/checksum.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/disc_digest.h"
#include "psx/gpu_renderer.h"
#include "psx/input_route.h"
#include "psx/input_route_file.h"
#include "psx/memcard.h"
#include "psx/memory.h"
#include "psx/replay.h"
#include "psx/replay_host.h"
#include "psx/replay_identity.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "psx/video_timing.h"

// replay_host_session_start fills the g_replay_host table with the operations below, sets the
// identity's disc, program and BIOS, and starts the prefetch thread. That thread holds the
// identity mutex while it hashes, so a request for the identity or the product text waits for it
// to finish. Changing the disc or session follows a fixed order: cancel and join, clear the
// cancel, change the identity under the mutex, start a new thread. The overlay pin is separate
// state, taken for anchors and power-on starts and given back once the session is idle.
int64_t s_replay_vblank = -1;
bool g_replay_scripted_record = false;

namespace {

// Records this file's own hold on overlay tier 0, so that repeated pins take one hold and a
// release is not repeated.
bool s_replay_overlay_pinned = false;
char s_replay_export_dir[1024] = "";
std::string s_replay_disc_serial;
std::string s_replay_exe_file, s_replay_bios_file;
// 64 hexadecimal digits and the terminator; an empty string means there is no digest, and the
// product text then leaves the line out.
char s_replay_exe_sha256[65] = "";
uint32_t s_replay_bios_crc = 0;
bool s_replay_bios_crc_valid = false;
bool s_replay_product_hashed = false;
char s_replay_saved_settings[4097] = "";
std::mutex s_replay_identity_mutex;
std::thread s_replay_digest_thread;
CPUState* s_replay_cpu = nullptr;
// Backs the pointer replay_host_ram returns when it has to build a copy; the next such call
// overwrites it.
std::vector<uint8_t> s_ram_copy;

// Looks at the first character alone, so "1" and "10" both switch the option on.
bool env_starts_1(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

// fmt must hold exactly one conversion for a long long sized argument, such as %08llx.
void append(std::string& s, const char* fmt, long long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    s += buf;
}

// ---- product hashing (under the identity mutex) ----

// Reads a whole file in 1 MiB pieces into `feed`; false on a read error or when the host cancels
// (exit or a new session), so that a cut hash is never taken for the file's.
template <typename Feed>
bool read_whole(const std::string& path, uint8_t* buf, size_t size, Feed feed) {
    FILE* f = path.empty() ? nullptr : platform::open_input_file(path.c_str());
    if (!f) return false;
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, size, f)) > 0) {
        feed(buf, n);
        // Checked after each piece, so a cancel is noticed within one further read, and a cancel
        // during the last piece still makes the result false.
        ok = !disc_digest_cache_cancelled();
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells the two apart.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

void replay_product_hash_locked() {
    if (s_replay_product_hashed) return;
    s_replay_exe_sha256[0] = '\0';
    // The program's whole-file SHA-256 through the disc digest cache: a start of the same program
    // file (same size, modification time and ends) takes the digest its first start hashed, instead
    // of reading the whole file again every time.
    uint8_t d[32];
    // Each step writes two digits and a terminator that the next step overwrites. Byte 31 lands at
    // offsets 62 and 63, with the final terminator at 64.
    if (!s_replay_exe_file.empty() && disc_digest_cache_sha256(s_replay_exe_file.c_str(), d))
        for (int i = 0; i < 32; ++i) std::snprintf(s_replay_exe_sha256 + 2 * i, 3, "%02x", d[i]);
    uint32_t crc = 0xFFFFFFFFu;
    // Not cleared first: only what a read fills is touched.
    constexpr size_t kPiece = 1048576;
    const std::unique_ptr<uint8_t[]> buf(new uint8_t[kPiece]);
    s_replay_bios_crc_valid = read_whole(s_replay_bios_file, buf.get(), kPiece,
                                         [&crc](const uint8_t* p, size_t n) { crc = crc32_update(crc, p, n); });
    // CRC-32 starts from all ones and is inverted at the end. If nothing was read this gives 0, so
    // the value counts only together with the valid flag.
    s_replay_bios_crc = ~crc;
    // A cancelled run stays marked as not hashed, and the next prefetch or product request does
    // the work again.
    s_replay_product_hashed = !disc_digest_cache_cancelled();
}

// ---- the operations ----

void replay_host_osd(const char* text, int ms) {
    platform::log_raw_stdout("replay_osd: %s\n", text);
    std::fflush(stdout);
    host_osd_push(text, ms);
}

// Writes the first obstacle found into `reason` and returns 0; on success it returns 1 and leaves
// the buffer alone.
int replay_host_can_record(char* reason, size_t size) {
    auto no = [&](const char* why) {
        std::snprintf(reason, size, "%s", why);
        return 0;
    };
    if (psx_netplay_active()) return no("netplay is active");
    if (input_route_session_recording()) return no("a route is recording");
    // A scripted recording may run on top of an input route that is playing; other recordings may
    // not.
    if (input_route_session_owns_ports() && !g_replay_scripted_record) return no("an input route is playing");
    if (sio_get_multitap() || g_offline_pad_count > 2) return no("a multitap is attached");
    if (psx_selfcheck_input_locked()) return no("a deterministic self-check owns input");
    if (!memcard_replay_supported()) return no("extended memory cards are not supported by this replay format");
    char path[1024];
    if (!savestate_slot_path(0, path, sizeof path)) return no("save states are not available for this game");
    if (psx_rewind_is_open()) return no("rewind is open");
    for (int port = 0; port < 2; ++port) {
        if (sio_get_port_device(port) != 0) {
            std::snprintf(reason, size, "port %d needs a pad or the keyboard", port + 1);
            return 0;
        }
    }
    return 1;
}

int replay_host_identity(InputRouteMeta* record, char* error, size_t size) {
    // Blocks until a running prefetch has finished, which can take as long as hashing the disc.
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    return replay_identity_identity(record, psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled(), error, size);
}

int replay_host_request_anchor() {
    // Remembers whether the pin was there before this call, because an earlier pin must survive a
    // failed request.
    const bool was = s_replay_overlay_pinned;
    if (!replay_overlay_pin()) return 0;
    if (savestate_request_anchor()) return 1;
    if (!was) {
        overlay_loader_tier_release(0);
        s_replay_overlay_pinned = false;
    }
    return 0;
}

int replay_host_take_anchor(uint8_t** bytes, size_t* size) { return savestate_take_anchor(bytes, size); }

int replay_host_load_anchor(const uint8_t* bytes, size_t size) {
    const bool was = s_replay_overlay_pinned;
    if (!replay_overlay_pin()) return 0;
    // A return of 1 means the load was requested; how it ended is asked for later through
    // replay_host_take_load_result.
    if (savestate_request_load_blob_quiet(bytes, size)) return 1;
    if (!was) {
        overlay_loader_tier_release(0);
        s_replay_overlay_pinned = false;
    }
    return 0;
}

// 1 when the load has completed, -1 when it failed, 0 while there is no outcome yet.
int replay_host_take_load_result() {
    if (savestate_take_load_completed()) return 1;
    if (savestate_take_load_failed()) return -1;
    return 0;
}

int replay_host_thumb(uint32_t* pixels) {
    savestate_render_thumb(pixels);
    return 1;
}

const char* replay_host_game_title() { return s_picker_game_name.c_str(); }

int replay_host_frame_rate() { return psx_video_timing_is_pal() ? 50 : 60; }

const uint8_t* replay_host_ram() {
    const uint8_t* low = memory_low_ram_view();
    if (!g_psx_ram) return nullptr;
    if (!low || low == g_psx_ram) return g_psx_ram;
    // When low memory has a view of its own, RAM is copied whole and its first 16 bytes are then
    // replaced from that view, so the reader sees them in place. Without a separate view the live
    // RAM is returned and no copy is made.
    s_ram_copy.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    std::memcpy(s_ram_copy.data(), low, 16);
    return s_ram_copy.data();
}

uint64_t replay_host_cycle() { return psx_cycle_count; }

int64_t micros_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count();
}

int replay_host_state_digest(ReplayStateDigests* out) {
    // Both switches are read once; changing the environment later in the run has no effect.
    static const bool off = env_starts_1("PSX_REPLAY_NO_DIGESTS");
    static const bool parts = env_starts_1("PSX_REPLAY_DIGEST_PARTS");
    // Returns before `out` is touched, so the caller must not use the digests after a 0.
    if (off || !s_replay_cpu) return 0;
    const auto t0 = std::chrono::steady_clock::now();
    out->core = netplay_core_digest(s_replay_cpu);
    const int64_t core_us = micros_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    out->av = netplay_av_digest();
    const int64_t av_us = micros_since(t1);
    const auto t2 = std::chrono::steady_clock::now();
    out->aux = netplay_aux_digest();
    const int64_t aux_us = micros_since(t2);
    const auto t3 = std::chrono::steady_clock::now();
    out->ext = netplay_baseline_ext_digest();
    const int64_t ext_us = micros_since(t3);
    // The partial digests are computed after the four timings are taken and do not inflate the
    // core figure.
    if (parts) {
        NetplayCoreDigestParts p;
        netplay_core_digest_parts(s_replay_cpu, &p);
        platform::log_raw_stdout("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n",
                                 p.cpu, p.clk, p.tim, p.ram, p.dirty, s_replay_cpu->pc);
        platform::log_raw_stdout("replay_digest_us: core=%lld av=%lld aux=%lld ext=%lld\n",
                                 static_cast<long long>(core_us), static_cast<long long>(av_us),
                                 static_cast<long long>(aux_us), static_cast<long long>(ext_us));
    }
    return 1;
}

// Uses the same fallback order as start_boot_recording, so both name the same replays folder. The
// result points to a static buffer.
const char* replay_host_export_dir() {
    const char* root = savestate_root_dir();
    if (!root || !*root) root = savestate_dir();
    if (!root || !*root) root = ".";
    std::snprintf(s_replay_export_dir, sizeof s_replay_export_dir, "%s/replays", root);
    return s_replay_export_dir;
}

const char* replay_host_disc_serial() { return s_replay_disc_serial.empty() ? "replay" : s_replay_disc_serial.c_str(); }

int replay_host_at_power_on() {
    // Presence alone counts, even with an empty value: a run asked to load a slot is not treated
    // as starting from power-on.
    static const bool load_slot = std::getenv("PSX_LOAD_SLOT") != nullptr;
    return s_replay_vblank == 0 && !load_slot ? 1 : 0;
}

void replay_host_power_on_begin() { replay_overlay_pin(); }

// The buffer needs room for two cards. Bit n of the mask is set when slot n was exported: with
// only the second card present the mask is 2 and its data starts at kMemcardSize. No card at all
// is still a success, with mask 0.
int replay_host_cards_capture(uint8_t* buffer, uint32_t* mask) {
    *mask = 0;
    for (int slot = 0; slot < 2; ++slot)
        if (memcard_export_raw(slot, buffer + size_t(slot) * kMemcardSize) == 0) *mask |= 1u << slot;
    return 1;
}

int replay_host_cards_install(const uint8_t* buffer, uint32_t mask) { return memcard_replay_begin(buffer, mask) == 0; }

void replay_host_cards_restore() { memcard_replay_end(); }

// Derives the replay names from the path of save slot 0. "saves/state_GAME_slot0.sav" gives the
// folder "saves" and the base "replay_GAME"; a path without a separator gives the folder ".".
int replay_host_slot_base(char* folder, size_t folder_size, char* base, size_t base_size) {
    char path[1024];
    if (!savestate_slot_path(0, path, sizeof path)) return 0;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (std::strncmp(name, "state_", 6) != 0) return 0;
    const char* slot = nullptr;
    // The last "_slot" is taken, so a game part that contains the word survives:
    // "state_a_slot_b_slot0" yields "replay_a_slot_b".
    for (const char* p = std::strstr(name, "_slot"); p; p = std::strstr(p + 1, "_slot")) slot = p;
    // In "state_slot0" the match begins at offset 5, inside the prefix, and the length computed
    // below would be negative.
    if (!slot || slot < name + 6) return 0;
    if (name == path)
        std::snprintf(folder, folder_size, ".");
    else
        std::snprintf(folder, folder_size, "%.*s", int(name - path - 1), path);
    std::snprintf(base, base_size, "replay_%.*s", int(slot - name - 6), name + 6);
    return 1;
}

void replay_host_settings_apply(const char* text, char* list, size_t size) {
    // Captured before anything is changed; replay_host_settings_restore goes back to this text.
    replay_host_settings_capture(s_replay_saved_settings, sizeof s_replay_saved_settings);
    // Set ahead of the text so that a replay without a game_entry_low_ram line gets the old view,
    // while a line with "kept" turns it off again.
    memory_set_low_ram_view_old(1);
    replay_settings_apply_text(text, list, size);
}

// The captured text contains game_entry_low_ram=kept, so restoring also leaves the old low-memory
// view. Before any capture the text is empty and nothing changes.
void replay_host_settings_restore() { replay_settings_apply_text(s_replay_saved_settings, nullptr, 0); }

void replay_host_product(char* text, size_t size) {
    std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
    // Does the hashing here, on the caller's thread, if the prefetch was cancelled or has not run.
    replay_product_hash_locked();
    std::string s;
    if (s_replay_exe_sha256[0]) s += std::string("exe_sha256=") + s_replay_exe_sha256 + "\n";
    append(s, "codegen=%08llx\n", static_cast<long long>(overlay_loader_codegen_hash()));
    if (s_replay_bios_crc_valid) append(s, "bios_crc32=%08llx\n", static_cast<long long>(s_replay_bios_crc));
    const int backend = gr_backend();
    s += std::string("renderer=") + (backend == 2 ? "vulkan" : backend == 1 ? "opengl" : "software") + "\n";
    s += "platform=linux-x64\n";
    // The seed goes in only for a scripted recording, the one case in which live_input uses the
    // generator.
    const char* seed = std::getenv("PSX_REPLAY_TEST_INPUT_SEED");
    if (seed && *seed && g_replay_scripted_record) append(s, "input_seed=%llu\n", static_cast<long long>(std::strtoul(seed, nullptr, 10)));
    std::snprintf(text, size, "%s", s.c_str());
}

void join_at_exit() { replay_digest_thread_join(); }
void shutdown_at_exit() { replay_session_shutdown(); }

}  // namespace

int replay_overlay_pin() {
    static const bool disabled = env_starts_1("PSX_REPLAY_NO_OVERLAY_PIN");
    if (s_replay_overlay_pinned || disabled) return 1;
    // A refused hold leaves the flag false and returns 0, so a later call tries again.
    s_replay_overlay_pinned = overlay_loader_tier_hold(0) != 0;
    return s_replay_overlay_pinned ? 1 : 0;
}

void replay_overlay_unpin_if_idle() {
    // May be called on any frame: it does nothing without a pin or while the session is in a state
    // other than 0.
    if (!s_replay_overlay_pinned || replay_session_state() != 0) return;
    overlay_loader_tier_release(0);
    s_replay_overlay_pinned = false;
}

int replay_overlay_pinned() { return s_replay_overlay_pinned ? 1 : 0; }

std::string replay_mods_fingerprint() {
    std::string out;
    for (char c : KestrivelV4::mod_runtime_fingerprint())
        if (c >= 0x21 && c <= 0x7E && out.size() < 200) out += c;
    return out.empty() ? "none" : out;
}

// Each key written here needs its branch in replay_settings_apply_text; without one, applying the
// text would report the key as unknown.
void replay_host_settings_capture(char* text, size_t size) {
    std::snprintf(text, size,
                  "cd_speed=%d\ncd_instant_rate=%d\nturbo_loads=%d\nturbo_load_wall=%d\np1_connected=%d\n"
                  "p1_config_capable=%d\nmods=%s\ncd_game_speed=%d\nauto_skip_fmv=%d\nidle_skip=%d\np1_analog=%d\n"
                  "p2_connected=%d\np2_config_capable=%d\np2_analog=%d\ngame_entry_low_ram=kept\nlow_ram_stores=all\n",
                  int(cdrom_get_speed()), int(cdrom_get_instant_rate()), g_turbo_loads_enabled ? 1 : 0,
                  g_turbo_load_wall_multiplier, sio_get_pad_connected(0), sio_get_pad_config_capable(0) ? 1 : 0,
                  replay_mods_fingerprint().c_str(), int(cdrom_get_game_speed()), g_auto_skip_fmv ? 1 : 0,
                  psx_idle_skip_is_enabled(), sio_get_pad_analog(0) ? 1 : 0, sio_get_pad_connected(1),
                  sio_get_pad_config_capable(1) ? 1 : 0, sio_get_pad_analog(1) ? 1 : 0);
}

// Applies key=value lines and collects in `list`, which may be null, the names of unknown keys and
// of values that cannot be matched. Lines without '=' are skipped, and the last line may lack its
// newline.
void replay_settings_apply_text(const char* text, char* list, size_t size) {
    if (list && size) list[0] = '\0';
    auto note = [&](const char* what) {
        if (!list || !size) return;
        const size_t n = std::strlen(list);
        const size_t need = std::strlen(what) + (n ? 2 : 0);
        // An entry that does not fit whole is dropped, not cut. In a 20-byte list holding "enabled
        // mods" (12 characters), a 5-letter key needs 7 more and fits at 19; a 6-letter key does
        // not.
        if (n + need >= size) return;
        std::snprintf(list + n, size - n, "%s%s", n ? ", " : "", what);
    };
    for (const char* line = text ? text : ""; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::string l(line, end ? size_t(end - line) : std::strlen(line));
        line = end ? end + 1 : line + l.size();
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = l.substr(0, eq), value = l.substr(eq + 1);
        const int v = std::atoi(value.c_str());
        if (key == "cd_speed") {
            cdrom_set_speed(v);
        } else if (key == "cd_instant_rate") {
            if (v > 0) cdrom_set_instant_rate(v);
        } else if (key == "turbo_loads") {
            g_turbo_loads_enabled = v != 0;
        } else if (key == "turbo_load_wall") {
            g_turbo_load_wall_multiplier = v;
        } else if (key == "p1_connected" || key == "p2_connected") {
            // The digit in the key selects the port: "p2_connected" gives '2' - '1' = 1.
            sio_set_pad_connected(key[1] - '1', v != 0);
        } else if (key == "p1_config_capable" || key == "p2_config_capable") {
            sio_set_pad_config_capable(key[1] - '1', v != 0);
        } else if (key == "p1_analog" || key == "p2_analog") {
            const int slot = key[1] - '1';
            // Called only on a real change, because the call also passes centred stick values.
            if ((sio_get_pad_analog(slot) != 0) != (v != 0)) sio_set_pad_analog(slot, v != 0, 128, 128, 128, 128);
        } else if (key == "mods") {
            // The set of mods is not changed here; a difference is only reported.
            if (value != replay_mods_fingerprint()) note("enabled mods");
        } else if (key == "cd_game_speed") {
            cdrom_set_game_speed(v);
        } else if (key == "auto_skip_fmv") {
            g_auto_skip_fmv = v != 0;
        } else if (key == "idle_skip") {
            g_idle_skip_enabled = v != 0;
        } else if (key == "game_entry_low_ram") {
            memory_set_low_ram_view_old(value != "kept");
        } else if (key == "low_ram_stores") {
            if (value != "all") note(key.c_str());
        } else {
            note(key.c_str());
        }
    }
}

void replay_digest_prefetch_start() {
    static bool registered = false;
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // thread is waited for first. Callers that do not want to wait for its hash cancel it
    // beforehand.
    if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
    s_replay_digest_thread = std::thread([] {
        // Held across both hashes, so no one can read an identity that is only half filled in.
        std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
        replay_identity_prefetch_disc_digest();
        replay_product_hash_locked();
    });
    if (!registered) {
        registered = true;
        // A joinable thread must not reach its static destructor, which would terminate the
        // process; this handler runs before it.
        std::atexit(join_at_exit);
    }
}

void replay_digest_thread_join() {
    // The cancel stays set after the join, so whoever wants to hash again must clear it. Do not
    // call this with the identity mutex held: the thread may be waiting for that mutex and the
    // join would not return.
    disc_digest_cache_cancel(1);
    if (s_replay_digest_thread.joinable()) s_replay_digest_thread.join();
}

// Only the disc part changes here. Finished program and BIOS hashes stay valid, and the new
// prefetch skips them.
void replay_identity_follow_disc(const char* serial, const char* image_path) {
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
    {
        std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
        replay_identity_set_disc(serial, image_path);
        input_route_session_set_disc(serial, image_path);
        s_replay_disc_serial = serial ? serial : "";
    }
    replay_digest_prefetch_start();
}

void replay_host_session_start(CPUState* cpu, const char* serial, const char* image_path, const char* bios_path,
                               const char* data_dir) {
    static bool registered = false;
    // The old session is closed while its CPU pointer is still in place, and only then can the
    // idle check on the next line release the pin.
    replay_session_shutdown();
    replay_overlay_unpin_if_idle();
    s_replay_cpu = cpu;
    PsxReplayHost& h = g_replay_host;
    h.osd = replay_host_osd;
    h.can_record = replay_host_can_record;
    h.identity = replay_host_identity;
    h.request_anchor = replay_host_request_anchor;
    h.take_anchor = replay_host_take_anchor;
    h.load_anchor = replay_host_load_anchor;
    h.take_load_result = replay_host_take_load_result;
    h.thumb = replay_host_thumb;
    h.game_title = replay_host_game_title;
    h.frame_rate = replay_host_frame_rate;
    h.ram = replay_host_ram;
    h.cycle = replay_host_cycle;
    h.state_digest = replay_host_state_digest;
    h.export_dir = replay_host_export_dir;
    h.disc_serial = replay_host_disc_serial;
    h.at_power_on = replay_host_at_power_on;
    h.power_on_begin = replay_host_power_on_begin;
    h.cards_capture = replay_host_cards_capture;
    h.cards_install = replay_host_cards_install;
    h.cards_restore = replay_host_cards_restore;
    h.slot_base = replay_host_slot_base;
    h.settings_capture = replay_host_settings_capture;
    h.settings_apply = replay_host_settings_apply;
    h.settings_restore = replay_host_settings_restore;
    h.product = replay_host_product;
    host_osd_set_rec(0);
    replay_digest_thread_join();
    disc_digest_cache_cancel(0);
    {
        std::lock_guard<std::mutex> lock(s_replay_identity_mutex);
        replay_identity_set_product(serial, image_path, bios_path);
        const std::string cache = std::string(data_dir && *data_dir ? data_dir : ".") + "/disc_digests.tsv";
        // Set before the prefetch starts, since the thread's digests go through this cache.
        disc_digest_cache_set_path(cache.c_str());
        if (s_replay_exe_file.empty()) {
            char exe[4096];
            const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
            // readlink adds no terminator, so the string is built from the returned length.
            if (n > 0) s_replay_exe_file.assign(exe, size_t(n));
        }
        const std::string bios = bios_path ? bios_path : "";
        // With an unchanged BIOS path the product hashes carry over to the new session. A new path
        // resets the common flag, so the program digest is requested again as well.
        if (bios != s_replay_bios_file) {
            s_replay_bios_file = bios;
            s_replay_bios_crc_valid = false;
            s_replay_product_hashed = false;
        }
    }
    s_replay_disc_serial = serial ? serial : "";
    replay_digest_prefetch_start();
    if (!registered) {
        registered = true;
        // Handlers run in reverse order of registration: the session shuts down first, then the
        // handler registered by the prefetch joins the thread.
        std::atexit(shutdown_at_exit);
    }
    // A replay from power-on starts at the first frame, after boot code that shards would otherwise
    // run: the interpreter tier is held from the first instruction, in recording and play alike.
    if (replay_frame_power_on_requested()) replay_overlay_pin();
}
