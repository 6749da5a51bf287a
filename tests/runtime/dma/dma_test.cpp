#include "psx/dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psx/checksum.h"
#include "psx/cpu_hooks.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/dma_gpu_ll.h"
#include "psx/mmio.h"
#include "runtime/dma/dma_internal.h"
#include "switch_env.h"
#include "tests/runtime/dma/dma_harness.h"

namespace {

using namespace dmatest;

class Dma : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime's own transfer times (a case wanting the console's turns them on itself), also
        // where the binary runs outside its test's environment.
        testsupport::set_switch("PSX_CONSOLE_TIMING", "0");
        reset_with_scheduler();
        dma_init();
        // The controller's statistics run on for the whole process: a case checks its own share.
        dma_debug_get_gpu_hold(&hold_at_start_, nullptr);
        dma_debug_get_gpu_ot_stats(&ot_at_start_);
    }
    DmaGpuHoldStats hold_at_start_{};
    DmaGpuOtStats ot_at_start_{};
    // Stores as if from the device service, so a linked list does not hold the CPU.
    static void start_in_service(int n, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        psx_in_device_service = 1;
        start(n, madr, bcr, chcr);
        psx_in_device_service = 0;
    }
    // Lists of (address, header, words...) nodes.
    static void put_node(uint32_t addr, uint32_t next, std::vector<uint32_t> words) {
        ram_put(addr, static_cast<uint32_t>(words.size()) << 24 | next);
        for (size_t i = 0; i < words.size(); ++i) ram_put(addr + 4 + 4 * static_cast<uint32_t>(i), words[i]);
    }
    static void three_node_list() {
        put_node(0x1000, 0x2000, {0xA1, 0xA2});
        put_node(0x2000, 0x3000, {});
        put_node(0x3000, 0xFFFFFF, {0xC1});
    }
};

TEST_F(Dma, RegisterStores) {
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u) << "reset value";
    dma_write(kDpcr, kAllEnabled);

    dma_write(MADR(6), 0x80100010);
    EXPECT_EQ(dma_read(MADR(6)), 0x00100010u);
    dma_write(BCR(6), 3);

    // A byte store of bit 24 alone arms the OTC channel but needs bit 28 to clear anything.
    dma_write_masked(CHCR(6), 0x01000000, 0xFF000000);
    EXPECT_EQ(ram_get(0x100010), 0u);
    EXPECT_EQ(dma_channels_busy_mask(), 1u << 6);
    dma_write(CHCR(6), 0x11000002);
    EXPECT_EQ(ram_get(0x100010), 0x0010000Cu);
    EXPECT_EQ(ram_get(0x10000C), 0x00100008u);
    EXPECT_EQ(ram_get(0x100008), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(MADR(6)), 0x00100010u) << "OTC leaves MADR";
    EXPECT_EQ(dma_read(CHCR(6)) & 0x11000000, 0u);

    const uint64_t open_reads = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F80108C), 0u) << "offset 12";
    dma_write(0x1F80108C, 0xFFFFFFFF);
    EXPECT_EQ(dma_read(CHCR(0)), 0u);
    EXPECT_EQ(g_io_openbus_reads, open_reads);
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    EXPECT_EQ(dma_read(0x1F801081), 0u);
    EXPECT_EQ(g_io_openbus_reads, open_reads + 2);

    // Halfword and byte lanes merge into the stored value.
    dma_write_masked(BCR(1), 0x00340000, 0x00FF0000);
    dma_write_masked(BCR(1), 0x00000012, 0x000000FF);
    EXPECT_EQ(dma_read(BCR(1)), 0x00340012u);
}

TEST_F(Dma, DicrSignalAndFlags) {
    dma_write(kDicr, 0x8000);
    EXPECT_EQ(fake_irq_count(3), 1u);
    EXPECT_EQ(dma_read(kDicr), 0x80008000u);
    dma_write(kDicr, 0x8000);
    EXPECT_EQ(fake_irq_count(3), 1u) << "no rising edge";
    dma_write(kDicr, 0);

    // Bits 7-14 are never written; bit 31 is never stored.
    dma_write(kDicr, 0x80007F80);
    EXPECT_EQ(dma_read(kDicr), 0u);

    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00C40000);  // master, channels 2 and 6
    start(6, 0x100, 1, 0x11000002);
    EXPECT_EQ(fake_irq_count(3), 2u);
    start(2, 0, 0, 0x01000000);  // to RAM, one block: completes at once
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000, 0x44000000u);
    EXPECT_EQ(fake_irq_count(3), 2u) << "signal already high";
    dma_write(kDicr, 0x00C40000 | (1u << 26));
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000, 0x40000000u) << "writing 1 clears only that flag";
    start(4, 0x100, 1, 0x01000001);  // SPU, bit 20 clear
    dma_advance(48);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000, 0x40000000u);
}

TEST_F(Dma, StartAndCancelRules) {
    // Armed while DPCR disables the channel: the DPCR store that enables it starts it; one that
    // leaves it enabled does not start it again.
    dma_write(kDpcr, 0);
    start(4, 0x100, 2, 0x01000001);
    EXPECT_TRUE(fake().spu_words.empty());
    dma_write(kDpcr, kAllEnabled);
    EXPECT_EQ(fake().spu_words.size(), 2u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 96u);
    dma_write(kDpcr, kAllEnabled);
    EXPECT_EQ(fake().spu_words.size(), 2u);

    // A lane store that misses bit 24 neither cancels the pending completion...
    dma_write_masked(CHCR(4), 0, 0x000000FF);
    EXPECT_EQ(dma_cycles_to_internal_event(), 96u);
    // ...while clearing bit 24 drops it: words stay moved, no flag.
    dma_write(kDicr, 0x00900000);
    dma_write(CHCR(4), 0x00000001);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    dma_advance(1000);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000, 0u);
    EXPECT_EQ(fake().spu_words.size(), 2u);
}

TEST_F(Dma, SpuCompletionTiming) {
    dma_write(kDpcr, kAllEnabled);
    for (uint32_t i = 0; i < 100; ++i) ram_put(0x2000 + 4 * i, i);
    start(4, 0x2000, 100, 0x01000001);
    EXPECT_EQ(fake().spu_words.size(), 100u);
    EXPECT_EQ(fake().spu_words[99], 99u);
    EXPECT_EQ(dma_read(MADR(4)), 0x2000u + 400);
    EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 4800u);
    EXPECT_EQ(dma_cycles_to_irq(~8u), 0xFFFFFFFFu) << "DMA line masked";
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFF), 0xFFFFFFFFu) << "DICR bit 20 clear";
    dma_write(kDicr, 0x00900000);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFF), 4800u);
    dma_advance(0);
    dma_advance(4799);
    EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 1u);
    EXPECT_EQ(dma_channels_busy_mask(), 1u << 4);
    dma_advance(1);
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
    EXPECT_EQ(fake_irq_count(3), 1u);
    EXPECT_EQ(dma_read(kDicr), 0x90900000u);
}

