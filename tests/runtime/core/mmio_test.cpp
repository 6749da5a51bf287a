// I/O window decode: routing by range and width, open bus, I_STAT/I_MASK rules, device catch-up.
#include "psx/debug_hooks.h"
#include "psx/mmio.h"

#include <gtest/gtest.h>

#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "tests/runtime/core/machine_fixture.h"

namespace {

using MmioTest = MachineTest;

enum Op { LOAD, STORE };

struct DecodeCase {
    uint32_t addr;
    int width;
    Op op;
    uint32_t value;    // stored value
    const char* call;  // device call recorded, "" for none
    int open;          // open-bus count expected
};

uint32_t access(uint32_t addr, int width, Op op, uint32_t value) {
    if (op == STORE) {
        if (width == 4) psx_write_word(addr, value);
        if (width == 2) psx_write_half(addr, value);
        if (width == 1) psx_write_byte(addr, value);
        return 0;
    }
    return width == 4 ? psx_read_word(addr) : width == 2 ? psx_read_half(addr) : psx_read_byte(addr);
}

TEST_F(MmioTest, DecodeTable) {
    const DecodeCase cases[] = {
        // memory control and RAM size: plain storage
        {0x1F80103D, 4, LOAD, 0, "", 1},
        {0x1F801064, 4, LOAD, 0, "", 1},
        {0x1F801061, 4, STORE, 1, "", 1},
        // SIO: data and status bytes use the word address, the other registers their halfword
        {0x1F801044, 4, LOAD, 0, "sio r 1f801044", 0},
        {0x1F80104A, 2, LOAD, 0, "sio r 1f80104a", 0},
        {0x1F801041, 1, LOAD, 0, "sio r 1f801040", 0},
        {0x1F801059, 1, LOAD, 0, "sio r 1f801058", 0},
        {0x1F801043, 1, STORE, 0x5A, "sio w 1f801040 5a000000", 0},
        {0x1F80104A, 2, STORE, 0x12340008, "sio w 1f80104a 00000008", 0},
        {0x1F80104B, 1, STORE, 0x12, "sio w 1f80104a 00001200", 0},
        // DMA: narrow stores put the whole register on the bus, shifted into their lanes
        {0x1F801080, 4, STORE, 0x12345678, "dma w 1f801080 12345678", 0},
        {0x1F801082, 2, STORE, 0xABCD, "dma w 1f801080 abcd0000", 0},
        {0x1F801080, 1, STORE, 0x123456EF, "dma w 1f801080 123456ef", 0},
        {0x1F801086, 2, LOAD, 0, "dma r 1f801084", 0},
        // root counters: byte loads read the register, byte stores write the bus
        {0x1F801104, 2, LOAD, 0, "timers r 1f801104", 0},
        {0x1F801105, 1, LOAD, 0, "timers r 1f801104", 0},
        {0x1F801105, 1, STORE, 0x12, "timers w 1f801104 00001200", 0},
        {0x1F801130, 4, LOAD, 0, "", 1},
        // CD-ROM: one byte wide; wider loads read the port once per byte; addresses fold
        {0x1F801800, 2, LOAD, 0, "cdrom r 1f801800", 0},
        {0x1F801800, 1, LOAD, 0, "cdrom r 1f801800", 0},
        {0x1F801809, 4, LOAD, 0, "cdrom r 1f801801", 0},
        {0x1F801802, 2, STORE, 0x0201, "cdrom w 1f801802 00000002", 0},
        {0x1F801803, 1, STORE, 7, "cdrom w 1f801803 00000007", 0},
        // GPU ports: loads are word-only; a narrow store writes the bus
        {0x1F801810, 4, LOAD, 0, "gpuread 1f801810", 0},
        {0x1F801810, 2, LOAD, 0, "", 1},
        {0x1F801811, 4, LOAD, 0, "", 1},
        // MDEC
        {0x1F801824, 4, LOAD, 0, "mdec r 1f801824", 0},
        {0x1F801828, 4, LOAD, 0, "", 1},
        {0x1F801822, 2, LOAD, 0, "mdec r 1f801820", 0},
        {0x1F801826, 2, STORE, 0x8000, "mdec w 1f801824 80000000", 0},
        // SPU: byte loads read their halfword; a byte store to an even byte writes the register's
        // low half as its halfword, one to an odd byte strobes nothing the SPU takes
        {0x1F801C00, 2, LOAD, 0, "spu r 1f801c00", 0},
        {0x1F801DAA, 2, STORE, 0x8000, "spu w 1f801daa 00008000", 0},
        {0x1F801C01, 1, LOAD, 0, "spu r 1f801c00", 0},
        {0x1F801C02, 1, STORE, 0x12345601, "spu w 1f801c02 00005601", 0},
        {0x1F801C01, 1, STORE, 0x12345601, "", 0},
        // expansion region 2: nothing drives it (all ones); word and byte stores silent, half open
        {0x1F802040, 4, STORE, 1, "", 0},
        {0x1F802040, 2, STORE, 1, "", 1},
        {0x1F802041, 1, LOAD, 0, "", 1},
        {0x1F802040, 2, LOAD, 0, "", 1},
        // undecoded
        {0x1F801078, 4, LOAD, 0, "", 1},
        {0x1F803000, 1, STORE, 1, "", 1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " w" << c.width
                                        << (c.op == LOAD ? " load" : " store"));
        core_stub::io_calls().clear();
        const uint64_t opens = g_io_openbus_reads + g_io_openbus_writes;
        const uint64_t accesses = g_mmio_access_count;
        const uint32_t v = access(c.addr, c.width, c.op, c.value);
        EXPECT_EQ(g_io_openbus_reads + g_io_openbus_writes - opens, static_cast<uint64_t>(c.open));
        EXPECT_EQ(g_mmio_access_count - accesses, 1u);
        const auto& calls = core_stub::io_calls();
        if (c.call[0]) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), c.call);
        } else {
            EXPECT_TRUE(calls.empty()) << calls.front();
        }
        if (c.op == LOAD && c.open) {
            EXPECT_EQ(v, c.addr >= 0x1F802000 && c.addr <= 0x1F802FFF ? (c.width == 2 ? 0xFFFFu : 0xFFu) : 0u);
        }
    }
}

