// The native pipeline live in one run of the real program: a guest booted from a fixture disc
// reads its overlays by CD-ROM DMA and calls them in a loop; autocapture snapshots the code,
// the autocompile runs shardc, the shards go live and later calls run natively; the mailbox equals
// that of a run with native execution off. The overlay then gives way to another at the same
// address and comes back, which its shards survive without a reload; a second run takes them from
// the cache before any compile, and its autocapture backs off once it finds nothing new. A replay
// played with those shards in the cache stays in the interpreter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"
#include "tests/debug/debug_client.h"
#include "tools/shardc/capture_reader.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTitle = "SLUS-00001";
constexpr uint32_t kControl = 0x800F0800u, kPhase = 0x800F0810u, kCalls = 0x800F0814u;
constexpr uint32_t kDone = 0x600DF00Du;
constexpr uint32_t kLoadRoutine = 0x800F0828u;

fs::path guest_file(const std::string& name) { return testsupport::guest_exe("overlay_live").parent_path() / name; }

uint32_t hex_word(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

class LiveRun {
public:
    LiveRun(testsupport::ProgramFolder& p, const fs::path& disc, const fs::path& game, std::vector<std::string> env,
            std::vector<std::string> extra = {})
        : port_(debugclient::free_port()) {
        platform::ProcessOptions options = p.run_options(std::move(env));
        options.timeout_ms = 240000;
        std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                         (p.dir / "data").string(), "--game", game.string(), "--disc",
                                         disc.string(), "--debug-port", std::to_string(port_)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        thread_ = std::thread([this, argv, options] { result_ = platform::run_process(argv, options); });
        listening_ = debugclient::wait_listening(port_, 20000);
    }
    ~LiveRun() {
        if (thread_.joinable()) {
            ask(R"({"cmd":"quit","id":99})");
            thread_.join();
        }
    }
    bool listening() const { return listening_; }
    json ask(const std::string& line) const {
        const std::string reply = debugclient::request_first(port_, line);
        return json::parse(reply.empty() ? "{}" : reply, nullptr, false);
    }
    uint32_t word(uint32_t addr) const {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", addr);
        const json r = ask(std::string(R"({"cmd":"mem_words","id":1,"addr":")") + text + "\",\"count\":1}");
        return r.contains("words") && !r["words"].empty() ? hex_word(r["words"][0]) : 0xFFFFFFFFu;
    }
    void set_control(int phase) const {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", kControl + 4u * uint32_t(phase - 1));
        ask(std::string(R"({"cmd":"write_ram","id":2,"addr":")") + text + "\",\"val\":\"1\"}");
    }
    // Polls until done answers true; false after the time limit.
    static bool wait_for(const std::function<bool()>& done, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    uint64_t native() const { return ask(R"({"cmd":"overlay_loader_status","id":3})").value("dispatch_native", 0ull); }
    // The mailbox: its result words.
    std::vector<uint32_t> mailbox() const {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", 0x800F0000u);
        const json r = ask(std::string(R"({"cmd":"mem_words","id":4,"addr":")") + text + "\",\"count\":32}");
        std::vector<uint32_t> all;
        for (const auto& w : r["words"]) all.push_back(hex_word(w));
        if (all.size() < 4 || all[3] > all.size() - 4) return {};
        return std::vector<uint32_t>(all.begin() + 4, all.begin() + 4 + all[3]);
    }
    platform::ProcessResult finish() {
        ask(R"({"cmd":"quit","id":98})");
        thread_.join();
        return result_;
    }

private:
    int port_;
    bool listening_ = false;
    std::thread thread_;
    platform::ProcessResult result_;
};

struct Fixture {
    testsupport::ProgramFolder p{KESTRIVEL_PROGRAM};
    fs::path disc, game;
    // shardc_options: added to the autocompile's shardc command line.
    explicit Fixture(const std::string& shardc_options = "") {
        disc = p.boot_disc("game.iso", "overlay_live", "SLUS_000.01",
                           {{"OVL1.BIN", guest_file("overlay_live_ovl1.bin")},
                            {"OVL2.BIN", guest_file("overlay_live_ovl2.bin")}});
        game = p.game_config("game.toml", kTitle,
                             "\n[runtime]\noverlay_cache = true\noverlay_capture_history = true\n"
                             "overlay_capture_persist_dir = \"caps/history\"\n"
                             "overlay_autocompile_cmd = \"sh compile.sh\"\n");
        const uint32_t hash = KestrivelV4::overlay_codegen_config_hash(KestrivelV4::load_game_config(game));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", hash);
        testsupport::write_text(p.dir / "compile.sh",
                                "exec " + platform::text_shell_quote(SHARDC_PROGRAM) + " --game " + kTitle +
                                    " --config-hash " + hex + " --tier gcc" + shardc_options + "\n");
    }
};

}  // namespace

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
            ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == uint32_t(phase); }, 60)) << phase;
            run.set_control(phase);
        }
        ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == 4; }, 60));
        reference = run.mailbox();
        EXPECT_EQ(run.native(), 0u);
        run.finish();
    }
    ASSERT_EQ(reference.size(), 10u);
    EXPECT_EQ(reference[0], 0u);  // no CD-ROM protocol errors
    EXPECT_EQ(reference[2], 0u);  // every call of a phase gave its first answer
    EXPECT_EQ(reference[9], kDone);
    EXPECT_NE(reference[1], reference[4]);  // OVL2 is another overlay
    EXPECT_EQ(reference[1], reference[7]);

    LiveRun run(f.p, f.disc, f.game, {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json"});
    ASSERT_TRUE(run.listening());
    ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == 1; }, 60));
    // Autocapture, the compile and the shards going live take their time; then the count rises.
    uint64_t first = 0;
    uint32_t first_calls = 0;
    ASSERT_TRUE(LiveRun::wait_for([&] { first_calls = run.word(kCalls); return (first = run.native()) > 0; }, 150))
        << run.ask(R"({"cmd":"autocompile_status","id":5})").dump() << "\n"
        << run.ask(R"({"cmd":"overlay_loader_status","id":6})").dump() << "\n"
        << run.ask(R"({"cmd":"overlay_shadow_dump","id":6})").dump().substr(0, 4000);
    EXPECT_TRUE(LiveRun::wait_for([&] { return run.native() > first; }, 30));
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
    ASSERT_TRUE(LiveRun::wait_for([&] { return !(live1 = ovl1()).empty(); }, 30))
        << run.ask(R"({"cmd":"overlay_candidates","id":8})").dump();
    for (const auto& [key, c] : live1) EXPECT_EQ(c["match"], 1) << c;
    const json before = run.ask(R"({"cmd":"overlay_loader_status","id":9})");

    // The CD-ROM routine that reads OVL2 was compiled with the program: the probe sees it run natively.
    const uint32_t load_routine = run.word(kLoadRoutine);
    char probe[96];
    std::snprintf(probe, sizeof probe, R"({"cmd":"overlay_cps_probe","id":17,"addr":"%08X"})", load_routine);
    run.ask(probe);

    // OVL2 over it: OVL1's candidates no longer match the bytes and are refused as stale.
    run.set_control(1);
    ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == 2 && run.word(kCalls) >= 50; }, 60))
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
    ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == 3 && run.word(kCalls) >= 50; }, 60))
        << "phase " << run.word(kPhase) << " calls " << run.word(kCalls) << " pc "
        << run.ask(R"({"cmd":"get_registers","id":16})").value("pc", "?");
    const uint64_t back = run.native();
    EXPECT_TRUE(LiveRun::wait_for([&] { return run.native() > back; }, 30));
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
    ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == 4; }, 60));
    EXPECT_EQ(run.mailbox(), reference) << "first differing answer " << std::hex << run.word(0x800F0820u) << " at call "
                                        << std::dec << run.word(0x800F0824u) << "; first native call seen after call "
                                        << first_calls << "\n"
                                        << run.ask(R"({"cmd":"overlay_shadow_dump","id":11})").dump().substr(0, 3000)
                                        << "\n" << run.ask(R"({"cmd":"overlay_shadow_detail","id":12})").dump();
    const platform::ProcessResult result = run.finish();
    EXPECT_EQ(result.exit_code, 0) << result.output;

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
    ASSERT_TRUE(LiveRun::wait_for([&] { return second.word(kPhase) == 1 && second.native() > 0; }, 60));
    const json warm = second.ask(R"({"cmd":"autocompile_status","id":14})");
    EXPECT_EQ(warm["compile"]["runs"], 0) << warm;
    const json loaded = second.ask(R"({"cmd":"overlay_loader_status","id":15})");
    EXPECT_GE(loaded["regions"], 2) << loaded;
    EXPECT_EQ(loaded["file_found"], 1) << loaded;
    for (int phase = 1; phase <= 3; ++phase) {
        ASSERT_TRUE(LiveRun::wait_for([&] { return second.word(kPhase) == uint32_t(phase); }, 60)) << phase;
        second.set_control(phase);
    }
    ASSERT_TRUE(LiveRun::wait_for([&] { return second.word(kPhase) == 4; }, 60));
    EXPECT_EQ(second.mailbox(), reference);
    // The program ends in a loop that stays interpreted: autocapture keeps capturing the same code,
    // nothing new gets registered, and the requests turn futile and back off.
    json capture;
    EXPECT_TRUE(LiveRun::wait_for(
        [&] {
            capture = second.ask(R"({"cmd":"autocompile_status","id":19})");
            return capture.value("futile_skips", 0) >= 1;
        },
        90))
        << capture;
    EXPECT_GE(capture.value("backoff_mult", 0), 2) << capture;
    EXPECT_EQ(second.finish().exit_code, 0);
}

