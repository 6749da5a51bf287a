/*
 * Stands in for the parts of the console the serial port needs and drives the port byte by byte.
 * The port's calls for the clock, interrupts and card-read records end in one shared SioFake, and
 * the exchange helpers tell an ACK by the growth of its list of tags. That state lasts for the
 * whole process, so a test calls sio_fake_reset before sio_init. The last two functions work on
 * snapshots: one fixes the running sequence numbers, the other checks size, CRC and a round trip.
 */
#include "tests/runtime/sio/sio_fakes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "psx/checksum.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace {
SioFake s_fake;

void record_card_read(int, int, int sector, uint8_t, uint8_t, const uint8_t*) {
    s_fake.card_reads.push_back(static_cast<uint32_t>(sector));
}
}  // namespace

// The core and debug-server neighbours the port reads; the SIO tests run without the core.
uint32_t g_core_i_stat = 0;
uint32_t g_core_i_mask = 0;
decltype(g_psx_render_pass_active) g_psx_render_pass_active;
uint32_t psx_read_byte(uint32_t) { return 0; }
uint32_t memory_get_sr() { return 0; }
uint32_t interrupts_get_i_stat() { return g_core_i_stat; }
uint32_t interrupts_get_i_mask() { return g_core_i_mask; }
uint32_t psx_get_in_exception() { return 0; }

SioFake& sio_fake() { return s_fake; }
void sio_fake_reset() {
    s_fake = SioFake{};
    g_core_i_stat = 0;
    g_core_i_mask = 0;
    g_debug_hooks = psx_debug_hooks_defaults();
    // Set after the defaults, which would otherwise overwrite it.
    g_debug_hooks.card_read_summary_record = record_card_read;
    // What the host plugs in outlives a console power-on: every case starts with standard pads in
    // unswapped ports, whatever the case before it plugged in.
    sio_set_pads_swapped(0);
    sio_set_port_device(0, 0);
    sio_set_port_device(1, 0);
    sio_set_legacy_cfg(0);
}

uint64_t psx_get_cycle_count() { return s_fake.cycle; }
void psx_irq_raise(uint32_t line, uint32_t tag) {
    g_core_i_stat |= 1u << line;
    if (line == 7) s_fake.irq_tags.push_back(tag);
}

void sio_select(int port) { sio_write(kSioCtrl, 0x1003u | (static_cast<uint32_t>(port) << 13)); }
void sio_deselect() { sio_write(kSioCtrl, 0); }

SioReply sio_xfer(uint8_t byte, uint32_t ack_wait) {
    // The count is taken before the byte is sent, so an ACK that comes at any point of the
    // exchange is seen, even one raised before the answer is read.
    const size_t before = s_fake.irq_tags.size();
    sio_write(kSioData, byte);
    sio_advance(1088);
    const uint8_t rx = static_cast<uint8_t>(sio_read(kSioData));
    sio_advance(ack_wait);
    const bool irq = s_fake.irq_tags.size() > before;
    // The current control value is kept and only the acknowledge bit is added; writing the bit
    // alone would drop the selection in the middle of a command.
    sio_write(kSioCtrl, sio_peek_ctrl() | 0x10);
    return {rx, irq};
}

std::vector<SioReply> sio_exchange(int port, const std::vector<uint8_t>& bytes) {
    sio_select(port);
    std::vector<SioReply> out;
    for (uint8_t b : bytes) out.push_back(sio_xfer(b));
    sio_deselect();
    return out;
}

std::vector<uint8_t> answers(const std::vector<SioReply>& replies) {
    std::vector<uint8_t> out;
    for (const SioReply& r : replies) out.push_back(r.rx);
    return out;
}

void sio_fix_sequence_numbers() {
    std::vector<uint8_t> b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    const uint32_t byte_seq = 0x00000733u, irq_seq = 0x0000075Fu;
    // The two numbers lie side by side at odd offsets in the section, hence memcpy. A change to
    // the section's layout before them has to move these offsets too.
    std::memcpy(&b[537], &byte_seq, 4);
    std::memcpy(&b[541], &irq_seq, 4);
    ASSERT_EQ(sio_snapshot_read(b.data(), static_cast<uint32_t>(b.size())), 1);
}

void expect_sections_pinned(size_t full_size, uint32_t full_crc, size_t replay_size, uint32_t replay_crc) {
    const struct {
        const char* name;
        uint32_t (*bytes)();
        void (*write)(uint8_t*);
        int (*read)(const uint8_t*, uint32_t);
        size_t size;
        uint32_t crc;
    } cases[] = {
        {"full", sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_read, full_size, full_crc},
        {"replay", sio_replay_snapshot_bytes, sio_replay_snapshot_write, sio_replay_snapshot_read, replay_size,
         replay_crc},
    };
    // Both sections are taken before either is read back, because the loop below restarts the port
    // and would destroy the state they describe.
    std::vector<std::vector<uint8_t>> taken;
    for (const auto& c : cases) {
        std::vector<uint8_t> b(c.bytes());
        c.write(b.data());
        EXPECT_EQ(b.size(), c.size) << c.name;
        EXPECT_EQ(crc32_compute(b.data(), b.size()), c.crc) << c.name;
        taken.push_back(b);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        // The restart makes sure that equal bytes come from the section just read and not from
        // state that was still there.
        sio_init();
        ASSERT_EQ(cases[i].read(taken[i].data(), static_cast<uint32_t>(taken[i].size())), 1) << cases[i].name;
        std::vector<uint8_t> again(cases[i].bytes());
        cases[i].write(again.data());
        EXPECT_EQ(again, taken[i]) << cases[i].name;
    }
}
