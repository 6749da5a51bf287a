// The safe-boundary poll of save states: called from the interrupt poll point of the emulation
// thread, it serves a queued save, load or checkpoint once the CPU stands at a PC execution can be
// resumed from. A load keeps a raw rollback copy of the running machine and puts it back on any
// failure. A successful load ends in psx_scheduler_resume_at, which does not return: nothing in
// these frames may own a destructor.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/function_hooks.h"
#include "mods/mod_snapshot.h"
#include "netplay/netplay_session.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"
#include "render/texture_replacement.h"
#include "runtime/state/savestate_internal.h"

namespace {

// Serves the queue in SavestateRequests: savestate_poll looks for a reason to wait, then takes a
// checkpoint, a save and a load in that order, and a save that is still waiting holds the load
// back. savestate_resolve_resume_pc picks the PC the three are judged by. An anchor is a save to
// memory whose bytes are, outside the capture case, queued as a quiet load at once, so it runs
// through both halves. Save and load results go to the shared record through savestate_finish, and
// the front end hears of them by callbacks.
constexpr int64_t kMaxHdres = 67108864;
constexpr double kSaveDeferMs = 2000.0;

// The mask throws out 0 and 0x80000000 alike. The two constants are the CPU's exception vectors,
// where an exception is being entered rather than the game running.
bool usable(uint32_t pc) {
    return (pc & 0x7FFFFFFFu) != 0 && (pc & 3u) == 0 && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc) != 0;
}

// Compares the low 29 bits, so mirrors of one address match: 0x80012340 ^ 0xA0012340 = 0x20000000,
// which the mask clears.
bool same_pc(const CPUState* cpu, uint32_t pc) { return cpu && cpu->pc != 0 && ((cpu->pc ^ pc) & 0x1FFFFFFFu) == 0; }

// On the save path only: it returns normally, so its string may own memory.
void write_hdres(int slot) {
    char path[600];
    if (!savestate_slot_file(slot, savestate_config().disc_number, "hdres", path, sizeof path)) return;
    uint8_t* blob = nullptr;
    uint32_t size = 0;
    if (!gpu_hd_textures_residency_save(&blob, &size) || !blob) {
        std::free(blob);
        // With nothing to keep, a file from an earlier save in this slot must go, or a later load
        // would pair it with the wrong state.
        std::remove(path);
        return;
    }
    std::string error;
    if (!platform::atomic_write_file(path, std::string_view(reinterpret_cast<const char*>(blob), size), error))
        platform::log_raw("savestate: slot %d HD texture residency not kept: %s\n", slot, error.c_str());
    std::free(blob);
}

// Runs after the state is in place, so a missing, oversized or short file is not a load failure;
// the game goes on without it.
void load_hdres(int slot, int32_t disc) {
    char path[600];
    if (!savestate_slot_file(slot, disc, "hdres", path, sizeof path)) return;
    struct stat st {};
    if (::stat(path, &st) != 0 || st.st_size < 1 || st.st_size > kMaxHdres) return;
    FILE* f = platform::open_input_file(path);
    if (!f) return;
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(size_t(st.st_size)));
    const bool read = blob && std::fread(blob, 1, size_t(st.st_size), f) == size_t(st.st_size);
    std::fclose(f);
    if (read && !gpu_hd_textures_residency_load(blob, uint32_t(st.st_size)))
        platform::log_raw(
            "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume on "
            "new uploads\n",
            slot);
    std::free(blob);
}

void log_no_safe_pc(const char* head, int slot, const CPUState* cpu, uint32_t hint, uint32_t safe, uint32_t site) {
    platform::log_raw(
        "savestate: %s slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
        "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
        head, slot, hint, cpu ? cpu->pc : 0u, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(), cpu ? cpu->gpr[31] : 0u, int(safe), int(site));
}

