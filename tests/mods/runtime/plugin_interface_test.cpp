// The plugin interface's arena allocation, command registry and counter limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_commands.h"
#include "mods/mod_counters.h"
#include "mods/runtime/plugin_interface.h"
#include "psx/mod_arenas.h"

namespace {

// Exercises the calls offered to plugins at their limits: alignment and size in the two memory
// arenas, name length and slots in the command registry, and the overflow of the counters. This
// state is shared by the whole process, so the cases either reset or unregister what they used, or
// run in a child. The arena case depends on its order, since each address follows from the
// allocations before it.
TEST(PluginInterface, ArenaAllocationAndDrawWrites) {
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 0), 0x9F000000u);
    // The first block ends at 0x9F000010 and the next multiple of 64 is 0x9F000040. This block
    // then ends at 0x9F000048.
    EXPECT_EQ(psx_mod_alloc_guest_memory(8, 64), 0x9F000040u);
    // An alignment of 3 is not a power of two, and the other three requests fail on too large an
    // alignment, an empty size and too large a size. None of them moves the arena on, as the later
    // allocation at 0x9F000048 shows.
    EXPECT_EQ(psx_mod_alloc_guest_memory(8, 3), 0u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(8, 8192), 0u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(0, 4), 0u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(0x100000, 4), 0u);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000u, bytes, 4), 0) << "nothing allocated yet";
    EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(0x800000, 4), 0x80800000u);
    // The previous request took the entire 0x800000 bytes, so not even four more fit.
    EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(4, 4), 0u);
    // The sum is 0x80FFFFFC, so the four bytes end exactly at the arena's last byte, 0x80FFFFFF.
    // Starting one byte later would run past it and is refused as a whole.
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x807FFFFCu + 0x800000u, bytes, 4), 1);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x807FFFFDu + 0x800000u, bytes, 4), 0);
    // The same offset through another segment is refused: draw writes are not folded to a physical
    // address.
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0xC0800000u, bytes, 4), 0);
    const uint8_t* view = psx_mod_gpu_dma_read_view(0x80FFFFFCu, 4);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[3], 4);

    EXPECT_EQ(psx_mod_memory_begin_session(0), 1);
    EXPECT_EQ(psx_mod_alloc_guest_memory(4, 4), 0x9F000048u) << "flag 0 keeps the arenas";
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    // A reset also withdraws read access to what was allocated before, until it is allocated anew.
    EXPECT_EQ(psx_mod_gpu_dma_read_view(0x80800000u, 4), nullptr);
    EXPECT_EQ(psx_mod_alloc_guest_memory(4, 4), 0x9F000000u);
    psx_mod_memory_reset_session();
}

// Copies its arguments into the reply, cut to `cap`, and returns 3, so a caller can tell the
// handler's result from the registry's own 0, 1 and -1.
int echo(const char* args, char* reply, size_t cap, void*) {
    std::snprintf(reply, cap, "%s", args);
    return 3;
}

TEST(PluginInterface, CommandRegistryLimits) {
    const std::string longest(63, 'a');
    EXPECT_EQ(psx_mod_register_command(longest.c_str(), echo, nullptr), 1);
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'a').c_str(), echo, nullptr), 0);
    EXPECT_EQ(psx_mod_register_command("", echo, nullptr), 0);
    EXPECT_EQ(psx_mod_register_command("x", nullptr, nullptr), 0);
    std::vector<std::string> names{longest};
    // The 63-character name already holds one slot, so fifteen more fill all sixteen. A new name
    // then fails, while a known name reuses its slot.
    for (int i = 1; i < 16; ++i) {
        names.push_back("cmd" + std::to_string(i));
        ASSERT_EQ(psx_mod_register_command(names.back().c_str(), echo, nullptr), 1) << i;
    }
    EXPECT_EQ(psx_mod_register_command("seventeenth", echo, nullptr), 0);
    EXPECT_EQ(psx_mod_register_command("cmd3", echo, nullptr), 1) << "replacing still works";

    // There is room for the terminator alone. The 'z' shows that the reply is really written, also
    // when the command name is null and the call fails.
    char reply[1] = {'z'};
    EXPECT_EQ(psx_mod_run_command("cmd3", "long text", reply, sizeof reply), 3);
    EXPECT_EQ(reply[0], '\0');
    reply[0] = 'z';
    EXPECT_EQ(psx_mod_run_command(nullptr, "x", reply, sizeof reply), -1);
    EXPECT_EQ(reply[0], '\0');
    EXPECT_EQ(psx_mod_run_command("cmd3", "x", reply, 0), -1);
    for (const std::string& name : names) psx_mod_unregister_command(name.c_str());
}

// 129 distinct names and one more addition: reports the registered count and the overflow's growth.
[[noreturn]] void fill_counters_and_exit() {
    static char names[130][16];
    for (int i = 0; i < 130; ++i) {
        std::snprintf(names[i], sizeof names[i], "t.c.%d", i);
        psx_mod_counter_add(names[i], 1);
    }
    uint64_t before = 0, after = 0;
    char copied[10][96];
    uint64_t values[10], stamps[10];
    // The return value is the number of registered counters, 128, even though the arrays take only
    // ten.
    const int registered = psx_mod_counters_snapshot(copied, values, stamps, 10, &before);
    // Names 0 to 127 fill the registry, so "t.c.129" goes to the overflow and adds 5. The empty
    // name's 7 is dropped, which keeps the difference at 5 and not 12.
    psx_mod_counter_add("t.c.129", 5);
    psx_mod_counter_add("", 7);
    psx_mod_counters_snapshot(copied, values, stamps, 10, &after);
    std::fprintf(stderr, "registered %d overflow %llu\n", registered, static_cast<unsigned long long>(after - before));
    std::exit(0);
}

// Filling the process-wide registry would starve the other tests' counters: a child does it.
TEST(PluginInterface, CountersBeyondTheRegistryGoToTheOverflow) {
    EXPECT_EXIT(fill_counters_and_exit(), ::testing::ExitedWithCode(0), "registered 128 overflow 5");
}

}  // namespace
