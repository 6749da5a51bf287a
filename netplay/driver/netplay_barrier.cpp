// Coordinated saves, loads and memory cards: only the host saves or loads, and its request becomes a
// barrier every machine passes together, proven by hashes and repaired by transfers. Guests play in a
// sandbox folder so the match never writes into their own save states and cards.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "mods/mod_netplay.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_session.h"
#include "psx/memcard.h"
#include "psx/savestate.h"

namespace {

// Travels in the hash field of a kind 1 probe whose size is 0. A slot's own load probe carries the
// file's size, and SlotFile::read refuses an empty file, so guest_probes can tell the two apart by
// the size.
constexpr uint32_t kLoadReadyHash = 0x4C4F4144u;  // "LOAD"
// Four header bytes followed by two card images: 0x40004 = 4 + 2 * 0x20000. Header byte 0 or 1 is
// set when that card is present; the other two stay zero.
constexpr uint32_t kCardBlobSize = 0x40004u;
// The same four-byte header with a single card image behind it: 0x20004 = 4 + 0x20000. An upload
// shorter than this is read as "no card".
constexpr uint32_t kUploadBlobSize = 0x20004u;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    // Flushed on every line so the barrier's progress shows up at once, even when stdout is a pipe
    // or a file.
    std::fflush(stdout);
}

// Seat 0 is the host; every other seat takes the guest path.
bool host() { return g_np.local_slot == 0; }

// What a load's lines call it: its slot, or the resync that loads the host's game from memory.
const char* load_name(int slot) {
    // One shared buffer: the text holds until the next call, so use it for one slot per printed
    // line and don't keep the pointer.
    static char text[24];
    if (slot == kNpResyncSlot) return "resync";
    std::snprintf(text, sizeof text, "load slot=%d", slot);
    return text;
}
bool saves_blocked() { return savestate_title_blocked() || !psx_mod_netplay_savestates_supported(); }

// Owns the buffer that savestate_read_slot hands out and releases it with free. Call read once per
// object and don't copy it, since the destructor frees whatever pointer it holds.
struct SlotFile {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    ~SlotFile() { std::free(bytes); }
    // An empty file counts as a failed read, so after a true result the callers use bytes and size
    // without further checks.
    bool read(int slot) { return savestate_read_slot(slot, &bytes, &size) && bytes && size; }
    uint32_t crc() const { return qnet_checksum(bytes, size); }
};

// Leaves the load_verify_ fields alone: they describe a load this guest has applied from its own
// file, and on_load_blob still needs them after these flags are reset.
void clear_load_flags() {
    g_np.load_peer_wait = 0;
    g_np.load_peer_ready = 0;
    g_np.load_applied = 0;
}

void clear_starvation() { g_starv = NetplayStarvationLatch{}; }

// Queue the load before calling this. In LOAD_APPLYING psx_netplay_poll_admit admits a frame only
// while savestate_pending() is true, and load_application waits for the queued load to report its
// end; with nothing queued the barrier would just stand.
void enter_load_applying() {
    clear_starvation();
    clear_load_flags();
    g_np.barrier_state = NP_BARRIER_LOAD_APPLYING;
}

// Builds the one layout that the hash probe, the transfer and on_cards share. The blob starts
// zeroed and an absent card keeps its zeros, so two machines with the same cards get the same
// bytes and thus the same checksum.
bool build_card_blob(std::vector<uint8_t>* blob) {
    blob->assign(kCardBlobSize, 0);
    for (int card = 0; card < 2; ++card) {
        if (!memcard_is_present(card)) continue;
        // Image 0 starts at offset 4, image 1 at 4 + kMemcardSize. The presence byte is set only
        // after a good export; a failed export gives up the whole blob.
        if (memcard_export_raw(card, blob->data() + 4 + card * kMemcardSize) != 0) return false;
        (*blob)[size_t(card)] = 1;
    }
    return true;
}

// The seat whose pad is on port 1 uploads its card.
int uploader_seat() {
    // With a port map, the first of slots 0 to 2 mapped to port 1 is the uploader, and seat 1 if
    // none is. Without a map it is seat 1, or seat 2 when the host only watches.
    if (g_np_port_map_valid) {
        for (int slot = 0; slot < 2; ++slot)
            if (g_np_port_of_slot[slot] == 1) return slot;
        if (g_np_port_of_slot[2] == 1) return 2;
        return 1;
    }
    return g_np_host_spectates ? 2 : 1;
}

// Returns the folder without trailing separators, so that callers can append "/netplay": "saves//"
// becomes "saves". An empty result means no folder is configured, and the callers then use the
// relative "saves/netplay".
void saves_root(char* out, size_t cap) {
    const char* root = savestate_root_dir();
    if (!root || !*root) root = savestate_dir();
    std::string text = root ? root : "";
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    std::snprintf(out, cap, "%s", text.c_str());
}

// The file that stands in for slot 2 on the host while a guest's card is played. It lies in the
// netplay folder, so writes during the match don't land in the host's own card file.
void guest_card_file(char* out, size_t cap) {
    char root[512];
    saves_root(root, sizeof root);
    if (root[0]) std::snprintf(out, cap, "%s/netplay/%s", root, "guest_card2.mcd");
    else std::snprintf(out, cap, "%s/%s", "saves/netplay", "guest_card2.mcd");
}

// ---- guest answers to the host's probes ----

void guest_answer(int match) { qnet_session_state_probe_reply(g_np.session, match); }

