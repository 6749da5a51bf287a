// The native pipeline live in one run of the real program: a guest booted from a fixture disc
// reads its overlays by CD-ROM DMA and calls them in a loop; autocapture snapshots the code,
// the autocompile runs shardc, the shards go live and later calls run natively; the mailbox equals
// that of a run with native execution off. The overlay then gives way to another at the same
// address and comes back, which its shards survive without a reload; a second run takes them from
// the cache before any compile, and its autocapture backs off once it finds nothing new. A replay
// played with those shards in the cache stays in the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/text.h"
#include "overlay_live_fixture.h"
#include "tests/guest/overlay_warm.h"
#include "tools/shardc/capture_reader.h"

namespace fs = std::filesystem;
using nlohmann::json;

using namespace livetest;

TEST(OverlayLive, OverlaysCompiledWhileTheGameRunsGiveTheInterpretersResults) {
    ASSERT_LT(fs::file_size(guest_file("overlay_live_ovl1.bin")), 2048u);  // each is read as one sector
    ASSERT_LT(fs::file_size(guest_file("overlay_live_ovl2.bin")), 2048u);
    Fixture f;

    // With native execution off: each phase ends after a few calls.
    std::vector<uint32_t> reference;
    {
        LiveRun run(f.p, f.disc, f.game, {"PSX_OVERLAY_NATIVE_OFF=1", "PSX_DEBUG_SERVER=1"});
        ASSERT_TRUE(run.listening());
        for (int phase = 1; phase <= 3; ++phase) {
            ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == uint32_t(phase); }, 60)) << phase;
            run.set_control(phase);
        }
        ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 4; }, 60));
        reference = run.mailbox();
        EXPECT_EQ(run.native(), 0u);
        run.finish();
    }
    // Its quit compiled what it captured; the run below must compile while the game runs.
    fs::remove_all(f.p.dir / "data" / "cache");
    ASSERT_EQ(reference.size(), 10u);
    EXPECT_EQ(reference[0], 0u);  // no CD-ROM protocol errors
    EXPECT_EQ(reference[2], 0u);  // every call of a phase gave its first answer
    EXPECT_EQ(reference[9], kDone);
    EXPECT_NE(reference[1], reference[4]);  // OVL2 is another overlay
    EXPECT_EQ(reference[1], reference[7]);

    LiveRun run(f.p, f.disc, f.game, {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"});
    ASSERT_TRUE(run.listening());
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 1; }, 60));
    // Autocapture, the compile and the shards going live take their time; then the count rises.
    uint64_t first = 0;
    uint32_t first_calls = 0;
    ASSERT_TRUE(testsupport::wait_until([&] { first_calls = run.word(kCalls); return (first = run.native()) > 0; }, 150))
        << run.ask(R"({"cmd":"autocompile_status","id":5})").dump() << "\n"
        << run.ask(R"({"cmd":"overlay_loader_status","id":6})").dump() << "\n"
        << run.ask(R"({"cmd":"overlay_shadow_dump","id":6})").dump().substr(0, 4000);
    EXPECT_TRUE(testsupport::wait_until([&] { return run.native() > first; }, 30));
    const json status = run.ask(R"({"cmd":"autocompile_status","id":7})");
    EXPECT_GE(status["triggers"], 1) << status;
    EXPECT_GE(status["compile"]["runs"], 1) << status;
    // OVL1's shards as they run.
    const auto ovl1 = [&] {
        std::map<std::pair<std::string, std::string>, json> out;
        const json reply = run.ask(R"({"cmd":"overlay_candidates","id":8})");
        for (const json& c : reply["candidates"])
            if (hex_word(c["addr"]) >= 0x00100000u && hex_word(c["addr"]) < 0x00101000u)
                out[{c["addr"].get<std::string>(), c["crc"].get<std::string>()}] = c;
        return out;
    };
    std::map<std::pair<std::string, std::string>, json> live1;
    ASSERT_TRUE(testsupport::wait_until([&] { return !(live1 = ovl1()).empty(); }, 30))
        << run.ask(R"({"cmd":"overlay_candidates","id":8})").dump();
    for (const auto& [key, c] : live1) EXPECT_EQ(c["match"], 1) << c;
    // The same compile run publishes the main program's larger shard after OVL1's.
    json before;
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return (before = run.ask(R"({"cmd":"overlay_loader_status","id":9})")).value("regions", 0) >= 2; }, 150))
        << before << "\n" << run.ask(R"({"cmd":"autocompile_status","id":5})").dump();

    // The CD-ROM routine that reads OVL2 was compiled with the program: the probe sees it run natively.
    const uint32_t load_routine = run.word(kLoadRoutine);
    char probe[96];
    std::snprintf(probe, sizeof probe, R"({"cmd":"overlay_cps_probe","id":17,"addr":"%08X"})", load_routine);
    run.ask(probe);

    // OVL2 over it: OVL1's candidates no longer match the bytes and are refused as stale.
    run.set_control(1);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 2 && run.word(kCalls) >= 50; }, 60))
        << "phase " << run.word(kPhase) << " calls " << run.word(kCalls) << " pc "
        << run.ask(R"({"cmd":"get_registers","id":16})").value("pc", "?");
    const json probed = run.ask(R"({"cmd":"overlay_cps_probe","id":18})");
    EXPECT_EQ(probed["outcome"], 2) << probed;  // native
    EXPECT_GE(probed["count"], 1) << probed;
    const json during = run.ask(R"({"cmd":"overlay_loader_status","id":10})");
    EXPECT_GT(during["stale_blocked"], before["stale_blocked"]) << during;
    int stale = 0;
    for (const auto& [key, c] : ovl1()) {
        ASSERT_TRUE(live1.count(key)) << c;
        EXPECT_EQ(c["match"], 0) << c;
        stale += c["state"] == 1;
    }
    EXPECT_GT(stale, 0);

    // OVL1 again: the same candidates validate without a reload and run natively.
    run.set_control(2);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 3 && run.word(kCalls) >= 50; }, 60))
        << "phase " << run.word(kPhase) << " calls " << run.word(kCalls) << " pc "
        << run.ask(R"({"cmd":"get_registers","id":16})").value("pc", "?");
    const uint64_t back = run.native();
    EXPECT_TRUE(testsupport::wait_until([&] { return run.native() > back; }, 30));
    const auto again = ovl1();
    EXPECT_EQ(again.size(), live1.size());
    for (const auto& [key, c] : again) {
        ASSERT_TRUE(live1.count(key)) << c;
        EXPECT_EQ(c["match"], 1) << c;
        EXPECT_EQ(c["dll"], live1.at(key)["dll"]) << c;
    }
    const json after = run.ask(R"({"cmd":"overlay_loader_status","id":11})");
    EXPECT_GT(after["revalidations"], during["revalidations"]) << after;
    run.set_control(3);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 4; }, 60));
    EXPECT_EQ(run.mailbox(), reference) << "first differing answer " << std::hex << run.word(0x800F0820u) << " at call "
                                        << std::dec << run.word(0x800F0824u) << "; first native call seen after call "
                                        << first_calls << "\n"
                                        << run.ask(R"({"cmd":"overlay_shadow_dump","id":11})").dump().substr(0, 3000)
                                        << "\n" << run.ask(R"({"cmd":"overlay_shadow_detail","id":12})").dump();
    const platform::ProcessResult result = run.finish();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Captures after the first compile publish OVL1's shard again; that is no failed run.
    EXPECT_EQ(result.output.find("consecutive runs"), std::string::npos) << result.output;

    // Before OVL2's sectors overwrote it, OVL1 was preserved: a history record holds a snapshot with
    // OVL1's bytes at its address. Usually that is the preserve writer's; when a periodic capture
    // took OVL1's evidence first (its timing follows the host), that capture holds them and the
    // DMA finds nothing executed left to preserve.
    const std::string ovl1_bytes = testsupport::read_text(guest_file("overlay_live_ovl1.bin"));
    bool preserved = false;
    std::vector<std::string> reasons;
    std::istringstream history(testsupport::read_text(f.p.dir / "caps" / "overlay_captures.addendum.jsonl"));
    for (std::string line; std::getline(history, line);) {
        const json record = json::parse(line, nullptr, false);
        reasons.push_back(line);
        if (!record.is_object() || (record["reason"] != "preserve-outgoing" && record["reason"] != "autocap"))
            continue;
        std::vector<shardc::CaptureWindow> windows;
        std::string error;
        ASSERT_TRUE(shardc::capture_read(record["snapshot"].get<std::string>(), &windows, &error)) << error;
        for (const shardc::CaptureWindow& w : windows)
            if (w.contains(0x80100000u) && w.end() - 0x80100000u >= ovl1_bytes.size() &&
                std::equal(ovl1_bytes.begin(), ovl1_bytes.end(), w.bytes.begin() + (0x80100000u - w.base),
                           [](char a, uint8_t b) { return uint8_t(a) == b; }))
                preserved = true;
    }
    EXPECT_TRUE(preserved) << testing::PrintToString(reasons);

    // A second run finds the shards in the cache: they run from the first calls, before any
    // compile, and the mailbox is the same.
    LiveRun second(f.p, f.disc, f.game, {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"});
    ASSERT_TRUE(second.listening());
    ASSERT_TRUE(testsupport::wait_until([&] { return second.word(kPhase) == 1 && second.native() > 0; }, 60));
    const json warm = second.ask(R"({"cmd":"autocompile_status","id":14})");
    EXPECT_EQ(warm["compile"]["runs"], 0) << warm;
    const json loaded = second.ask(R"({"cmd":"overlay_loader_status","id":15})");
    EXPECT_GE(loaded["regions"], 2) << loaded;
    EXPECT_EQ(loaded["file_found"], 1) << loaded;
    for (int phase = 1; phase <= 3; ++phase) {
        ASSERT_TRUE(testsupport::wait_until([&] { return second.word(kPhase) == uint32_t(phase); }, 60)) << phase;
        second.set_control(phase);
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return second.word(kPhase) == 4; }, 60));
    EXPECT_EQ(second.mailbox(), reference);
    // The program ends in a loop that stays interpreted: autocapture keeps capturing the same code,
    // nothing new gets registered, and the requests turn futile and back off.
    json capture;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            capture = second.ask(R"({"cmd":"autocompile_status","id":19})");
            return capture.value("futile_skips", 0) >= 1;
        },
        90))
        << capture;
    EXPECT_GE(capture.value("backoff_mult", 0), 2) << capture;
    EXPECT_EQ(capture["compile"]["fails"], 0) << capture;
    EXPECT_EQ(capture["compile"]["consecutive_fails"], 0) << capture;
    const platform::ProcessResult second_result = second.finish();
    EXPECT_EQ(second_result.exit_code, 0);
    EXPECT_EQ(second_result.output.find("consecutive runs"), std::string::npos) << second_result.output;
}

