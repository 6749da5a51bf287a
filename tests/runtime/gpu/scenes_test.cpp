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

TEST(GpuScenes, VramMatchesTheFrozenPicture) {
    struct Scene {
        const char* name;
        const char* vram_sha256;
    } scenes[] = {
        {"triangles", "880978fff171fdd93c199a95492b2cd691a1ba7fa4a98a4547ebc77c234b6594"},
        {"shapes", "2af8c258aef822a9ae102439d07b204c91c9969fbef997956d548399f83534bc"},
        {"blend", "a88af6b35540f9837ad70dc86ad3e0427f3f4cd73e3f6c9637c745ffa0160151"},
    };
    testsupport::TempDir dir;
    for (const Scene& s : scenes) {
        const std::string script = testsupport::source_path(std::string("tests/runtime/gpu/scenes/") + s.name + ".gpu");
        const std::string prefix = (dir / s.name).string();
        const std::string cmd = std::string(GPU_REPLAY_PATH) + " " + script + " " + prefix + " >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << s.name;
        const std::vector<uint8_t> raw = testsupport::read_file(prefix + ".raw");
        ASSERT_EQ(raw.size(), 1024u * 512u * 2u);
        EXPECT_EQ(sha256_hex(raw), s.vram_sha256) << s.name;
        EXPECT_TRUE(std::filesystem::exists(
            testsupport::source_path(std::string("tests/runtime/gpu/scenes/") + s.name + ".png")))
            << s.name;
    }
}

}  // namespace