// Answers the host's current probe. Kind 0 is a save, 1 a load, 2 the memory cards, 3 the media
// keyframe. For kinds 0 and 1 a size of 0 marks a control message rather than a file comparison.
// Several paths return without an answer on purpose: the work isn't done yet, and a later pump
// looks at the probe again.
void guest_probes() {
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, hash = 0;
    if (!qnet_session_state_probe_pending(g_np.session, &kind, &slot, &size, &hash)) return;
    if ((kind == 0 || kind == 1) && saves_blocked()) return guest_answer(0);
    // The host has applied its load and asks whether this guest has too.
    if (kind == 1 && size == 0 && hash == kLoadReadyHash) {
        if (g_np.barrier_state == NP_BARRIER_LOAD_APPLYING) {
            // The own load is still queued. No answer goes out, which keeps the host in LOAD_READY
            // until this machine has caught up.
            if (savestate_pending()) return;
            // The same step to LOAD_READY that load_application makes. It is repeated here because
            // np_barrier_pump handles probes first, so the host's question can be seen before the
            // finished load is noticed.
            g_np.load_peer_wait = 1;
            if (g_np.load_verify_armed && g_np.load_verify_slot == slot) g_np.load_verify_done = 1;
            g_np.staged_valid = 0;
            g_np.live_valid = 0;
            g_np.tick_admitted = 0;
            g_np.load_peer_ready = 0;
            g_np.load_applied = 0;
            g_np.barrier_state = NP_BARRIER_LOAD_READY;
        }
        // A repeated ready probe is answered again but resyncs only once: np_commit_load_sync
        // returns at once while load_applied is set, and load_peer_ready keeps the log line from
        // repeating.
        if (g_np.barrier_state == NP_BARRIER_LOAD_READY || g_np.load_peer_wait) {
            guest_answer(1);
            np_commit_load_sync();
            if (!g_np.load_peer_ready) {
                g_np.load_peer_ready = 1;
                say("kestrivel: netplay %s \xE2\x80\x94 ready acked, waiting lockstep\xE2\x80\xA6\n", load_name(slot));
            }
        }
        return;
    }
    // The arm probe of a coordinated save: with size 0 the hash field holds the target tick, not a
    // checksum.
    if (kind == 0 && size == 0) {
        if (g_np.barrier_state != NP_BARRIER_SAVE_COORD) {
            // The host resends its arm probe until the reply arrives; over a link that reorders, a copy
            // can come after the barrier moved on or finished. Answering it keeps the host's view.
            if (g_np.save_arm_valid && g_np.save_arm_slot == slot && g_np.save_arm_tick == hash)
                return guest_answer(1);
            g_np.save_arm_valid = 1;
            g_np.save_arm_slot = slot;
            g_np.save_arm_tick = hash;
            g_np.barrier_state = NP_BARRIER_SAVE_COORD;
            g_np.barrier_slot = slot;
            g_np.save_target_tick = hash;
            // Cleared so that np_maybe_stage_target_save stages the write once for this barrier
            // when the target tick comes.
            g_np.save_target_hold = 0;
            g_np.save_write_acked = 0;
            say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 armed target sim=%u\n", unsigned(slot), hash);
        }
        // Reached on the arming pump too. Nothing is staged by then, so save_target_hold is 0 and
        // the probe stays unanswered until the write is done.
        if (savestate_pending()) return;
        if (savestate_take_save_failed()) {
            guest_answer(0);
            say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 local write failed (no safe resume PC) \xE2\x80\x94 "
                "aborting\n",
                unsigned(slot));
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        // The reply means "my file is written", so the host compares hashes only after this point.
        // The hold flag shows that the write belongs to this barrier and not to an older file in
        // the slot; save_write_acked limits this reply to one.
        if (g_np.save_target_hold && !g_np.save_write_acked && savestate_slot_exists(slot) && savestate_last_save_pc()) {
            guest_answer(1);
            g_np.save_write_acked = 1;
            say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 local write done @ target sim pc=0x%08X (%s)\n",
                unsigned(slot), savestate_last_save_pc(),
                g_np.rollback_mode ? "playing on, compared after" : "frozen until hash probe");
        }
        return;
    }
    if (kind == 2) {
        std::vector<uint8_t> blob;
        // The guest builds its blob from its own cards and compares size and checksum. On a match
        // the game opens here; on a miss it opens in on_cards once the host's blob has been
        // imported.
        const bool match = build_card_blob(&blob) && blob.size() == size && qnet_checksum(blob.data(), blob.size()) == hash;
        guest_answer(match ? 1 : 0);
        if (match) g_np.gameplay_open = 1;
        return;
    }
    if (kind == 3) {
        const int match = psx_netplay_rb_media_kf_probe_match(size, hash);
        guest_answer(match);
        say("kestrivel: netplay MEDIA-KF probe \xE2\x80\x94 %s (size=%u crc=%08x)\n", match ? "match" : "miss", size, hash);
        return;
    }
    // What is left compares a slot file by size and CRC. A missing or empty file counts as a miss,
    // which leads to a transfer.
    SlotFile file;
    const bool same = file.read(slot) && file.size == size && file.crc() == hash;
    if (same && kind == 0) {
        guest_answer(1);
        g_np.barrier_state = NP_BARRIER_NONE;
        say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 hashes match, skip transfer\n", unsigned(slot));
        return;
    }
    if (same && kind == 1) {
        char reason[192] = "";
        // Equal bytes don't prove that this machine can load them. An incompatible file falls
        // through to the miss below and is answered 0.
        if (savestate_slot_compatible(slot, reason, sizeof reason)) {
            guest_answer(1);
            // A repeated probe is answered again, but the load isn't queued a second time.
            if (g_np.barrier_state != NP_BARRIER_LOAD_APPLYING && g_np.barrier_state != NP_BARRIER_LOAD_READY) {
                savestate_request_load_protocol(slot);
                enter_load_applying();
                g_np.barrier_slot = slot;
                // Records exactly what is being applied. With two guests one may match while the
                // other misses, and then the host sends the file after all; on_load_blob uses this
                // record to avoid loading the same game twice.
                g_np.load_verify_armed = 1;
                g_np.load_verify_done = 0;
                g_np.load_verify_slot = slot;
                g_np.load_verify_size = size;
                g_np.load_verify_crc = hash;
                say("kestrivel: netplay guest load slot=%u \xE2\x80\x94 hashes match, applying\xE2\x80\xA6\n",
                    unsigned(slot));
            }
            return;
        }
        say("kestrivel: netplay guest load slot=%u \xE2\x80\x94 hash matched but unloadable (%s); requesting transfer\n",
            unsigned(slot), reason[0] ? reason : "incompatible");
    }
    // A miss: the reply makes the host send its file, and the guest waits in the matching transfer
    // state until finished_transfers delivers it.
    guest_answer(0);
    g_np.barrier_slot = slot;
    if (kind == 0) {
        g_np.barrier_state = NP_BARRIER_SAVE_XFER;
    } else if (kind == 1) {
        g_np.barrier_state = NP_BARRIER_LOAD_XFER;
        if (slot == kNpResyncSlot)
            say("kestrivel: netplay resync \xE2\x80\x94 the games differ, waiting for the host's game\xE2\x80\xA6\n");
        else
            say("kestrivel: netplay guest load slot=%u \xE2\x80\x94 hash miss, waiting for transfer\xE2\x80\xA6\n",
                unsigned(slot));
    }
}