// Cycle parity: with the instruction-cache model off and shardc in timing mode, the shadow
// comparison over the program finds no divergence and every compared function passes 32 times.
TEST(OverlayLive, TimingShardsPassEveryShadowComparison) {
    Fixture f(" --timing on");
    LiveRun run(f.p, f.disc, f.game,
                {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json", "PSX_ICACHE=0",
                 "PSX_OVERLAY_DIFF=1"});
    ASSERT_TRUE(run.listening());
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(kPhase) == 1; }, 60));
    const auto shadow = [&] { return run.ask(R"({"cmd":"overlay_shadow_dump","id":20})")["shadow"]; };
    // The functions compared so far; true when each of them has passed 32 times.
    std::vector<std::string> compared;
    json last;
    const auto all_passed = [&] {
        compared.clear();
        bool done = true;
        last = run.ask(R"({"cmd":"overlay_candidates","id":21})");
        for (const json& c : last["candidates"]) {
            if (hex_word(c["addr"]) < 0x00100000u || c["diff_passes"] == 0) continue;
            compared.push_back(c.dump());
            done = done && c["diff_passes"] == 32;
        }
        return done && !compared.empty();
    };
    EXPECT_TRUE(testsupport::wait_until(all_passed, 150))
        << last.dump().substr(0, 6000) << "\n" << shadow().dump().substr(0, 4000) << "\n"
        << run.ask(R"({"cmd":"autocompile_status","id":22})").dump();
    // Later calls run natively.
    const uint64_t native = run.native();
    EXPECT_TRUE(testsupport::wait_until([&] { return run.native() > native; }, 30));
    const json s = shadow();
    EXPECT_EQ(s["divergences"], 0) << s.dump().substr(0, 4000) << "\n"
                                   << run.ask(R"({"cmd":"overlay_shadow_detail","id":23})").dump();
    // A comparison that could not replay passes without comparing.
    EXPECT_GT(s["shadow_calls"].get<uint64_t>(), s["skipped_device"].get<uint64_t>()) << s.dump().substr(0, 4000);
    EXPECT_EQ(run.finish().exit_code, 0);
}

