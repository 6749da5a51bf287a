// The code cache and dispatch commands' switches, refusals and dumps, through the command table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/cycle_clock.h"
#include "psx/memory.h"
#include "test_support.h"
#include "tests/debug/debug_machine.h"

using nlohmann::json;

namespace {

// Sends command lines through the command table and checks the parsed JSON replies, so key order
// and spacing do not matter. A reply that is not valid JSON makes the parse throw, which fails the
// test. The fixture boots the machine before each test and afterwards resets the event
// granularity, the IRQ suppression and the native block list, which would otherwise carry over
// into the next test.
json run(const std::string& line) { return json::parse(debug_run(line)); }

class CodeCacheCommands : public testing::Test {
protected:
    void SetUp() override { debug_boot_machine(); }
    void TearDown() override {
        g_event_step_conservative = 0;
        run(R"({"cmd":"overlay_irq_suppress_off","id":0})");
        run(R"({"cmd":"overlay_native_block","id":0,"clear":1})");
    }
    // Each test gets its own fixture object and so a folder of its own for dumped files.
    testsupport::TempDir dir_;
};

TEST_F(CodeCacheCommands, SwitchesEchoTheValueInForce) {
    struct Case {
        const char* request;
        const char* key;
        json value;
    };
    // The order counts for the granularity pair: "Conservative" comes right after the accepted
    // spelling, so the answer "normal" shows that an unknown mode resets the setting rather than
    // leaving it. Rate limits below 1 become 1. Addresses may be hex with 0x or decimal: 65536 is
    // reported as 0x00010000.
    const Case cases[] = {
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})", "event_granularity",
         "conservative"},
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"Conservative"})", "event_granularity", "normal"},
        {R"({"cmd":"overlay_irq_ratelimit","id":1,"n":0})", "ratelimit", 1},
        {R"({"cmd":"overlay_irq_ratelimit","id":1,"n":-5})", "ratelimit", 1},
        {R"({"cmd":"overlay_irq_ratelimit","id":1,"n":7})", "ratelimit", 7},
        {R"({"cmd":"overlay_irq_suppress_on","id":1})", "irq_suppress", 1},
        {R"({"cmd":"overlay_irq_suppress_off","id":1})", "irq_suppress", 0},
        {R"({"cmd":"dispatch_check","id":1,"addr":"0"})", "found", false},
        {R"({"cmd":"dispatch_check","id":1,"addr":"0x80010000"})", "addr", "0x80010000"},
        {R"({"cmd":"dispatch_check","id":1,"addr":"65536"})", "addr", "0x00010000"},
        {R"({"cmd":"data_shards","id":1,"enable":2})", "enabled", 0},
        {R"({"cmd":"data_shards","id":1,"enable":-1})", "enabled", 0},
        {R"({"cmd":"overlay_status","id":1})", "save_menu_open", false},
    };
    for (const Case& c : cases) {
        const json r = run(c.request);
        EXPECT_EQ(r["ok"], true) << c.request;
        // JSON equality keeps booleans and numbers apart, so a switch reported as 1 would not
        // match true.
        EXPECT_EQ(r[c.key], c.value) << c.request << " -> " << r.dump();
    }
    // The raw string needs the j delimiter because the error text itself contains a closing
    // parenthesis followed by a quote.
    EXPECT_EQ(run(R"({"cmd":"overlay_native_event_granularity","id":2})"),
              json::parse(R"j({"id":2,"ok":false,"error":"missing mode (conservative|normal)"})j"));
    EXPECT_EQ(run(R"({"cmd":"overlay_static_entries","id":3})")["error"],
              "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
    // Asking for nine entries of an empty record gives a count of 0, not 9; the dispatch_check
    // requests above have added nothing to it.
    EXPECT_EQ(run(R"({"cmd":"dispatch_tail","id":4,"count":9})"),
              json::parse(R"({"id":4,"ok":true,"total":0,"count":0,"addrs":[]})"));
}

TEST_F(CodeCacheCommands, NativeBlockListAddsAndClears) {
    // With both fields in one request the clear comes first, otherwise the new address would be
    // wiped and the count be 0. The list holds the physical form, so 0x80012340 is shown as
    // 0x00012340.
    json r = run(R"({"cmd":"overlay_native_block","id":1,"clear":1,"addr":"0x80012340"})");
    EXPECT_EQ(r["count"], 1);
    EXPECT_EQ(r["blocked"], json::parse(R"(["0x00012340"])"));
    r = run(R"({"cmd":"overlay_native_block","id":2,"addr":"0x80012340"})");  // already listed
    EXPECT_EQ(r["count"], 1);
    r = run(R"({"cmd":"overlay_native_block","id":3,"clear":1})");
    EXPECT_EQ(r["count"], 0);
    EXPECT_EQ(r["hits"], 0);
    EXPECT_TRUE(r["blocked"].empty());
}

TEST_F(CodeCacheCommands, OverlayDumpWritesEachDirtyRunByItsCrc) {
    const std::string dir = (dir_ / "ovl").string();
    // With no page marked dirty, the dump must succeed with an empty region list.
    dirty_ram_reset_for_boot();
    json r = run(R"({"cmd":"overlay_dump","id":1,"dir":")" + dir + "\"}");
    EXPECT_TRUE(r["regions"].empty()) << r.dump();

    // Two dirty pages in a row above the start page, one below it.
    std::vector<uint32_t> words(dirty_ram_get_bitmap_word_count(), 0);
    // Page 160, which is bit 0 of word 5. Both bits of the pair fit in that word; a start page at
    // bit 31 would lose the second one.
    const uint32_t first = 0xA0000 / 4096;
    words[first / 32] |= 3u << (first % 32);
    // Page 4 is address 0x4000, below the lo of 0x98000 passed to the dump, so it must not show up
    // as a second region.
    words[0] |= 1u << 4;
    dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));
    for (uint32_t i = 0; i < 8192; ++i) g_psx_ram[0xA0000 + i] = uint8_t(i * 7);
    r = run(R"({"cmd":"overlay_dump","id":2,"lo":"0x98000","dir":")" + dir + "\"}");
    ASSERT_EQ(r["regions"].size(), 1u) << r.dump();
    // Taken over both pages at once: adjacent dirty pages form one region and one file, named by
    // the checksum of its 8192 bytes in eight uppercase hex digits.
    const uint32_t crc = crc32_compute(g_psx_ram + 0xA0000, 8192);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    EXPECT_EQ(r["regions"][0]["addr"], "0x000A0000");
    EXPECT_EQ(r["regions"][0]["size"], 8192);
    EXPECT_EQ(r["regions"][0]["file"], name);
    // The test never creates the ovl folder, so the command has to.
    EXPECT_EQ(std::filesystem::file_size(dir_ / "ovl" / name), 8192u);
    // TearDown does not touch the dirty bitmap, so the pages marked here are cleared by hand.
    dirty_ram_reset_for_boot();
}

}  // namespace
