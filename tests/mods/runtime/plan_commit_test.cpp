// Commits without a program: when the disc's digest is measured, and what a failed install keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "debug/launch_timing.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// The disc-digest records completed after record `after`; the ring keeps only the newest 256, so
// earlier cases' records are told apart by their completion numbers.
int disc_hash_records(uint64_t after) {
    HostLaunchTimingRecord records[kHostLaunchTimingCapacity];
    const int n = host_launch_timing_snapshot(records, kHostLaunchTimingCapacity, nullptr, nullptr);
    int count = 0;
    // The comparison is strict, so the record numbered `after` itself is not counted. Each match
    // adds one, as the bool converts to 0 or 1.
    for (int i = 0; i < n; ++i) count += records[i].stage == kLaunchDiscHash && records[i].seq > after;
    return count;
}

// Asks for the total alone, with no buffer and a capacity of 0. Taken before a step, the result is
// the baseline to hand to disc_hash_records.
uint64_t completed_records() {
    uint64_t total = 0;
    host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
    return total;
}

// Gives each test its own folder with a small disc image and, through put(), one installed package
// "p" whose single feature is on by default. put() also starts the runtime, so a test only has to
// commit afterwards.
struct Commit : ::testing::Test {
    testsupport::TempDir dir;
    fs::path disc = dir / "disc.iso";
    void SetUp() override { std::ofstream(disc, std::ios::binary) << std::string(4096, '\0'); }
    // `patch` supplies the lines that say where the patch goes. It is pasted in front of
    // "expected", so it has to end with a newline. A second call overwrites the same manifest and
    // starts the runtime again, which discards the plan committed before.
    void put(const std::string& patch) {
        fs::create_directories(dir / "mods/installed/p/1.0.0");
        testsupport::write_text(dir / "mods/installed/p/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\n"
                                "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                                "[[patch]]\nfeature = \"f\"\n" + patch + "expected = \"00\"\nreplace = \"01\"\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0x80010000u, disc, &error)) << error;
    }
};

TEST_F(Commit, OnlyDiscChangesMeasureTheDiscAndOnce) {
    put("target = \"main_exe\"\naddress = 0x80010000\n");
    // Read after put(), so nothing recorded during the first start-up can enter the counts below.
    const uint64_t before = completed_records();
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    // A patch to the main executable does not depend on the disc's digest, so the commit neither
    // records a measurement nor fills in the digest.
    EXPECT_EQ(disc_hash_records(before), 0);
    EXPECT_TRUE(state().launch_disc_digest.empty());
    // Start-up and the patch both give 0x80010000; the stored address lacks the segment bit,
    // leaving 0x00010000.
    EXPECT_EQ(state().dispatch_address, 0x00010000u);

    put("target = \"disc_raw\"\noffset = 4704\n");
    ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    // The same disc is committed twice in a row. The count of 1 below shows that the second commit
    // reuses the digest measured by the first.
    ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    EXPECT_EQ(disc_hash_records(before), 1);
    EXPECT_EQ(state().launch_disc_digest.size(), 64u);
    // A raw sector has 2352 bytes, so offset 4704 is 2 * 2352, the first byte of sector 2, and the
    // index holds its write under that number.
    EXPECT_EQ(state().sector_index.raw_writes.count(2), 1u);
    // A netplay commit always measures.
    ASSERT_TRUE(mod_runtime_commit(disc, &error, false)) << error;
    EXPECT_EQ(disc_hash_records(before), 2);
}

// A new plan is resolved apart from the committed one and replaces it only on success. The
// fingerprint is the witness: it must stay the same across the failed commit and become empty on a
// new start-up.
TEST_F(Commit, AFailedPlanKeepsTheCommittedOne) {
    put("target = \"main_exe\"\naddress = 0x80010000\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    const std::string committed = mod_runtime_fingerprint();
    fs::create_directories(dir / "mods/installed/q/1.0.0");
    testsupport::write_text(dir / "mods/installed/q/1.0.0/manifest.toml",
                            "format_version = 13\nid = \"q\"\nversion = \"1.0.0\"\nname = \"Q\"\nconflicts = [\"p\"]\n"
                            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n");
    // Only the package folder is scanned again here. Calling mod_runtime_initialize to pick up "q"
    // would forget the committed plan, and there would be nothing left to keep.
    ASSERT_TRUE(state().manager.scan(&error)) << error;
    // "q" declares a conflict with "p" and both are on by default, so no plan can hold the two
    // together.
    EXPECT_FALSE(mod_runtime_commit(disc, &error, true));
    EXPECT_EQ(mod_runtime_fingerprint(), committed);
    // The failed result shows up in the preview, while the fingerprint still describes the plan in
    // force.
    EXPECT_FALSE(state().preview.ok);
    // A second start-up forgets the plan.
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0, disc, &error));
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    EXPECT_FALSE(state().plan_installed);
}

}  // namespace
}  // namespace KestrivelV4

namespace KestrivelV4 {
namespace {

// Start-up alone makes the folders: no commit takes place, and the disc path names a file that was
// never created, which leaves the digest empty without failing the start.
TEST(RuntimeStart, TexturePackFoldersAreMadeForTheTitle) {
    testsupport::TempDir dir;
    // Unlike the fixture's put(), this one only writes a manifest. Both packages must be in place
    // before the single mod_runtime_initialize call below, which reads them.
    const auto put = [&](const std::string& id, const std::string& game) {
        fs::create_directories(dir / "mods/installed" / id / "1.0.0");
        testsupport::write_text(dir / "mods/installed" / id / "1.0.0/manifest.toml",
                                "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"T\"\n"
                                "[[target]]\ngame_id = \"" + game + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n"
                                "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n");
    };
    put("any", "*");
    put("other", "SLUS-99999");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "XYZW-012.34", 0, dir / "none.iso", &error)) << error;
    EXPECT_TRUE(state().startup_disc_digest.empty());
    const fs::path pack = state().manager.feature_resource_path("any", "f", "pack");
    // The folder is named after the running title with the dot turned into an underscore and the
    // hyphen kept: "XYZW-012.34" gives "XYZW-012_34".
    EXPECT_EQ(pack.filename(), "XYZW-012_34") << pack;
    EXPECT_TRUE(fs::is_directory(pack / "replacements"));
    EXPECT_TRUE(fs::is_directory(pack / "dumps"));
    // "other" targets a different title, so its resource has no path at all for this one.
    EXPECT_TRUE(state().manager.feature_resource_path("other", "f", "pack").empty());
}

}  // namespace
}  // namespace KestrivelV4
