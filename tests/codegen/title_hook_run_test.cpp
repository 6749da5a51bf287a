// Widescreen hook sites on a real program: a title whose game.toml names the first word of its
// packet submission routine as a background-tag site (the packet in a0) and an ordering-table hint
// site (the table entry in a1), captured and compiled by shardc on a first run. The interpreted run
// calls no hook; the native run calls both at every submission, which the debug server's tag
// statistics show.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace
