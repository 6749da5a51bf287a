// Widescreen hook sites on a real program: a title whose game.toml names the first word of its
// packet submission routine as a background-tag site (the packet in a0) and an ordering-table hint
// site (the table entry in a1), captured and compiled by shardc on a first run. The interpreted run
// calls no hook; the native run calls both at every submission, which the debug server's tag
// statistics show. A title's sprite routine named as a sprite drawer tags its sprites natively.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guest_go_run.h"
#include "guest_symbols.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTitle = "SLUS-00001";

struct HookRun {
    std::vector<uint32_t> results;
    json stats;
    uint64_t native = 0;
};

TEST(TitleHookRun, NativeCodeCallsTheHooksItsSitesName) {
    const fs::path exe = testsupport::guest_exe("title_hooks");
    const auto symbols = guestsym::symbols_of(fs::path(exe).replace_extension(".elf"));
    ASSERT_TRUE(symbols.count("th_submit")) << exe;
    const std::string site = guestsym::hex(symbols.at("th_submit"));
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.iso", "title_hooks");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    const std::string hook = "[[widescreen.hook_sites]]\naddress = \"" + site + "\"\nexpected = \"AC850000\"\n";
    const fs::path game =
        p.game_config("game.toml", kTitle,
                      "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n\n" + hook +
                          "hook = \"background_tag\"\nreg = 4\n\n" + hook + "hook = \"sibling_ot_hint\"\nreg = 5\n");

    const auto run = [&](bool compile, HookRun* out) {
        testsupport::GuestGoRun program(p, game, disc);
        ASSERT_TRUE(program.listening()) << program.finish().output;
        ASSERT_TRUE(program.wait_ready()) << program.finish().output;
        if (!program.go_and_wait_done()) {
            ADD_FAILURE() << program.request(R"({"cmd":"get_registers","id":9})") << "\n" << program.finish().output;
            return;
        }
        out->results = program.mailbox(20, 1);
        out->stats = program.ask(R"({"cmd":"ws_tag_stats","id":3})");
        if (compile) program.compile_captured(p.dir / "data" / "captures" / kTitle / "overlay_captures.json");
        const platform::ProcessResult& r = program.finish();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
        out->native = report["overlay_loader"]["disp_native"];
    };

    HookRun interpreted, native;
    ASSERT_NO_FATAL_FAILURE(run(true, &interpreted));
    ASSERT_EQ(interpreted.results.size(), 1u);
    EXPECT_EQ(interpreted.stats["background"]["tag_calls"], 0) << interpreted.stats;
    EXPECT_EQ(interpreted.stats["sibling_ot_hint"], "0x00000000") << interpreted.stats;

    ASSERT_NO_FATAL_FAILURE(run(false, &native));
    EXPECT_GT(native.native, 0u);
    EXPECT_EQ(native.results, interpreted.results);
    // Every submission natively: the one before the wait and the ten after. Outside native-wide
    // mode each tag is refused after it was counted.
    EXPECT_EQ(native.stats["background"]["tag_calls"], 11) << native.stats;
    EXPECT_EQ(native.stats["background"]["tag_rejected"], 11) << native.stats;
    // The last submission went to entry 0x800F4000 + 4 x (9 AND 7).
    EXPECT_EQ(native.stats["sibling_ot_hint"], "0x800F4004") << native.stats;
}

