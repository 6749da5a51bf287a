// The disc layer and resident packs without a program: the cache key, a preparation without a mod
// plan, the mounted image with a derived disc, and who may ask for another disc, and when.
#include "mods/disc_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "debug/game_start.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/disc_view.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/resident_pack_store.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// The runtime state is process-wide, so each test initializes it again with an empty mods
// directory and no disc.
struct DiscLayer : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        std::string error;
        fs::create_directories(dir / "mods");
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0x80010000u, {}, &error)) << error;
    }
    void TearDown() override { fntrace_restore_game_started(0); }
    // The fill byte tells which disc a read came from. A failure is only recorded with EXPECT,
    // because ASSERT can't be used in a function that returns a value.
    fs::path iso(const std::string& name, uint8_t fill) const {
        std::string error;
        mkdisc::DiscSpec spec;
        spec.files.push_back({"RES.BIN", std::vector<uint8_t>(3000, fill)});
        EXPECT_TRUE(mkdisc::write_disc(spec, (dir / name).string(), error)) << error;
        return dir / name;
    }
};

TEST_F(DiscLayer, TheCacheKeyHashesItsTextsEachEndedByAZeroByte) {
    const PSXResidentFile files[] = {{"A", 0, nullptr}};
    PSXResidentSpec spec{};
    spec.title = "T";
    spec.format = "f";
    spec.files = files;
    spec.file_count = 1;
    // The literal is split so that a digit never follows \0 directly, where it would be read as
    // part of the octal escape. The texts written out take 24 bytes; the 25th is the literal's own
    // terminator, which is hashed as well.
    const char text[] =
        "PSXRES01\0ab\0T\0f\0"
        "0/0\0A\0"
        "0\0";
    static_assert(sizeof text == 25);
    uint8_t want[32];
    psx_sha256_compute(text, 25, want);
    const ResidentDigest key = resident_cache_key("ab", spec);
    EXPECT_EQ(std::string(key.begin(), key.end()), std::string(want, want + 32));
    // A cached pack's place holding a FIFO or a device is neither waited for nor read.
    ASSERT_EQ(mkfifo((dir / "pipe.res").c_str(), 0600), 0);
    // Opening a FIFO that has no writer can block, and /dev/zero never ends, so a plain open and
    // read to the end would hang here.
    for (const fs::path& file : {dir / "pipe.res", fs::path("/dev/zero")})
        EXPECT_EQ(resident_load(file, key, 1), nullptr) << file;
}

TEST_F(DiscLayer, WithoutAModPlanAPackIsPreparedUncached) {
    state().launch_disc_path = iso("stock.iso", 0x11);
    // The name is in lower case while the disc has RES.BIN, so the lookup must ignore case.
    const PSXResidentFile files[] = {{"res.bin", 0, nullptr}};
    PSXResidentSpec spec{sizeof(PSXResidentSpec), "nopl", "fmt", files, 1, 0, 0, nullptr, nullptr, 0};
    const PSXResidentPack* pack = psx_resident_prepare(&spec);
    ASSERT_NE(pack, nullptr);
    uint32_t size = 0, bytes = 0;
    const uint8_t* data = psx_resident_file(pack, 0, &size, &bytes);
    // The size is the file's own, 3000 bytes. The second number is rounded up to whole 2048-byte
    // sectors, 2 * 2048 = 4096, and byte 3000 is the first of the zero padding.
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(bytes, 4096u);
    EXPECT_EQ(data[2999], 0x11);
    EXPECT_EQ(data[3000], 0);
    char status[1024];
    ASSERT_NE(psx_resident_status_json(status, sizeof status), 0u);
    EXPECT_NE(std::string(status).find(
                  R"j("title":"nopl","format":"fmt","state":"prepared (uncached: no mod plan)","error":"","path":"")j"),
              std::string::npos)
        << status;
}

