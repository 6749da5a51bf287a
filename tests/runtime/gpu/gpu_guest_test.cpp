// End to end: a guest program draws each golden scene through GP0/GP1 stores and a DMA ordering
// table, reads VRAM back with GP0 C0h and GPUREAD, and must see exactly what the replay tool
// draws from the same script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/guest_runner.h"
#include "tests/support/test_support.h"

namespace {

// Folds a whole 32-bit word per step, so the result differs from the usual byte-wise FNV-1a. Each
// word is two pixels with the left one in the low half, and one to three trailing bytes would be
// dropped.
uint32_t fnv1a_words(const std::vector<uint8_t>& raw) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        // The top byte is widened before the shift, because a promoted int shifted by 24 would run
        // into the sign bit from 0x80 up.
        const uint32_t w = raw[i] | raw[i + 1] << 8 | raw[i + 2] << 16 | static_cast<uint32_t>(raw[i + 3]) << 24;
        h = (h ^ w) * 16777619u;
    }
    return h;
}

class GpuGuestScene : public ::testing::TestWithParam<const char*> {};

TEST_P(GpuGuestScene, GuestDrawsTheSameVramAsTheReplay) {
    const std::string scene = GetParam();
    testsupport::TempDir dir;
    const std::string script = testsupport::source_path("tests/runtime/gpu/scenes/" + scene + ".gpu").string();
    const std::string prefix = (dir / scene).string();
    // std::system returns a wait status, not an exit code, so both macros are needed to tell a
    // clean exit from a signal.
    const int rc = std::system((std::string(GPU_REPLAY_PATH) + " " + script + " " + prefix + " >/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    const std::vector<uint8_t> expected = testsupport::read_file(prefix + ".raw");
    ASSERT_EQ(expected.size(), 1024u * 512u * 2u);

    // The GPU as a fresh machine starts it.
    gpu_set_draw_timing(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp1(0x04000000u);
    ASSERT_NE(gpu_read_gpustat() & (1u << 26), 0u);
    ASSERT_EQ(gpu_read_gpuread(), 0u);
    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u));

    PsxRunOptions options;
    options.prepare = [] {
        gpu_set_draw_timing(0);
        gpu_set_vblank_callback(nullptr);
    };
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("gpu_scene_" + scene).string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    ASSERT_GE(r.mailbox_count, 1u);

    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    // The size itself means "no difference". The index counts bytes: byte 2050 is pixel 1025,
    // reported as 1,1.
    size_t first_diff = expected.size();
    for (size_t i = 0; i < expected.size(); i++)
        if (vram[i] != expected[i]) {
            first_diff = i;
            break;
        }
    EXPECT_EQ(first_diff, expected.size())
        << "first differing pixel " << (first_diff / 2) % 1024 << "," << (first_diff / 2) / 1024;
    // The guest's hash is its last mailbox word; the count check above keeps this index from going
    // below zero.
    EXPECT_EQ(r.results[r.mailbox_count - 1], fnv1a_words(expected)) << "hash of the GPUREAD words";
}

// Each name picks both scenes/<name>.gpu and the guest program gpu_scene_<name>, so a new scene
// needs both.
INSTANTIATE_TEST_SUITE_P(Scenes, GpuGuestScene, ::testing::Values("triangles", "shapes", "blend"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
