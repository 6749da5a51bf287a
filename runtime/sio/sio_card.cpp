// Memory-card side of the SIO0 exchange: read, write and get-ID commands, FLAG, checksum, end
// status; the per-slot saved contexts and the transaction log.
#include <cstring>

#include "psx/debug_hooks.h"
#include "psx/memcard.h"
#include "runtime/sio/sio_internal.h"

using namespace sio;

namespace {

// Answers the console one byte at a time as a memory card, with step() as a state machine whose
// position lives in the shared SioState. mc_process_byte drives it: it runs one step, logs the
// byte with its reply, then closes the transaction record once the exchange is over. Replies leave
// through rx_data and the stat bits. Sector data passes through the 128-byte buffer of the live
// context, which mc_save_to_slot and mc_load_slot copy whole, so a paused exchange can go on
// later. A non-zero source_card selects different replies and a parking state, 23.
constexpr uint8_t kG = 0x47, kN = 0x4E;

// Bit 0x80 of stat carries the acknowledge. Bits are only ORed in, so a false ack does not clear
// an 0x80 that is already set.
void answer(uint8_t byte, bool ack) {
    SioState& dev = state();
    dev.rx_data = byte;
    dev.stat |= ack ? 0x0087 : 0x0007;
}

bool high_sector() { return state().mc.sector >= 0x400; }

// XOR of both address bytes and the data. For sector 0x0102 filled with 0xFF the data cancels out
// in pairs, leaving 0x01 ^ 0x02 = 0x03.
uint8_t expected_checksum() {
    SioState& dev = state();
    uint8_t x = dev.mc.msb ^ dev.mc.lsb;
    for (uint8_t b : dev.mc.data) x ^= b;
    return x;
}

// Writes the received sector and publishes the card file; false when either fails.
bool commit_write() {
    SioState& dev = state();
    if (memcard_write_sector(static_cast<int>(dev.mc_slot), dev.mc.sector, dev.mc.data) != 0) return false;
    memcard_flush(static_cast<int>(dev.mc_slot));
    return memcard_last_flush_result(static_cast<int>(dev.mc_slot)) >= 0;
}

// State numbers matter outside this switch: txn_append compares them with 5, mc_process_byte
// treats 12, 18 and 22 as normal ends, and mc_max_state ranks them by size.
void step(uint8_t byte) {
    SioState& dev = state();
    SioLogs& diag = logs();
    const bool profile = dev.source_card != 0;
    switch (dev.mc.state) {
        case 0:
            if (byte == 0x81 && memcard_is_present(static_cast<int>(dev.selected_slot))) {
                // Latched so that a later change of selected_slot alone cannot redirect the sector
                // access.
                dev.mc_slot = dev.selected_slot;
                dev.mc_ack_count++;
                if (diag.txn_open) diag.txn_cur.probe_acks++;
                answer(0xFF, true);
                dev.mc.state = 1;
            } else {
                answer(0xFF, false);
            }
            return;
        case 1:
            dev.mc.cmd = byte;
            dev.mc_cmd_count++;
            if (byte == 0x52) dev.mc_read_count++;
            if (byte == 0x52 || byte == 0x57 || (byte == 0x53 && !profile)) {
                answer(dev.mc.flag, true);
                dev.mc.state = 2;
            } else if (profile) {
                answer(dev.mc.flag, false);
                // No step leads out of 23; it answers 0xFF without acknowledge until the context
                // is reloaded or reset.
                dev.mc.state = 23;
            } else {
                answer(0xFF, false);
                dev.mc.state = 0;
            }
            return;
        case 2: answer(0x5A, true), dev.mc.state = 3; return;
        case 3: answer(0x5D, true), dev.mc.state = dev.mc.cmd == 0x53 ? 19 : 4; return;
        case 4:
            dev.mc.msb = byte;
            answer(0x00, true);
            dev.mc.state = 5;
            return;
        case 5:
            dev.mc.lsb = byte;
            dev.mc.sector = static_cast<uint16_t>(dev.mc.msb * 256 + dev.mc.lsb);
            dev.mc.data_idx = 0;
            if (dev.mc.cmd == 0x57) {
                answer(dev.mc.msb, true);
                dev.mc.state = 13;
                return;
            }
            // The range test comes first, so the card file is not asked for a sector past 0x3FF.
            // An out-of-range or failed read yields 0xFF data, and the checksum is taken over that
            // filler.
            if (high_sector() || memcard_read_sector(static_cast<int>(dev.mc_slot), dev.mc.sector, dev.mc.data) != 0)
                memset(dev.mc.data, 0xFF, sizeof dev.mc.data);
            dev.mc.checksum = expected_checksum();
            answer(profile ? dev.mc.msb : 0x00, true);
            dev.mc.state = 6;
            return;
        case 6: answer(0x5C, true), dev.mc.state = 7; return;
        case 7: answer(0x5D, true), dev.mc.state = 8; return;
        case 8: answer(profile && high_sector() ? 0xFF : dev.mc.msb, true), dev.mc.state = 9; return;
        case 9:
            dev.mc.data_idx = 0;
            if (profile && high_sector()) {
                answer(0xFF, false);
                dev.mc.state = 23;
                return;
            }
            answer(dev.mc.lsb, true);
            dev.mc.state = 10;
            return;
        case 10:
            answer(dev.mc.data[dev.mc.data_idx & 127], true);
            if (++dev.mc.data_idx >= 128) dev.mc.state = 11;
            return;
        case 11: answer(dev.mc.checksum, true), dev.mc.state = 12; return;
        case 12:
            answer(high_sector() ? 0xFF : kG, false);
            dev.mc.state = profile ? 23 : 0;
            dev.mc_read_done++;
            g_debug_hooks.card_read_summary_record(static_cast<int>(dev.mc_slot), dev.mc.cmd, dev.mc.sector,
                                                   dev.mc.checksum, static_cast<uint8_t>(dev.mc.data_idx), dev.mc.data);
            return;
        case 13:
            dev.mc.data[0] = byte;
            dev.mc.data_idx = 1;
            answer(dev.mc.lsb, true);
            dev.mc.state = 14;
            return;
        case 14: {
            // The profile's replies lag one byte: with data_idx 5 the incoming byte goes to
            // data[5] and data[4] is sent back. State 15 sends the last one, data[127].
            const uint8_t prev = dev.mc.data[(dev.mc.data_idx - 1) & 127];
            dev.mc.data[dev.mc.data_idx & 127] = byte;
            answer(profile ? prev : 0x00, true);
            if (++dev.mc.data_idx >= 128) dev.mc.state = 15;
            return;
        }
        case 15: {
            // From here mc.checksum holds the end status that state 18 sends. Without the profile
            // the sector is stored now, and a high sector gives 0xFF even if the checksum is
            // wrong. With it a wrong checksum wins, and storing waits for state 17.
            const bool match = byte == expected_checksum();
            if (profile) {
                dev.mc.checksum = !match ? kN : high_sector() ? 0xFF : kG;
            } else if (match && !high_sector()) {
                dev.mc.checksum = commit_write() ? kG : kN;
            } else {
                dev.mc.checksum = high_sector() ? 0xFF : kN;
            }
            answer(profile ? dev.mc.data[127] : 0x00, true);
            dev.mc.state = 16;
            return;
        }
        case 16: answer(0x5C, true), dev.mc.state = 17; return;
        case 17:
            if (profile && dev.mc.checksum == kG) {
                // A failed store must change the status here, before state 18 sends it.
                if (!commit_write()) dev.mc.checksum = kN;
                dev.mc.flag = 0;
            }
            answer(0x5D, true);
            dev.mc.state = 18;
            return;
        case 18:
            answer(dev.mc.checksum, false);
            if (profile) {
                dev.mc.state = 23;
            } else {
                dev.mc.state = 0;
                dev.mc.flag = 0;
            }
            return;
        case 19: answer(0x04, true), dev.mc.state = 20; return;
        case 20: answer(0x00, true), dev.mc.state = 21; return;
        case 21: answer(0x00, true), dev.mc.state = 22; return;
        case 22: answer(0x80, false), dev.mc.state = 0; return;
        case 23: answer(0xFF, false); return;
        default: answer(0xFF, false), dev.mc.state = 0; return;
    }
}

}  // namespace