namespace {

// The value after "key=" on the first output line that starts with `line`.
std::string out_value(const std::string& output, const std::string& line, const std::string& key) {
    const size_t at = output.find(line);
    if (at == std::string::npos) return "";
    const std::string l = output.substr(at, output.find('\n', at) - at);
    const size_t k = l.find(" " + key + "=");
    if (k == std::string::npos) return "";
    const size_t v = k + key.size() + 2;
    return l.substr(v, l.find(' ', v) - v);
}

// What a played replay concluded, without the fields that name the run.
json verdict_outcome(const fs::path& file) {
    const json v = json::parse(testsupport::read_text(file), nullptr, false);
    if (!v.is_object()) return json();
    json out;
    for (const char* key : {"result", "frames_played", "digests_checked", "first_divergence_frame"})
        out[key] = v.contains(key) ? v[key] : json("absent");
    return out;
}

}  // namespace

// A replay pins execution to the interpreter: played with the shards in the cache it runs no native
// code, its witness shows nothing changed, and it reaches the verdict of a play with the cache empty.
TEST(OverlayLive, AReplayHoldsTheInterpreterTierWithShardsInTheCache) {
    Fixture f;
    const fs::path cache = f.p.dir / "data" / "cache";
    // A power-on recording; the recording holds the interpreter tier too.
    platform::ProcessOptions options =
        f.p.run_options({"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_TEST_INPUT_SEED=1234", "PSX_REPLAY_RECORD_FRAMES=600",
                         "PSX_REPLAY_EXIT_AT_END=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"});
    options.timeout_ms = 240000;
    const platform::ProcessResult recorded =
        platform::run_process({f.p.exe.string(), "--headless", "--no-launcher", "--data-dir", (f.p.dir / "data").string(),
                               "--game", f.game.string(), "--disc", f.disc.string()},
                              options);
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output;
    const fs::path replay = out_value(recorded.output, "replay_recorded:", "path");
    ASSERT_TRUE(fs::exists(replay)) << recorded.output;

    // Played with the cache empty.
    std::error_code ec;
    fs::remove_all(cache, ec);
    const fs::path cold_verdict = f.p.dir / "cold_verdict.json";
    options = f.p.run_options({"PSX_REPLAY_EXIT_AT_END=1"});
    options.timeout_ms = 240000;
    const platform::ProcessResult cold = platform::run_process(
        {f.p.exe.string(), "--headless", "--no-launcher", "--data-dir", (f.p.dir / "data").string(), "--game",
         f.game.string(), "--disc", f.disc.string(), "--replay", replay.string(), "--replay-verdict",
         cold_verdict.string()},
        options);
    ASSERT_EQ(cold.exit_code, 0) << cold.output;
    const json cold_outcome = verdict_outcome(cold_verdict);
    ASSERT_TRUE(cold_outcome.is_object()) << cold.output;
    EXPECT_EQ(cold_outcome["result"], "in_sync") << cold_outcome << cold.output;

    // A live run compiles the program's shards into the cache.
    {
        LiveRun run(f.p, f.disc, f.game, {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"});
        ASSERT_TRUE(run.listening());
        ASSERT_TRUE(testsupport::wait_until([&] { return run.native() > 0; }, 150))
            << run.ask(R"({"cmd":"autocompile_status","id":30})").dump();
        EXPECT_EQ(run.finish().exit_code, 0);
    }

    // Played again with those shards: the hold lasts until the replay ends.
    const fs::path warm_verdict = f.p.dir / "warm_verdict.json";
    LiveRun run(f.p, f.disc, f.game, {"PSX_DEBUG_SERVER=1"},
                {"--replay", replay.string(), "--replay-verdict", warm_verdict.string()});
    ASSERT_TRUE(run.listening());
    const json status = run.ask(R"({"cmd":"overlay_loader_status","id":31})");
    EXPECT_GT(status.value("lazy_manifests", 0), 0) << status;  // the shards are indexed, not loaded
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(warm_verdict); }, 200));
    // The hold ends with the replay, a frame after its verdict, and the program logs its witness.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const platform::ProcessResult played = run.finish();
    EXPECT_EQ(played.exit_code, 0) << played.output;
    const std::string marker = "overlay tier hold ended: ";
    const size_t at = played.output.find(marker);
    ASSERT_NE(at, std::string::npos) << played.output;
    const size_t from = at + marker.size();
    const json witness = json::parse(played.output.substr(from, played.output.find('\n', from) - from), nullptr, false);
    ASSERT_TRUE(witness.is_object()) << played.output;
    EXPECT_EQ(witness["violations"], 0) << witness;
    EXPECT_GE(witness["intervals"], 1) << witness;
    EXPECT_EQ(witness["begin"]["native_entries"], 0) << witness;
    EXPECT_EQ(witness["end"]["native_entries"], 0) << witness;
    EXPECT_EQ(witness["end"]["dlls"], 0) << witness;
    EXPECT_GT(witness["blocked_dispatches"], 0) << witness;
    EXPECT_EQ(verdict_outcome(warm_verdict), cold_outcome);
}

