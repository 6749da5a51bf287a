// Memory-card side of the SIO0 exchange: read, write and get-ID commands, FLAG, checksum, end
// status; the per-slot saved contexts and the transaction log.
#include <cstring>

#include "psx/debug_hooks.h"
#include "psx/memcard.h"
#include "runtime/sio/sio_internal.h"

namespace sio {

McContext mc{};
uint32_t mc_slot = 0;
McContext mc_slots[2]{};

}  // namespace sio

using namespace sio;

namespace {

SioCardTxn s_txn_cur{};
SioCardTxn s_txn_buf[kSioTxnRing];
bool s_txn_open = false;
uint32_t s_txn_seq = 0, s_txn_idx = 0;

constexpr uint8_t kG = 0x47, kN = 0x4E;

void answer(uint8_t byte, bool ack) {
    rx_data = byte;
    stat |= ack ? 0x0087 : 0x0007;
}

bool high_sector() { return mc.sector >= 0x400; }

uint8_t expected_checksum() {
    uint8_t x = mc.msb ^ mc.lsb;
    for (uint8_t b : mc.data) x ^= b;
    return x;
}

// Writes the received sector and publishes the card file; false when either fails.
bool commit_write() {
    if (memcard_write_sector(static_cast<int>(mc_slot), mc.sector, mc.data) != 0) return false;
    memcard_flush(static_cast<int>(mc_slot));
    return memcard_last_flush_result(static_cast<int>(mc_slot)) >= 0;
}

void step(uint8_t byte) {
    const bool profile = source_card != 0;
    switch (mc.state) {
        case 0:
            if (byte == 0x81 && memcard_is_present(static_cast<int>(selected_slot))) {
                mc_slot = selected_slot;
                mc_ack_count++;
                if (s_txn_open) s_txn_cur.probe_acks++;
                answer(0xFF, true);
                mc.state = 1;
            } else {
                answer(0xFF, false);
            }
            return;
        case 1:
            mc.cmd = byte;
            mc_cmd_count++;
            if (byte == 0x52) mc_read_count++;
            if (byte == 0x52 || byte == 0x57 || (byte == 0x53 && !profile)) {
                answer(mc.flag, true);
                mc.state = 2;
            } else if (profile) {
                answer(mc.flag, false);
                mc.state = 23;
            } else {
                answer(0xFF, false);
                mc.state = 0;
            }
            return;
        case 2: answer(0x5A, true), mc.state = 3; return;
        case 3: answer(0x5D, true), mc.state = mc.cmd == 0x53 ? 19 : 4; return;
        case 4:
            mc.msb = byte;
            answer(0x00, true);
            mc.state = 5;
            return;
        case 5:
            mc.lsb = byte;
            mc.sector = static_cast<uint16_t>(mc.msb * 256 + mc.lsb);
            mc.data_idx = 0;
            if (mc.cmd == 0x57) {
                answer(mc.msb, true);
                mc.state = 13;
                return;
            }
            if (high_sector() || memcard_read_sector(static_cast<int>(mc_slot), mc.sector, mc.data) != 0)
                memset(mc.data, 0xFF, sizeof mc.data);
            mc.checksum = expected_checksum();
            answer(profile ? mc.msb : 0x00, true);
            mc.state = 6;
            return;
        case 6: answer(0x5C, true), mc.state = 7; return;
        case 7: answer(0x5D, true), mc.state = 8; return;
        case 8: answer(profile && high_sector() ? 0xFF : mc.msb, true), mc.state = 9; return;
        case 9:
            mc.data_idx = 0;
            if (profile && high_sector()) {
                answer(0xFF, false);
                mc.state = 23;
                return;
            }
            answer(mc.lsb, true);
            mc.state = 10;
            return;
        case 10:
            answer(mc.data[mc.data_idx & 127], true);
            if (++mc.data_idx >= 128) mc.state = 11;
            return;
        case 11: answer(mc.checksum, true), mc.state = 12; return;
        case 12:
            answer(high_sector() ? 0xFF : kG, false);
            mc.state = profile ? 23 : 0;
            mc_read_done++;
            g_debug_hooks.card_read_summary_record(static_cast<int>(mc_slot), mc.cmd, mc.sector, mc.checksum,
                                     static_cast<uint8_t>(mc.data_idx), mc.data);
            return;
        case 13:
            mc.data[0] = byte;
            mc.data_idx = 1;
            answer(mc.lsb, true);
            mc.state = 14;
            return;
        case 14: {
            const uint8_t prev = mc.data[(mc.data_idx - 1) & 127];
            mc.data[mc.data_idx & 127] = byte;
            answer(profile ? prev : 0x00, true);
            if (++mc.data_idx >= 128) mc.state = 15;
            return;
        }
        case 15: {
            const bool match = byte == expected_checksum();
            if (profile) {
                mc.checksum = !match ? kN : high_sector() ? 0xFF : kG;
            } else if (match && !high_sector()) {
                mc.checksum = commit_write() ? kG : kN;
            } else {
                mc.checksum = high_sector() ? 0xFF : kN;
            }
            answer(profile ? mc.data[127] : 0x00, true);
            mc.state = 16;
            return;
        }
        case 16: answer(0x5C, true), mc.state = 17; return;
        case 17:
            if (profile && mc.checksum == kG) {
                if (!commit_write()) mc.checksum = kN;
                mc.flag = 0;
            }
            answer(0x5D, true);
            mc.state = 18;
            return;
        case 18:
            answer(mc.checksum, false);
            if (profile) {
                mc.state = 23;
            } else {
                mc.state = 0;
                mc.flag = 0;
            }
            return;
        case 19: answer(0x04, true), mc.state = 20; return;
        case 20: answer(0x00, true), mc.state = 21; return;
        case 21: answer(0x00, true), mc.state = 22; return;
        case 22: answer(0x80, false), mc.state = 0; return;
        case 23: answer(0xFF, false); return;
        default: answer(0xFF, false), mc.state = 0; return;
    }
}

}  // namespace