// The SPU and the SIO's halfword registers are on a 16-bit bus: a word access is the low half at the
// address, then the high half at the address + 2, except that a word store to a mode register ends
// there. SIO data and status stay word-wide.
TEST_F(MmioTest, WordAccessesToSixteenBitRegistersAreTwoHalves) {
    struct Case {
        uint32_t addr;
        Op op;
        uint32_t value;
        std::vector<std::string> calls;
        uint32_t loaded;
    } cases[] = {
        {0x1F801D80, STORE, 0x3FFF3FFF, {"spu w 1f801d80 00003fff", "spu w 1f801d82 00003fff"}, 0},
        {0x1F801C08, STORE, 0x5FC528FF, {"spu w 1f801c08 000028ff", "spu w 1f801c0a 00005fc5"}, 0},
        {0x1F801D8C, LOAD, 0, {"spu r 1f801d8c", "spu r 1f801d8e"}, 0x1D8E1D8C},
        // A word store to a mode register reaches no control register.
        {0x1F801048, STORE, 0x00100D00, {"sio w 1f801048 00000d00"}, 0},
        {0x1F801058, STORE, 0x0040004E, {"sio w 1f801058 0000004e"}, 0},
        {0x1F80104C, STORE, 0x00880000, {"sio w 1f80104c 00000000", "sio w 1f80104e 00000088"}, 0},
        {0x1F801058, LOAD, 0, {"sio r 1f801058", "sio r 1f80105a"}, 0x105A1058},
        {0x1F801040, STORE, 0x12345678, {"sio w 1f801040 12345678"}, 0},
        {0x1F801044, LOAD, 0, {"sio r 1f801044"}, 0x1044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << (c.op == LOAD ? " load" : " store"));
        core_stub::io_calls().clear();
        const uint64_t accesses = g_mmio_access_count;
        const uint32_t v = access(c.addr, 4, c.op, c.value);
        EXPECT_EQ(core_stub::io_calls(), c.calls);
        EXPECT_EQ(g_mmio_access_count - accesses, 1u);
        if (c.op == LOAD) {
            EXPECT_EQ(v, c.loaded);
        }
    }
}