// Unlike a save, a waiting checkpoint has no time limit: it stays queued and is tried at each poll
// that gets this far, with one line in the log.
void serve_checkpoint(CPUState* cpu, uint32_t hint) {
    SavestateRequests& r = savestate_requests();
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    if ((same_pc(cpu, pc) || hint != 0) && pc != 0 && psx_irq_resume_context_snapshot_safe_at(pc) &&
        psx_is_dispatchable(pc)) {
        const SavestateCheckpointFn fn = r.checkpoint_fn;
        // Cleared before the call, so a new checkpoint queued from inside fn is not wiped out
        // afterwards.
        r.checkpoint_fn = nullptr;
        savestate_update_pending();
        CPUState copy = *cpu;
        copy.pc = pc;
        const SavestateConfig& cfg = savestate_config();
        fn(&copy, cfg.bios_checksum, cfg.entry_pc, pc);
        return;
    }
    if (!r.checkpoint_deferred_logged) {
        r.checkpoint_deferred_logged = 1;
        platform::log_raw("savestate: checkpoint deferred: no safe resume PC (hint=0x%08X cpu=0x%08X)\n", hint,
                          cpu->pc);
    }
}

void fail_anchor() {
    SavestateRequests& r = savestate_requests();
    r.anchor_pending = r.anchor_wait_load = r.anchor_capture = 0;
    r.anchor_result = -1;
    std::free(r.anchor_blob);
    r.anchor_blob = nullptr;
    r.anchor_len = 0;
}

// The anchor's save failed: its bytes, if any, are dropped and the request ends failed.
void fail_anchor_save(uint8_t* bytes) {
    std::free(bytes);
    fail_anchor();
    savestate_requests().save_failed = 1;
    savestate_finish(0);
}

// Two kinds end here. With anchor_capture the bytes are the result and anchor_result is 1 at once.
// Otherwise they are also queued as a load, and anchor_result turns to 1 in serve_load when that
// has succeeded.
void serve_anchor_save(const CPUState* cpu, uint32_t pc) {
    SavestateRequests& r = savestate_requests();
    CPUState copy = *cpu;
    copy.pc = pc;
    const SavestateConfig& cfg = savestate_config();
    uint8_t* bytes = nullptr;
    size_t size = 0;
    bool ok = boot_state_save_buffer(&copy, cfg.bios_checksum, cfg.entry_pc, &bytes, &size) != 0;
    if (r.anchor_capture) {
        r.anchor_pending = r.anchor_capture = 0;
        if (!ok) return fail_anchor_save(bytes);
        r.last_save_pc = pc;
        r.anchor_blob = bytes;
        r.anchor_len = size;
        r.anchor_result = 1;
        savestate_finish(1);
        return;
    }
    if (ok && psx_netplay_active()) {
        platform::log_raw("%s", psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                                      : "savestate: netplay guest cannot save/load (host-only)\n");
        ok = false;
    }
    r.anchor_pending = 0;
    if (ok) ok = savestate_request_load_blob_protocol(bytes, size) != 0;
    if (!ok) return fail_anchor_save(bytes);
    // Keeps serve_load from reporting this internal load to the front end. savestate_poll looks at
    // the load queue right after the save, so the load can run in the same poll.
    r.quiet_load = 1;
    r.anchor_blob = bytes;
    r.anchor_len = size;
    r.anchor_wait_load = 1;
    savestate_finish(1);
}

