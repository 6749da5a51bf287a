// The plan's main-RAM writes on the real memory bus: applied at the first dispatch of the entry in
// any segment, refused whole by the guard, and checked again after a state was loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/function_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/memory.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

struct RamWrites : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override {
        std::vector<uint8_t> bios(524288);
        testsupport::write_file(dir / "bios.bin", bios);
        memory_init((dir / "bios.bin").string().c_str());
    }
    // A plan writing DD CC BB AA over four zero bytes at 0x80100000 (its second byte alone with sparse).
    void commit(bool sparse) {
        fs::create_directories(dir / "mods/installed/p/1.0.0");
        const std::string replace = sparse ? "fields = [{ offset = 1, replace = \"cc\" }]\n" : "replace = \"ddccbbaa\"\n";
        testsupport::write_text(dir / "mods/installed/p/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\n"
                                "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                                "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80100000\n"
                                "expected = \"00000000\"\n" + replace);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "GAME", 0x80010000u, {}, &error)) << error;
        ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
    }
    uint32_t word() { return psx_read_word(0x80100000u); }
};

TEST_F(RamWrites, AppliedAtTheEntryInAnySegmentThenDisarmed) {
    commit(false);
    mod_runtime_on_dispatch(0x80020000u);
    EXPECT_EQ(word(), 0u);
    mod_runtime_on_dispatch(0xA0010000u);
    EXPECT_EQ(word(), 0xAABBCCDDu);
    EXPECT_TRUE(state().plan_applied);
    EXPECT_EQ(g_mod_runtime_hooks.on_dispatch, nullptr);
}

// A disc change refused before the game's code started (its own line said so) is not reported
// as part of an applied plan.
TEST_F(RamWrites, APlanWhoseDiscChangesWereRefusedIsAppliedToRamOnly) {
    commit(false);
    state().disc_patching_suspended = true;
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x80010000u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(word(), 0xAABBCCDDu);
    EXPECT_NE(
        out.find("kestrivel: applied mod plan " + state().plan.fingerprint + " to RAM; its disc changes stay off\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find(state().plan.fingerprint + "\n"), std::string::npos) << out;
}

TEST_F(RamWrites, TheGuardRefusesTheWholePlan) {
    commit(false);
    psx_host_write_byte(0x80100002u, 0x33);
    mod_runtime_on_dispatch(0x00010000u);
    EXPECT_EQ(word(), 0x00330000u);
    EXPECT_TRUE(state().plan_applied);
}

TEST_F(RamWrites, SparseFieldsWriteOnlyTheirBytes) {
    psx_host_write_byte(0x80100003u, 0);
    commit(true);
    mod_runtime_on_dispatch(0x80010000u);
    EXPECT_EQ(word(), 0x0000CC00u);
}

TEST_F(RamWrites, ALoadedStateIsCheckedAgainstStockAndPatchedBytes) {
    commit(false);
    // Saved after the writes: every byte is the patched one, so the plan applies again.
    psx_host_write_word(0x80100000u, 0xAABBCCDDu);
    mod_runtime_on_savestate_loaded();
    EXPECT_TRUE(state().plan_applied);
    EXPECT_EQ(word(), 0xAABBCCDDu);

    commit(false);
    psx_host_write_word(0x80100000u, 0x12345678u);
    mod_runtime_on_savestate_loaded();
    EXPECT_FALSE(state().plan_applied);
    EXPECT_EQ(word(), 0x12345678u);
}

}  // namespace
}  // namespace KestrivelV4