// A title whose game.toml lists its HUD sprite routine as a sprite drawer, with the sprite's
// anchor at a half-word the game writes (the screen's right edge), in 16:9: interpreted, the red
// sprite at X 300 is drawn where the game put it; the native run hands the sprite's packet to the
// sprite tag, and the sprite is drawn narrowed toward that edge, as the picture in VRAM shows; the
// green sprite the game draws without the routine is not.
TEST(TitleHookRun, NativeCodeTagsTheSpritesOfItsSpriteRoutines) {
    const fs::path exe = testsupport::guest_exe("ws_sprite_tag");
    const auto symbols = guestsym::symbols_of(fs::path(exe).replace_extension(".elf"));
    ASSERT_TRUE(symbols.count("st_sprite")) << exe;
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.iso", "ws_sprite_tag");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    const fs::path game = p.game_config(
        "game.toml", kTitle,
        "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command +
            "\"\n\n[video]\naspect_ratio = \"16:9\"\n\n[widescreen]\nfull_2d = true\nsprite_tag_funcs = [\"" +
            guestsym::hex(symbols.at("st_sprite")) + "\"]\nsprite_anchor_addr = \"800F1000\"\n");

    // The first and last X of the tagged red sprite and of the untagged green one on their rows,
    // and the run's native calls.
    struct Sprites {
        std::pair<int, int> red, green;
    };
    const auto columns = [](const std::string& row, uint32_t colour) {
        std::pair<int, int> seen{-1, -1};
        const size_t at = row.find("\"hex\":\"");
        if (at == std::string::npos || row.size() < at + 7 + 4 * 40) return seen;
        for (int i = 0; i < 40; ++i)
            if (std::stoul(row.substr(at + 7 + 4 * size_t(i), 4), nullptr, 16) == colour) {
                if (seen.first < 0) seen.first = 280 + i;
                seen.second = 280 + i;
            }
        return seen;
    };
    const auto run = [&](bool compile, Sprites* seen, uint64_t* native) {
        // The capturing run keeps native code off: its own background compile could otherwise land
        // shards while it still reads the rows it compares with the tagged run's.
        testsupport::GuestGoRun program(
            p, game, disc, compile ? std::vector<std::string>{"PSX_OVERLAY_NATIVE_OFF=1"} : std::vector<std::string>{});
        ASSERT_TRUE(program.listening()) << program.finish().output;
        ASSERT_TRUE(program.wait_ready()) << program.finish().output;
        // The aspect mode, where 2D is drawn as the game placed it unless a tag says otherwise.
        const auto mode = [&] {
            return debugclient::int_field(program.request(R"({"cmd":"gpu_state","id":6})"), "mode");
        };
        EXPECT_TRUE(testsupport::wait_until([&] { return mode() == 2; }, 30));
        program.request(R"({"cmd":"ws_nw","id":7,"on":0})");
        EXPECT_TRUE(testsupport::wait_until([&] { return mode() == 1; }, 30));
        ASSERT_TRUE(program.go_and_wait_done()) << program.finish().output;
        // The game draws on each frame, background first: a peek between the background and a sprite
        // sees no sprite on that row, so the rows are read until both show theirs.
        for (int tries = 0; tries < 40; ++tries) {
            seen->red = columns(program.request(R"({"cmd":"vram_peek","id":8,"x":280,"y":204,"w":40,"h":1})"), 0x001Fu);
            seen->green =
                columns(program.request(R"({"cmd":"vram_peek","id":9,"x":280,"y":188,"w":40,"h":1})"), 0x03E0u);
            if (seen->red.first >= 0 && seen->green.first >= 0) break;
        }
        if (compile) program.compile_captured(p.dir / "data" / "captures" / kTitle / "overlay_captures.json");
        const platform::ProcessResult& r = program.finish();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
        *native = report["overlay_loader"]["disp_native"];
    };

    Sprites interpreted, tagged;
    uint64_t calls = 0;
    ASSERT_NO_FATAL_FAILURE(run(true, &interpreted, &calls));
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(interpreted.red, std::make_pair(300, 315));
    EXPECT_EQ(interpreted.green, std::make_pair(300, 315));
    ASSERT_NO_FATAL_FAILURE(run(false, &tagged, &calls));
    EXPECT_GT(calls, 0u);
    // X 300 about the anchor at 320, three quarters as far and as wide: 305 to 316. The sprite
    // drawn without the routine is left where the game put it.
    EXPECT_EQ(tagged.red, std::make_pair(305, 316));
    EXPECT_EQ(tagged.green, std::make_pair(300, 315));
}

}  // namespace