void serve_slot_save(const CPUState* cpu, uint32_t hint, uint32_t pc, int slot) {
    SavestateRequests& r = savestate_requests();
    if (hint == 0 && hint != pc)
        platform::log_raw("savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot, pc);
    char path[600];
    bool ok = savestate_slot_path(slot, path, sizeof path) != 0;
    int err = 0;
    if (ok) {
        CPUState copy = *cpu;
        copy.pc = pc;
        const SavestateConfig& cfg = savestate_config();
        ok = boot_state_save(&copy, cfg.bios_checksum, cfg.entry_pc, path) != 0;
        // errno is read at once, before the thumbnail, HD file or log calls can change it.
        err = ok ? 0 : errno;
    }
    if (ok) {
        r.last_save_pc = pc;
        // The picture and the HD file follow only a state that was written; a failed save leaves
        // the old ones.
        savestate_capture_thumb(slot);
        write_hdres(slot);
    } else {
        r.last_save_pc = 0;
        r.save_failed = 1;
    }
    savestate_finish(ok ? 1 : 0);
    // A failed write says why, in the log and on screen: a full disk is the player's to mend.
    const std::string why = err ? platform::write_failure_reason(err) : std::string();
    platform::log_raw("savestate: %s slot %d @ pc=0x%08X -> %s%s%s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path,
                      why.empty() ? "" : ": ", why.c_str());
    if (why.empty()) {
        g_savestate_frontend.on_notify(0, slot, ok ? 1 : 0);
    } else {
        const std::string text = (slot == kSavestateQuickSlot ? std::string("Quick save failed")
                                                              : "Save failed slot " + std::to_string(slot + 1)) +
                                 ": " + why;
        g_savestate_frontend.on_refused(0, slot, text.c_str());
    }
}

// False while the save waits for a usable boundary (the load queue then waits too).
bool serve_save(CPUState* cpu, uint32_t hint) {
    SavestateRequests& r = savestate_requests();
    const int slot = r.save_pending;
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    const uint32_t safe = pc ? uint32_t(psx_irq_resume_context_snapshot_safe_at(pc)) : 0u;
    const uint32_t site = psx_irq_resume_context_snapshot_site();
    // A PC that differs from cpu->pc is accepted only when the caller gave a hint; with hint 0 the
    // CPU has to stand at the resolved address.
    if (pc != 0 && psx_is_dispatchable(pc) && (same_pc(cpu, pc) || hint != 0) && safe) {
        r.save_pending = -1;
        r.save_defer_slot = -1;
        if (r.anchor_pending)
            serve_anchor_save(cpu, pc);
        else
            serve_slot_save(cpu, hint, pc, slot);
        return true;
    }
    const double now = g_savestate_clock_ms();
    // The clock starts at the first refusal and starts again when the waiting slot changes. First
    // refused at 5000 ms, the save is still waiting at 6999 and fails at 7000.
    if (r.save_defer_slot != slot) {
        r.save_defer_slot = slot;
        r.save_defer_t0 = now;
        log_no_safe_pc("deferring", slot, cpu, hint, safe, site);
    }
    if (now - r.save_defer_t0 < kSaveDeferMs) return false;
    r.save_pending = -1;
    r.save_defer_slot = -1;
    r.last_save_pc = 0;
    r.save_failed = 1;
    savestate_finish(0);
    log_no_safe_pc("SAVE FAILED", slot, cpu, hint, safe, site);
    if (r.anchor_pending)
        fail_anchor();
    else
        g_savestate_frontend.on_notify(0, slot, 0);
    return true;
}

// The rollback copy back in place; the load ends as failed.
void recover(uint8_t* rollback, size_t rollback_size, CPUState* cpu, int was_anchor) {
    const SavestateConfig& cfg = savestate_config();
    boot_state_load_buffer_quiet(rollback, rollback_size, cfg.bios_checksum, cfg.entry_pc, cpu);
    std::free(rollback);
    if (was_anchor) fail_anchor();
    savestate_finish(0);
}

// The stored PC and the first 256 bytes are checked before the load itself, so an unfit file is
// refused with a reason while the machine is still untouched.
int restore_file(const char* path, CPUState* cpu) {
    const SavestateConfig& cfg = savestate_config();
    // A slot that is not a regular file (a FIFO, a device) is named for what it is.
    if (const std::string why = platform::input_file_refusal(path); !why.empty()) {
        platform::log_raw("savestate: %s %s\n", path, why.c_str());
        return 0;
    }
    uint32_t stored = 0;
    if (!boot_state_peek_cpu_pc(path, &stored) || !savestate_resume_pc_ok(stored)) {
        platform::log_raw("savestate: %s holds no usable resume PC (0x%08X)\n", path, stored);
        return 0;
    }
    uint8_t head[256];
    const size_t got = savestate_read_head(path, head, sizeof head);
    char reasons[160];
    if (!boot_state_check_buffer(head, got, cfg.bios_checksum, cfg.entry_pc, reasons, sizeof reasons)) {
        platform::log_raw("boot_state: reject \xE2\x80\x94 %s\n", reasons);
        return 0;
    }
    return boot_state_load_checked(path, cfg.bios_checksum, cfg.entry_pc, cpu, savestate_resume_pc_ok);
}

void serve_load(CPUState* cpu) {
    SavestateRequests& r = savestate_requests();
    const SavestateConfig& cfg = savestate_config();
    const int quiet = r.quiet_load;
    r.quiet_load = 0;
    const int slot = r.load_pending;
    const bool blob = r.load_blob != nullptr;
    const int was_anchor = r.anchor_wait_load;
    // The request is taken off the queue up front. Success does not return here, so a slot left in
    // load_pending would be loaded again at the next poll.
    r.load_pending = -1;
    savestate_update_pending();
    const double t0 = boot_state_mono_ms();

    uint8_t* rollback = nullptr;
    size_t rollback_size = 0;
    // Without a copy to go back to, the load is not tried at all. The queued blob is freed here
    // because the request ends and nothing else will serve it.
    if (!boot_state_save_buffer_raw(cpu, cfg.bios_checksum, cfg.entry_pc, &rollback, &rollback_size)) {
        std::free(r.load_blob);
        r.load_blob = nullptr;
        r.load_blob_len = 0;
        r.load_failed = 1;
        platform::log_raw("savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
        if (!quiet) g_savestate_frontend.on_notify(1, slot, 0);
        if (was_anchor) fail_anchor();
        savestate_finish(0);
        return;
    }

    int32_t disc = cfg.disc_number;
    int ok = 0;
    const double tb = boot_state_mono_ms();
    if (blob) {
        uint8_t* bytes = r.load_blob;
        const size_t size = r.load_blob_len;
        r.load_blob = nullptr;
        r.load_blob_len = 0;
        uint32_t stored = 0;
        if (boot_state_peek_cpu_pc_buffer(bytes, size, &stored) && savestate_resume_pc_ok(stored))
            ok = boot_state_load_buffer_checked(bytes, size, cfg.bios_checksum, cfg.entry_pc, cpu,
                                                savestate_resume_pc_ok);
        std::free(bytes);
        if (!ok) {
            platform::log_raw("savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", size, cfg.entry_pc);
            r.load_failed = 1;
            if (!quiet) g_savestate_frontend.on_notify(1, slot, 0);
            recover(rollback, rollback_size, cpu, was_anchor);
            return;
        }
    } else {
        const int32_t state_disc = savestate_slot_disc(slot);
        if (state_disc > 0) disc = state_disc;
        char path[600];
        if (savestate_slot_file(slot, disc, "pst", path, sizeof path)) {
            // The file is read directly when the disc is already the current one or when either
            // number is unknown (0 or less); otherwise the other disc has to be mounted first.
            if (disc == cfg.disc_number || disc <= 0 || cfg.disc_number <= 0) {
                ok = restore_file(path, cpu);
            } else {
                char error[200] = {0};
                if (!g_savestate_frontend.mount_disc(disc, error, sizeof error)) {
                    char text[320];
                    // Slot index 2 holding a state of disc 3 reads "Slot 3 needs disc 3", then the
                    // front end's reason, or the fixed text when it gave none.
                    std::snprintf(text, sizeof text, "Slot %d needs disc %d: %s", slot + 1, int(disc),
                                  error[0] ? error : "this state cannot be loaded by this build");
                    r.load_failed = 1;
                    g_savestate_frontend.on_refused(1, slot, text);
                    recover(rollback, rollback_size, cpu, was_anchor);
                    return;
                }
                ok = restore_file(path, cpu);
                g_savestate_frontend.mount_result(disc, ok);
                // The scope moves to the new disc only after its state has loaded; a failed load
                // leaves it on the old one.
                if (ok && cfg.disc_number > 0 && disc > 0) savestate_set_disc_scope(disc);
            }
        }
        if (!ok) {
            platform::log_raw("savestate: LOAD FAILED slot %d -> %s\n", slot, path);
            r.load_failed = 1;
            if (!quiet) g_savestate_frontend.on_notify(1, slot, 0);
            recover(rollback, rollback_size, cpu, was_anchor);
            return;
        }
    }
    const double boot_ms = boot_state_mono_ms() - tb;
    // Freed here because psx_scheduler_resume_at below does not return; from this point there is
    // no way back.
    std::free(rollback);
    boot_state_resync_after_load();
    cdrom_accelerate_after_savestate();
    r.load_completed = 1;
    if (was_anchor) {
        r.anchor_wait_load = 0;
        r.anchor_result = 1;
    }
    savestate_finish(1);
    // The rewind history belongs to the timeline the load just left.
    psx_rewind_discard_history();
    const double tf = boot_state_mono_ms();
    g_savestate_frontend.on_loaded();
    // Comes after the state is restored, and disc is the one the slot was found under, since the
    // file name depends on it. A blob has no such file.
    if (!blob) load_hdres(slot, disc);
    const double now = boot_state_mono_ms();
    platform::log_raw(
        "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
        cpu->pc, boot_ms, now - tf, now - t0, blob ? " [blob]" : "");
    if (!quiet) g_savestate_frontend.on_notify(1, slot, 1);
    psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

// Accepts the same addresses as usable, which picks PCs for saving. If this test were stricter, a
// state could be saved at a PC that its own load then refuses.
int savestate_resume_pc_ok(uint32_t pc) {
    return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc) && pc != 0xBFC00180u && pc != 0x80000000u &&
                   pc != 0x80000080u
               ? 1
               : 0;
}

// The first usable candidate wins, in order of preference; sources that hold nothing give 0 and
// fall out in usable. With no snapshot site, hint 0 and cpu->pc at 0x80000080, the compiled resume
// PC is next. The last resort is gpr[31], the return address. Returns 0 when none fits.
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint) {
    const uint32_t candidates[7] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
        hint,
        cpu ? cpu->pc : 0u,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        cpu ? cpu->gpr[31] : 0u,
    };
    for (uint32_t pc : candidates)
        if (usable(pc)) return pc;
    return 0;
}

void savestate_poll(CPUState* cpu, uint32_t hint) {
    SavestateRequests& r = savestate_requests();
    if (r.save_pending < 0 && r.load_pending < 0 && !r.checkpoint_fn) return;
    r.polls++;
    // While one of these three holds, the request stays queued and wait names the reason. The save
    // time limit is not checked here, so a save is not failed by them alone.
    if (psx_mod_function_entry_active()) {
        r.wait = "mod_callback";
        return;
    }
    if (g_psx_guest_time_frozen) {
        r.wait = "host_continuation";
        return;
    }
    if (!psx_mod_snapshot_ready()) {
        r.wait = "mod_snapshot";
        return;
    }
    r.wait = "resume_pc";
    if (r.checkpoint_fn && cpu) serve_checkpoint(cpu, hint);
    // Loading first would replace the machine that the waiting save is meant to keep.
    if (r.save_pending >= 0 && cpu && !serve_save(cpu, hint)) return;
    if (r.load_pending >= 0 && cpu) {
        const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
        if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc)) return;
        serve_load(cpu);
    }
}
