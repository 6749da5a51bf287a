// The fixed-site patches: glyph labels, in-place messages, separators and VRAM patches, run from
// the hook's passes and the VRAM upload check, and the diagnostics the xlate command answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/memory.h"
#include "tests/support/test_support.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

using namespace text_xlate;

namespace {

// Checks the patches that are tied to fixed RAM addresses or VRAM rectangles, and the JSON that
// reports on them. A test pushes rows straight into the shared g_ tables, puts source bytes in RAM
// or pixels in s_vram, and then triggers a pass through the hook or an upload notice. A patch goes
// in only where memory holds its source, so rows may wait over several passes. s_vram stands for
// video memory and is indexed row first, [y][x].
uint16_t s_vram[512][1024];
uint16_t vram_read(int x, int y) { return s_vram[y][x]; }
void vram_write(int x, int y, uint32_t pixel) { s_vram[y][x] = static_cast<uint16_t>(pixel); }

class XlatePatches : public testing::Test {
protected:
    testsupport::TempDir dir;
    uint8_t* ram = nullptr;
    CPUState cpu{};
    void SetUp() override {
        testsupport::write_file(dir / "bios.bin", std::vector<uint8_t>(524288, 0));
        memory_init((dir / "bios.bin").string().c_str());
        ram = memory_get_ram_ptr();
        std::memset(s_vram, 0, sizeof s_vram);
        // Routes the module's pixel access to s_vram; TearDown takes the two functions out again
        // so that later tests do not write here.
        text_xlate_set_vram_access(vram_read, vram_write);
        std::lock_guard<std::mutex> lock(g_mtx);
        g_table.clear();
        g_glyph_labels.clear();
        g_msg_inplace.clear();
        g_msg_seps.clear();
        g_vram_patches.clear();
        g_apply_armed = true;
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_glyph_labels.clear();
        g_msg_inplace.clear();
        g_msg_seps.clear();
        g_vram_patches.clear();
        // The counters are separate from the vectors, so clearing the rows alone would leave stale
        // counts for the next test. For the same reason, a test that pushes unpatched rows sets
        // the matching count itself.
        g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
        g_apply_armed = false;
        text_xlate_set_vram_access(nullptr, nullptr);
    }
    void put(uint32_t addr, const std::vector<uint8_t>& bytes) {
        std::memcpy(ram + (addr & 0x1FFFFF), bytes.data(), bytes.size());
    }
    std::vector<uint8_t> at(uint32_t addr, size_t n) {
        return std::vector<uint8_t>(ram + (addr & 0x1FFFFF), ram + (addr & 0x1FFFFF) + n);
    }
    // One hook call that runs the passes (every 512th call does).
    void hook_pass() {
        // Restarts the call count so that the very next call is one that runs the passes.
        g_calls = 0;
        text_xlate_on_dispatch(&cpu, 0x80020000);
    }
};

TEST_F(XlatePatches, GlyphLabels) {
    // Seven bytes hold three whole characters and one odd byte. The label OK fills two characters,
    // a full-width space (40 81, low byte first) pads the third, and the odd 0x82 stays.
    const std::vector<uint8_t> src = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82};
    put(0x80100000, src);
    // A guard just past the label's width, which must survive the patch.
    put(0x80100007, {0x5A});
    put(0x80100100, {0x82, 0xA0, 0x82, 0xA2});
    g_glyph_labels.push_back({0x80100000, 7, src, "OK", false});
    // Three letters need six bytes but the width is four, so only A and B are written.
    g_glyph_labels.push_back({0x80100100, 4, {0x82, 0xA0, 0x82, 0xA2}, "ABC", false});
    g_glyph_labels.push_back({0x80100200, 4, {0x82, 0xA0}, "X", false});  // RAM does not hold it yet
    g_glyph_pending = 3;
    hook_pass();
    EXPECT_EQ(at(0x80100000, 8), (std::vector<uint8_t>{0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0x82, 0x5A}));
    EXPECT_EQ(at(0x80100100, 4), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82}));
    // Two of the three rows matched; the last stays pending so that a later pass can try it again.
    EXPECT_EQ(g_glyph_pending, 1);
    EXPECT_TRUE(g_glyph_labels[0].patched);
    EXPECT_FALSE(g_glyph_labels[2].patched);
}