// A control word answered ahead (while the devices stand behind) must be the word any stepping
// short of the DMA's next event leaves; a transfer that moves words as the devices step is refused.
// The GPU's block and walk move theirs only at their own next step or when the GPU has room again.
TEST_F(Dma, ControlWordReadAheadOnlyWhereSteppingCannotChangeIt) {
    struct Case {
        const char* what;
        int n;
        uint32_t dpcr, madr, bcr, chcr;
        bool answered;
        int64_t queue_capacity = -1;  // below 0: the GPU always has room
        uint32_t stepped = 0;         // cycles the devices step after the start
    };
    const Case cases[] = {
        {"an idle channel", 4, kAllEnabled, 0, 0, 0, true},
        {"the SPU's delayed completion", 4, kAllEnabled, 0x2000, 100, 0x01000001, true},
        {"a channel started while disabled", 4, 0, 0x2000, 100, 0x01000001, true},
        {"the GPU's block transfer", 2, kAllEnabled, 0x4000, 10, 0x01000201, true},
        {"the GPU's walk between its steps", 2, kAllEnabled, 0x1000, 0, 0x01000401, true, -1, 1},
        {"the GPU's walk behind a full queue", 2, kAllEnabled, 0x1000, 0, 0x01000401, true, 2, 10},
        {"the MDEC's output", 1, kAllEnabled, 0x6000, 0x00020020, 0x01000200, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dma_init();
        fake().mdec_out.assign(64, 0x77);
        fake().gpu_queue_space = 1;
        fake().gpu_queue_capacity = k.queue_capacity;
        fake().gpu_queue_event = 50;
        fake().gp0_words.clear();
        three_node_list();
        dma_write(kDpcr, k.dpcr);
        if (k.chcr & 0x400)
            start_in_service(k.n, k.madr, k.bcr, k.chcr);
        else if (k.chcr)
            start(k.n, k.madr, k.bcr, k.chcr);
        dma_advance(k.stepped);
        uint32_t ahead = 0xDEAD;
        uint32_t other = 0;
        EXPECT_FALSE(dma_read_ahead(MADR(k.n), &other));
        EXPECT_EQ(dma_read_ahead(CHCR(k.n), nullptr), k.answered ? 1 : 0);
        ASSERT_EQ(dma_read_ahead(CHCR(k.n), &ahead), k.answered ? 1 : 0);
        if (!k.answered) continue;
        EXPECT_EQ(ahead, dma_read(CHCR(k.n)));
        const size_t words = fake().gp0_words.size();
        const uint32_t event = dma_cycles_to_internal_event();
        dma_advance(event == 0xFFFFFFFFu ? 100000 : event - 1);
        EXPECT_EQ(dma_read(CHCR(k.n)), ahead);
        EXPECT_EQ(fake().gp0_words.size(), words) << "words moved short of the event";
    }
    fake().gpu_queue_capacity = -1;
}

TEST_F(Dma, GpuBlockFollowsQueueSpace) {
    dma_write(kDpcr, kAllEnabled);
    for (uint32_t i = 0; i < 10; ++i) ram_put(0x4000 + 4 * i, 0x100 + i);
    start(2, 0x4000, 10, 0x01000201);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(3);
    EXPECT_EQ(fake().gp0_words, (std::vector<uint32_t>{0x100, 0x101, 0x102}));
    EXPECT_EQ(fake().gp0_sources.back(), 0x4008u);

    fake().gpu_queue_space = 0;
    fake().gpu_queue_event = 77;
    dma_advance(5);
    EXPECT_EQ(fake().gp0_words.size(), 3u) << "full queue moves nothing";
    EXPECT_EQ(dma_cycles_to_internal_event(), 77u);

    fake().gpu_queue_space = 1;
    dma_advance(6);
    EXPECT_EQ(dma_channels_busy_mask(), 1u << 2);
    dma_advance(1);
    EXPECT_EQ(fake().gp0_words.size(), 10u);
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
    EXPECT_EQ(dma_read(MADR(2)), 0x4028u);
}

// The console's time for a GPU upload from RAM along the curve a console measured from the CHCR
// store to the busy bit's fall: blocks of 1 to 128 words, one run, and chopped runs; within 2 %.
TEST(DmaConsoleTime, GpuUploadFollowsTheConsolesCurve) {
    struct Case {
        uint32_t words, chcr, bcr, console;
        const char* what;
    };
    static const Case cases[] = {
        {2048, 0x01000201, 0x08000001, 22819, "sync mode 1, blocks of 1"},
        {2048, 0x01000201, 0x04000002, 12508, "blocks of 2"},
        {2046, 0x01000201, 0x02AA0003, 9116, "682 blocks of 3"},
        {2048, 0x01000201, 0x01000008, 4790, "blocks of 8"},
        {2048, 0x01000201, 0x00400020, 2998, "blocks of 32"},
        {2048, 0x01000201, 0x00100080, 2471, "blocks of 128"},
        {2048, 0x01000001, 2048, 2196, "sync mode 0"},
        {2048, 0x01300101, 2048, 30867, "chopped, 1 word / 8 clocks"},
        {2048, 0x01210101, 2048, 12511, "2 words / 4 clocks"},
        {2048, 0x01430101, 2048, 7776, "8 words / 16 clocks"},
        {2048, 0x01720101, 2048, 70651, "4 words / 128 clocks"},
        {2048, 0x01770101, 2048, 4184, "128 words / 128 clocks: no CPU window after the last"},
    };
    for (const Case& c : cases) {
        const uint64_t t = dma::console_gpu_block_cycles(c.words, c.chcr, c.bcr);
        EXPECT_NEAR(static_cast<double>(t), c.console, c.console * 0.02) << c.what << ": " << t;
    }
}

// A block of 2,048 image words from RAM on the console's timing, word by word; the words the GPU
// kept, in order (word i of the block holds i).
std::vector<uint32_t> image_block(uint32_t bcr, uint32_t chcr, int starves, int image) {
    dma::g_console = true;
    fake().scanout_starves = starves;
    fake().image_words = image;
    dma_write(kDpcr, kAllEnabled);
    for (uint32_t i = 0; i < 2048; ++i) ram_put(0x10000 + 4 * i, i);
    psx_in_device_service = 1;  // no hold of the CPU: the words move as the clock steps
    start(2, 0x10000, bcr, chcr);
    psx_in_device_service = 0;
    for (int n = 0; n < 1000000 && dma::g_state.gpu_block.active; ++n) {
        ++psx_cycle_count;
        dma_advance(1);
    }
    return fake().gp0_words;
}

// The GPU writes a starved image a pixel a GPU clock (53,693,175 Hz: 0.79266 words a CPU cycle)
// while the channel brings a word every 17/16 cycles: the FIFO gains 0.1578 of a word for each, so
// word 96 is the first to find its 16 words full, and about that share of the later ones is lost.
TEST_F(Dma, ImageWordsThatFindTheGpusFifoFullAreLost) {
    struct Case {
        const char* what;
        uint32_t bcr, chcr;
        int starves, image;
        int first_lost;  // -1: none
        int lost;
    };
    static const Case cases[] = {
        {"sync mode 0, one burst", 2048, 0x01000001, 1, 1, 96, 309},
        {"the scanout leaves the GPU time enough", 2048, 0x01000001, 0, 1, -1, 0},
        {"command words, not an image's", 2048, 0x01000001, 1, 0, -1, 0},
        {"sync mode 1, blocks of 16: each starts with the FIFO empty", 0x00800010, 0x01000201, 1, 1, -1, 0},
        {"blocks of 128: six of each block's last 32", 0x00100080, 0x01000201, 1, 1, 96, 96},
        {"chopped 16 words / 16 clocks: it empties between the windows", 2048, 0x01440101, 1, 1, -1, 0},
        {"chopped 128 words / 128 clocks", 2048, 0x01770101, 1, 1, 96, 96},
        {"chopped 64 words / 1 clock: the FIFO fills over the windows", 2048, 0x01060101, 1, 1, 166, 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        dma_init();
        const std::vector<uint32_t> kept = image_block(c.bcr, c.chcr, c.starves, c.image);
        EXPECT_EQ(static_cast<int>(2048 - kept.size()), c.lost);
        size_t first = 0;
        while (first < kept.size() && kept[first] == first) ++first;
        EXPECT_EQ(first == kept.size() && kept.size() == 2048 ? -1 : static_cast<int>(first), c.first_lost);
    }
}

// A state saved in the middle of a starved burst keeps the FIFO's level: the rest loses the same words.
TEST_F(Dma, AStateSavedMidBurstLosesTheSameWordsAfterItsLoad) {
    dma::g_console = true;
    fake().scanout_starves = 1;
    fake().image_words = 1;
    dma_write(kDpcr, kAllEnabled);
    for (uint32_t i = 0; i < 2048; ++i) ram_put(0x10000 + 4 * i, i);
    start_in_service(2, 0x10000, 2048, 0x01000001);
    while (fake().gp0_words.size() < 300) {
        ++psx_cycle_count;
        dma_advance(1);
    }
    std::vector<uint8_t> base(dma_snapshot_bytes()), timing(kDmaTimingSnapshotBytes);
    dma_snapshot_write(base.data());
    dma_timing_snapshot_write(timing.data());
    const uint64_t at = psx_cycle_count;
    std::vector<uint32_t> rest[2];  // run on, then from the state loaded
    for (int loaded = 0; loaded < 2; ++loaded) {
        if (loaded) {
            ASSERT_EQ(dma_snapshot_read(base.data(), static_cast<uint32_t>(base.size())), 1);
            dma_timing_snapshot_read(timing.data(), kDmaTimingSnapshotBytes);
            psx_cycle_count = at;
        }
        fake().gp0_words.clear();
        for (int n = 0; n < 100000 && dma::g_state.gpu_block.active; ++n) {
            ++psx_cycle_count;
            dma_advance(1);
        }
        rest[loaded] = fake().gp0_words;
    }
    EXPECT_LT(rest[0].size(), 2048u - 300u) << "words are lost after the save";
    EXPECT_EQ(rest[0], rest[1]);
    dma_timing_snapshot_read(timing.data(), kDmaTimingSnapshotChopBytes);
    EXPECT_EQ(dma::g_gpu_fifo.level, 0u) << "a record without the FIFO leaves it empty";
}

TEST_F(Dma, GpuReadToRam) {
    dma_write(kDpcr, kAllEnabled);
    start(2, 0x5000, 0x00020002, 0x01000200);  // 2 x 2 words to RAM
    EXPECT_EQ(ram_get(0x5000), 0x1000u);
    EXPECT_EQ(ram_get(0x500C), 0x1003u);
    EXPECT_EQ(dma_read(MADR(2)), 0x5010u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 4u);
    start(2, 0x5000, 0, 0x01000200);  // a zero field: empty and complete at once
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
}

TEST_F(Dma, InsaneLengthHalts) {
    dma_write(kDpcr, kAllEnabled);
    start(5, 0, 0x00080000, 0x01000200);  // 65536 x 8 = 524288 words: accepted
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
    EXPECT_EXIT(start(5, 0x80100010, 0x00090000, 0x01000200), ::testing::ExitedWithCode(1),
                "DMA ch5 insane transfer length 0x90000 words \\(MADR=0x00100010 BCR=0x00090000 "
                "CHCR=0x01000200\\)");
}

TEST_F(Dma, LinkedListHoldsTheCpu) {
    three_node_list();
    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00840000);
    start(2, 0x1000, 0, 0x01000401);
    EXPECT_EQ(fake().gp0_words, (std::vector<uint32_t>{0xA1, 0xA2, 0xC1}));
    EXPECT_EQ(dma_read(MADR(2)), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(CHCR(2)) & 0x01000000, 0u);
    EXPECT_EQ(dma_read(kDicr), 0x84840000u);
    EXPECT_EQ(fake_irq_count(3), 1u);
    EXPECT_EQ(psx_cycle_count, 6u) << "three headers and three words";
    EXPECT_EQ(fake().ll_nodes, (std::vector<uint32_t>{0x1000, 0x2000, 0x3000}));
    EXPECT_EQ(fake().ws_begins, 1);
    EXPECT_EQ(fake().ws_ends, 1);
    DmaGpuHoldStats hold;
    dma_debug_get_gpu_hold(&hold, nullptr);
    EXPECT_EQ(hold.holds - hold_at_start_.holds, 1u);
    EXPECT_EQ(hold.cycles - hold_at_start_.cycles, 6u);
    DmaGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    EXPECT_EQ(ot.walks_completed - ot_at_start_.walks_completed, 1u);
    EXPECT_EQ(ot.last_nodes, 3u);
}

// The walk reads RAM itself only while nothing watches loads: under lockstep, a data-shard capture
// or a read watch every header and word it reads goes through the bus.
TEST_F(Dma, LinkedListReadsGoThroughTheBusWhileLoadsAreWatched) {
    struct Case {
        const char* name;
        decltype(g_ls_mode)* ls_mode;
        decltype(g_ds_recording)* ds_recording;
        int32_t* read_watch;
        uint32_t bus_reads;
    };
    const Case cases[] = {{"unwatched", nullptr, nullptr, nullptr, 0},
                          {"lockstep record", &g_ls_mode, nullptr, nullptr, 6},
                          {"data shard", nullptr, &g_ds_recording, nullptr, 6},
                          {"read watch", nullptr, nullptr, &g_ram_read_watch_active, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_with_scheduler();
        dma_init();
        three_node_list();
        dma_write(kDpcr, kAllEnabled);
        if (c.ls_mode) *c.ls_mode = 1;
        if (c.ds_recording) *c.ds_recording = 1;
        if (c.read_watch) *c.read_watch = 1;
        start(2, 0x1000, 0, 0x01000401);
        g_ls_mode = 0;
        g_ds_recording = 0;
        g_ram_read_watch_active = 0;
        EXPECT_EQ(fake().gp0_words, (std::vector<uint32_t>{0xA1, 0xA2, 0xC1}));
        EXPECT_EQ(fake().bus_word_reads, c.bus_reads) << "three headers and three words";
        EXPECT_EQ(psx_cycle_count, 6u);
    }
}

TEST_F(Dma, LinkedListFromDeviceServiceRunsInBackground) {
    three_node_list();
    dma_write(kDpcr, kAllEnabled);
    start_in_service(2, 0x1000, 0, 0x01000401);
    EXPECT_TRUE(fake().gp0_words.empty());
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(5);
    EXPECT_EQ(fake().gp0_words.size(), 2u);
    dma_advance(1);
    EXPECT_EQ(fake().gp0_words.size(), 3u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0u);

    // Starting again at another address while a walk runs counts a restart and keeps walking.
    three_node_list();
    start_in_service(2, 0x1000, 0, 0x01000401);
    dma_advance(2);
    start_in_service(2, 0x3000, 0, 0x01000401);
    DmaGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    EXPECT_EQ(ot.walks_restarted - ot_at_start_.walks_restarted, 1u);
    dma_advance(10);
    EXPECT_EQ(fake().gp0_words.size(), 6u);
}

TEST_F(Dma, LinkedListHoldStopsAtFullQueue) {
    three_node_list();
    dma_write(kDpcr, kAllEnabled);
    fake().gpu_queue_capacity = 2;
    fake().gpu_queue_event = 50;
    start(2, 0x1000, 0, 0x01000401);
    EXPECT_EQ(fake().gp0_words.size(), 2u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 50u);
    fake().gpu_queue_space = 1;
    dma_advance(10);
    EXPECT_EQ(fake().gp0_words.size(), 3u);
}

// Standing at a header, the empty nodes ahead are the headers the walk then steps through handing
// the GPU nothing and staying busy: past a link with its low bits set, up to a node with words and
// short of one that links to the end, no more than asked; while loads are watched only the first.
TEST_F(Dma, EmptyNodesAheadAreTheHeadersTheWalkThenStepsAlone) {
    put_node(0x1000, 0x1102, {});
    put_node(0x1100, 0x1200, {});
    put_node(0x1200, 0x1300, {});
    put_node(0x1300, 0x1400, {0xE1000000});
    put_node(0x1400, 0x1500, {});
    put_node(0x1500, 0xFFFFFF, {});
    dma_write(kDpcr, kAllEnabled);
    start_in_service(2, 0x1000, 0, 0x01000401);
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 3u);
    EXPECT_EQ(dma_walk_empty_nodes_ahead(2), 2u);
    EXPECT_EQ(dma_walk_empty_nodes_ahead(0), 0u);
    g_ls_mode = 1;
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 1u) << "lockstep";
    g_ls_mode = 0;
    g_ds_recording = 1;
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 1u) << "data shard";
    g_ds_recording = 0;
    g_ram_read_watch_active = 1;
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 1u) << "read watch";
    g_ram_read_watch_active = 0;

    dma_advance(3);
    EXPECT_TRUE(fake().gp0_words.empty());
    EXPECT_EQ(dma_gpu_linked_list_active(), 1u);
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 0u) << "a node with words";
    dma_advance(2);
    EXPECT_EQ(fake().gp0_words, (std::vector<uint32_t>{0xE1000000}));
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 1u);
    dma_advance(1);
    EXPECT_EQ(dma_walk_empty_nodes_ahead(100), 0u) << "the node that links to the end";
    dma_advance(1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0u);
}

