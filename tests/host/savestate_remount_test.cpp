// Save-state disc remount requests that are refused: each refusal's sentence, with the roster,
// serials and program discs of a two-disc title.
#include "host/savestate_remount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/disc_roster.h"
#include "test_support.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// Writes an image whose SYSTEM.CNF boots the given file, so "SLUS_000.01" stands for serial
// SLUS-00001; a failed write is reported but the path still comes back.
fs::path disc_with(const fs::path& out, const std::string& boot) {
    mkdisc::DiscSpec spec;
    const std::string cnf = "BOOT = cdrom:\\" + boot + ";1\r\n";
    spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    spec.files.push_back({boot, std::vector<uint8_t>(4096, 1)});
    std::string error;
    EXPECT_TRUE(mkdisc::write_disc(spec, out.string(), error)) << error;
    return out;
}

std::string refusal(int32_t disc) {
    // Prefilled so that a refusal which writes no sentence shows up as "stale".
    char error[200] = "stale";
    EXPECT_EQ(psx_frontend_savestate_mount_disc(disc, error, sizeof error), 0) << disc;
    return error;
}

TEST(SavestateRemount, RefusalsNameTheirReason) {
    testsupport::TempDir dir;
    // Disc 2's roster image carries disc 1's serial.
    const fs::path one = disc_with(dir / "one.iso", "SLUS_000.01");
    const fs::path two = disc_with(dir / "two.iso", "SLUS_000.01");
    g_disc_metadata_roster = {one, two};
    g_disc_serials = {"SLUS-00001", "SLUS-00002"};
    g_program_discs.clear();
    g_session_disc_images.clear();
    // Disc numbers count from 1, so with two roster entries these fall off either end.
    for (int32_t d : {0, -1, 3}) EXPECT_EQ(refusal(d), "it is not a disc of this game") << d;
    EXPECT_EQ(refusal(2), "the image at its path is not that disc (SLUS-00002)");
    fs::remove(two);
    EXPECT_EQ(refusal(2), "its image (SLUS-00002) was not found");
    // With one serial for two discs, disc 2 has none to name and the sentence drops its
    // parenthesis.
    g_disc_serials = {"SLUS-00001"};
    EXPECT_EQ(refusal(2), "its image was not found");
    // The image is still missing here, so this shows the program's disc list being decided before
    // the file is looked for.
    g_program_discs = {1};
    EXPECT_EQ(refusal(2), "it is not a disc of this game");
    // A caller may pass no buffer and still get the 0.
    char* none = nullptr;
    EXPECT_EQ(psx_frontend_savestate_mount_disc(2, none, 0), 0);
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
}

}  // namespace