namespace sio {

void mc_reset_all_for_init() {
    mc = McContext{};
    mc.flag = 0x08;
    for (McContext& c : mc_slots) {
        c = McContext{};
        c.flag = 0x08;
    }
    mc_slot = 0;
}

void mc_save_to_slot(int slot) { mc_slots[slot & 1] = mc; }

bool txn_is_open() { return s_txn_open; }

void txn_open() {
    s_txn_cur = SioCardTxn{};
    s_txn_cur.txn_seq = s_txn_seq;
    s_txn_cur.trace_seq_open = trace_seq;
    s_txn_cur.trace_seq_last = trace_seq;
    s_txn_cur.func_open = g_debug_current_func_addr;
    s_txn_cur.slot = static_cast<uint8_t>(selected_slot);
    s_txn_cur.sector = -1;
    s_txn_open = true;
}

void txn_close(uint32_t reason) {
    if (!s_txn_open) return;
    s_txn_cur.state_at_close = static_cast<uint8_t>(mc.state);
    s_txn_cur.close_reason = static_cast<uint8_t>(reason);
    s_txn_cur.func_close = g_debug_current_func_addr;
    s_txn_buf[s_txn_idx] = s_txn_cur;
    s_txn_idx = (s_txn_idx + 1) % kSioTxnRing;
    s_txn_seq++;
    s_txn_open = false;
    if (reason == 6 && s_txn_cur.bytes_logged == 3 && s_txn_cur.sent[0] == 0x81 && s_txn_cur.sent[1] == 0x52) {
        handoff_arm();
        handoff_record(1, 0x52);
    }
}

void txn_append(uint8_t sent, uint8_t reply) {
    if (!s_txn_open) return;
    SioCardTxn& t = s_txn_cur;
    if (t.bytes_logged < 256) {
        t.sent[t.bytes_logged] = sent;
        t.answers[t.bytes_logged] = reply;
        t.bytes_logged++;
    }
    t.trace_seq_last = trace_seq;
    if (!t.first_cmd && mc.cmd) t.first_cmd = mc.cmd;
    if (mc.state > 5 && t.sector < 0) t.sector = static_cast<int16_t>(mc.sector);
}

}  // namespace sio

void mc_load_slot(int slot) {
    mc = mc_slots[slot & 1];
    mc_slot = static_cast<uint32_t>(slot & 1);
}

void mc_process_byte(uint8_t byte) {
    if (mc.state > mc_max_state) mc_max_state = mc.state;
    const uint32_t before = mc.state;
    step(byte);
    txn_append(byte, rx_data);
    if (before != 0 && (mc.state == 0 || (mc.state == 23 && before != 23))) {
        const uint32_t reason = before == 1 ? 5 : (before == 12 || before == 18 || before == 22) ? 1 : 6;
        txn_close(reason);
    }
}

uint32_t sio_get_card_txns(const void** ring, uint32_t* index, uint32_t* open) {
    if (ring) *ring = s_txn_buf;
    if (index) *index = s_txn_idx;
    if (open) *open = s_txn_open ? 1 : 0;
    return s_txn_seq;
}

const SioCardTxn* sio_get_card_txn_live() { return s_txn_open ? &s_txn_cur : nullptr; }