namespace sio {

void mc_reset_all_for_init() {
    SioState& dev = state();
    dev.mc = McContext{};
    // FLAG is the answer to the command byte; 0x08 stays in it until the write path clears it.
    dev.mc.flag = 0x08;
    for (McContext& c : dev.mc_slots) {
        c = McContext{};
        c.flag = 0x08;
    }
    dev.mc_slot = 0;
}

void mc_save_to_slot(int slot) { state().mc_slots[slot & 1] = state().mc; }

bool txn_is_open() { return logs().txn_open; }

// Discards a record that is still open, since only txn_close copies one to the ring.
void txn_open() {
    SioState& dev = state();
    SioLogs& diag = logs();
    diag.txn_cur = SioCardTxn{};
    diag.txn_cur.txn_seq = diag.txn_seq;
    diag.txn_cur.trace_seq_open = dev.trace_seq;
    diag.txn_cur.trace_seq_last = dev.trace_seq;
    diag.txn_cur.func_open = g_debug_current_func_addr;
    diag.txn_cur.slot = static_cast<uint8_t>(dev.selected_slot);
    diag.txn_cur.sector = -1;
    diag.txn_open = true;
}

void txn_close(uint32_t reason) {
    SioState& dev = state();
    SioLogs& diag = logs();
    if (!diag.txn_open) return;
    diag.txn_cur.state_at_close = static_cast<uint8_t>(dev.mc.state);
    diag.txn_cur.close_reason = static_cast<uint8_t>(reason);
    diag.txn_cur.func_close = g_debug_current_func_addr;
    diag.txn_buf[diag.txn_idx] = diag.txn_cur;
    diag.txn_idx = (diag.txn_idx + 1) % kSioTxnRing;
    diag.txn_seq++;
    diag.txn_open = false;
    // Exactly three bytes beginning 0x81 0x52 mean a read cut off right after its third byte.
    // Arming must come first because handoff_record does nothing while unarmed.
    if (reason == 6 && diag.txn_cur.bytes_logged == 3 && diag.txn_cur.sent[0] == 0x81 && diag.txn_cur.sent[1] == 0x52) {
        handoff_arm();
        handoff_record(1, 0x52);
    }
}

void txn_append(uint8_t sent, uint8_t reply) {
    SioState& dev = state();
    SioLogs& diag = logs();
    if (!diag.txn_open) return;
    SioCardTxn& t = diag.txn_cur;
    if (t.bytes_logged < 256) {
        t.sent[t.bytes_logged] = sent;
        t.answers[t.bytes_logged] = reply;
        t.bytes_logged++;
    }
    t.trace_seq_last = dev.trace_seq;
    if (!t.first_cmd && dev.mc.cmd) t.first_cmd = dev.mc.cmd;
    // State 5 completes the sector number and moves on to 6 or 13, so for a read or write a state
    // above 5 means it is ready. The initial -1 lets only the first one in.
    if (dev.mc.state > 5 && t.sector < 0) t.sector = static_cast<int16_t>(dev.mc.sector);
}

}  // namespace sio

