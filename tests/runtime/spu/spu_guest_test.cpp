// Our SPU programs run through the real bus, DMA channel 4, interrupt controller and interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx/dma.h"
#include "psx/guest_runner.h"
#include "psx/spu.h"
#include "psx/video_timing.h"
#include "test_support.h"

namespace {

// What the host's audio output does mid-frame: bring the SPU up to date and drain its ring.
void pump() {
    spu_catch_up();
    spu_output_flush();
}

std::vector<uint32_t> run(const char* program) {
    // With a pump registered the sample event runs the SPU while the guest spins, as in a session.
    psx_set_midframe_audio_pump(pump);
    PsxRunResult r;
    std::string error;
    EXPECT_TRUE(psx_run_exe(testsupport::guest_exe(program).string(), &r, error)) << error;
    EXPECT_FALSE(r.failed) << program;
    EXPECT_EQ(r.mailbox_status, 1u) << program;
    return std::vector<uint32_t>(r.results, r.results + r.mailbox_count);
}

TEST(SpuGuest, SoundRamTransfers) {
    // 1 KiB through the data port reads back by DMA; the data port wraps at the end of sound RAM;
    // a DMA word at 0x7FFFE is dropped and the address continues at 0x00002.
    const std::vector<uint32_t> expected = {0, 0xBEEF0605, 0x1234, 0xBEEF0605, 0x33441234, 0x1122};
    EXPECT_EQ(run("spu_ram"), expected);
}

TEST(SpuGuest, OneVoiceThroughTheCaptureBuffer) {
    const auto r = run("spu_voice");
    ASSERT_EQ(r.size(), 13u);
    const int32_t expected[] = {16, 254, 782, 1498, 2425, 3549, 4858, 6036, 5655, 4008};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(int32_t(r[1 + k]), expected[k]) << "capture sample " << k;
    EXPECT_EQ(r[11], 1u) << "ENDX bit 1";
    EXPECT_EQ(r[12], 0x0200u) << "repeat address";
}

TEST(SpuGuest, InterruptOnceUntilReArmed) {
    // No interrupt before key-on; one when the voice reads the block (status bit 6 set); none while
    // bit 6 stays set; bit 6 clear reads 0, and setting it again re-arms; a data-port write fires
    // at the address (not before), then stays held.
    const std::vector<uint32_t> expected = {0, 1, 1, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(run("spu_irq"), expected);
}

}  // namespace