// ---- finished transfers ----

void finish_transfer() { qnet_session_state_finish(g_np.session, 0); }

void on_card_upload(int seat, const uint8_t* data, uint32_t size) {
    // Taken only by the host, only when a guest's card is in use, and only from the seat expected
    // to upload. Anything else is logged and changes no card.
    if (host() && g_np.guest_memcard && seat == uploader_seat()) {
        // The size is tested first: the "no card" message is just four zero bytes.
        if (size >= kUploadBlobSize && data[0]) {
            // Slot 2 is bound to the netplay file before the import, so the guest's card doesn't
            // replace the host's own. Card index 1 is slot 2.
            np_enter_host_card_sandbox();
            if (memcard_import_raw(1, data + 4) == 0)
                say("kestrivel: netplay MEMCARD upload \xE2\x80\x94 seat 1 card installed as slot 2 (%u bytes)\n", size);
            else
                say("kestrivel: netplay MEMCARD upload \xE2\x80\x94 slot-2 import failed; using host cards\n");
        } else {
            say("kestrivel: netplay MEMCARD upload \xE2\x80\x94 seat 1 has no card; using host cards\n");
        }
        // Set whether the card was installed, failed or was absent: in each case the host's cards
        // are now settled and card_agreement may send its hash probe.
        g_np.card_probe_armed = 1;
    } else {
        say("kestrivel: netplay ignoring MEMCARD upload from seat %u (guest_memcard=%d)\n", unsigned(seat),
            g_np.guest_memcard);
    }
}

void on_cards(const uint8_t* data, uint32_t size) {
    if (host()) {
        g_np.gameplay_open = 1;
        return;
    }
    bool ok = size >= kCardBlobSize;
    // A card whose presence byte is 0 is skipped and leaves this guest's card in that port as it
    // is. The first failed import ends the loop.
    for (int card = 0; card < 2 && ok; ++card)
        if (data[card] && memcard_import_raw(card, data + 4 + card * kMemcardSize) != 0) ok = false;
    if (ok) g_np.gameplay_open = 1;
}

void on_load_blob(int slot, const uint8_t* data, uint32_t size) {
    if (host()) {
        savestate_request_load_protocol(slot);
    } else {
        const uint32_t crc = qnet_checksum(data, size);
        SlotFile local;
        // The restore is skipped only if all of this holds: a local load finished, it was for this
        // slot, its size and CRC equal the blob's, and the file on disk still has them. A resync
        // doesn't qualify, as its game comes from memory.
        const bool verified = slot != kNpResyncSlot && g_np.load_verify_done && g_np.load_verify_slot == slot &&
                              g_np.load_verify_size == size && g_np.load_verify_crc == crc && local.read(slot) &&
                              local.size == size && local.crc() == crc;
        if (verified) {
            say("kestrivel: netplay guest load slot=%u \xE2\x80\x94 verified host blob matches completed local apply "
                "(size=%u crc=%08x); skipping duplicate restore\n",
                unsigned(slot), size, crc);
            if (!savestate_write_slot(slot, data, size))
                say("kestrivel: netplay guest load slot=%u \xE2\x80\x94 verified sandbox mirror failed (completed local "
                    "apply retained)\n",
                    unsigned(slot));
            // The barrier state stays as the local load left it. Entering LOAD_APPLYING again
            // would wait for a load that nobody queued.
            finish_transfer();
            return;
        }
        // The game is restored from the received bytes in memory, so a failed copy to the sandbox
        // further down is only logged and doesn't stop the load.
        if (!savestate_request_load_blob_protocol(data, size)) {
            say("kestrivel: netplay guest %s \xE2\x80\x94 blob stage failed (%zu bytes, sandbox='%s')\n",
                load_name(slot), size_t(size), savestate_dir() ? savestate_dir() : "");
            finish_transfer();
            g_np.barrier_state = NP_BARRIER_NONE;
            if (slot == kNpResyncSlot) np_rb_resync_loaded(false);
            return;
        }
        // A resync's game is no save of the player's: the sandbox keeps no copy.
        if (slot != kNpResyncSlot && !savestate_write_slot(slot, data, size))
            say("kestrivel: netplay guest load slot=%u \xE2\x80\x94 sandbox mirror failed (in-memory apply continues)\n",
                unsigned(slot));
    }
    finish_transfer();
    // Entered last, after the load is queued and the transfer is closed.
    enter_load_applying();
    g_np.barrier_slot = slot;
    say("kestrivel: netplay %s \xE2\x80\x94 applying after transfer\xE2\x80\xA6\n", load_name(slot));
}