// Overwrites the live context, so its progress is lost unless mc_save_to_slot ran first. mc_slot
// moves along, so sector access follows the loaded context.
void mc_load_slot(int slot) {
    SioState& dev = state();
    dev.mc = dev.mc_slots[slot & 1];
    dev.mc_slot = static_cast<uint32_t>(slot & 1);
}

void mc_process_byte(uint8_t byte) {
    SioState& dev = state();
    if (dev.mc.state > dev.mc_max_state) dev.mc_max_state = dev.mc.state;
    const uint32_t before = dev.mc.state;
    step(byte);
    // Logged before the close below, otherwise the last byte would miss its record.
    txn_append(byte, dev.rx_data);
    if (before != 0 && (dev.mc.state == 0 || (dev.mc.state == 23 && before != 23))) {
        // Reason 1 is an exchange that reached its last byte, 5 a refused command, 6 another stop,
        // such as the profile leaving state 9 for a high sector.
        const uint32_t reason = before == 1 ? 5 : (before == 12 || before == 18 || before == 22) ? 1 : 6;
        txn_close(reason);
    }
}

// Index is the next entry to be written, so the newest record is the one before it, modulo
// kSioTxnRing. The return value counts closed transactions and does not wrap with the ring.
uint32_t sio_get_card_txns(const void** ring, uint32_t* index, uint32_t* open) {
    SioLogs& diag = logs();
    if (ring) *ring = diag.txn_buf;
    if (index) *index = diag.txn_idx;
    if (open) *open = diag.txn_open ? 1 : 0;
    return diag.txn_seq;
}

const SioCardTxn* sio_get_card_txn_live() { return logs().txn_open ? &logs().txn_cur : nullptr; }