// The catch-up steps a lone walk with dma_walk_cycle, which takes a word inside a node without the
// walker's general step, and after its answer 2 with dma_walk_node_cycle, which asks nothing: each
// cycle must leave what dma_advance(1) leaves, and say "due next cycle, still alone" exactly where the
// DMA's own questions say so, with the queue filling mid-node, a delayed completion of another
// channel counting down beside the walk, and on the console's timing (a header spaces the next step).
TEST_F(Dma, LoneWalkCycleLeavesWhatAOneCycleAdvanceLeaves) {
    const struct Case {
        const char* what;
        int64_t capacity;  // words the queue takes before it fills, then again after a stall
        uint32_t stall;    // cycles the full queue takes to drain
        uint32_t queue_event;
        bool spu_beside;
        bool console;
    } cases[] = {
        {"queue never full", -1, 0, 0xFFFFFFFFu, false, false},
        {"queue fills mid-node, due next cycle", 3, 2, 1, false, false},
        {"queue fills mid-node, due later", 4, 3, 3, false, false},
        // One word to the SPU completes 48 cycles on, while the walk still runs.
        {"an SPU completion counts down beside", 2, 8, 1, true, false},
        {"console timing, queue never full", -1, 0, 0xFFFFFFFFu, false, true},
        {"console timing, queue fills mid-node", 3, 2, 1, false, true},
    };
    struct Row {
        size_t words;
        uint32_t steps, index, phase, delay, node, chcr2, chcr4;
        int due;
        bool operator==(const Row&) const = default;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Row> trace[2];
        for (int lone = 0; lone < 2; ++lone) {
            reset_with_scheduler();
            dma_init();
            dma::g_console = c.console;
            put_node(0x1000, 0x2000, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
            put_node(0x2000, 0x3000, {});
            put_node(0x3000, 0x4000, {0xC1});
            put_node(0x4000, c.console ? 0x5000 : 0xFFFFFF, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5});
            // On the console's timing the start burst moves the first 64 words: more nodes follow.
            if (c.console)
                for (uint32_t i = 0; i < 16; ++i)
                    put_node(0x5000 + 0x100 * i, i == 15 ? 0xFFFFFF : 0x5100 + 0x100 * i, {i, i, i, i, i});
            ram_put(0x8000, 0x5A);
            dma_write(kDpcr, kAllEnabled);
            fake().gpu_queue_capacity = c.capacity;
            fake().gpu_queue_event = c.queue_event;
            if (c.spu_beside) start_in_service(4, 0x8000, 1, 0x01000001);
            start_in_service(2, 0x1000, 0, 0x01000401);
            auto due = [] { return dma_cycles_to_internal_event() <= 1 && dma_walk_alone() ? 1 : 0; };
            int stepping_lone = lone && due();
            uint32_t stalled = 0;
            int answer = 0;
            for (int cycle = 0; cycle < 600 && dma_gpu_linked_list_active(); ++cycle) {
                ++psx_cycle_count;
                int d;
                if (stepping_lone) {
                    answer = answer == 2 ? dma_walk_node_cycle() : dma_walk_cycle();
                    d = answer != 0;
                } else {
                    dma_advance(1);
                    d = due();
                }
                stepping_lone = lone && d;
                const DmaGpuLlWalker& w = dma::g_state.gpu_linked_list;
                trace[lone].push_back({fake().gp0_words.size(), w.step_count, w.word_index, w.phase, w.delay,
                                       w.node_addr, dma_read(CHCR(2)), dma_read(CHCR(4)), d});
                if (!fake().gpu_queue_space && ++stalled == c.stall) {
                    stalled = 0;
                    fake().gpu_queue_space = 1;
                    fake().gpu_queue_capacity = c.capacity;
                }
            }
        }
        ASSERT_FALSE(trace[1].empty());
        ASSERT_EQ(trace[0].size(), trace[1].size());
        for (size_t i = 0; i < trace[0].size(); ++i) EXPECT_TRUE(trace[0][i] == trace[1][i]) << "cycle " << i + 1;
        EXPECT_EQ(trace[1].back().words, c.console ? 93u : 13u);
        if (c.spu_beside) {
            EXPECT_EQ(trace[1].back().chcr4 & 0x01000000u, 0u) << "the SPU completed during the walk";
        }
    }
}