void on_save_blob(int slot, const uint8_t* data, uint32_t size) {
    if (host()) {
        say("kestrivel: netplay save slot=%u \xE2\x80\x94 transfer complete\n", unsigned(slot));
    } else if (!savestate_write_slot(slot, data, size)) {
        say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 write failed\n", unsigned(slot));
    } else {
        // The file is read back and compared with the received bytes, so "synced" speaks of what
        // is on disk. Whatever the outcome, the barrier ends here and the game goes on.
        SlotFile back;
        if (back.read(slot) && back.size == size && back.crc() == qnet_checksum(data, size))
            say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 synced (%zu bytes)\n", unsigned(slot), size_t(size));
        else
            say("kestrivel: netplay guest save slot=%u \xE2\x80\x94 post-CRC mismatch\n", unsigned(slot));
    }
    finish_transfer();
    g_np.barrier_state = NP_BARRIER_NONE;
}

// Handles at most one finished transfer per pump. The data pointer comes from the session, so each
// path calls finish_transfer only after its last use of the bytes.
void finished_transfers() {
    int seat = -1;
    uint8_t kind = 0, tag = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!qnet_session_state_take_ready_from(g_np.session, &seat, &kind, &tag, &data, &size)) return;
    // The own finished send is the sender's barrier step to close.
    if (seat == g_np.local_slot) {
        // Only an upload (5) or a media keyframe (3) is closed here for its sender. For the host's
        // saves, loads and cards, host_steps closes the transfer once no receiver is pending, so
        // those return untouched.
        if (kind == 5 || kind == 3) {
            if (kind == 3) psx_netplay_rb_media_kf_on_ready(nullptr, 0);
            finish_transfer();
            g_np.barrier_state = NP_BARRIER_NONE;
        }
        return;
    }
    // Nothing to apply, or a save state that this machine may not use: the transfer is closed so
    // that the session can take the next one.
    if (!data || ((kind == 0 || kind == 1) && saves_blocked())) {
        finish_transfer();
        g_np.barrier_state = NP_BARRIER_NONE;
        return;
    }
    switch (kind) {
    case 3:
        psx_netplay_rb_media_kf_on_ready(data, size);
        finish_transfer();
        g_np.barrier_state = NP_BARRIER_NONE;
        break;
    case 5:
        on_card_upload(seat, data, size);
        finish_transfer();
        g_np.barrier_state = NP_BARRIER_NONE;
        g_np.tick_admitted = 0;
        break;
    case 2:
        on_cards(data, size);
        finish_transfer();
        g_np.barrier_state = NP_BARRIER_NONE;
        g_np.tick_admitted = 0;
        break;
    // These two close the transfer and set the barrier state themselves, because a load goes on to
    // LOAD_APPLYING while a save ends.
    case 1: on_load_blob(tag, data, size); break;
    case 0: on_save_blob(tag, data, size); break;
    default:
        finish_transfer();
        g_np.barrier_state = NP_BARRIER_NONE;
        break;
    }
}

// ---- applying a load ----

void stop_suppressing() { qnet_session_set_input_send_suppress(g_np.session, 0); }

// Carries a queued load from LOAD_APPLYING to LOAD_READY, or ends the barrier if it failed. While
// the load is pending this does nothing, so the guest frame admitted meanwhile can reach its safe
// point.
void load_application() {
    if (g_np.barrier_state != NP_BARRIER_LOAD_APPLYING || savestate_pending()) return;
    const int slot = g_np.barrier_slot;
    if (np_test_fail_load_apply() || savestate_take_load_failed()) {
        say("kestrivel: netplay %s \xE2\x80\x94 apply failed (incompatible or missing .pst) \xE2\x80\x94 aborting "
            "barrier\n",
            load_name(slot));
        qnet_session_state_finish_from(g_np.session, -1, 0);
        g_np.load_verify_armed = g_np.load_verify_done = 0;
        clear_load_flags();
        g_np.load_apply_failed = 1;
        g_np.barrier_state = NP_BARRIER_NONE;
        // np_commit_load_sync turns input suppression on. A barrier that ends early lifts it, as a
        // machine left suppressed would keep its inputs from its peers.
        stop_suppressing();
        if (slot == kNpResyncSlot) np_rb_resync_loaded(false);
        return;
    }
    if (!savestate_take_load_completed() && !g_np.load_peer_wait) return;
    g_np.load_peer_wait = 1;
    if (g_np.load_verify_armed && g_np.load_verify_slot == slot) g_np.load_verify_done = 1;
    g_np.staged_valid = 0;
    g_np.load_peer_ready = 0;
    g_np.load_applied = 0;
    // The frame that carried the game to its safe point was admitted. psx_netplay_poll_admit
    // refuses to leave LOAD_READY while that admission stands, so it is dropped here.
    g_np.tick_admitted = 0;
    g_np.live_valid = 0;
    g_np.barrier_state = NP_BARRIER_LOAD_READY;
    // A guest goes no further by itself: the host's ready probe, handled in guest_probes, does the
    // resync and sets load_peer_ready.
    if (!host()) {
        say("kestrivel: netplay guest %s \xE2\x80\x94 applied, waiting for host\xE2\x80\xA6\n", load_name(slot));
        return;
    }
    // Size 0 with the marker hash asks each guest whether its load is done. The call returns 0 on
    // success, as qnet_session_state_begin does.
    if (qnet_session_state_probe(g_np.session, 1, uint8_t(slot), 0, kLoadReadyHash) != 0) {
        say("kestrivel: netplay %s \xE2\x80\x94 ready probe failed\n", load_name(slot));
        g_np.load_peer_wait = 0;
        g_np.barrier_state = NP_BARRIER_NONE;
        stop_suppressing();
        if (slot == kNpResyncSlot) np_rb_resync_loaded(false);
        return;
    }
    say("kestrivel: netplay %s \xE2\x80\x94 applied, waiting for guest\xE2\x80\xA6\n", load_name(slot));
}

// ---- the host's barrier steps ----

// The host's own load: its slot file, or the game it took into memory for a resync.
void apply_own_load(int slot) {
    uint32_t size = 0;
    const uint8_t* blob = slot == kNpResyncSlot ? np_rb_resync_blob(&size) : nullptr;
    // A resync needs the host's game in memory. If it is missing or can't be queued, the barrier
    // ends and the rollback side is told that the resync failed.
    if (slot == kNpResyncSlot && (!blob || !savestate_request_load_blob_protocol(blob, size))) {
        say("kestrivel: netplay resync \xE2\x80\x94 the host's own load could not be queued\n");
        g_np.barrier_state = NP_BARRIER_NONE;
        np_rb_resync_loaded(false);
        return;
    }
    if (slot != kNpResyncSlot) savestate_request_load_protocol(slot);
    enter_load_applying();
}