// SWL and SWR drive the register shifted into the lanes they enable. On-die registers latch the
// whole bus word; the SPU takes one halfword at the lowest enabled byte (both for all four bytes,
// none for a lone odd byte); the 8-bit CD-ROM port takes each enabled byte in turn at the lowest
// one's address. Source 0xAABBCCDD throughout.
TEST_F(MmioTest, PartialWordStoresLandAsTheBusTakesThem) {
    struct Case {
        uint32_t addr;
        bool left;  // SWL, else SWR
        std::vector<std::string> calls;
    } cases[] = {
        {0x1F8010F0, true, {"dma w 1f8010f0 000000aa"}},
        {0x1F8010F1, true, {"dma w 1f8010f0 0000aabb"}},
        {0x1F8010F3, true, {"dma w 1f8010f0 aabbccdd"}},
        {0x1F8010F2, false, {"dma w 1f8010f0 ccdd0000"}},
        {0x1F801D80, true, {"spu w 1f801d80 000000aa"}},
        {0x1F801D82, true, {"spu w 1f801d80 0000bbcc"}},
        {0x1F801D83, true, {"spu w 1f801d80 0000ccdd", "spu w 1f801d82 0000aabb"}},
        {0x1F801D81, false, {"spu w 1f801d80 0000dd00"}},
        {0x1F801D82, false, {"spu w 1f801d82 0000ccdd"}},
        {0x1F801D83, false, {}},
        {0x1F801801, true, {"cdrom w 1f801800 000000bb", "cdrom w 1f801800 000000aa"}},
        {0x1F801803, false, {"cdrom w 1f801803 000000dd"}},
        {0x1F80105A, false, {"sio w 1f80105a 0000ccdd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << (c.left ? " swl" : " swr"));
        core_stub::io_calls().clear();
        const uint32_t shift = 8 * (c.addr & 3);
        const uint32_t bus = c.left ? 0xAABBCCDDu >> (24 - shift) : 0xAABBCCDDu << shift;
        const uint32_t lanes = c.left ? 0xFu >> (3 - (c.addr & 3)) : (0xFu << (c.addr & 3)) & 0xFu;
        EXPECT_TRUE(psx_write_word_lanes(c.addr & ~3u, bus, lanes));
        EXPECT_EQ(core_stub::io_calls(), c.calls);
    }
    // RAM and scratchpad are left to the caller's merge.
    EXPECT_FALSE(psx_write_word_lanes(0x80001000u, 0xAA, 1));
    EXPECT_FALSE(psx_write_word_lanes(0x1F800000u, 0xAA, 1));
}

TEST_F(MmioTest, CdromWideLoadsRepeatThePortPerByte) {
    core_stub::io_calls().clear();
    const uint32_t v = psx_read_word(0x1F801800);
    EXPECT_EQ(core_stub::io_calls(), (std::vector<std::string>(4, "cdrom r 1f801800")));
    EXPECT_EQ(v, 0x01010101u * (v & 0xFF));
}

TEST_F(MmioTest, MemoryControlAndRamSizeTakeTheWholeBus) {
    psx_write_word(0x1F801024, 0x11223344);
    EXPECT_EQ(psx_read_word(0x1F801024), 0x11223344u);
    psx_write_byte(0x1F801025, 0x123456AA);  // the register shifted into lane 1
    EXPECT_EQ(psx_read_word(0x1F801024), 0x3456AA00u);
    psx_write_half(0x1F801026, 0xBBCC);
    EXPECT_EQ(psx_read_word(0x1F801024), 0xBBCC0000u);
    EXPECT_EQ(psx_read_half(0x1F801026), 0xBBCCu);
    psx_write_word(0x1F801060, 0x00000B88);
    psx_write_byte(0x1F801060, 0x12345678);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x12345678u);
    EXPECT_EQ(psx_read_byte(0x1F801061) & 0xFFu, 0x56u);  // narrow loads leave truncation to the caller
}

TEST_F(MmioTest, IStatAcknowledge) {
    struct Case {
        uint32_t addr;
        int width;
        uint32_t value;
        uint32_t expect;
    };
    // Narrow stores acknowledge with the whole register as it lands on the bus.
    const Case cases[] = {
        {0x1F801070, 1, 0x00, 0x000},       {0x1F801070, 1, 0x7FF, 0x7FF},   {0x1F801071, 1, 0x07, 0x700},
        {0x1F801070, 2, 0x0000, 0x000},     {0x1F801072, 2, 0xFFFF, 0x000},  {0x1F801070, 4, 0xFFFFFFFE, 0x7FE},
        {0x1F801070, 4, 0x00000800, 0x000}, {0x1F801070, 1, 0xFFFFFFFB, 0x7FB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " w" << c.width << " v" << c.value);
        for (uint32_t line = 0; line < 11; line++) psx_irq_raise(line, 0);
        access(c.addr, c.width, STORE, c.value);
        EXPECT_EQ(i_stat(), c.expect);
    }
    // Stores never set bits.
    psx_write_word(0x1F801070, 0);
    psx_write_word(0x1F801070, 0xFFFFFFFF);
    EXPECT_EQ(i_stat(), 0u);
    // I_STAT loads let SIO fire a due interrupt first.
    core_stub::io_calls().clear();
    i_stat();
    psx_read_half(0x1F801072);
    EXPECT_EQ(core_stub::io_calls(), (std::vector<std::string>{"sio tick 00000000", "sio tick 00000000"}));
}

TEST_F(MmioTest, VBlankAcknowledgeCountedOnce) {
    psx_irq_raise(0, 0);
    const uint64_t before = g_vblank_ack_count;
    psx_write_word(0x1F801070, 0);
    psx_write_word(0x1F801070, 0);
    EXPECT_EQ(g_vblank_ack_count - before, 1u);
}

TEST_F(MmioTest, IMaskWritesAndTrace) {
    uint32_t idx0 = 0, total0 = 0;
    memory_get_imask_trace(&idx0, &total0);
    g_debug_last_store_pc = 0x80012344;
    // The register drives the low half of a word load; the upper half is what the store left on the bus.
    psx_write_word(0x1F801074, 0xFFFF0081);
    EXPECT_EQ(psx_read_word(0x1F801074), 0xFFFF0081u);
    psx_write_half(0x1F801076, 0x1234);  // the bus holds 0x12340000: the 11-bit register becomes 0
    EXPECT_EQ(psx_read_word(0x1F801074), 0x12340000u);
    psx_write_word(0x1F801074, 0x081);
    psx_write_byte(0x1F801074, 0x12345601);  // the whole register
    EXPECT_EQ(psx_read_word(0x1F801074), 0x12340601u);
    uint32_t idx = 0, total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&idx, &total);
    EXPECT_EQ(total - total0, 4u);
    const ImaskTraceRecord& first = ring[idx0];
    EXPECT_EQ(first.new_mask, 0x81u);
    EXPECT_EQ(first.width_bits, 32);
    EXPECT_EQ(first.bit7_on, 1);
    EXPECT_EQ(first.store_pc, 0x80012344u);
    EXPECT_EQ(ring[(idx0 + 1) % kImaskTraceSize].width_bits, 16);
    EXPECT_EQ(ring[(idx0 + 1) % kImaskTraceSize].bit7_off, 1);
    EXPECT_EQ(ring[(idx0 + 3) % kImaskTraceSize].width_bits, 8);

    // The ring wraps: write number 4,097 after this point overwrites the record written first.
    for (uint32_t i = 0; i < 4096; i++) psx_write_word(0x1F801074, i & 0x7FF);
    psx_write_word(0x1F801074, 0x7AB);
    memory_get_imask_trace(&idx, &total);
    EXPECT_EQ(total - total0, 4u + 4097u);
    EXPECT_EQ(ring[(idx0 + 4) % kImaskTraceSize].new_mask, 0x7ABu);
}