// The catch-up steps the DMA onto its next event in one go, the cycles before it and then the
// event's own: a walk counting down the spacing after a header, or waiting for the GPU's queue, must
// stand after each such step where stepping it cycle by cycle leaves it, on either timing.
TEST_F(Dma, AWalkSteppedOntoItsEventsLeavesWhatCycleByCycleLeaves) {
    const struct Case {
        const char* what;
        bool console;
        int64_t capacity;  // words the queue takes before it fills (-1: never full)
        uint64_t room_at;  // the cycle it has room again
    } cases[] = {
        {"own timing, queue never full", false, -1, 0},
        {"own timing, queue full mid-node until cycle 30", false, 3, 30},
        {"console timing, queue never full", true, -1, 0},
        {"console timing, queue full mid-node until cycle 40", true, 4, 40},
    };
    struct Row {
        uint64_t cycle;
        size_t words;
        uint32_t steps, index, phase, delay, chcr;
        bool operator==(const Row&) const = default;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Row> trace[2];
        for (int in_steps = 0; in_steps < 2; ++in_steps) {
            reset_with_scheduler();
            dma_init();
            dma::g_console = c.console;
            // Longer than the console's first burst: eight nodes of five words, an empty one among them.
            for (uint32_t i = 0; i < 8; ++i)
                put_node(0x1000 + 0x100 * i,
                         i == 7   ? 0xFFFFFF
                         : i == 3 ? 0x1F00
                                  : 0x1100 + 0x100 * i,
                         {0xA1 + i, 0xB1 + i, 0xC1 + i, 0xD1 + i, 0xE1 + i});
            put_node(0x1F00, 0x1400, {});
            dma_write(kDpcr, kAllEnabled);
            fake().gpu_queue_capacity = c.capacity;
            start_in_service(2, 0x1000, 0, 0x01000401);
            const uint64_t start = psx_cycle_count;
            while (dma_gpu_linked_list_active() && psx_cycle_count - start < 400) {
                const uint64_t now = psx_cycle_count - start;
                fake().gpu_queue_event = fake().gpu_queue_space ? 0xFFFFFFFFu : static_cast<uint32_t>(c.room_at - now);
                const uint32_t n = in_steps ? dma_cycles_to_internal_event() : 1;
                ASSERT_LT(n, 400u);
                if (n > 1) {
                    psx_cycle_count += n - 1;
                    dma_advance(n - 1);
                }
                ++psx_cycle_count;
                if (psx_cycle_count - start == c.room_at) {
                    fake().gpu_queue_space = 1;
                    fake().gpu_queue_capacity = -1;
                }
                dma_advance(1);
                const DmaGpuLlWalker& w = dma::g_state.gpu_linked_list;
                trace[in_steps].push_back({psx_cycle_count - start, fake().gp0_words.size(), w.step_count, w.word_index,
                                           w.phase, w.delay, dma_read(CHCR(2))});
            }
        }
        ASSERT_FALSE(trace[1].empty());
        EXPECT_EQ(trace[1].back().words, 40u);
        size_t at = 0;
        for (const Row& r : trace[1]) {
            while (at < trace[0].size() && trace[0][at].cycle < r.cycle) ++at;
            ASSERT_LT(at, trace[0].size());
            EXPECT_TRUE(trace[0][at] == r) << "cycle " << r.cycle;
        }
        EXPECT_EQ(trace[0].back().cycle, trace[1].back().cycle);
    }
}

