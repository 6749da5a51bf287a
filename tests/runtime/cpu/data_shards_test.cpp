// Data shards in-process: calls of a "function" the test performs on the real bus between the
// entry and return hooks are recorded, replayed when arguments and inputs match, and poisoned by
// what cannot be replayed. Keys are new for every case, since shards live for the process.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "cpu_fixture.h"
#include "psx/cpu_hooks.h"
#include "psx/data_shards.h"
#include "psx/memory.h"
#include "test_support.h"

namespace {

using nlohmann::json;

constexpr uint32_t kIn = 0x80030000u, kOut = 0x80030100u, kReturn = 0x80012340u;
using mips::A0, mips::RA, mips::SP, mips::T0, mips::V0;

uint32_t fresh_key() {
    static uint32_t next = 0x80040000u;
    return next += 4;
}

json stats() {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return json::parse("{" + std::string(buf) + "}");
}

class DataShards : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        ds_set_enabled(1);
        cpu.gpr[A0] = 7;
        cpu.gpr[SP] = 0x801FFF00u;
        cpu.gpr[RA] = kReturn;
        psx_write_word(kIn, 0x11223344u);
    }
    void TearDown() override {
        ds_set_enabled(0);
        CpuFixture::TearDown();
    }

    // The recorded body: reads four input bytes, writes eight, leaves v0, t0, HI and LO.
    void body(uint32_t result) {
        const uint32_t v = psx_read_word(kIn);
        psx_write_word(kOut, v + result);
        psx_write_word(kOut + 4, result);
        psx_cyc_charge(100);
        cpu.gpr[V0] = result;
        cpu.gpr[T0] = v;
        cpu.hi = 1;
        cpu.lo = 2;
    }
    // One call: 1 when it was replayed.
    int call(uint32_t key, uint32_t result) {
        if (psx_datashard_enter(&cpu, key)) return 1;
        body(result);
        psx_datashard_ret(&cpu);
        return 0;
    }
};

TEST_F(DataShards, AMatchingCallIsReplayedAndAChangedInputRecordsAnotherShard) {
    const uint32_t key = fresh_key();
    const json before = stats();
    EXPECT_EQ(call(key, 5), 0);
    EXPECT_EQ(stats()["captures_ok"], before["captures_ok"].get<long>() + 1);

    // The second call changes nothing itself: everything comes from the shard.
    psx_write_word(kOut, 0);
    psx_write_word(kOut + 4, 0);
    cpu.gpr[V0] = cpu.gpr[T0] = cpu.hi = cpu.lo = 0;
    const uint64_t cycles = psx_get_cycle_count();
    EXPECT_EQ(call(key, 99), 1);
    EXPECT_EQ(psx_read_word(kOut), 0x11223349u);
    EXPECT_EQ(psx_read_word(kOut + 4), 5u);
    EXPECT_EQ(cpu.gpr[V0], 5u);
    EXPECT_EQ(cpu.gpr[T0], 0x11223344u);
    EXPECT_EQ(cpu.hi, 1u);
    EXPECT_EQ(cpu.lo, 2u);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_GE(psx_get_cycle_count() - cycles, 100u);
    const json after = stats();
    EXPECT_EQ(after["replays"], before["replays"].get<long>() + 1);
    EXPECT_EQ(after["bytes_replayed"], before["bytes_replayed"].get<long>() + 8);

    // Other arguments or another input byte: recorded anew.
    cpu.gpr[A0] = 8;
    EXPECT_EQ(call(key, 6), 0);
    cpu.gpr[A0] = 7;
    psx_write_byte(kIn + 1, 0x55);
    EXPECT_EQ(call(key, 6), 0);
    const json last = stats();
    EXPECT_EQ(last["verify_fail"], after["verify_fail"].get<long>() + 1);
    EXPECT_EQ(last["shards"], after["shards"].get<long>() + 2);
    EXPECT_EQ(call(key, 6), 1);
}