TEST_F(XlatePatches, InPlaceMessagesAfterTheGameWritesThem) {
    const std::vector<uint8_t> src = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
    put(0x80110000, src);
    // The filler does not match the source, which holds the row back, and it later shows whether
    // the two bytes after the text were touched.
    put(0x80110100, std::vector<uint8_t>(8, 0x11));
    // The source has room for three characters, so D is cut. With kTermFF the terminator goes into
    // the two bytes after the source, which makes eight bytes written for six; with kTermNone
    // those two stay as they were.
    g_msg_inplace.push_back({0x80110000, src, "ABCD", kTermFF, false});
    g_msg_inplace.push_back({0x80110100, src, "ABCD", kTermNone, false});
    g_msg_inplace_pending = 2;
    hook_pass();
    EXPECT_EQ(at(0x80110000, 8), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0xFF, 0xFF}));
    EXPECT_EQ(g_msg_inplace_pending, 1) << "the second is not in RAM yet";
    put(0x80110100, src);
    hook_pass();
    EXPECT_EQ(at(0x80110100, 8), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x11, 0x11}));
    EXPECT_EQ(g_msg_inplace_pending, 0);
}

TEST_F(XlatePatches, SeparatorsAndVramPatches) {
    put(0x80120000, {0x40, 0x81});
    put(0x80120010, {0xFF, 0xFF});
    g_msg_seps.push_back({0x80120000, false});
    g_msg_seps.push_back({0x80120010, false});
    g_msg_sep_pending = 2;
    hook_pass();
    EXPECT_EQ(at(0x80120000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(g_msg_sep_pending, 1) << "FF FF never matches a full-width space";

    g_vram_patches.push_back({10, 20, 2, 1, {0x1111, 0x2222}, {0x3333, 0x4444}, 0});
    g_vram_patch_n = 1;
    s_vram[20][10] = 0x1111;
    s_vram[20][11] = 0x2222;
    // This upload covers columns 0 to 10 and the patch needs 10 and 11, so nothing may change even
    // though both source pixels are there.
    text_xlate_vram_upload(0, 0, 11, 64);  // half of the patch
    EXPECT_EQ(s_vram[20][10], 0x1111);
    // Columns 8 to 15 and rows 16 to 23 contain the whole patch.
    text_xlate_vram_upload(8, 16, 8, 8);
    EXPECT_EQ(s_vram[20][10], 0x3333);
    EXPECT_EQ(s_vram[20][11], 0x4444);
    text_xlate_vram_upload(8, 16, 8, 8);  // VRAM already shows the replacement
    // The count stays at 1 because the pixels no longer equal the patch's source.
    EXPECT_EQ(g_vram_patches[0].applied, 1u);

    s_vram[20][10] = 0x1111;
    s_vram[20][11] = 0x2222;
    char buf[4096];
    // The command itself applies patches whose source is showing, without any upload: applied_now
    // counts this request, applied the running total of 2.
    const int n = text_xlate_debug_json("vpatch", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "{\"applied_now\":1,\"patches\":[{\"x\":10,\"y\":20,\"w\":2,\"h\":1,\"applied\":2}]}");
}

TEST_F(XlatePatches, DiagnosticsJson) {
    g_glyph_labels.push_back({0x80100000, 4, {0x82, 0xA0}, "O\"K", true});
    char buf[4096];
    // A null subcommand gives the statistics. The call fills buf and returns the length before the
    // string is built from both.
    std::string stats(buf, text_xlate_debug_json(nullptr, buf, sizeof buf));
    EXPECT_NE(stats.find("\"apply\":true,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"glyph_labels\":1,\"glyph_patched\":1,"), std::string::npos) << stats;
    EXPECT_NE(stats.find(",\"msg_inplace_pending\":0}"), std::string::npos) << stats;
    EXPECT_EQ(std::string(buf, text_xlate_debug_json("glyph", buf, sizeof buf)),
              "[{\"addr\":\"80100000\",\"width\":4,\"patched\":true,\"en\":\"O\\\"K\"}]");
    {
        // The inner block releases the lock before the next request for JSON.
        std::lock_guard<std::mutex> lock(g_mtx);
        CapturedRecord r{};
        r.prefix[0] = 0x83;
        r.prefix[1] = 0x6E;
        r.prefix_length = 2;
        r.length = 2;
        r.address = 0x80100001;
        r.count = 3;
        r.term = kTermFF;
        r.translated = true;
        g_inv[0x1234] = r;
    }
    EXPECT_EQ(std::string(buf, text_xlate_debug_json("all", buf, sizeof buf)),
              "[{\"hash\":\"0000000000001234\",\"addr\":\"80100001\",\"pc\":\"00000000\",\"ra\":\"00000000\",\"len\":2,"
              "\"count\":3,\"term\":\"ffff\",\"xl\":true,\"hex\":\"836e\"}]");
    // The only captured record is marked as translated, so nothing is left to do.
    EXPECT_EQ(std::string(buf, text_xlate_debug_json("todo", buf, sizeof buf)), "[]");
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
    // A cut answer reports the length it needed.
    EXPECT_GT(text_xlate_debug_json("stats", buf, 8), 8);
    std::lock_guard<std::mutex> lock(g_mtx);
    // The fixture does not clear g_inv, so the test removes its own record.
    g_inv.clear();
}

}  // namespace