TEST_F(Dma, ClearingBusyMidNodeFinishesTheNode) {
    put_node(0x1000, 0x2000, {0xB1, 0xB2, 0xB3, 0xB4});
    put_node(0x2000, 0xFFFFFF, {0xB5});
    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00840000);
    start_in_service(2, 0x1000, 0, 0x01000401);
    dma_advance(3);  // header, two words
    ASSERT_EQ(fake().gp0_words.size(), 2u);
    dma_write(CHCR(2), 0x00000401);
    EXPECT_EQ(fake().gp0_words, (std::vector<uint32_t>{0xB1, 0xB2, 0xB3, 0xB4}));
    EXPECT_EQ(dma_read(MADR(2)), 0x2000u) << "the next node";
    EXPECT_EQ(dma_gpu_linked_list_active(), 0u);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000, 0u) << "a cancel sets no flag";
    DmaGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    EXPECT_EQ(ot.walks_cancelled - ot_at_start_.walks_cancelled, 1u);

    // Resuming from the node where the walk stopped.
    dma_write(CHCR(2), 0x01000401);
    EXPECT_EQ(fake().gp0_words.back(), 0xB5u);
}

TEST_F(Dma, LinkedListBusError) {
    dma_write(kDpcr, kAllEnabled);
    start(2, 0x00900000, 0, 0x11000401);
    EXPECT_EQ(dma_read(CHCR(2)) & 0x11000000, 0u);
    EXPECT_EQ(dma_read(kDicr), 0x80008000u);
    EXPECT_EQ(fake_irq_count(3), 1u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0u);
}

