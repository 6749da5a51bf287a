// The EXE loader's BSS clear: every byte of the range and none beside it, at any alignment.
#include <gtest/gtest.h>

#include <string>

#include "cpu_fixture.h"
#include "psx/exe_loader.h"

namespace {

// Empty on purpose: the alias gives the test its own suite name over the CPU and memory set-up
// that CpuFixture supplies.
class ExeLoader : public CpuFixture {};

TEST_F(ExeLoader, TheBssIsClearedExactlyAtAnyAlignment) {
    struct Case {
        uint32_t start, size;
    };
    // Starts and sizes mix aligned and odd edges: 0x80100003 with size 6 covers one byte up to the
    // word boundary, the word at 0x80100004 and one byte at 0x80100008.
    for (const Case c : {Case{0x80100000u, 16}, Case{0x80100001u, 1}, Case{0x80100001u, 3}, Case{0x80100003u, 6},
                         Case{0x80100002u, 13}, Case{0x80100004u, 7}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " size " << std::dec << c.size);
        // Refilled for each case, or zeros cleared by the case before would pass for this one's.
        // The window leaves 16 bytes before the lowest start and 32 after the highest end.
        for (uint32_t a = 0x800FFFF0u; a < 0x80100030u; a += 4) psx_host_write_word(a, 0xAAAAAAAAu);
        Kestrivel::PS1Executable exe;
        exe.header.set_word(0x010, 0x80010000u);
        exe.header.set_word(0x018, 0x80010000u);
        exe.header.set_word(0x01C, 4);
        exe.header.set_word(0x028, c.start);
        exe.header.set_word(0x02C, c.size);
        exe.program = {0, 0, 0, 0};
        PsxExeEntry entry{};
        std::string error;
        ASSERT_TRUE(psx_exe_load(exe, 0x801FFF00u, &entry, error)) << error;
        for (uint32_t a = 0x800FFFF0u; a < 0x80100030u; ++a) {
            const bool inside = a >= c.start && a < c.start + c.size;
            EXPECT_EQ(psx_read_byte(a), inside ? 0u : 0xAAu) << std::hex << a;
        }
    }
}

}  // namespace