// The boot executable's shard is preloaded by the image-warm thread 5 s after start-up, before the
// program first enters its own text; that entry's region load takes the mapping over and releases
// the warm handle. The program (tests/guest/overlay_warm.c) runs at its uncached alias until the
// test writes its control word, then calls its function through the cached address.
TEST(OverlayLive, TheBootTextShardIsPreloadedAndItsRegionLoadReleasesIt) {
    Fixture f("", "overlay_warm");
    const std::vector<std::string> env = {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"};
    const auto loader = [](const LiveRun& run) { return run.ask(R"({"cmd":"overlay_loader_status","id":40})"); };
    const auto text_candidates = [](const LiveRun& run) {
        std::vector<json> out;
        const json reply = run.ask(R"({"cmd":"overlay_candidates","id":41})");
        for (const json& c : reply["candidates"])
            if (hex_word(c["addr"]) >= kMainBase && hex_word(c["addr"]) < kMainBase + 0x1000u) out.push_back(c);
        return out;
    };
    // The program answers at its own words; its control word is the first phase's.
    static_assert(WARM_CONTROL == kControl);

    // The first run's output, shown when what it left in the cache fails the second run.
    std::string first_output;
    // A first run compiles the text once the program calls into it. The control word is set from
    // the start (again until the program calls), so no capture sees the text before its first call:
    // a shard built from such a capture would hold fewer functions under the same name.
    {
        LiveRun run(f.p, f.disc, f.game, env);
        ASSERT_TRUE(run.listening());
        ASSERT_TRUE(testsupport::wait_until([&] {
            run.set_control(1);
            return run.word(WARM_PHASE) == 2;
        }, 60));
        EXPECT_EQ(run.word(WARM_CD_ERRORS), 0u);
        ASSERT_TRUE(testsupport::wait_until([&] { return !text_candidates(run).empty() && run.native() > 0; }, 150))
            << run.ask(R"({"cmd":"autocompile_status","id":42})").dump() << "\n" << loader(run).dump() << "\n"
            << run.ask(R"({"cmd":"overlay_candidates","id":41})").dump();
        EXPECT_TRUE(testsupport::wait_until([&] { return run.word(WARM_CALLS) > 1000; }, 30));
        EXPECT_EQ(run.word(WARM_DIFFERING), 0u);
        const platform::ProcessResult& r = run.finish();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        first_output = r.output;
    }
    // Its shard: region 0x00010000 with 1 to 8 functions, the kind the image-warm thread preloads.
    std::vector<int> text_shards;
    for (const auto& e : fs::recursive_directory_iterator(f.p.dir / "data" / "cache")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("00010000_", 0) != 0 || e.path().extension() != ".ranges") continue;
        std::istringstream lines(testsupport::read_text(e.path()));
        int functions = 0;
        for (std::string l; std::getline(lines, l);) functions += l.rfind("F ", 0) == 0;
        text_shards.push_back(functions);
    }
    ASSERT_EQ(text_shards.size(), 1u) << first_output;
    EXPECT_GE(text_shards[0], 1);
    EXPECT_LE(text_shards[0], 8);

    // A second run: the preload is queued at start-up and done after 5 s while the program still
    // waits at its uncached alias; the module is held and nothing of the text is registered.
    LiveRun run(f.p, f.disc, f.game, env);
    ASSERT_TRUE(run.listening());
    const json start = loader(run);
    EXPECT_EQ(start["image_warm_pending"].get<int>() + start["image_warm_loaded"].get<int>(), 1) << start;
    json warmed;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            warmed = loader(run);
            return warmed["image_warm_loaded"] == 1 && warmed["image_warm_pending"] == 0;
        },
        60))
        << warmed;
    EXPECT_EQ(warmed["image_warm_held"], 1) << warmed;
    EXPECT_EQ(run.word(WARM_PHASE), 1u) << loader(run);
    EXPECT_TRUE(text_candidates(run).empty()) << loader(run);

    // The first call into the text loads its region from the preloaded module and releases it.
    run.set_control(1);
    ASSERT_TRUE(testsupport::wait_until([&] { return run.word(WARM_PHASE) == 2 && run.native() > 0; }, 60))
        << loader(run).dump();
    const json loaded = loader(run);
    EXPECT_EQ(loaded["image_warm_held"], 0) << loaded;
    EXPECT_EQ(loaded["image_warm_loaded"], 1) << loaded;
    EXPECT_EQ(loaded["file_found"], 1) << loaded;
    const std::vector<json> text = text_candidates(run);
    ASSERT_FALSE(text.empty());
    for (const json& c : text) EXPECT_EQ(c["match"], 1) << c;
    // Nothing was published in this run: the text came from the cache.
    const json compile = run.ask(R"({"cmd":"autocompile_status","id":43})");
    EXPECT_EQ(compile["compile"]["publish_prepare_count"], 0) << compile << "\n" << first_output;
    EXPECT_TRUE(testsupport::wait_until([&] { return run.word(WARM_CALLS) > 1000; }, 30));
    EXPECT_EQ(run.word(WARM_DIFFERING), 0u);
    EXPECT_EQ(run.finish().exit_code, 0);
}