TEST_F(DiscLayer, TheGameSeesAppendsOnlyOnceTheHooksAreLiveAndPluginsAppendOnlyWhileActivating) {
    RuntimeMods& rt = state();
    // Static, because the extent keeps a bare pointer to this data in a runtime state that
    // outlives the test.
    static std::vector<uint8_t> sectors(2336);
    rt.appended_extents.push_back({500, 1, sectors.data()});
    rt.extent_start_lba = 500;
    rt.cdda_tracks.push_back({150, 10, 0, nullptr});
    uint8_t buffer[2352];
    int stock_lba = 0;
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(mod_runtime_disc_sector_count(400), 400u);
    EXPECT_EQ(mod_runtime_read_disc_extent(500, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(150, buffer, sizeof buffer, &stock_lba), 0);
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 500u);
    // The count reaches to the end of the appended extent, 500 + 1 = 501, and is not the stock 400
    // plus one.
    EXPECT_EQ(mod_runtime_disc_sector_count(400), 501u);
    EXPECT_EQ(mod_runtime_read_disc_extent(500, 1, buffer, sizeof buffer), 1);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 2);
    EXPECT_EQ(mod_runtime_read_cdda_sector(155, buffer, sizeof buffer, &stock_lba), 2);

    // No plugin is activating here, so both calls are refused. They must still set the address to
    // 0, which the starting 9 makes visible.
    uint32_t lba = 9;
    const uint8_t content[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_replace_disc_file("RES.BIN", content, 4, &lba), 0);
    EXPECT_EQ(lba, 0u);
    lba = 9;
    EXPECT_EQ(psx_mod_append_disc_extent("r", 0, 1, &lba), 0);
    EXPECT_EQ(lba, 0u);
}

const char* stock_answer() {
    // Static, so the returned pointer stays valid after the return, until the next call changes
    // the string.
    static std::string path;
    path = state().launch_disc_path.string();
    return path.c_str();
}
int disc_two() { return 2; }

TEST_F(DiscLayer, PluginReadsSeeTheDerivedDiscWhenTheResolverNamesTheStockOne) {
    state().launch_disc_path = iso("stock.iso", 0x11);
    state().effective_disc_path = iso("derived.iso", 0x22);
    // The resolver names the stock disc, filled with 0x11. Reading 0x22 shows that the derived
    // disc was used in its place.
    mod_runtime_set_mounted_disc_resolver(stock_answer, disc_two);
    uint8_t first = 0;
    uint32_t size = 0;
    std::vector<uint8_t> buffer(3000);
    ASSERT_EQ(psx_mod_read_disc_file("RES.BIN", buffer.data(), 3000, &size), 1);
    first = buffer[0];
    EXPECT_EQ(first, 0x22);
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
}

int s_asked = 0;
// Counts its calls, so a test can tell a provider that was not asked from one whose answer was
// dropped.
int wants_disc_two(int32_t* flag) {
    ++s_asked;
    *flag = 1;
    return 2;
}

TEST_F(DiscLayer, OnlyAnActivatingPluginAsksForADiscAndOnlyOnceTheGameRuns) {
    RuntimeMods& rt = state();
    rt.plan.ok = true;
    const ModResolution::Plugin plugin{};
    int flag = 7;
    s_asked = 0;
    psx_mod_set_disc_request_provider(wants_disc_two);  // outside activation: ignored
    // The game counts as started here, so the 0 below can only mean that the provider was not
    // taken.
    fntrace_restore_game_started(1);
    EXPECT_EQ(mod_runtime_disc_request(&flag), 0);
    EXPECT_EQ(flag, 0);

    // These two fields stand for an activation in progress. They are cleared again right after the
    // registration, as plugin is a local variable.
    rt.activation_open = true;
    rt.current_plugin = &plugin;
    psx_mod_set_disc_request_provider(wants_disc_two);
    rt.activation_open = false;
    rt.current_plugin = nullptr;
    fntrace_restore_game_started(0);
    // The provider is registered by now, but before the game starts it must not even be called,
    // hence the check that s_asked is 0.
    EXPECT_EQ(mod_runtime_disc_request(&flag), 0);
    EXPECT_EQ(s_asked, 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(mod_runtime_disc_request(&flag), 2);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(s_asked, 1);
    // The request runs the provider outside activation and must leave no current plugin behind.
    EXPECT_EQ(rt.current_plugin, nullptr);
    psx_mod_set_disc_request_provider(nullptr);
}

}  // namespace
}  // namespace KestrivelV4
