// The CD-ROM test fixture: a fresh controller on the raw fixture disc, driven through its
// registers with the fake clock.
#pragma once

#include <gtest/gtest.h>

#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "tests/runtime/cdrom/cdrom_discs.h"
#include "tests/runtime/cdrom/cdrom_fakes.h"

namespace cdrom_harness {

inline constexpr uint32_t kPort = 0x1F801800;
// CPU cycles of one sector at single speed: 33,868,800 cycles a second / 75 sectors.
inline constexpr uint32_t kSingle = 451584;

using cdrom_discs::Bytes;
using cdrom_discs::raw_slice;

inline const cdrom_discs::Discs& discs() { return cdrom_discs::get(); }

class Cdrom : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before cdrom_init so that the controller starts with the clock at 0 and the hooks
        // in place.
        cd_fake_reset();
        cdrom_set_exception_probe(nullptr);
        cdrom_init(discs().raw.c_str());
        // The speed settings outlive cdrom_init too.
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
        // The CD volumes outlive cdrom_init: back to identity.
        reg(2, 2, 0x80);
        reg(3, 2, 0x00);
        reg(2, 3, 0x00);
        reg(1, 3, 0x80);
        // Bit 0x20 applies the four volumes written above, so this write comes last.
        reg(3, 3, 0x20);
        reg(0, 0, 0);
    }

    // The index written to port 0 decides which register the other ports reach, so each access
    // sets it first.
    static void reg(uint32_t port, int index, uint8_t v) {
        cdrom_write(kPort, uint32_t(index));
        cdrom_write(kPort + port, v);
    }
    static uint8_t rd(uint32_t port, int index) {
        cdrom_write(kPort, uint32_t(index));
        return uint8_t(cdrom_read(kPort + port));
    }
    static uint8_t status() { return uint8_t(cdrom_read(kPort)); }
    static void command(uint8_t c, const Bytes& params = {}) {
        // Parameters go in before the command byte, because writing that byte starts the command
        // with whatever has been queued.
        for (uint8_t p : params) reg(2, 0, p);
        reg(1, 0, c);
    }
    static Bytes response() {
        // Status bit 0x20 stays set while response bytes are waiting.
        Bytes out;
        while (status() & 0x20) out.push_back(rd(1, 0));
        return out;
    }
    static uint8_t flag() { return rd(3, 1) & 7; }
    static void ack(uint8_t v = 0x1F) { reg(3, 1, v); }
    static void advance_to(uint64_t t) {
        const uint32_t elapsed = uint32_t(t - psx_cycle_count);
        // The clock moves before the controller does, so raises are recorded with the new time. t
        // must not lie in the past, and one step must fit in 32 bits.
        psx_cycle_count = t;
        cdrom_advance(elapsed);
    }
    static void advance(uint64_t n) { advance_to(psx_cycle_count + n); }
    // Runs a command and acknowledges its first response at once.
    static Bytes run(uint8_t c, const Bytes& params = {}) {
        command(c, params);
        Bytes r = response();
        ack();
        return r;
    }
    static Bytes msf(int lba) { return cdrom_discs::msf(lba); }
    // Starts a read at lba and waits for its first data-ready interrupt.
    static void read_first_sector(int lba, uint8_t mode = 0) {
        // Mode 0 sends no Setmode, so the mode already set stays in force.
        if (mode) run(0x0E, {mode});
        run(0x02, msf(lba));
        run(0x06);
        advance(cdrom_cycles_to_irq(0xFF));
        ASSERT_EQ(flag(), 1);
    }
    static Bytes read_data(size_t n) {
        Bytes out;
        for (size_t i = 0; i < n; ++i) out.push_back(rd(2, 0));
        return out;
    }
    static int trace_count(char kind, uint32_t val) {
        const CdromTraceEntry* t = nullptr;
        const uint64_t n = cdrom_debug_get_trace(&t);
        int count = 0;
        // Stops at the smaller of the entry count and the array size, so a count above the array's
        // length never reads past its end.
        for (uint64_t i = 0; i < n && i < kCdromTraceEntries; ++i)
            if (t[i].kind == uint8_t(kind) && t[i].val == val) ++count;
        return count;
    }
    static CdromDeliveryCounters counters() {
        CdromDeliveryCounters c{};
        cdrom_debug_get_delivery_counters(&c);
        return c;
    }
};

}  // namespace cdrom_harness