// Cycle parity: with the instruction-cache model off and shardc in timing mode, the shadow
// comparison over the program finds no divergence and every compared function passes 32 times.
TEST(OverlayLive, TimingShardsPassEveryShadowComparison) {
    Fixture f(" --timing on");
    LiveRun run(f.p, f.disc, f.game,
                {"PSX_DEBUG_SERVER=1", "PSX_OVERLAY_CAPTURES=caps/overlay_captures.json", "PSX_ICACHE=0",
                 "PSX_OVERLAY_DIFF=1"});
    ASSERT_TRUE(run.listening());
    ASSERT_TRUE(LiveRun::wait_for([&] { return run.word(kPhase) == 1; }, 60));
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
    EXPECT_TRUE(LiveRun::wait_for(all_passed, 150))
        << last.dump().substr(0, 6000) << "\n" << shadow().dump().substr(0, 4000) << "\n"
        << run.ask(R"({"cmd":"autocompile_status","id":22})").dump();
    // Later calls run natively.
    const uint64_t native = run.native();
    EXPECT_TRUE(LiveRun::wait_for([&] { return run.native() > native; }, 30));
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
        ASSERT_TRUE(LiveRun::wait_for([&] { return run.native() > 0; }, 150))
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
    ASSERT_TRUE(LiveRun::wait_for([&] { return fs::exists(warm_verdict); }, 200));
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