TEST_F(DataShards, WhatCannotBeReplayedIsPoisonedAndLeavesNoShard) {
    struct Case {
        const char* name;
        const char* counter;
        void (*during)(CPUState* cpu, uint32_t key);
    } cases[] = {
        {"I/O read", "poison_mmio", [](CPUState*, uint32_t) { (void)psx_read_word(0x1F801070u); }},
        {"entered again", "poison_stale", [](CPUState* cpu, uint32_t key) { (void)psx_datashard_enter(cpu, key); }},
        {"thread switch", "poison_thread", [](CPUState*, uint32_t) { ds_note_thread_switch(); }},
        {"DMA store", "poison_dma", [](CPUState*, uint32_t) { ds_note_dma_write(); }},
    };
    for (const Case& c : cases) {
        const uint32_t key = fresh_key();
        const json before = stats();
        ASSERT_EQ(psx_datashard_enter(&cpu, key), 0) << c.name;
        EXPECT_EQ(stats()["recording"], 1) << c.name;
        c.during(&cpu, key);
        body(3);
        psx_datashard_ret(&cpu);
        const json after = stats();
        EXPECT_EQ(after[c.counter], before[c.counter].get<long>() + 1) << c.name;
        EXPECT_EQ(after["captures_ok"], before["captures_ok"]) << c.name;
        EXPECT_EQ(after["last_poison_key"], [&] {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", key);
            return std::string(text);
        }()) << c.name;
        EXPECT_EQ(after["recording"], 0) << c.name;
        EXPECT_EQ(g_ds_recording, 0u) << c.name;
    }
}

// A title id that is not one plain name makes no folder at all, inside the cache or beside it.
TEST_F(DataShards, ATitleIdThatClimbsOutMakesNoFolder) {
    testsupport::TempDir dir;
    const std::filesystem::path cache = dir / "data" / "cache";
    std::filesystem::create_directories(cache);
    for (const char* id : {"../../escape_ds", "..", "a/b"}) {
        ds_init(cache.c_str(), id);
        EXPECT_FALSE(std::filesystem::exists(dir / "escape_ds")) << id;
        EXPECT_TRUE(std::filesystem::is_empty(cache)) << id;
    }
    ds_init("", "");
}

TEST_F(DataShards, AByteWrittenBeforeItIsReadIsNoInputAndScratchpadBytesKeepTheirIndex) {
    testsupport::TempDir dir;
    ds_init(dir.path().c_str(), "SLUS-00001");
    const uint32_t key = fresh_key();
    ASSERT_EQ(psx_datashard_enter(&cpu, key), 0);
    psx_write_word(kOut + 0x40, 9);
    (void)psx_read_word(kOut + 0x40);
    (void)psx_read_word(0x1F800010u);
    psx_write_word(0x1F800020u, 4);
    psx_datashard_ret(&cpu);
    ds_init("", "");

    // One shard file: the scratchpad word is its only input, at index 0x800010.
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "SLUS-00001/datashards")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    EXPECT_EQ(files[0].filename().string().rfind(prefix, 0), 0u) << files[0];
    const std::string bytes = testsupport::read_text(files[0]);
    ASSERT_GE(bytes.size(), 132u);
    EXPECT_EQ(bytes.substr(0, 4), "PDS1");
    const auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(u32(16), 1u);  // input ranges
    EXPECT_EQ(u32(20), 2u);  // output ranges: the RAM word and the scratchpad word
    EXPECT_EQ(u32(124), 0x800010u);
    EXPECT_EQ(u32(128), 4u);

    // The written-then-read word may change: the call still matches.
    psx_write_word(kOut + 0x40, 1234);
    const json before = stats();
    ASSERT_EQ(psx_datashard_enter(&cpu, key), 1);
    EXPECT_EQ(stats()["replays"], before["replays"].get<long>() + 1);
    EXPECT_EQ(psx_read_word(kOut + 0x40), 9u);
}

TEST_F(DataShards, SwitchedOffTheHookAnswersNothingAndCountsNothing) {
    ds_set_enabled(0);
    const json before = stats();
    EXPECT_EQ(psx_datashard_enter(&cpu, fresh_key()), 0);
    EXPECT_EQ(stats()["enters"], before["enters"]);
    EXPECT_EQ(stats()["enabled"], 0);
    EXPECT_EQ(g_ds_recording, 0u);
}

}  // namespace
