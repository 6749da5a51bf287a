// The confinement rules a running render pass obeys: guest stores, device registers, device reads
// and the VRAM write journal.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/render_pass_confinement.h"

namespace {

// Stands in for guest memory and the device bus. The list of forwarded addresses is static because
// the target holds a plain function pointer, which has no way to name a particular Bus.
struct Bus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);
    uint8_t scratch[1024] = {};
    static inline std::vector<uint32_t> forwarded;
    static void write(uint32_t phys, uint32_t, uint32_t) { forwarded.push_back(phys); }
    RenderPassStoreTarget target(uint32_t isolated = 0) {
        // The target points into this object's buffers, so the Bus must outlive it.
        return {ram.data(), uint32_t(ram.size()), scratch, 1024, isolated, write};
    }
};

TEST(RenderPassConfinement, StoresLandOrAreClassified) {
    struct Row {
        uint32_t address, value, width;
        // -1 means the store was accepted, either written to memory or forwarded to the device.
        // Any other value is the class under which it was dropped.
        int klass;
        bool forwarded;
    };
    // For GP1 the top byte of the value decides: 0x10 and 0x04 go through, 0x08 is dropped. For
    // GP0 it is the width, as a halfword is dropped and a word goes through.
    const Row rows[] = {
        {0x80200000u, 0x11223344u, 4, -1, false},  // RAM mirror: offset 0
        {0x1F800010u, 0xAABBu, 2, -1, false},      // scratchpad
        {0x1F801810u, 0, 2, kRpDropGpu, false},    // GP0 narrow
        {0x1F801810u, 0, 4, -1, true},             // GP0 word
        {0x1F801814u, 0x10000000u, 4, -1, true},   // GP1 information request
        {0x1F801814u, 0x04000002u, 4, -1, true},   // GP1 DMA direction
        {0x1F801814u, 0x08000000u, 4, kRpDropGpu, false},
        {0x1F801100u, 0, 4, kRpDropTimer, false},
        {0x1F801C00u, 0, 2, kRpDropSpu, false},
        {0x1F801801u, 0, 1, kRpDropCd, false},
        {0x1F801080u, 0, 4, kRpDropDma, false},
        {0x1F8010E8u, 0, 4, -1, true},  // ordering-table channel
        {0x1F8010A0u, 0, 4, -1, true},
        {0x1F801074u, 0, 4, -1, true},  // interrupt mask
        {0x1F801040u, 0, 1, kRpDropOther, false},
        {0xC0000000u, 0, 4, kRpDropOther, false},
        {0x1F000000u, 0, 4, kRpDropOther, false},
    };
    for (const Row& r : rows) {
        Bus bus;
        // A new Bus brings fresh RAM but not a fresh list, since the list is shared by all of
        // them.
        Bus::forwarded.clear();
        const RenderPassStoreTarget t = bus.target();
        EXPECT_EQ(render_pass_store_to(&t, r.address, r.value, r.width), r.klass) << std::hex << r.address;
        EXPECT_EQ(!Bus::forwarded.empty(), r.forwarded) << std::hex << r.address;
    }
    Bus bus;
    const RenderPassStoreTarget t = bus.target();
    // RAM is 0x200000 bytes, so physical address 0x200000 wraps to offset 0. The bytes land in
    // little-endian order, 0x44 first.
    render_pass_store_to(&t, 0x80200000u, 0x11223344u, 4);
    EXPECT_EQ(bus.ram[0], 0x44);
    EXPECT_EQ(bus.ram[3], 0x11);
    // Offset 0x3FF is the last of the 1024 bytes: the low byte 0xBB is stored there and 0xAA,
    // which would go to offset 1024, is lost.
    render_pass_store_to(&t, 0x1F8003FFu, 0xAABBu, 2);  // only the byte that fits
    EXPECT_EQ(bus.scratch[1023], 0xBB);
    const RenderPassStoreTarget isolated = bus.target(1);
    // With isolation on, a RAM store still reports success but leaves the memory as it was, so the
    // pass cannot tell the difference from the result.
    EXPECT_EQ(render_pass_store_to(&isolated, 0x80000010u, 0xFFu, 1), -1);
    EXPECT_EQ(bus.ram[0x10], 0);
    EXPECT_EQ(render_pass_mmio_class(0x1F801814u, 0x10000000u, 4), -1);
    EXPECT_EQ(render_pass_mmio_class(0x1F801814u, 0x08000000u, 4), kRpDropGpu);
}