TEST_F(MmioTest, Gp0StoresNameTheirSource) {
    psx_write_word(0x1F801810, 0xE1000000);
    psx_write_word(0x1F801814, 0x03000000);
    EXPECT_EQ(core_stub::gpu().gp0, std::vector<uint32_t>{0xE1000000});
    EXPECT_EQ(core_stub::gpu().gp0_sources, std::vector<uint32_t>{0x1F801810});
    EXPECT_EQ(core_stub::gpu().gp1, std::vector<uint32_t>{0x03000000});
    EXPECT_EQ(psx_read_word(0x1F801814), core_stub::gpu().gpustat);
    // Narrow loads take the status word's lanes (the caller keeps their low bits).
    EXPECT_EQ(psx_read_half(0x1F801814) & 0xFFFFu, core_stub::gpu().gpustat & 0xFFFFu);
    EXPECT_EQ(psx_read_half(0x1F801816) & 0xFFFFu, core_stub::gpu().gpustat >> 16);
    EXPECT_EQ(psx_read_byte(0x1F801815) & 0xFFu, (core_stub::gpu().gpustat >> 8) & 0xFFu);
}

TEST_F(MmioTest, EveryAccessFirstBringsDevicesToTheCurrentCycle) {
    auto& t = core_stub::timers();
    t.record = true;
    for (int i = 0; i < 5; i++) psx_cyc_charge(7);  // 35 cycles, still batched
    ASSERT_GT(g_psx_cyc_batch + psx_cycle_count, psx_cycle_count);
    psx_read_word(0x1F801C00);
    EXPECT_EQ(psx_cycle_count, 35u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    ASSERT_FALSE(t.clock_seen.empty());
    EXPECT_EQ(t.clock_seen.back(), 35u);
    const size_t advances = t.advances.size();
    psx_write_word(0x1F801074, 0);  // nothing new to catch up
    EXPECT_EQ(t.advances.size(), advances);
    EXPECT_EQ(psx_next_service_cycle, 35u + 16384u);
}

}  // namespace