TEST_F(Dma, CdromSectorJob) {
    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00880000);
    const struct {
        uint32_t madr;
        bool logged;
    } cases[] = {{0x10000, true}, {0x1C0100, false}};
    const uint32_t first_entry = cd_dma_log_get_total();
    for (const auto& c : cases) {
        fake().cd_sector_words = 16;
        fake().cd_fifo.assign(16, 0);
        for (uint32_t i = 0; i < 16; ++i) fake().cd_fifo[i] = 0xCD000000u + i;
        fake().cd_pos = 0;
        fake().dirty_marks.clear();
        const uint32_t log_before = cd_dma_log_get_total();
        const size_t captures_before = fake().capture_on.size() + fake().capture_before.size();
        start(3, c.madr, 0, 0x11000000);
        EXPECT_EQ(dma_cdrom_transfer_active(), 1u);
        EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
        dma_advance(10);
        EXPECT_EQ(ram_get(c.madr + 36), 0xCD000009u);
        dma_advance(10);
        EXPECT_EQ(dma_cdrom_transfer_active(), 0u);
        EXPECT_EQ(ram_get(c.madr + 60), 0xCD00000Fu);
        EXPECT_EQ(dma_read(MADR(3)), c.madr + 64);
        ASSERT_EQ(fake().dirty_marks.size(), 16u);
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(fake().dirty_marks[i], std::make_pair(c.madr + 4 * i, 4u));
        EXPECT_EQ(cd_dma_log_get_total(), log_before + (c.logged ? 1 : 0));
        EXPECT_EQ(fake().capture_on.size() + fake().capture_before.size(), captures_before + (c.logged ? 2 : 0));
    }
    int32_t lba;
    uint32_t addr, length;
    cd_dma_log_get_entry(first_entry, &lba, &addr, &length);
    EXPECT_EQ(lba, 100);
    EXPECT_EQ(addr, 0x10000u);
    EXPECT_EQ(length, 64u);
    cd_dma_log_get_entry(cd_dma_log_get_total(), &lba, &addr, &length);
    EXPECT_EQ(lba, -1);
    EXPECT_EQ(fake_irq_count(3), 1u);
    const CdromDmaHistoryEntry* ring;
    EXPECT_EQ(dma_debug_get_cdrom_history(&ring), 2u);
    EXPECT_EQ(ring[0].words_moved, 16u);
    EXPECT_EQ(ring[0].completed, 1u);
    EXPECT_EQ(ring[0].last[15], 0xCD00000Fu);
}

TEST_F(Dma, HostCdromWrite) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t logged = cd_dma_log_get_total();  // the log outlives dma_init
    EXPECT_EQ(dma_host_cdrom_write(0x2002, bytes, 8, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x2000, bytes, 6, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x2000, nullptr, 8, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1FFFFC, bytes, 8, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x2000, nullptr, 0, 5), 1);
    EXPECT_EQ(dma_host_cdrom_write(0x2000, bytes, 8, 5), 1);
    EXPECT_EQ(ram_get(0x2004), 0x08070605u);
    EXPECT_EQ(cd_dma_log_get_total(), logged + 1);
    EXPECT_EQ(dma_read(kDicr), 0u);
}

// A block once begun is read whole when the decode has nothing more to give: 16 words decoded,
// read in blocks of 32 (a block count of 0 is one block).
TEST_F(Dma, MdecOutputFinishesABlockPastTheDecode) {
    const struct {
        int drained;
        size_t taken;
        uint32_t busy;
    } cases[] = {{1, 32, 0}, {0, 16, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drained);
        dma_write(kDpcr, kAllEnabled);
        fake().mdec_out.assign(16, 0x77);
        fake().mdec_out_pos = 0;
        fake().mdec_drained = c.drained;
        for (uint32_t i = 0; i < 32; ++i) ram_put(0x6000 + 4 * i, 0xAAAAAAAAu);
        start(1, 0x6000, 0x00000020, 0x01000200);
        dma_advance(32 * 14);
        dma_advance(32 * 14);
        EXPECT_EQ(dma_read(MADR(1)), 0x6000u + 4 * c.taken);
        EXPECT_EQ(ram_get(0x603C), 0x77u);
        EXPECT_EQ(ram_get(0x6040), c.drained ? 0u : 0xAAAAAAAAu);
        EXPECT_EQ(dma_channels_busy_mask() & 2, c.busy);
        dma_write(CHCR(1), 0);
    }
}

TEST_F(Dma, MdecOutputNeedsCreditPerBatch) {
    dma_write(kDpcr, kAllEnabled);
    fake().mdec_out.assign(64, 0x77);
    start(1, 0x6000, 0x00020020, 0x01000200);  // 32 x 2 words, to RAM
    EXPECT_EQ(dma_cycles_to_internal_event(), 448u);
    dma_advance(447);
    EXPECT_EQ(fake().mdec_out_pos, 0u);
    dma_advance(1);
    EXPECT_EQ(fake().mdec_out_pos, 32u);
    EXPECT_EQ(dma_read(MADR(1)), 0x6080u);
    dma_advance(448);
    EXPECT_EQ(fake().mdec_out_pos, 64u);
    EXPECT_EQ(dma_channels_busy_mask(), 0u);

    // Input runs straight from RAM; the wrong direction completes with nothing moved.
    for (uint32_t i = 0; i < 40; ++i) ram_put(0x7000 + 4 * i, i);
    start(0, 0x7000, 40, 0x01000001);
    dma_advance(40);
    EXPECT_EQ(fake().mdec_in.size(), 40u);
    EXPECT_EQ(fake().mdec_in[39], 39u);
    // A run stops at the end of RAM; the next advance goes on from the wrapped address.
    fake().mdec_in.clear();
    ram_put(0, 0xAB);
    start(0, 0x1FFFF0, 8, 0x01000001);
    dma_advance(8);
    EXPECT_EQ(fake().mdec_in.size(), 4u);
    dma_advance(1);
    EXPECT_EQ(fake().mdec_in.size(), 8u);
    EXPECT_EQ(fake().mdec_in[4], 0xABu);
    fake().mdec_in.assign(40, 0);

    start(0, 0x7000, 4, 0x01000000);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_EQ(dma_channels_busy_mask(), 0u);
    EXPECT_EQ(fake().mdec_in.size(), 40u);
}

