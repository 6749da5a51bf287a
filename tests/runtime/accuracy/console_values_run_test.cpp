// The real program boots our register programs from a disc; each prints what the console prints
// for the register corners it checks (GPUSTAT bits 15, 25 and 31 and its narrow loads, word stores to
// the serial ports' mode registers, halfword and word stores to the CD-ROM port, SWL and SWR to
// on-die registers, partial stores and volume read-back on the SPU, SIO1's internal register, the
// bus's last word in the lanes I_MASK and the counters do not drive and on the empty expansion 3,
// counter 2's clock source 1 starting a cycle after source 0), and the lines are compared with the
// console's. PSX_CONSOLE_TIMING changes none of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_lines.h"
#include "guest_mailbox_run.h"

namespace {

void expect_program_lines(const char* guest, const std::vector<std::string>& console) {
    for (const bool timing : {false, true}) {
        SCOPED_TRACE(timing ? "console timing" : "own timing");
        testsupport::MailboxGuest g{guest, {}};
        g.env.push_back(timing ? "PSX_CONSOLE_TIMING=1" : "PSX_CONSOLE_TIMING=0");
        const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
        ASSERT_TRUE(r.done) << r.output;
        testsupport::expect_console_lines(r.output, console);
    }
}

TEST(ConsoleValuesRun, GpuStatusBits) {
    expect_program_lines("gpu_gp1_allow_hold", {
                                                   "gpustat 15 after e1 bit 11 without gp1(09h): 0",
                                                   "gpustat 15 after e1 bit 11 with gp1(09h): 1",
                                                   "gpustat 15 after a polygon's page bit 11 with gp1(09h): 1",
                                                   "gpustat 25 with dma direction 0: 0",
                                                   "gpustat 25 with dma direction 1: 1",
                                                   "gpustat 25 with dma direction 2 is bit 28: yes",
                                                   "gpustat 25 with dma direction 3 is bit 27: yes",
                                               });
}

TEST(ConsoleValuesRun, GpuLineBit) {
    expect_program_lines("gpu_line_bit_hold", {
                                                  "gpustat 31 just after vblank with 240 lines: 0",
                                                  "gpustat 31 changes every line of a 240-line frame: yes",
                                                  "gpustat 31 polled alone changes every line of a 240-line frame: yes",
                                                  "gpustat 31 changes over two 480-line fields: 1",
                                              });
}

TEST(ConsoleValuesRun, GteDepthFromTheWrappedSum) {
    expect_program_lines("gte_depth_hold", {
                                               "rtps sf=1 past the 44-bit depth range: sz3: ffff",
                                               "rtps sf=1 past the 44-bit depth range: divide overflow: 0",
                                           });
}

// The console reads 247 where source 0 reads 248, 123 cycles after a mode write and every 123 after.
TEST(ConsoleValuesRun, CounterTwoOnClockSourceOneStartsACycleLate) {
    expect_program_lines("timer_clock_source_hold", {"counter 2 on clock source 1 reads less than on source 0 by: 1"});
}

TEST(ConsoleValuesRun, RegisterWidths) {
    expect_program_lines("io_widths_hold", {
                                               "lhu gpustat is its low half: yes",
                                               "lbu gpustat is its low byte: yes",
                                               "joy_ctrl after a word store to joy_mode: 2",
                                               "sio_ctrl after a word store to sio_mode: 3",
                                               "cd-rom index after a halfword store of 201: 2",
                                               "cd-rom index after a word store of 3: 0",
                                               "dpcr ffffffff after swl +0 of aabbccdd: aa",
                                               "dpcr ffffffff after swr +1 of aabbccdd: bbccdd00",
                                               "spu main volume l after a store of c07f: c07f",
                                               "spu voice 0 volume l after a store of 8f00: 8f00",
                                               "spu main volume after sb +1 of aabbccdd: 0",
                                               "spu main volume after sb +2 of aabbccdd: ccdd0000",
                                               "spu main volume after swl +2 of aabbccdd: bbcc",
                                               "spu main volume after swl +3 of aabbccdd: aabbccdd",
                                               "spu main volume after swr +1 of aabbccdd: dd00",
                                               "spu main volume after swr +3 of aabbccdd: 0",
                                               "sio_misc after a store of 0: c0c0",
                                               "i_mask after sb of 12345678: 12340678",
                                               "i_mask after sh of 12345678: 12340678",
                                               "t0_target after sb of 12345678: 12345678",
                                               "t0_target after sh of 12345678: 12345678",
                                               "expansion 3 word after sb of 12345678: ff785678",
                                               "expansion 3 word after sw of 12345678: ff341234",
                                               "expansion 3 half after sb of 12345678: ff78",
                                               "expansion 3 byte after sb of 12345678: 78",
                                               "expansion 3 half after sh of 12345678: 7f78",
                                               "t0_target word after sw of 12345678 behind a refill: 3c195678",
                                               "t0_target word after sw of 12345678 from the cache: 12345678",
                                           });
}

}  // namespace
