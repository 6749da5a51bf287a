// The launcher's BIOS and memory-card callbacks over the real registry and files.
#include "host/launcher_bios_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/bios_setup.h"
#include "host/disc_setup.h"
#include "host/launcher_stage_setup.h"
#include "netplay/lobby/lan_state.h"
#include "host/state/host_state.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class LauncherBiosCallbacks : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        g_lnch_can_regen = 0;
        s_openbios_allowed = 1;
        psx_bios_registry_count = 0;
    }
    void TearDown() override {
        psx_bios_registry_count = 0;
    }
    std::string file(const char* name, std::vector<uint8_t> bytes) {
        const fs::path p = dir / name;
        testsupport::write_file(p, bytes);
        return p.string();
    }
    static DravikLauncherCBiosVerify verify(const std::string& text) {
        DravikLauncherCBiosVerify r;
        std::memset(&r, 0x5A, sizeof r);
        EXPECT_EQ(zq_bios_verify(text.c_str(), &r), 1);
        return r;
    }
};

TEST_F(LauncherBiosCallbacks, SizeAndCrcNotes) {
    const std::string big = file("big.bin", std::vector<uint8_t>(1048576));
    DravikLauncherCBiosVerify r = verify(big);
    EXPECT_EQ(r.verdict, 0);
    EXPECT_STREQ(r.note, "BIOS must be exactly 524288 bytes (got 1048576). Use SCPH1001.BIN.");
    EXPECT_EQ(r.further, 0) << "the record is cleared first";

    // In the setup host (no backend registered) another CRC is accepted with a warning.
    const std::string other = file("other.bin", testsupport::crc_forced_bytes(524288, 0x12345678u, 3));
    r = verify(other);
    EXPECT_EQ(r.verdict, 1);
    EXPECT_EQ(r.crc_warning, 1);
    EXPECT_STREQ(r.note, "CRC32 12345678 (this build expects SCPH-1001, CRC32 37157331).");

    const std::string good = file("good.bin", testsupport::crc_forced_bytes(524288, 0x37157331u, 1));
    r = verify(good);
    EXPECT_EQ(r.verdict, 1);
    EXPECT_EQ(r.crc_warning, 0);
    EXPECT_STREQ(r.note, "SCPH1001.BIN (CRC OK).");

    r = verify((dir / "missing.bin").string());
    EXPECT_EQ(r.verdict, 0);
    EXPECT_STREQ(r.note, "BIOS file not found.");
    EXPECT_EQ(zq_bios_verify("x", nullptr), 0);
}

TEST_F(LauncherBiosCallbacks, EmptyFieldFollowsTheBackends) {
    DravikLauncherCBiosVerify r = verify("");
    EXPECT_EQ(r.verdict, 1);
    EXPECT_STRNE(std::strstr(r.note, "OpenBIOS will be emitted on Generate & rebuild"), nullptr) << r.note;

    psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    if (psx_bios_bundled()) {
        r = verify("");
        EXPECT_EQ(r.verdict, 1);
        EXPECT_STREQ(r.note, "Using bundled OpenBIOS.");
        // Only the bundled backend and no way to rebuild: a retail file is refused unread.
        r = verify((dir / "missing.bin").string());
        EXPECT_EQ(r.verdict, 0);
        EXPECT_STREQ(r.note,
                     "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
                     "field to play.");
    }
    s_openbios_allowed = 0;
    psx_bios_registry_count = 0;
    r = verify("");
    EXPECT_EQ(r.verdict, 0);
    EXPECT_STREQ(r.note, "PlayStation BIOS required (SCPH1001.BIN).");
}

// The checks before the launcher opens: a refused BIOS is cleared (the empty field's verdict then
// decides), an accepted one is shown canonical, a missing disc is cleared and asks for setup, and
// without a toolchain beside the program nothing offers to prepare the BIOS.
TEST_F(LauncherBiosCallbacks, SetupChecksBeforeTheLauncher) {
    g_run.title_name.clear();
    DravikLauncherCGameInfo info{};
    std::string bios = file("big.bin", std::vector<uint8_t>(1048576)), disc = (dir / "missing.cue").string();
    launcher_setup_checks(&info, bios, disc);
    EXPECT_EQ(bios, "");
    EXPECT_EQ(disc, "");
    EXPECT_EQ(info.setup_required, 1);
    EXPECT_EQ(g_lnch_can_regen, 1);  // no backend registered
    EXPECT_EQ(info.uses_bios, 1);
    EXPECT_EQ(info.bios_prepare, nullptr);
    EXPECT_EQ(g_lnch_netplay_game_name, "PSX");

    const std::string good = file("good.bin", testsupport::crc_forced_bytes(524288, 0x37157331u, 1));
    bios = (dir / "." / "good.bin").string();
    info = {};
    launcher_setup_checks(&info, bios, disc);
    EXPECT_EQ(bios, fs::weakly_canonical(good).string());
    EXPECT_EQ(info.setup_required, 1);  // still no disc
    // Modules are built only with a toolchain beside the program, which this test's folder lacks:
    // even with the bundled backend seeded, nothing offers to prepare the BIOS.
    psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    info = {};
    launcher_setup_checks(&info, bios, disc);
    EXPECT_EQ(info.bios_prepare, nullptr);
}

TEST_F(LauncherBiosCallbacks, PrepareWithoutABios) {
    char message[64];
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(zq_bios_prepare("", message, sizeof message, nullptr, nullptr), 0);
    EXPECT_STREQ(message, "No BIOS selected.");
    char untouched = 'x';
    EXPECT_EQ(zq_bios_prepare("", &untouched, 0, nullptr, nullptr), 0);
    EXPECT_EQ(untouched, 'x');
}

TEST_F(LauncherBiosCallbacks, MemcardInspect) {
    DravikLauncherCMemcard r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(zq_memcard_inspect((dir / "none.mcd").c_str(), &r), 1);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.used_blocks, 0);
    for (uint8_t u : r.used) EXPECT_EQ(u, 0);
    EXPECT_EQ(zq_memcard_inspect("", &r), 0);
    EXPECT_EQ(zq_memcard_inspect("card.mcd", nullptr), 0);
}

}  // namespace