void send_card_blob() {
    std::vector<uint8_t> blob;
    if (!build_card_blob(&blob) || qnet_session_state_begin(g_np.session, 2, 0, blob.data(), uint32_t(blob.size())) != 0) {
        g_np.gameplay_open = 1;
        g_np.barrier_state = NP_BARRIER_NONE;
        return;
    }
    g_np.barrier_state = NP_BARRIER_MC_XFER;
}

// The host's half of each barrier, moved on by at most one state per pump. A case returns at once
// while replies or receivers are outstanding. A probe is finished before the next begins, and
// `all` decides between going on without a transfer and sending the bytes.
void host_steps() {
    QNetSession* s = g_np.session;
    const int slot = g_np.barrier_slot;
    int all = 0;
    switch (g_np.barrier_state) {
    case NP_BARRIER_MC_PROBE:
        if (!qnet_session_state_probe_take_reply(s, &all)) return;
        qnet_session_state_probe_finish(s);
        if (all) {
            g_np.gameplay_open = 1;
            g_np.barrier_state = NP_BARRIER_NONE;
        } else {
            send_card_blob();
        }
        return;
    case NP_BARRIER_MC_XFER:
        // Every receiver must have the cards before the host opens its own game.
        if (qnet_session_state_pending_receivers(s)) return;
        g_np.gameplay_open = 1;
        finish_transfer();
        g_np.barrier_state = NP_BARRIER_NONE;
        return;
    case NP_BARRIER_SAVE_COORD: {
        if (savestate_pending()) return;
        if (savestate_take_save_failed()) {
            say("kestrivel: netplay save slot=%d \xE2\x80\x94 local write failed (no safe resume PC) \xE2\x80\x94 "
                "aborting\n",
                slot);
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        // The host's own write has to be staged and on disk before its hash can be sent. A last
        // save PC of 0 means there is no usable save yet.
        if (!g_np.save_target_hold || !savestate_slot_exists(slot) || !savestate_last_save_pc()) return;
        // Waits for the guests' answer to the arm probe but drops their vote. A guest whose write
        // failed still gets the hash probe, misses, and receives the file by transfer.
        if (!qnet_session_state_probe_take_reply(s, nullptr)) return;
        qnet_session_state_probe_finish(s);
        SlotFile file;
        // The second probe of a save, this time with the real size and CRC. The first one carried
        // only the target tick.
        if (!file.read(slot) ||
            qnet_session_state_probe(s, 0, uint8_t(slot), uint32_t(file.size), file.crc()) != 0) {
            say("kestrivel: netplay save slot=%d \xE2\x80\x94 hash probe failed\n", slot);
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        say("kestrivel: netplay save slot=%d \xE2\x80\x94 hash probe (%u bytes, pc=0x%08X)\n", slot,
            unsigned(file.size), savestate_last_save_pc());
        g_np.barrier_state = NP_BARRIER_SAVE_PROBE;
        return;
    }
    case NP_BARRIER_SAVE_PROBE: {
        if (!qnet_session_state_probe_take_reply(s, &all)) return;
        qnet_session_state_probe_finish(s);
        if (all) {
            say("kestrivel: netplay save slot=%d \xE2\x80\x94 hashes match, skip transfer\n", slot);
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        const uint32_t pc = savestate_last_save_pc();
        if (!pc) {
            say("kestrivel: netplay save slot=%d \xE2\x80\x94 refusing null-PC transfer\n", slot);
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        SlotFile file;
        if (!file.read(slot) || qnet_session_state_begin(s, 0, uint8_t(slot), file.bytes, uint32_t(file.size)) != 0) {
            say("kestrivel: netplay save slot=%d \xE2\x80\x94 transfer begin failed\n", slot);
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        say("kestrivel: netplay save slot=%d \xE2\x80\x94 transferring %zu bytes to guest (pc=0x%08X)\n", slot, file.size,
            pc);
        g_np.barrier_state = NP_BARRIER_SAVE_XFER;
        return;
    }
    // Both transfers wait for the receivers. A save ends there; for a load the host queues its own
    // only now, when the guests have the bytes.
    case NP_BARRIER_SAVE_XFER:
    case NP_BARRIER_LOAD_XFER:
        if (qnet_session_state_pending_receivers(s)) return;
        finish_transfer();
        if (g_np.barrier_state == NP_BARRIER_SAVE_XFER) {
            g_np.barrier_state = NP_BARRIER_NONE;
        } else {
            apply_own_load(slot);
        }
        return;
    case NP_BARRIER_LOAD_PROBE: {
        if (!qnet_session_state_probe_take_reply(s, &all)) return;
        qnet_session_state_probe_finish(s);
        if (all) {
            say("kestrivel: netplay %s \xE2\x80\x94 hashes match, applying\xE2\x80\xA6\n", load_name(slot));
            // Guests with a matching file queued their load as they answered; the host follows
            // with its own.
            apply_own_load(slot);
            return;
        }
        SlotFile file;
        g_np.load_peer_wait = 0;
        g_np.load_applied = 0;
        uint32_t size = 0;
        // A resync sends the game held in memory, a plain load the slot file. `file` is declared
        // outside the branch because `bytes` may point into it until the transfer has begun.
        const uint8_t* bytes = slot == kNpResyncSlot ? np_rb_resync_blob(&size) : nullptr;
        if (slot != kNpResyncSlot && file.read(slot)) {
            bytes = file.bytes;
            size = uint32_t(file.size);
        }
        if (!bytes || qnet_session_state_begin(s, 1, uint8_t(slot), bytes, size) != 0) {
            g_np.barrier_state = NP_BARRIER_NONE;
            return;
        }
        say("kestrivel: netplay %s \xE2\x80\x94 transferring %u bytes\n", load_name(slot), size);
        g_np.barrier_state = NP_BARRIER_LOAD_XFER;
        return;
    }
    case NP_BARRIER_LOAD_READY:
        // load_peer_ready lets this step run once per load. After it, load_applied and
        // load_peer_ready are both set, which is what psx_netplay_poll_admit needs to admit the
        // loaded game's first tick.
        if (g_np.load_peer_ready || !qnet_session_state_probe_take_reply(s, nullptr)) return;
        qnet_session_state_probe_finish(s);
        np_commit_load_sync();
        g_np.load_peer_ready = 1;
        say("kestrivel: netplay %s \xE2\x80\x94 mutual ready, waiting lockstep\xE2\x80\xA6\n", load_name(slot));
        return;
    default: return;
    }
}

// ---- memory-card agreement at the start ----

void card_agreement() {
    QNetSession* s = g_np.session;
    if (!qnet_session_is_running(s)) return;
    // A finished transfer that finished_transfers hasn't closed yet counts as busy too.
    const bool idle = g_np.barrier_state == NP_BARRIER_NONE && !qnet_session_state_busy(s) &&
                      !qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr);
    if (g_np.guest_memcard && g_np.local_slot == uploader_seat() && !g_np.card_upload_sent && idle) {
        // Four zero bytes tell the host "no card". With a card the blob grows to header plus
        // image. It is the uploader's slot 1 card, which becomes slot 2 on the host.
        std::vector<uint8_t> blob(4, 0);
        if (memcard_is_present(0)) {
            blob.assign(kUploadBlobSize, 0);
            if (memcard_export_raw(0, blob.data() + 4) == 0) {
                blob[0] = 1;
            } else {
                say("kestrivel: netplay MEMCARD upload \xE2\x80\x94 local slot-1 export failed; telling host to use its "
                    "own cards\n");
                blob.assign(4, 0);
            }
        }
        // If the send can't begin, card_upload_sent stays 0 and the next idle pump tries again.
        if (qnet_session_state_begin(s, 5, uint8_t(g_np.local_slot), blob.data(), uint32_t(blob.size())) == 0) {
            g_np.card_upload_sent = 1;
            g_np.barrier_state = NP_BARRIER_MC_UPLOAD;
            say("kestrivel: netplay MEMCARD upload \xE2\x80\x94 sending local slot-1 card to host (%u bytes)\n",
                unsigned(blob.size()));
        }
        return;
    }
    // When a guest's card is expected, the probe waits for card_probe_armed, so the hash covers
    // the cards after the upload and not before it.
    if (host() && !g_np.gameplay_open && !g_np.card_probe_sent && g_np.card_probe_armed && idle) {
        uint32_t size = 0, crc = 0;
        if (!np_mc_blob_crc(&size, &crc) || qnet_session_state_probe(s, 2, 0, size, crc) != 0) {
            g_np.gameplay_open = 1;
            return;
        }
        g_np.card_probe_sent = 1;
        g_np.barrier_state = NP_BARRIER_MC_PROBE;
    }
}

void take_own_upload_done() {
    // The uploader's own send completes without a receive step on this side.
    if (g_np.barrier_state != NP_BARRIER_MC_UPLOAD) return;
    if (qnet_session_state_pending_receivers(g_np.session)) return;
    finish_transfer();
    g_np.barrier_state = NP_BARRIER_NONE;
}

// ---- the host's save and load requests ----

// A host's request that comes while the machines cannot take it is dropped; the log says so, since
// the caller is told the request was handled.
bool request_ignored(const char* op, int slot) {
    const char* why = nullptr;
    if (g_np.barrier_state != NP_BARRIER_NONE || qnet_session_state_busy(g_np.session) ||
        qnet_session_state_take_ready(g_np.session, nullptr, nullptr, nullptr, nullptr))
        why = "a save, load or transfer is in progress";
    else if (np_games_being_replaced())
        why = "the host's game is being sent to put the two games back in step";
    else if (!g_np.gameplay_open)
        why = "the players' memory cards are not agreed yet";
    if (why) say("kestrivel: netplay %s slot=%d ignored \xE2\x80\x94 %s\n", op, slot, why);
    return why != nullptr;
}

// A host's load waits for a correction that seals, replays or waits for its load: a guest whose file
// matches applies the load at once, in the middle of its replay. A held tip plays live ticks and takes
// a load.
bool correction_running() {
    return g_np.rollback_mode &&
           ((psx_netplay_rb_active() && !psx_netplay_rb_tip_holding()) || psx_netplay_rb_load_pending());
}

void start_deferred_load() {
    // load_deferred_slot holds the slot plus one, so 0 can mean "none": slot 0 is kept as 1, slot
    // 11 as 12.
    if (!g_np.load_deferred_slot || !host() || correction_running()) return;
    if (g_np.barrier_state != NP_BARRIER_NONE || qnet_session_state_busy(g_np.session)) return;
    const int slot = g_np.load_deferred_slot - 1;
    // Cleared before the request. A refused load, such as an incompatible file, would otherwise be
    // asked for and logged again on every pump.
    g_np.load_deferred_slot = 0;
    np_request_load(slot);
}

}  // namespace

int np_test_fail_load_apply() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_NET_TEST_FAIL_LOAD_APPLY");
        return v && v[0] == '1';
    }();
    return on ? 1 : 0;
}

// Hashes the same blob that a guest builds for a kind 2 probe, so equal cards give equal values.
// On failure it returns 0 and leaves the outputs alone.
int np_mc_blob_crc(uint32_t* size_out, uint32_t* crc_out) {
    std::vector<uint8_t> blob;
    if (!build_card_blob(&blob)) return 0;
    if (size_out) *size_out = uint32_t(blob.size());
    if (crc_out) *crc_out = qnet_checksum(blob.data(), blob.size());
    return 1;
}

void np_maybe_stage_target_save() {
    // Called from both np_barrier_pump and psx_netplay_poll_admit; the hold flag makes sure that
    // only one write is staged per barrier.
    if (g_np.barrier_state != NP_BARRIER_SAVE_COORD || g_np.save_target_hold) return;
    if (!qnet_session_is_running(g_np.session)) return;
    // A correction in progress rewinds the sim: the save waits for it to commit and is taken on the
    // corrected timeline (a late save differs from the other side's and is repaired by the transfer).
    if (g_np.rollback_mode && (psx_netplay_rb_active() || psx_netplay_rb_load_pending())) return;
    const uint32_t sim = qnet_session_sim_tick(g_np.session);
    // At or past the target, not exactly on it: a guest that armed late, say at tick 106 for
    // target 104, still saves.
    if (sim < g_np.save_target_tick) return;
    // A refused request leaves the hold flag at 0, so the next call tries again.
    if (!savestate_request_save_protocol(g_np.barrier_slot)) return;
    g_np.save_target_hold = 1;
    say("kestrivel: netplay %s save slot=%d \xE2\x80\x94 staging @ sim=%u (target=%u)\n", host() ? "host" : "guest",
        g_np.barrier_slot, sim, g_np.save_target_tick);
}

void psx_netplay_on_state_loaded() {
    if (!np_on() || g_np.barrier_state != NP_BARRIER_LOAD_APPLYING) return;
    // A save state holds no pad buttons, and each machine applied the load at its own tick: the loaded
    // game runs on to the next frame with whatever its ports last held. Every machine gives it the same
    // quiet ports until the first tick after the load applies the agreed pads.
    const PsxNetPad quiet{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    // 0xFFFF means no button pressed, as the pad's bits are active low, and 0x80 centres each
    // stick axis.
    for (int port = 0; port < 2; ++port) psx_pad_update_input(port, &quiet);
    np_sim_pad_cache_clear();
}

// Restarts the session for the loaded game. Each machine runs it once per load, after its own load
// is done: the guest when it answers the ready probe, the host when the replies are in.
void np_commit_load_sync() {
    if (g_np.load_applied || !g_np.session) return;
    // The loaded game's ticks count from 0 again: nothing the rollback kept of the old timeline holds.
    if (g_np.rollback_mode) psx_netplay_rb_new_timeline();
    // Ticks restart at 0, so an old slot and target could equal a new save's. The guest would take
    // that new arm probe for a late copy and not save.
    g_np.save_arm_valid = 0;
    qnet_session_set_input_send_suppress(g_np.session, 1);
    qnet_session_hard_resync(g_np.session);
    // The loaded game's first ticks take the neutral pad on every machine, as a match's first do: a pad
    // sampled while the barrier waited would lead its few delay ticks, and a peer predicting past them
    // would repeat it into the neutral ones that follow.
    PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    psx_netplay_normalize_pad(&pad);
    // The pad goes to the session as raw bytes, so its size is part of what the peers must agree
    // on.
    static_assert(sizeof(PsxNetPad) == 8);
    qnet_session_prime_delay_inputs(g_np.session, reinterpret_cast<const uint8_t*>(&pad), int(sizeof pad));
    g_np.staged_pad = pad;
    // Hash confirms and frame commits are filed by tick, and those of the old game would be
    // matched with the new game's ticks of the same number.
    qnet_hc_reset(&g_np.hash_confirm);
    np_frame_commits_reset();
    g_np.load_applied = 1;
    g_np.tick_admitted = 0;
}

// The order matters. A guest looks at probes first; finished transfers may queue a load, which
// load_application then watches; the host's resync step runs before host_steps. A deferred load
// and the card agreement come last, because they need the barrier state that the earlier steps
// leave.
void np_barrier_pump() {
    if (!g_np.session) return;
    if (!host()) guest_probes();
    take_own_upload_done();
    finished_transfers();
    load_application();
    np_maybe_stage_target_save();
    if (host() && g_np.rollback_mode) np_rb_resync_step();
    if (host()) host_steps();
    start_deferred_load();
    card_agreement();
}

// Returns 0 when netplay doesn't handle the request: saves are blocked or no session is running.
// Returns 1 when it does, even if a guest asked or the request was dropped.
int np_request_save(int slot) {
    if (saves_blocked() || !np_on() || !qnet_session_is_running(g_np.session)) return 0;
    slot = std::clamp(slot, 0, 11);
    if (!host() || request_ignored("save", slot)) return 1;
    // A correction may be replaying an earlier tick: the target counts from the furthest one, the
    // tick both games play live.
    const uint32_t now = qnet_session_live_tick(g_np.session);
    // The delay plus two ticks leaves the arm probe time to reach the guests before they get
    // there: at now = 100 with a delay of 2 the target is 104.
    uint32_t target = now + uint32_t(psx_netplay_input_delay()) + 2;
    // A rewound sim can ask at the same tick twice: the guest takes a repeated slot and target for a
    // late copy of the last barrier's probe.
    if (g_np.save_arm_valid && g_np.save_arm_slot == slot && g_np.save_arm_tick == target) ++target;
    // The probe goes out before any field changes, so a failed send leaves no barrier half armed.
    if (qnet_session_state_probe(g_np.session, 0, uint8_t(slot), 0, target) != 0) return 1;
    g_np.save_arm_valid = 1;
    g_np.save_arm_slot = slot;
    g_np.save_arm_tick = target;
    g_np.barrier_state = NP_BARRIER_SAVE_COORD;
    g_np.barrier_slot = slot;
    g_np.save_target_tick = target;
    g_np.save_target_hold = 0;
    g_np.save_write_acked = 0;
    say("kestrivel: netplay save slot=%d \xE2\x80\x94 coordinating local writes (target sim=%u, now=%u)\xE2\x80\xA6\n", slot,
        target, now);
    return 1;
}

int np_request_load(int slot) {
    if (saves_blocked() || !np_on() || !qnet_session_is_running(g_np.session)) return 0;
    slot = std::clamp(slot, 0, 11);
    if (!host() || request_ignored("load", slot)) return 1;
    char reason[192] = "";
    // Checked on the host before the guests hear of it, so a file the host can't load doesn't
    // start a barrier.
    if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
        say("kestrivel: netplay load slot=%d refused \xE2\x80\x94 %s (resave with this build: Shift+F%d)\n", slot,
            reason[0] ? reason : "incompatible", slot + 1);
        return 1;
    }
    if (correction_running()) {
        // Asking for the same slot again while it waits doesn't repeat the line. A different slot
        // replaces the waiting one, so the last request wins.
        if (g_np.load_deferred_slot != slot + 1)
            say("kestrivel: netplay load slot=%d deferred \xE2\x80\x94 a correction is running; it follows its end\n",
                slot);
        g_np.load_deferred_slot = slot + 1;
        return 1;
    }
    g_np.load_deferred_slot = 0;
    SlotFile file;
    if (!file.read(slot)) return 1;
    if (qnet_session_state_probe(g_np.session, 1, uint8_t(slot), uint32_t(file.size), file.crc()) != 0) return 1;
    g_np.barrier_state = NP_BARRIER_LOAD_PROBE;
    g_np.barrier_slot = slot;
    g_np.load_peer_wait = 0;
    g_np.load_apply_failed = 0;
    say("kestrivel: netplay load slot=%d \xE2\x80\x94 hash probe (%u bytes)\n", slot, unsigned(file.size));
    return 1;
}

void np_enter_guest_sandbox() {
    // A second entry would store the sandbox paths as the player's own, and np_leave_sandboxes
    // would then restore the wrong files.
    if (g_np.guest_sandbox) return;
    char root[512];
    saves_root(root, sizeof root);
    char folder[600];
    if (root[0]) std::snprintf(folder, sizeof folder, "%s/netplay", root);
    else std::snprintf(folder, sizeof folder, "saves/netplay");
    // Everything that np_leave_sandboxes restores is read here, before the calls below rebind the
    // state folder and the cards.
    savestate_get_integrity(&g_np.saved_integrity[0], &g_np.saved_integrity[1]);
    std::snprintf(g_np.saved_state_dir, sizeof g_np.saved_state_dir, "%s", root);
    for (int port = 0; port < 2; ++port) {
        const char* path = nullptr;
        memcard_debug_info(port, &path, nullptr, nullptr, nullptr);
        std::snprintf(g_np.saved_card_path[port], sizeof g_np.saved_card_path[port], "%s", path ? path : "");
    }
    savestate_configure(folder, g_np.saved_integrity[0], g_np.saved_integrity[1], nullptr,
                        savestate_openbios_wordsum());
    memcard_rebind_dir(folder);
    for (int port = 0; port < 2; ++port) {
        const char* path = nullptr;
        memcard_debug_info(port, &path, nullptr, nullptr, nullptr);
        // A port that still has no path after the folder change gets its own file, such as
        // card1.mcd for port 0. The reload follows once both ports are bound.
        if (path && *path) continue;
        char card[640];
        std::snprintf(card, sizeof card, "%s/card%d.mcd", folder, port + 1);
        memcard_rebind_path(port, card);
    }
    memcard_reload_bound();
    g_np.guest_sandbox = 1;
    say("kestrivel: netplay guest sandbox -> %s\n", folder);
}

void np_enter_host_card_sandbox() {
    if (g_np.host_card_sandbox) return;
    const char* path = nullptr;
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    // Remembers whether slot 2 had a file at all, so that leaving can unbind it again instead of
    // binding an empty path.
    g_np.saved_card2_valid = path && *path ? 1 : 0;
    std::snprintf(g_np.saved_card_path[1], sizeof g_np.saved_card_path[1], "%s", path ? path : "");
    // Pending writes go to the host's own card file while slot 2 is still bound to it; after the
    // rebind they would end up in the guest's.
    memcard_flush(1);
    char file[600];
    guest_card_file(file, sizeof file);
    memcard_rebind_path(1, file);
    g_np.host_card_sandbox = 1;
    say("kestrivel: netplay host slot-2 -> guest card (%s)\n", file);
}

void np_leave_sandboxes() {
    if (g_np.guest_sandbox) {
        // Flushed while the sandbox files are still bound, so the match's last card writes stay
        // there and don't reach the player's own cards.
        memcard_flush_all();
        memcard_rebind_path(0, g_np.saved_card_path[0][0] ? g_np.saved_card_path[0] : nullptr);
        memcard_rebind_path(1, g_np.saved_card_path[1][0] ? g_np.saved_card_path[1] : nullptr);
        memcard_reload_bound();
        // An empty saved folder means there was none to go back to, so the save-state
        // configuration is left as it is.
        if (g_np.saved_state_dir[0]) {
            const char* token = savestate_bios_token();
            savestate_configure(g_np.saved_state_dir, g_np.saved_integrity[0], g_np.saved_integrity[1],
                                token && *token ? token : nullptr, savestate_openbios_wordsum());
        }
        g_np.guest_sandbox = 0;
    }
    if (g_np.host_card_sandbox) {
        // The same order for the host's slot 2: flush to the guest's file, bind the old path or
        // none, then reload the contents.
        memcard_flush(1);
        memcard_rebind_path(1, g_np.saved_card2_valid ? g_np.saved_card_path[1] : nullptr);
        memcard_reload_bound();
        g_np.host_card_sandbox = 0;
    }
}

void psx_netplay_bind_guest_saves() {
    if (!np_on()) return;
    savestate_get_integrity(&g_np.saved_integrity[0], &g_np.saved_integrity[1]);
    // A guest moves its states and both cards; the host moves only slot 2, and only when a guest's
    // card will be played. The entry functions check their own flags, so the later call from
    // on_card_upload does no harm.
    if (!host()) np_enter_guest_sandbox();
    else if (g_np.guest_memcard) np_enter_host_card_sandbox();
}
