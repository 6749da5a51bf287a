// The reference-timing DMA model against scripted partners: its selection (refusals in child
// processes, since a refusal ends the process), the 128-cycle credit grid, CPU halts, the read wait
// it publishes, and its section tails and wire section.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/mdec.h"
#include "switch_env.h"
#include "tests/runtime/dma/dma_harness.h"

namespace {

using namespace dmatest;

// Selection and teardown both walk this list; a model switch left out of it would carry over into
// the next test in the process.
const char* const kModelSwitches[] = {"PSX_INPUT_ROUTE_FILE", "PSX_INPUT_ROUTE_DMA_MODEL", "PSX_CD_DMA_MODEL",
                                      "PSX_GPU_DMA_MODEL"};

// The wire section's view of one row: credit and served_until.
struct RowView {
    int32_t credit;
    uint64_t served_until;
    uint8_t running, halts_cpu;
};
// Reads the row back through the wire section, so the tests see the state that is also saved. Rows
// are 40 bytes apart and indexed by channel: row 4 starts at byte 160, with credit at 188 and
// served_until at 192. The wider fields are copied out with memcpy because a byte buffer promises
// no alignment for them.
RowView row_view(int row) {
    std::vector<uint8_t> w(dma_src_wire_bytes());
    dma_src_wire_write(w.data());
    RowView v{};
    const uint8_t* p = w.data() + 40 * row;
    v.running = p[0];
    v.halts_cpu = p[1];
    std::memcpy(&v.credit, p + 28, 4);
    std::memcpy(&v.served_until, p + 32, 8);
    return v;
}

class DmaModel : public ::testing::Test {
protected:
    // Switches take effect in dma_init, so the reset comes last; otherwise the next test could
    // inherit a model whose switches are already gone.
    void TearDown() override {
        for (const char* name : kModelSwitches) testsupport::set_switch(name, nullptr);
        g_mdec_source_enabled = false;
        dma_init();
    }
    // Selects models through their switches, then resets the controller at cycle 0.
    static void select(std::initializer_list<std::pair<const char*, const char*>> switches) {
        // The neighbours are reset first so that the controller starts from cycle 0. This also
        // clears g_mdec_source_enabled, so a test that wants the MDEC rows sets it after calling
        // select.
        reset_with_scheduler();
        for (const char* name : kModelSwitches) testsupport::set_switch(name, nullptr);
        testsupport::set_switch("PSX_INPUT_ROUTE_FILE", "route.psxrt");
        for (const auto& [name, value] : switches) testsupport::set_switch(name, value);
        dma_init();
        // With a model selected DPCR resets to 0, which leaves the channels disabled, so they are
        // enabled here before a test starts one.
        dma_write(kDpcr, kAllEnabled);
    }
};

// A section is 271 bytes for the controller alone. A model adds 308, a 12-byte head and 296 bytes
// of rows, giving 579; the MDEC source adds 56 more, hence 635 with both and 327 without a model.
TEST_F(DmaModel, SelectionSetsDpcrAndSectionSize) {
    fake_reset();
    dma_init();
    EXPECT_EQ(dma_src_active(), 0);
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
    select({{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}});
    dma_init();
    EXPECT_EQ(dma_src_active(), 1);
    EXPECT_EQ(dsm_flags(), 8u);
    EXPECT_EQ(dma_read(kDpcr), 0u);
    EXPECT_EQ(dma_snapshot_bytes(), 579u);
    select({{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad"}, {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}});
    EXPECT_EQ(dsm_flags(), 3u | 4u | 16u);
    g_mdec_source_enabled = true;
    EXPECT_EQ(dma_snapshot_bytes(), 635u);
    testsupport::set_switch("PSX_GPU_DMA_MODEL", nullptr);
    testsupport::set_switch("PSX_CD_DMA_MODEL", nullptr);
    dma_init();
    EXPECT_EQ(dma_snapshot_bytes(), 327u);
}

// A child entry: selects the models from its environment and prints what it sees.
TEST(DmaModelChild, Entry) {
    // In an ordinary run of the test program this must return early, because the exit at the end
    // would take the remaining tests with it.
    if (!std::getenv("KESTRIVEL_DMA_MODEL_CHILD")) GTEST_SKIP() << "run by DmaModelSwitches.Refusals";
    fake_reset();
    dma_init();
    std::fprintf(stderr, "dpcr=%08X bytes=%u\n", dma_read(kDpcr), dma_snapshot_bytes());
    // A transfer the model refuses ends the process.
    dma_write(kDpcr, kAllEnabled);
    const std::string action = std::getenv("KESTRIVEL_DMA_MODEL_START") ? std::getenv("KESTRIVEL_DMA_MODEL_START") : "";
    if (action == "ll-to-ram") start(2, 0x1000, 0, 0x01000400);
    if (action == "spu-mode2") start(4, 0x1000, 4, 0x01000401);
    if (action == "upload-unexpected") start(2, 0x1000, 0x00010010, 0x01000201);
    if (action == "ll-command") {
        ram_put(0x1000, 0x01FFFFFF);
        ram_put(0x1004, 0x20000000);
        start(2, 0x1000, 0, 0x01000401);
    }
    if (action == "ll-gpu-state") {
        // Zero means wait and 1 means go; -1 is neither, and the model ends the process instead of
        // waiting on it.
        fake().gpu_ll_ready = -1;
        start(2, 0x1000, 0, 0x01000401);
    }
    std::exit(0);
}

// The cases run this same program again with other environment variables, since a refusal exits
// with status 2 and would end the whole test run. The expected text is searched for as a substring
// because the child also prints its DPCR line and the test framework's own output.
TEST(DmaModelSwitches, Refusals) {
    const struct {
        std::vector<std::string> env;
        int code;
        const char* text;
    } cases[] = {
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_INPUT_ROUTE_DMA_MODEL=x"},
         2,
         "[dma-model] invalid source OTC model or missing route\n"},
        {{"PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc"},
         2,
         "[dma-model] invalid source OTC model or missing route\n"},
        {{"PSX_CD_DMA_MODEL=octoshock-2.2.2"}, 2, "[dma-model] invalid source CD model or missing route\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_CD_DMA_MODEL=octoshock-2.7"},
         2,
         "[dma-model] invalid source CD model or missing route\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2"},
         2,
         "[dma-model] invalid source GPU model or missing route\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc"}, 0, "dpcr=00000000 bytes=579\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2-vram-upload"}, 0, "dpcr=00000000 bytes=579\n"},
        {{}, 0, "dpcr=07654321 bytes=271\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-linked-list",
          "KESTRIVEL_DMA_MODEL_START=ll-to-ram"},
         2,
         "[dma-model] source GPU linked list: direction to RAM\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2-vram-upload",
          "KESTRIVEL_DMA_MODEL_START=spu-mode2"},
         2,
         "[dma-model] source DMA: SyncMode 2/3 outside channel 2\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2-vram-upload",
          "KESTRIVEL_DMA_MODEL_START=upload-unexpected"},
         2,
         "[dma-model] source GPU upload: the GPU is not expecting this many VRAM words\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
          "KESTRIVEL_DMA_MODEL_START=ll-command"},
         2,
         "[dma-model] source GPU linked list: command outside the bounded profile\n"},
        {{"PSX_INPUT_ROUTE_FILE=r", "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
          "KESTRIVEL_DMA_MODEL_START=ll-gpu-state"},
         2,
         "[dma-model] source GPU linked list: GPU state outside the profile\n"},
    };
    for (const auto& c : cases) {
        platform::ProcessOptions opt;
        opt.env = c.env;
        opt.env.push_back("KESTRIVEL_DMA_MODEL_CHILD=1");
        opt.timeout_ms = 30000;
        const auto r = platform::run_process({"/proc/self/exe", "--gtest_filter=DmaModelChild.Entry"}, opt);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

// A word moves as long as credit is above 0, even if it costs more than is left. From 64, two
// 48-cycle words leave 16 and then -32; the overdraft is repaid out of later cycles before the
// next word.
TEST_F(DmaModel, CreditKeepsDebtAndDropsSurplus) {
    select({{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload"}});
    for (uint32_t i = 0; i < 10; ++i) ram_put(0x2000 + 4 * i, 0x100 + i);
    start(4, 0x2000, 0x0001000A, 0x01000201);
    // The start credit of 64 pays for two 48-cycle words; the debt is carried.
    EXPECT_EQ(fake().spu_words.size(), 2u);
    EXPECT_EQ(row_view(4).credit, 64 - 96);
    dma_source_gpu_service_at_exact(22);
    EXPECT_EQ(row_view(4).credit, -10);
    EXPECT_EQ(fake().spu_words.size(), 2u);
    // Served 300 cycles later: 290 to spend, seven words.
    dma_source_gpu_service_at_exact(322);
    EXPECT_EQ(fake().spu_words.size(), 9u);
    EXPECT_EQ(row_view(4).credit, 290 - 7 * 48);
    // Three words of a fresh transfer spend 144: the third waits until the debt is paid.
    dma_source_gpu_service_at_exact(322 + 46 + 1);
    // After 47 more cycles the credit has gone from -46 to 1, which is enough for the tenth and
    // last word and ends the transfer.
    EXPECT_EQ(fake().spu_words.size(), 10u);
    EXPECT_EQ(dma_read(CHCR(4)) & 0x01000000u, 0u);
    fake().spu_words.clear();
    // The exact calls took the row to 369 while the clock stood still. Setting both counters there
    // keeps the scheduler from handing out those cycles a second time.
    psx_cycle_count = s_synced = 369;
    start(4, 0x2000, 0x00010003, 0x01000201);
    EXPECT_EQ(fake().spu_words.size(), 2u);
    const uint64_t t = row_view(4).served_until;
    dma_source_gpu_service_at_exact(t + 32);
    EXPECT_EQ(fake().spu_words.size(), 2u) << "credit 0 moves nothing";
    dma_source_gpu_service_at_exact(t + 33);
    EXPECT_EQ(fake().spu_words.size(), 3u);
    EXPECT_EQ(dma_read(CHCR(4)) & 0x01000000u, 0u);

    // A row waiting for its device keeps no surplus.
    select({{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list"}});
    fake().gpu_ll_ready = 0;
    start(2, 0x1000, 0, 0x01000401);
    EXPECT_EQ(row_view(2).running, 1u);
    EXPECT_EQ(row_view(2).credit, 0);
    dma_source_gpu_service_at_exact(300);
    EXPECT_EQ(row_view(2).credit, 0);
    // The time spent waiting is marked as served, so those 300 cycles cannot be spent in a burst
    // once the GPU becomes ready.
    EXPECT_EQ(row_view(2).served_until, 300u);
    EXPECT_TRUE(fake().ll_nodes.empty());
}

TEST_F(DmaModel, OrderingTableClearAndCpuHalt) {
    select({{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}});
    start(6, 0x1000, 4, 0x11000002);
    EXPECT_EQ(dma_read(CHCR(6)) & 0x01000000u, 0u) << "four words are paid by the start credit";
    EXPECT_EQ(psx_cycle_count, 0u);
    // Entries point to the word 4 bytes below them, from 0x1000 down to 0xFF4, where the end
    // marker takes the pointer's place.
    EXPECT_EQ(ram_get(0x1000), 0xFFCu);
    EXPECT_EQ(ram_get(0xFF8), 0xFF4u);
    EXPECT_EQ(ram_get(0xFF4), 0x00FFFFFFu);

    // 1,000 words: 64 at the start, then the CPU waits from one multiple of 128 to the next until
    // the earned credit has paid for the rest (64 + 7 x 128 < 1,000 <= 64 + 8 x 128).
    dma_write(kDicr, 0x00C00000);
    start(6, 0x10000, 1000, 0x11000002);
    EXPECT_EQ(psx_cycle_count, 1024u);
    EXPECT_EQ(dma_read(CHCR(6)) & 0x01000000u, 0u);
    EXPECT_EQ(dma_cpu_source_halted(), 0);
    EXPECT_EQ(ram_get(0x10000), 0xFFFCu);
    EXPECT_EQ(ram_get(0x10000 - 4 * 999), 0x00FFFFFFu);
    EXPECT_EQ(fake_irq_count(3), 1u);
}

TEST_F(DmaModel, HaltWithoutTimeStaysOnGrid) {
    select({{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}});
    psx_in_device_service = 1;  // no guest time can pass: the row runs on at the next grid edges
    // Of the 150 words 64 go at once; the other 86 fit in a single step of 128, so one grid edge
    // finishes the row.
    start(6, 0x10000, 150, 0x11000002);
    psx_in_device_service = 0;
    EXPECT_EQ(dma_cpu_source_halted(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 128u);
    psx_cycle_count = 128;
    tiny_scheduler();
    EXPECT_EQ(dma_read(CHCR(6)) & 0x01000000u, 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaModel, LinkedListAndUpload) {
    select({{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list"}});
    ram_put(0x1000, 0x00FFFFFF);  // one empty node
    start(2, 0x1000, 0, 0x01000401);
    EXPECT_EQ(dma_read(CHCR(2)) & 0x01000000u, 0u);
    EXPECT_EQ(dma_read(MADR(2)), 0x00FFFFFFu);
    ASSERT_EQ(fake().ll_nodes.size(), 1u);
    EXPECT_EQ(fake().ll_nodes[0], 0x1000u);

    // Two nodes of bounded commands: 15 per node with words plus a cycle a word.
    ram_put(0x2000, 0x02003000);
    // The top byte is the word count and the rest the next node: two words here, then the list
    // goes on at 0x3000, whose header announces one word and ends it.
    ram_put(0x2004, 0xE1000001);
    ram_put(0x2008, 0x00000000);
    ram_put(0x3000, 0x01FFFFFF);
    ram_put(0x3004, 0xE6000000);
    start(2, 0x2000, 0, 0x01000401);
    EXPECT_EQ(dma_read(CHCR(2)) & 0x01000000u, 0u) << "32 cycles fit in the start credit";
    EXPECT_EQ(fake().gp0_words, (std::vector<uint32_t>{0xE1000001, 0, 0xE6000000}));

    // Upload to RAM in sync mode 1, BS = 16: no CPU halt, a read wait of 15 while it runs.
    select({{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload"}});
    start(2, 0x4000, 0x00040010, 0x01000200);
    EXPECT_EQ(dma_source_transfer_active_mask(), 4u);
    EXPECT_EQ(dma_cpu_source_halted(), 0);
    EXPECT_EQ(g_dma_cpu_read_wait, 15u);
    dma_source_gpu_service_at(256);
    EXPECT_EQ(dma_source_transfer_active(), 0);
    EXPECT_EQ(g_dma_cpu_read_wait, 0u);
    EXPECT_EQ(dma_read(MADR(2)), 0x4000u + 64 * 4);
    // 0x1000 is the first value the fake GPUREAD hands out, so the first word read landed at the
    // start of the buffer.
    EXPECT_EQ(ram_get(0x4000), 0x1000u);
}

TEST_F(DmaModel, GuestStopEndsTheRowWithoutCompletion) {
    select({{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload"}});
    // Completion interrupts are enabled for channel 4 through bits 23 and 20, so the flag check
    // below would notice a stop reported as a completion.
    dma_write(kDicr, 0x00900000);
    start(4, 0x2000, 0x00040004, 0x01000201);  // 16 words in sync mode 1
    EXPECT_EQ(fake().spu_words.size(), 2u);
    // Clearing bit 24 is the guest's stop. Blocks are 4 words long and 2 have moved, so the
    // current block is 2 words short.
    dma_write(CHCR(4), 0x00000201);
    // The block in progress is moved to its end, the rest is dropped.
    EXPECT_EQ(fake().spu_words.size(), 4u);
    EXPECT_EQ(dma_source_transfer_active(), 0);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u);
    dma_source_gpu_service_at(4096);
    EXPECT_EQ(fake().spu_words.size(), 4u);
}

TEST_F(DmaModel, CdRowAndMdecRows) {
    select({{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}});
    for (uint32_t i = 0; i < 12; ++i) fake().cd_fifo.push_back(0xC0 + i);
    psx_in_device_service = 1;
    start(3, 0x5000, 12, 0x11000000);
    psx_in_device_service = 0;
    // Nine cycles a word: eight words from the start credit (the last one into debt), then on the grid.
    EXPECT_EQ(ram_get(0x5000 + 4 * 7), 0xC7u);
    EXPECT_EQ(ram_get(0x5000 + 4 * 8), 0u);
    EXPECT_EQ(dma_cpu_source_halted(), 1) << "sync mode 0 holds the bus";
    EXPECT_EQ(dma_cycles_to_internal_event(), 128u) << "the next grid edge, not the controller's own CD-ROM job";
    psx_cycle_count = 256;
    tiny_scheduler();
    EXPECT_EQ(ram_get(0x5000 + 4 * 11), 0xCBu);
    EXPECT_EQ(dma_read(MADR(3)), 0x5030u);
    EXPECT_EQ(fake().cd_pos, 12u) << "each word is read once";
    EXPECT_EQ(dma_read(CHCR(3)) & 0x01000000u, 0u);

    // The MDEC rows place each output word at the offset the decoder gives.
    fake_reset();
    // s_synced is outside the fake and still holds 256, so it goes back to 0 together with the
    // clock.
    s_synced = 0;
    for (const char* name : kModelSwitches) testsupport::set_switch(name, nullptr);
    g_mdec_source_enabled = true;
    dma_init();
    EXPECT_EQ(dsm_flags(), 0u);
    EXPECT_EQ(dma_snapshot_bytes(), 327u);
    dma_write(kDpcr, kAllEnabled);
    fake().mdec_out = {1, 2, 3, 4};
    // Offsets count words from where a word would otherwise land: the second goes from 0x6004 to
    // 0x6008, the third from 0x6008 back to 0x6004.
    fake().mdec_offsets = {0, 1, -1, 0};
    start(1, 0x6000, 0x00010004, 0x01000200);
    EXPECT_EQ(ram_get(0x6000), 1u);
    EXPECT_EQ(ram_get(0x6008), 2u);
    EXPECT_EQ(ram_get(0x6004), 3u);
    EXPECT_EQ(ram_get(0x600C), 4u);
    EXPECT_EQ(dma_read(CHCR(1)) & 0x01000000u, 0u);
    dma_source_gpu_service_at(1000);
    EXPECT_EQ(fake().mdec_advanced, 1000u) << "the decoder is advanced along the grid";
}

TEST_F(DmaModel, SectionTailsAndWire) {
    select({{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}});
    psx_in_device_service = 1;
    // The start credit pays for 64 of the 500 words, so the snapshot is taken in the middle of a
    // clear.
    start(6, 0x10000, 500, 0x11000002);
    psx_in_device_service = 0;
    std::vector<uint8_t> s(dma_snapshot_bytes());
    ASSERT_EQ(s.size(), 579u);
    dma_snapshot_write(s.data());
    // The tail starts where the plain controller's 271 bytes end: magic, flags at 275, then the
    // rows at 283.
    EXPECT_EQ(std::memcmp(s.data() + 271, "SDB1", 4), 0);
    EXPECT_EQ(s[275], 8u);
    std::vector<uint8_t> wire(dma_src_wire_bytes());
    ASSERT_EQ(wire.size(), 296u);
    dma_src_wire_write(wire.data());
    EXPECT_EQ(std::memcmp(s.data() + 283, wire.data(), 296), 0) << "the wire section is the tail's rows";

    // Read back into a fresh controller, the section comes out the same and the clear goes on.
    dma_init();
    ASSERT_EQ(dma_snapshot_read(s.data(), 579), 1);
    std::vector<uint8_t> again(579);
    dma_snapshot_write(again.data());
    EXPECT_EQ(again, s);
    psx_cycle_count = 1024;
    tiny_scheduler();
    // RAM is not reset by dma_init, so words cleared before the snapshot are still there; this
    // last one is written only once the restored row goes on.
    EXPECT_EQ(ram_get(0x10000 - 4 * 499), 0x00FFFFFFu);

    // The checks each start from a new copy, so a refusal can be put down to the one value
    // changed.
    std::vector<uint8_t> bad = s;
    bad[271] = 'X';
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 579), 0) << "magic";
    bad = s;
    bad[275] = 4;
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 579), 0) << "flags of another selection";
    bad = s;
    bad[283 + 0 * 40 + 0] = 2;
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 579), 0) << "running is 0 or 1";
    bad = s;
    // The seven rows take 280 bytes, so this is the first byte behind them.
    bad[283 + 280] = 201;
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 579), 0) << "read wait above 200";
    bad = s;
    // Row 0's served_until becomes at least 65535, well past the cycle on the clock.
    bad[283 + 0 * 40 + 32] = 0xFF;
    bad[283 + 0 * 40 + 33] = 0xFF;
    EXPECT_EQ(dma_snapshot_validate(bad.data(), 579), 0) << "served after the clock";
    EXPECT_EQ(dma_src_wire_read(wire.data(), 295), 0);

    // A state of the model is refused without it.
    testsupport::set_switch("PSX_INPUT_ROUTE_DMA_MODEL", nullptr);
    dma_init();
    EXPECT_EQ(dma_snapshot_read(s.data(), 579), 0);
}

TEST_F(DmaModel, PerturbFlipsOneValue) {
    select({{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}});
    std::vector<uint8_t> before(296), after(296);
    dma_src_wire_write(before.data());
    EXPECT_EQ(dma_src_perturb("ll.cursor"), 1);
    dma_src_wire_write(after.data());
    // Row 2 starts at byte 80 and its cursor at 84; only the lowest bit there may differ.
    for (size_t i = 0; i < 296; ++i) EXPECT_EQ(after[i] ^ before[i], i == 2 * 40 + 4 ? 1 : 0) << i;
    EXPECT_EQ(dma_src_perturb("mdec.clock"), 1);
    EXPECT_EQ(dma_src_perturb("wait.live"), 1);
    EXPECT_EQ(dma_src_perturb("spu.served_until"), 1);
    for (const char* name : {"gpu.cursor", "ll.nothing", "ll", "", "wait.other"})
        EXPECT_EQ(dma_src_perturb(name), 0) << name;
}

}  // namespace