TEST(RenderPassConfinement, DeviceReadsFaultOnlyOnUncheckpointedDevices) {
    // The addresses probe the ends of the ranges: 0x1F801803 faults, while 0x1F801804 in the list
    // below does not.
    for (uint32_t p : {0x1F801040u, 0x1F80105Fu, 0x1F801800u, 0x1F801803u, 0x1F801820u, 0x1F801C00u, 0x1F801FFFu})
        EXPECT_TRUE(render_pass_device_read_faults(p)) << std::hex << p;
    for (uint32_t p : {0x1F801070u, 0x1F801810u, 0x1F801100u, 0x1F801804u, 0x1F801828u})
        EXPECT_FALSE(render_pass_device_read_faults(p)) << std::hex << p;
}

struct Journal {
    RenderPassJournal j{};
    ~Journal() { render_pass_journal_free(&j); }
    // Asks about a write with a 320x240 area at the origin of a 1024x512 VRAM. The rectangle is
    // passed by reference because the policy may change it. 0 means go ahead, 1 means journal the
    // returned rectangle first, and 2 means the write is refused.
    int policy(int& x, int& y, int& w, int& h) {
        return render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h);
    }
};

TEST(RenderPassConfinement, VramPolicyClipsJournalsAndRefuses) {
    Journal jr;
    std::vector<uint16_t> vram(1024 * 512, 7);
    // Columns -8 to 7 are cut to 0 to 7, which leaves a width of 8. The result lies inside the
    // area, so nothing needs journaling.
    int x = -8, y = 0, w = 16, h = 16;
    EXPECT_EQ(jr.policy(x, y, w, h), 0);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 8, 16}));
    x = 640, y = 0, w = 16, h = 16;
    ASSERT_EQ(jr.policy(x, y, w, h), 1);
    ASSERT_EQ(render_pass_journal_add(&jr.j, vram.data(), 1024, x, y, w, h), 0);
    x = 644, y = 4, w = 4, h = 4;
    EXPECT_EQ(jr.policy(x, y, w, h), 0);  // inside a journaled rectangle
    int rx = 700, ry = 0, rw = 4, rh = 4;
    // The argument that policy() sets to 1 is 0 here, and a write outside the area is then refused
    // instead of journaled.
    EXPECT_EQ(render_pass_vram_policy(&jr.j, 0, 0, 320, 240, 1024, 512, 0, &rx, &ry, &rw, &rh), 2);
    // Fills entries 1 to 62 after the first one. The 2x2 squares are 4 columns apart, so none is
    // covered by an earlier entry and each needs its own.
    for (int i = 1; i < 63; i++) {
        x = 400 + i * 4, y = 300, w = 2, h = 2;
        ASSERT_EQ(jr.policy(x, y, w, h), 1);
        ASSERT_EQ(render_pass_journal_add(&jr.j, vram.data(), 1024, x, y, w, h), i);
    }
    x = 1000, y = 500, w = 4, h = 4;  // the 64th outside write journals all of VRAM
    ASSERT_EQ(jr.policy(x, y, w, h), 1);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 1024, 512}));
    ASSERT_EQ(render_pass_journal_add(&jr.j, vram.data(), 1024, x, y, w, h), 63);
    x = 900, y = 10, w = 8, h = 8;
    EXPECT_EQ(jr.policy(x, y, w, h), 0);
    // All 64 entries are in use, so another add fails.
    EXPECT_EQ(render_pass_journal_add(&jr.j, vram.data(), 1024, 0, 0, 1, 1), -1);
}

TEST(RenderPassConfinement, OverlappingRollbackKeepsTheOldestPixels) {
    Journal jr;
    std::vector<uint16_t> vram(1024 * 512, 1);
    ASSERT_EQ(render_pass_journal_add(&jr.j, vram.data(), 1024, 640, 0, 16, 16), 0);
    // The second entry is taken after this fill, so it records 2 where it overlaps the first, in
    // columns 648 to 655 and rows 8 to 15.
    for (int yy = 0; yy < 16; yy++)
        for (int xx = 0; xx < 16; xx++) vram[yy * 1024 + 640 + xx] = 2;
    ASSERT_EQ(render_pass_journal_add(&jr.j, vram.data(), 1024, 648, 8, 16, 16), 1);
    for (int yy = 0; yy < 32; yy++)
        for (int xx = 0; xx < 32; xx++) vram[yy * 1024 + 640 + xx] = 3;
    // The entries have to take effect newest first: the second puts 2 back into the overlap, then
    // the first replaces it with 1. In the other order the 2 would remain.
    render_pass_journal_rollback(&jr.j, vram.data(), 1024);
    EXPECT_EQ(jr.j.count, 0);
    for (int yy = 0; yy < 16; yy++)
        for (int xx = 0; xx < 16; xx++) ASSERT_EQ(vram[yy * 1024 + 640 + xx], 1) << xx << "," << yy;
    EXPECT_EQ(vram[10 * 1024 + 650], 1);  // both entries: the first one's older pixels win
    EXPECT_EQ(vram[20 * 1024 + 660], 1);
    EXPECT_EQ(vram[30 * 1024 + 670], 3);  // never journaled
}

}  // namespace