TEST_F(Dma, SnapshotLayoutAndRefusals) {
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00900000);
    start(4, 0x2000, 10, 0x01000001);
    put_node(0x1000, 0xFFFFFF, {1, 2, 3});
    start_in_service(2, 0x1000, 0, 0x01000401);
    std::vector<uint8_t> s(271);
    dma_snapshot_write(s.data());
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, s.data() + off, 4);
        return v;
    };
    EXPECT_EQ(u32(4 * 3 * 2), 0x1000u) << "MADR 2";
    EXPECT_EQ(u32(4 * 3 * 4 + 8), 0x01000001u) << "CHCR 4";
    EXPECT_EQ(u32(84), kAllEnabled);
    EXPECT_EQ(u32(88), 0x00900000u);
    EXPECT_EQ(s[164], 1u) << "walker active";
    EXPECT_EQ(s[165], 1u) << "at a header";
    EXPECT_EQ(u32(168), 0x1000u);
    EXPECT_EQ(s[208 + 9 * 4], 1u) << "SPU completion pending";
    EXPECT_EQ(u32(208 + 9 * 4 + 5), 480u);

    EXPECT_EQ(dma_snapshot_validate(s.data(), 327), 0);
    std::vector<uint8_t> big(327);
    EXPECT_EQ(dma_snapshot_read(big.data(), 327), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 271), 0);
    std::vector<uint8_t> bad = s;
    bad[165] = 4;
    bad[84] = 0;
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 271), 0) << "validation refuses what a read would refuse";
    EXPECT_EQ(dma_snapshot_read(bad.data(), 271), 0);
    EXPECT_EQ(dma_read(kDpcr), static_cast<uint32_t>(kAllEnabled)) << "a refused section changes nothing";
}

// A section from a state with jobs on the MDEC and CD-ROM channels, a walk in a node and a delayed
// completion keeps its bytes, and read back into a fresh controller comes out the same.
TEST_F(Dma, SnapshotBytesAreUnchangedAndReadBack) {
    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00BF0000);
    fake().mdec_out.assign(64, 0x77);
    start(1, 0x6000, 0x00020020, 0x01000200);
    dma_advance(100);
    fake().cd_fifo.assign(512, 0x5A);
    start(3, 0x8000, 0x00010200, 0x11000000);
    start(4, 0x2000, 10, 0x01000001);
    put_node(0x1000, 0x2000, {1, 2, 3});
    put_node(0x2000, 0xFFFFFF, {4});
    start_in_service(2, 0x1000, 0, 0x01000401);
    dma_advance(2);
    std::vector<uint8_t> s(dma_snapshot_bytes());
    ASSERT_EQ(s.size(), 271u);
    dma_snapshot_write(s.data());
    EXPECT_EQ(crc32_compute(s.data(), s.size()), 0x73965E36u);

    dma_init();
    ASSERT_EQ(dma_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
    std::vector<uint8_t> again(s.size());
    dma_snapshot_write(again.data());
    EXPECT_EQ(again, s);
}

TEST_F(Dma, SnapshotMidListRestoresTheRemainingStream) {
    put_node(0x1000, 0x2000, {0x11, 0x12, 0x13});
    put_node(0x2000, 0x3000, {0x21});
    put_node(0x3000, 0xFFFFFF, {0x31, 0x32});
    dma_write(kDpcr, kAllEnabled);
    start_in_service(2, 0x1000, 0, 0x01000401);
    dma_advance(3);
    std::vector<uint8_t> s(dma_snapshot_bytes());
    dma_snapshot_write(s.data());
    const size_t at = fake().gp0_words.size();
    dma_advance(100);
    const std::vector<uint32_t> rest(fake().gp0_words.begin() + static_cast<long>(at), fake().gp0_words.end());
    ASSERT_EQ(rest, (std::vector<uint32_t>{0x13, 0x21, 0x31, 0x32}));

    dma_init();
    fake().gp0_words.clear();
    ASSERT_EQ(dma_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1u);
    dma_advance(100);
    EXPECT_EQ(fake().gp0_words, rest);

    // Loading a state with no walk ends the widescreen walk of the running one.
    std::vector<uint8_t> idle(271);
    dma_init();
    dma_snapshot_write(idle.data());
    ASSERT_EQ(dma_snapshot_read(s.data(), 271), 1);
    const int ends = fake().ws_ends;
    ASSERT_EQ(dma_snapshot_read(idle.data(), 271), 1);
    EXPECT_EQ(fake().ws_ends, ends + 1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0u);
}

// A completion counting down in a saved state goes on counting once the state is read back, into a
// fresh controller or over one that has a completion of its own pending: the SPU's ends on the cycle
// it ends on without the save, with the walk beside it and the lone walk's stepping asked each cycle.
TEST_F(Dma, ARestoredCompletionEndsOnItsCycle) {
    enum Load { kNone, kFresh, kOverPending };
    const struct {
        const char* what;
        Load load;
    } cases[] = {{"no save", kNone}, {"into a fresh controller", kFresh}, {"over a pending completion", kOverPending}};
    uint64_t plain_end = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_with_scheduler();
        dma_init();
        dma_write(kDpcr, kAllEnabled);
        for (uint32_t i = 0; i < 4; ++i) put_node(0x1000 + 0x100 * i, i == 3 ? 0xFFFFFF : 0x1100 + 0x100 * i, {i, i, i});
        start_in_service(4, 0x8000, 10, 0x01000001);
        start_in_service(2, 0x1000, 0, 0x01000401);
        const uint64_t start = psx_cycle_count;
        for (int i = 0; i < 100; ++i) {
            ++psx_cycle_count;
            dma_advance(1);
        }
        if (c.load != kNone) {
            std::vector<uint8_t> s(dma_snapshot_bytes());
            dma_snapshot_write(s.data());
            dma_init();
            dma_write(kDpcr, kAllEnabled);
            if (c.load == kOverPending) start_in_service(4, 0x8000, 1, 0x01000001);
            ASSERT_EQ(dma_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
        }
        uint64_t end = 0;
        for (int i = 0; i < 1000 && !end; ++i) {
            ++psx_cycle_count;
            if (dma_walk_alone())
                dma_walk_cycle();
            else
                dma_advance(1);
            if (!(dma_read(CHCR(4)) & 0x01000000u)) end = psx_cycle_count - start;
        }
        ASSERT_NE(end, 0u) << "the SPU's completion ended";
        if (c.load == kNone) plain_end = end;
        EXPECT_EQ(end, plain_end);
    }
}

