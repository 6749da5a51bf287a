// Cycle parity over the whole live overlay program: shardc in timing mode builds the shards, and
// with the shadow comparison on every native call first runs interpreted and then natively from
// the same state. Through OVL1, its swap for OVL2 at the same address and OVL1's return, with the
// instruction-cache model off and on, no comparison may find a difference, every function of the
// running overlay and the main program's function called on every pass must pass 32 comparisons,
// and the comparisons must really compare.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "overlay_live_fixture.h"

using nlohmann::json;
using namespace livetest;

namespace {

// The functions a guest ELF defines, by name, at their physical entries.
std::map<std::string, uint32_t> symbols_of(const std::string& elf) {
    const platform::ProcessResult r =
        platform::run_process({"mipsel-linux-gnu-nm", "--defined-only", guest_file(elf).string()});
    std::map<std::string, uint32_t> out;
    std::istringstream lines(r.output);
    for (std::string address, type, name; lines >> address >> type >> name;)
        if ((type == "t" || type == "T") && name != "live_table" && address.size() >= 8)
            out[name] = uint32_t(std::stoul(address.substr(address.size() - 8), nullptr, 16)) & 0x1FFFFFFFu;
    return out;
}

// The physical entries of the functions an overlay's ELF defines.
std::set<uint32_t> functions_of(const std::string& elf) {
    std::set<uint32_t> out;
    for (const auto& [name, address] : symbols_of(elf)) out.insert(address);
    return out;
}

struct Candidates {
    std::map<std::string, json> all;  // by address and CRC
    int functions = 0, passed = 0;    // candidates at the overlay's function entries, and those of them at 32
};

class OverlayDiffLive : public ::testing::TestWithParam<const char*> {};

TEST_P(OverlayDiffLive, EveryPhasePassesEveryShadowComparison) {
    const std::set<uint32_t> ovl1_functions = functions_of("overlay_live_ovl1.elf");
    const std::set<uint32_t> ovl2_functions = functions_of("overlay_live_ovl2.elf");
    ASSERT_EQ(ovl1_functions.size(), 3u);  // live_kernel, fold, mix
    ASSERT_EQ(ovl2_functions.size(), 3u);  // live_kernel, tally, step

    // The comparisons need the shards' behaviour, not their speed: gcc -O1 builds them in a third
    // of -O2's time (OverlayLive.TimingShardsPassEveryShadowComparison keeps -O2).
    Fixture f(" --timing on --opt-level 1");
    LiveRun run(f.p, f.disc, f.game,
                {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json",
                 std::string("PSX_ICACHE=") + GetParam(), "PSX_OVERLAY_DIFF=1"});
    ASSERT_TRUE(run.listening());
    const auto shadow = [&] {
        const json r = run.ask(R"({"cmd":"overlay_shadow_dump","id":20})");
        return r.is_object() && r.contains("shadow") ? r["shadow"] : json::object();
    };
    // The overlay's candidates; skip: those of another overlay at the same address.
    const auto candidates = [&](const std::set<uint32_t>& functions, const Candidates* skip) {
        Candidates out;
        const json reply = run.ask(R"({"cmd":"overlay_candidates","id":21})");
        if (!reply.is_object() || !reply.contains("candidates")) return out;
        for (const json& c : reply["candidates"]) {
            const uint32_t addr = hex_word(c["addr"]);
            const std::string key = c["addr"].get<std::string>() + "/" + c["crc"].get<std::string>();
            if (addr < kOverlayBase || addr >= kOverlayEnd || (skip && skip->all.count(key))) continue;
            out.all[key] = c;
            if (!functions.count(addr)) continue;
            ++out.functions;
            out.passed += c["diff_passes"] == 32;
        }
        return out;
    };
    // The candidates compared but short of 32 passes, the shadow comparison's state and the compiles.
    const auto report = [&] {
        json partial = json::array();
        const json reply = run.ask(R"({"cmd":"overlay_candidates","id":22})");
        if (reply.is_object() && reply.contains("candidates"))
            for (const json& c : reply["candidates"])
                if (c["diff_passes"] != 0 && c["diff_passes"] != 32) partial.push_back(c);
        return partial.dump() + "\n" + shadow().dump().substr(0, 4000) + "\n" +
               run.ask(R"({"cmd":"overlay_shadow_detail","id":23})").dump() + "\n" +
               run.ask(R"({"cmd":"autocompile_status","id":24})").dump();
    };
    // Every function of the overlay has its candidate and has passed 32 comparisons; calls go native.
    const auto overlay_passes = [&](const char* what, const std::set<uint32_t>& functions, const Candidates* skip) {
        Candidates c;
        EXPECT_TRUE(testsupport::wait_until(
            [&] {
                c = candidates(functions, skip);
                return c.functions == int(functions.size()) && c.passed == c.functions;
            },
            200))
            << what << "\n" << report();
        const uint64_t native = run.native();
        EXPECT_TRUE(testsupport::wait_until([&] { return run.native() > native; }, 30)) << what;
        return c;
    };

    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 1; }, 60));
    const Candidates ovl1 = overlay_passes("OVL1", ovl1_functions, nullptr);

    // The main program's function called on every pass is compared and passes the same way.
    const auto main_symbols = symbols_of("overlay_live.elf");
    ASSERT_TRUE(main_symbols.count("live_differs"));
    const uint32_t differs = main_symbols.at("live_differs");
    json differs_candidate;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            const json reply = run.ask(R"({"cmd":"overlay_candidates","id":25})");
            if (!reply.is_object() || !reply.contains("candidates")) return false;
            for (const json& c : reply["candidates"])
                if (hex_word(c["addr"]) == differs) differs_candidate = c;
            return differs_candidate.is_object() && differs_candidate["diff_passes"] == 32;
        },
        200))
        << differs_candidate << "\n" << report();

    // OVL2 at the same address: compiled anew, compared and passed the same way.
    run.set_control(1);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 2; }, 60));
    const Candidates ovl2 = overlay_passes("OVL2", ovl2_functions, &ovl1);

    // OVL1 again: its candidates match again and keep their passes.
    run.set_control(2);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 3 && run.word(kCalls) >= 50; }, 60));
    const Candidates back = overlay_passes("OVL1 again", ovl1_functions, &ovl2);
    for (const auto& [key, c] : ovl1.all) {
        ASSERT_TRUE(back.all.count(key)) << key;
        EXPECT_EQ(back.all.at(key)["match"], 1) << back.all.at(key);
        EXPECT_GE(back.all.at(key)["diff_passes"], c["diff_passes"]) << back.all.at(key);
    }

    run.set_control(3);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 4; }, 60));
    const json s = shadow();
    EXPECT_EQ(s.value("divergences", -1), 0) << report();
    // A comparison that could not replay, or whose reference run left the function early (the main
    // program's phase routine calls into the BIOS), passes without comparing: not all of them may.
    EXPECT_GT(s.value("shadow_calls", 0ull), s.value("skipped_device", 0ull)) << s.dump().substr(0, 4000);
    // Every call of a phase gave the phase's first answer; OVL1 gave the same answer both times.
    const std::vector<uint32_t> mailbox = run.mailbox();
    ASSERT_EQ(mailbox.size(), 10u);
    EXPECT_EQ(mailbox[0] | mailbox[3] | mailbox[6], 0u) << "CD-ROM protocol errors";
    EXPECT_EQ(mailbox[2] | mailbox[5] | mailbox[8], 0u) << "calls that differed from their phase's first";
    EXPECT_EQ(mailbox[1], mailbox[7]);
    EXPECT_NE(mailbox[1], mailbox[4]);
    EXPECT_EQ(run.finish().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(InstructionCache, OverlayDiffLive, ::testing::Values("0", "1"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param[0] == '1' ? "On" : "Off");
                         });

}  // namespace
