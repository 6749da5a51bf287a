// Golden scenes: each script under scenes/ replayed through gpu_replay must give the same VRAM
// as when it was frozen (its picture is kept beside the script for review).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "psx/checksum.h"
#include "tests/support/test_support.h"

namespace {

// Two digits a byte keep leading zeros (0x0a gives "0a"), and the digits are lower case, as in the
// frozen strings; the third char of the buffer holds the terminator.
std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string hex;
    char buf[3];
    for (uint8_t b : digest) {
        std::snprintf(buf, sizeof(buf), "%02x", b);
        hex += buf;
    }
    return hex;
}

// A scene that fails to run or dumps the wrong size ends the test, while a hash mismatch is
// recorded and the next scene still runs. The hash covers all of VRAM, so one changed pixel fails
// it without saying where.
TEST(GpuScenes, VramMatchesTheFrozenPicture) {
    struct Scene {
        const char* name;
        const char* vram_sha256;
    } scenes[] = {
        {"triangles", "361532c9f0ef855c9cee9635f1c638900707da829c2ea7cf4451f3cb3b4acea6"},
        {"shapes", "8949f0acb14f1d0514e99457e6c112c5eb6f7c48b3adf55b070d0c8182ed2b56"},
        {"blend", "20170b7173a2268c92720bfd314220843e6d916cbca9db210397599127e6e4c2"},
    };
    testsupport::TempDir dir;
    for (const Scene& s : scenes) {
        const std::string script = testsupport::source_path(std::string("tests/runtime/gpu/scenes/") + s.name + ".gpu");
        const std::string prefix = (dir / s.name).string();
        // Output is discarded, so a failing run shows only the scene's name; run the command by
        // hand to see its message.
        const std::string cmd = std::string(GPU_REPLAY_PATH) + " " + script + " " + prefix + " >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << s.name;
        const std::vector<uint8_t> raw = testsupport::read_file(prefix + ".raw");
        ASSERT_EQ(raw.size(), 1024u * 512u * 2u);
        EXPECT_EQ(sha256_hex(raw), s.vram_sha256) << s.name;
        // Only the picture's presence is checked; its pixels are not compared with the dump.
        EXPECT_TRUE(std::filesystem::exists(
            testsupport::source_path(std::string("tests/runtime/gpu/scenes/") + s.name + ".png")))
            << s.name;
    }
}

}  // namespace