TEST_F(Dma, TraceRecordsStartsCompletionsAndDicrStores) {
    dma_write(kDpcr, kAllEnabled);
    dma_write(kDicr, 0x00C00000);
    start(6, 0x100, 1, 0x11000002);
    const DmaTraceEntry* ring;
    ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
    EXPECT_EQ(ring[0].kind, uint32_t('W'));
    EXPECT_EQ(ring[0].channel, -1);
    EXPECT_EQ(ring[0].address, kDicr);
    EXPECT_EQ(ring[1].kind, uint32_t('S'));
    EXPECT_EQ(ring[1].words, 1u);
    EXPECT_EQ(ring[2].kind, uint32_t('C'));
    EXPECT_EQ(ring[2].dicr_after, 0xC0C00000u);
    dma_debug_clear_trace();
    EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
}

TEST_F(Dma, HostDrawRangeRefusals) {
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(2, 0x80400000, 16), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80400000, 6), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0xC0000000, 16), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80400000, 16), 0) << "outside the used arena";
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(1, 0x80400000, 0), 1);
}

// The walker on its own: costs, skipped nodes and a corrupt phase.
struct WalkLog {
    std::vector<uint32_t> words;
    int completes = 0;
    int last_error = -1;
    bool skip = false;
};
uint32_t walk_read(void*, uint32_t a) { return ram_get(a); }
int walk_begin(void* ctx, uint32_t, uint32_t) { return static_cast<WalkLog*>(ctx)->skip ? 0 : 1; }
void walk_emit(void* ctx, uint32_t, uint32_t w) { static_cast<WalkLog*>(ctx)->words.push_back(w); }
void walk_done(void* ctx, int error) {
    ++static_cast<WalkLog*>(ctx)->completes;
    static_cast<WalkLog*>(ctx)->last_error = error;
}
const DmaGpuLlOps kWalkOps = {nullptr, walk_read, nullptr, walk_begin, walk_emit, walk_done, nullptr};

TEST_F(Dma, WalkerCostsAndCallbacks) {
    three_node_list();
    const struct {
        bool skip;
        uint32_t words;
    } cases[] = {{false, 3}, {true, 0}};
    for (const auto& c : cases) {
        DmaGpuLlWalker w;
        WalkLog log;
        log.skip = c.skip;
        dma_gpu_ll_start(&w, 0x1000, 0x40000);
        EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
        dma_gpu_ll_advance(&w, 5, &kWalkOps, &log);
        EXPECT_EQ(w.active, 1u);
        EXPECT_EQ(log.completes, 0);
        dma_gpu_ll_advance(&w, 1, &kWalkOps, &log);  // n + w = 6 cycles either way
        EXPECT_EQ(w.active, 0u);
        EXPECT_EQ(log.completes, 1);
        EXPECT_EQ(log.last_error, 0);
        EXPECT_EQ(log.words.size(), c.words);
        EXPECT_EQ(w.node_count, 3u);
        EXPECT_EQ(w.empty_node_index, 0);
        EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
    }
    DmaGpuLlWalker w;
    WalkLog log;
    dma_gpu_ll_start(&w, 0x1000, 0);
    w.phase = 7;
    dma_gpu_ll_advance(&w, 1, &kWalkOps, &log);
    EXPECT_EQ(log.last_error, 1);
    EXPECT_EQ(w.error, 1u);
    dma_gpu_ll_start(&w, 0x1000, 0);
    dma_gpu_ll_advance(&w, 0, &kWalkOps, &log);
    dma_gpu_ll_advance(&w, 10, nullptr, &log);
    EXPECT_EQ(w.node_count, 0u) << "no budget or no table: nothing happens";
}

// A chopped transfer of 16 words in windows of 4 with a CPU window of 2 from cycle 1000: windows
// of 5, 4, 4 and 4 cycles (a row address load in the first), the bus the CPU's for 8 cycles after
// each. The accesses run in order on the one transfer.
TEST_F(Dma, ChoppedWindowsMeetTheCpusAccesses) {
    EXPECT_EQ(dma_chop_bus_start(1000, 16, 4, 2), 1041u) << "17 cycles of words, three gaps of 8";
    struct Step {
        uint64_t at;
        uint32_t wait;
        uint64_t end;
        const char* what;
    };
    const Step steps[] = {
        {1002, 3 + kDmaChopHandBack, 1041, "in the first window: waits for its end, then for the bus"},
        {1012, kDmaChopHandBack, 1042, "a cycle before the second window: holds it off a cycle"},
        {1016, 2 + kDmaChopHandBack, 1042, "in the second window, moved to 1014-1018"},
        {1050, 0, 1042, "after the last window: the bus is free"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(dma_chop_bus_wait(s.at, 2), s.wait) << s.what;
        EXPECT_EQ(g_dma_chop_bus.end, s.end) << s.what;
    }
    EXPECT_EQ(g_dma_chop_bus.words, 0u) << "the transfer's windows are over";
}

// The windows a save state keeps: a state of the first size (the end alone) restores none.
TEST_F(Dma, ChoppedWindowsReadBackFromTheTimingRecord) {
    dma_chop_bus_start(1000, 16, 4, 2);
    ASSERT_EQ(dma_chop_bus_wait(1012, 2), kDmaChopHandBack);
    std::vector<uint8_t> saved(kDmaTimingSnapshotBytes);
    dma_timing_snapshot_write(saved.data());
    dma_chop_bus_start(5000, 8, 1, 1);
    dma_timing_snapshot_read(saved.data(), kDmaTimingSnapshotBytes);
    EXPECT_EQ(g_dma_chop_bus.end, 1042u);
    EXPECT_EQ(dma_chop_bus_wait(1016, 2), 2 + kDmaChopHandBack) << "the second window moved by the access";
    dma_timing_snapshot_read(saved.data(), kDmaTimingSnapshotEndBytes);
    EXPECT_EQ(g_dma_chop_bus.words, 0u);
    EXPECT_EQ(dma_chop_bus_wait(1016, 2), 0u);
}

}  // namespace
