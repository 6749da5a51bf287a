// States saved at frame returns on the state_soak workload: the listed returns are saved with their
// manifests, a return without an interpreter checkpoint defers its save to the next return, and a
// second save into the same place is refused at the manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "psx/boot_state.h"
#include "psx/precise_slicing.h"
#include "psx/savestate.h"
#include "psx/tas_stateio.h"
#include "soak_machine.h"
#include "switch_env.h"

namespace fs = std::filesystem;

namespace {

const char* const kSwitches[] = {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_FILE", "PSX_TAS_SAVE_STATE_AT"};

// Saves at returns 1..last, one per interrupt check; `bare` has no checkpoint.
std::string run_returns(uint32_t last, uint32_t bare, const std::function<void(CPUState*, uint32_t)>& before = {}) {
    soak::Run run;
    uint32_t r = 0;
    testing::internal::CaptureStderr();
    soak::run(run, [&](CPUState* cpu, uint32_t hint) {
        if (r >= last) return;
        ++r;
        if (before) before(cpu, r);
        // The interpreter's checkpoint at this boundary, as its reference boundary call holds one.
        const uint32_t pc = hint ? hint : (cpu->pc ? cpu->pc : 0x80010000u);
        if (r != bare) dirty_ram_checkpoint_enter(pc, 0, 0, 0);
        tas_stateio_save(cpu, r, 1000ull * r, r);
        if (r != bare) dirty_ram_checkpoint_leave();
    });
    EXPECT_TRUE(run.ok) << run.error;
    return testing::internal::GetCapturedStderr();
}

TEST(TasStateioSave, ListedReturnsDeferralAndManifests) {
    testsupport::TempDir d;
    testsupport::write_text(d / "route.psxrt", "route bytes");
    testsupport::set_switch("PSX_INPUT_ROUTE_CAPTURE_DIR", d.path().c_str());
    testsupport::set_switch("PSX_INPUT_ROUTE_FILE", (d / "route.psxrt").c_str());
    testsupport::set_switch("PSX_TAS_SAVE_STATE_AT", "3,7");
    tas_stateio_reset();
    const std::string err = run_returns(8, 3);
    const std::string dir = d.path().string();
    EXPECT_NE(err.find("[tas-stateio] return 3 has no represented instruction continuation; capture deferred to the "
                       "next return\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[tas-stateio] saved return 4 cycle 4000 RAM "), std::string::npos) << err;
    EXPECT_NE(err.find(" -> " + dir + "/tas-state-000004.pst\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" -> " + dir + "/tas-state-000007.pst\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(d / "tas-state-000003.pst"));
    const struct {
        const char* file;
        const char* frames;
    } saved[] = {{"tas-state-000004.pst", "\"frame\": 4,\n  \"requested_frame\": 3,\n  \"input_consumed\": 4,"},
                 {"tas-state-000007.pst", "\"frame\": 7,\n  \"requested_frame\": 7,\n  \"input_consumed\": 7,"}};
    char route[65];
    ASSERT_EQ(source_stateio_file_sha256((d / "route.psxrt").c_str(), route), 1);
    for (const auto& s : saved) {
        SCOPED_TRACE(s.file);
        const fs::path state = d / s.file;
        ASSERT_TRUE(fs::exists(state));
        char digest[65];
        ASSERT_EQ(source_stateio_file_sha256(state.c_str(), digest), 1);
        const std::string json = testsupport::read_text(state.string() + ".json");
        for (const std::string& part : {std::string("\"schema\": \"psx-tas-stateio-v3\""), std::string(s.frames),
                                        "\"state_sha256\": \"" + std::string(digest) + "\"",
                                        "\"state_bytes\": " + std::to_string(fs::file_size(state)) + ",",
                                        "\"route_sha256\": \"" + std::string(route) + "\"",
                                        std::string("\"compatibility\": \"psx-tas-v16-memory-control\""),
                                        std::string("\"input_observer_sha256\": \"none\"")})
            EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
        for (int card = 1; card <= 2; ++card) {
            const bool has = json.find("\"card" + std::to_string(card) + "_sha256\": \"none\"") == std::string::npos;
            EXPECT_EQ(fs::exists(state.string() + ".card" + std::to_string(card) + ".mcd"), has) << card;
        }
    }

    // Into the same folder again: return 3 (deferred before) is new, return 7's manifest exists and
    // refuses, so that the manifest never names a state it was not written for.
    tas_stateio_reset();
    int loaded[2] = {-1, -1};
    const std::string again = run_returns(7, 0, [&](CPUState* cpu, uint32_t r) {
        if (r > 2) return;
        uint32_t bios = 0, entry = 0;
        savestate_get_integrity(&bios, &entry);
        const fs::path state = d / (r == 1 ? "tas-state-000004.pst" : "tas-state-000007.pst");
        loaded[r - 1] = boot_state_load(state.c_str(), bios, entry, cpu);
    });
    EXPECT_EQ(loaded[0], 1) << "the state of return 4 loads back";
    EXPECT_EQ(loaded[1], 1) << "the state of return 7 loads back";
    EXPECT_NE(again.find(" -> " + dir + "/tas-state-000003.pst\n"), std::string::npos) << again;
    EXPECT_NE(again.find("[tas-stateio] save manifest failed at return 7\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("saved return 7"), std::string::npos) << again;
    for (const char* name : kSwitches) testsupport::set_switch(name, nullptr);
}

}  // namespace
