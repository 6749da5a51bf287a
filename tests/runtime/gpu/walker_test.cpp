// The linked-list walker (the DMA controller's) as the GPU is fed by it: costs per node and word,
// skipped nodes, cancel, and an ordering table walked into GP0.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "gpu_fixture.h"
#include "psx/dma_gpu_ll.h"
#include "psx/gpu.h"

namespace {

// Context handed to the kOps callbacks as their void pointer: ram is what the walker reads, the
// other containers record what it reports. Reading an address absent from ram yields 0, as map
// indexing inserts a zero.
struct Walk {
    std::map<uint32_t, uint32_t> ram;
    std::vector<uint32_t> words;
    std::vector<int> completes;  // error flag per completion
    int reads = 0;
    bool skip = false;
    bool to_gp0 = false;
};

// The callbacks are matched to the ops by position, so their order must follow DmaGpuLlOps. The
// fourth returns 0 to refuse a node, and the last one set receives the error flag when the list
// ends.
const DmaGpuLlOps kOps = {
    nullptr,
    [](void* c, uint32_t a) {
        auto* w = static_cast<Walk*>(c);
        w->reads++;
        return w->ram[a];
    },
    nullptr,
    [](void* c, uint32_t, uint32_t) { return static_cast<Walk*>(c)->skip ? 0 : 1; },
    [](void* c, uint32_t a, uint32_t word) {
        auto* w = static_cast<Walk*>(c);
        w->words.push_back(word);
        if (w->to_gp0) {
            // The source address is set before its word is written, so the two stay paired.
            gpu_set_gp0_source(a);
            gpu_write_gp0(word);
        }
    },
    [](void* c, int error) { static_cast<Walk*>(c)->completes.push_back(error); },
    nullptr,
};

TEST(GpuWalker, CyclesPerHeaderAndWord) {
    Walk w;
    // The top byte of a header is the word count and the low 24 bits the next node; 0xFFFFFF ends
    // the list. This node has 3 words and no successor.
    w.ram[0x100] = 0x03FFFFFF;
    w.ram[0x104] = 1;
    w.ram[0x108] = 2;
    w.ram[0x10C] = 3;
    DmaGpuLlWalker k;
    dma_gpu_ll_start(&k, 0x100, 262144);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&k), 1u);
    for (int cycle = 1; cycle <= 3; cycle++) {
        dma_gpu_ll_advance(&k, 1, &kOps, &w);
        // The header takes the first cycle and each word one more: 0, 1 and 2 words after cycles 1
        // to 3. The fourth cycle delivers the last word and the completion together.
        EXPECT_EQ(w.words.size(), static_cast<size_t>(cycle - 1)) << cycle;
        EXPECT_TRUE(w.completes.empty());
    }
    dma_gpu_ll_advance(&k, 1, &kOps, &w);
    EXPECT_EQ(w.words, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(w.completes, std::vector<int>{0});

    Walk e;
    e.ram[0x200] = 0x00FFFFFF;
    dma_gpu_ll_start(&k, 0x200, 262144);
    dma_gpu_ll_advance(&k, 1, &kOps, &e);
    EXPECT_EQ(e.completes, std::vector<int>{0});
    EXPECT_EQ(k.empty_node_index, 0);

    // A node refused by begin_node still costs its words, unread.
    Walk s = w;
    s.words.clear();
    s.completes.clear();
    s.reads = 0;
    s.skip = true;
    dma_gpu_ll_start(&k, 0x100, 262144);
    dma_gpu_ll_advance(&k, 3, &kOps, &s);
    EXPECT_TRUE(s.completes.empty());
    dma_gpu_ll_advance(&k, 1, &kOps, &s);
    EXPECT_EQ(s.completes, std::vector<int>{0});
    EXPECT_EQ(s.reads, 1) << "only the header";
    EXPECT_TRUE(s.words.empty());

    Walk c = w;
    c.completes.clear();
    dma_gpu_ll_start(&k, 0x100, 262144);
    dma_gpu_ll_advance(&k, 2, &kOps, &c);
    // Two cycles cover the header and one word. After the cancel, even 10 more cycles must not
    // report a completion.
    dma_gpu_ll_cancel(&k);
    dma_gpu_ll_advance(&k, 10, &kOps, &c);
    EXPECT_TRUE(c.completes.empty());
}

struct WalkedVram : GpuFixture {};

TEST_F(WalkedVram, OrderingTableGivesTheSameVramAsDirectWords) {
    // The first packet sets the drawing area to (0,0)-(1023,511), as full_draw_area() is not
    // repeated for the walked run. Then come a 64x64 fill, a shaded triangle, an empty node and a
    // semi-transparent triangle.
    const std::vector<std::vector<uint32_t>> packets = {
        {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u},
        {0x02102030u, 0x00000000u, 0x00400040u},
        {0x300000FFu, 0x00000000u, 0x0000FF00u, 0x00000030u, 0x00FF0000u, 0x00300000u},
        {},
        {0x2200FF00u, 0x00100010u, 0x00100038u, 0x00380010u},
    };
    full_draw_area();
    for (const auto& p : packets)
        for (uint32_t word : p) gp0({word});
    std::vector<uint16_t> direct(gpu_get_vram(), gpu_get_vram() + 1024 * 512);

    gpu_init();
    Walk w;
    w.to_gp0 = true;
    // Nodes hang backwards from the last ordering-table slot, one packet per slot.
    uint32_t next = 0xFFFFFF, addr = 0x1000;
    std::vector<uint32_t> nodes;
    // Built from the last packet to the first, so each header can name a node that already has an
    // address. The last packet lands at 0x1000 and the first at 0x1400, where the walk starts.
    for (size_t i = packets.size(); i-- > 0;) {
        const uint32_t node = addr;
        w.ram[node] = static_cast<uint32_t>(packets[i].size()) << 24 | next;
        for (size_t k = 0; k < packets[i].size(); k++) w.ram[node + 4 + 4 * static_cast<uint32_t>(k)] = packets[i][k];
        next = node;
        addr += 0x100;
    }
    DmaGpuLlWalker k;
    dma_gpu_ll_start(&k, next, 262144);
    // One call drains the whole list: 5 headers and 15 words.
    dma_gpu_ll_advance(&k, 0xFFFFFFFFu, &kOps, &w);
    ASSERT_EQ(w.completes, std::vector<int>{0});
    EXPECT_EQ(k.empty_node_index, 0);
    EXPECT_EQ(std::memcmp(direct.data(), gpu_get_vram(), direct.size() * 2), 0);
    // Two blank images would also compare equal; pixel (20, 20) lies inside both triangles.
    EXPECT_NE(direct[20 * 1024 + 20], 0) << "the scene drew something";
}

}  // namespace
