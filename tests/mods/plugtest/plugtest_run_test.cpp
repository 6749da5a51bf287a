// The plugin registry and hooks as the program sees them: the audit counts the compiled-in test
// plugins and names the one no manifest declares (a plugin with only an override marker is never
// listed); a plan's entry hooks run on the guest function in plan order and can end the call.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

platform::ProcessResult audit(const std::string& folder) {
    testsupport::TempDir home;
    platform::ProcessOptions o;
    o.env = {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + home.path().string(), "SDL_VIDEODRIVER=dummy"};
    o.timeout_ms = testsupport::scaled_ms(30000);
    // The built-in plugins are compiled in too; their packages ship beside the program.
    return platform::run_process(
        {KESTRIVEL_PLUGTEST, "--audit-mod-plugins", std::string(PLUGTEST_FIXTURES) + "/" + folder, BUNDLED_MODS}, o);
}

TEST(PlugtestRun, AuditCountsTheTestPlugins) {
    const platform::ProcessResult all = audit("all");
    ASSERT_TRUE(all.started) << all.error;
    EXPECT_EQ(all.exit_code, 0) << all.output;
    EXPECT_NE(all.output.find("mod plugin audit: 14 manifest(s), 15 declared id(s), 15 registered id(s)\n"),
              std::string::npos)
        << all.output;
    EXPECT_NE(all.output.find("mod plugin audit: PASS\n"), std::string::npos) << all.output;

    const platform::ProcessResult partial = audit("partial");
    EXPECT_EQ(partial.exit_code, 1) << partial.output;
    EXPECT_NE(partial.output.find("  UNDECLARED (can never run): test.beta\n"), std::string::npos) << partial.output;
    EXPECT_EQ(partial.output.find("test.marker"), std::string::npos) << partial.output;
    EXPECT_NE(partial.output.find("mod plugin audit: FAIL\n"), std::string::npos) << partial.output;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The guest address of the function after the "HOOK" marker in the mod_hooks program, and its
// first two words (the jump and its delay slot).
struct HookedFunction {
    uint32_t address = 0, words[2] = {};
};
HookedFunction hooked_function() {
    std::ifstream in(testsupport::guest_exe("mod_hooks"), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    HookedFunction f;
    if (exe.size() < 0x800) return f;
    for (size_t i = 0x800; i + 12 <= exe.size(); i += 4)
        if (exe[i] == 'H' && exe[i + 1] == 'O' && exe[i + 2] == 'O' && exe[i + 3] == 'K') {
            f.address = le32(&exe[0x18]) + uint32_t(i - 0x800 + 4);
            f.words[0] = le32(&exe[i + 4]);
            f.words[1] = le32(&exe[i + 8]);
            break;
        }
    return f;
}
uint32_t hooked_address() { return hooked_function().address; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A program folder with mod_hooks on a disc and one package whose plugins run in the given order.
struct HookedProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    explicit HookedProgram(const std::vector<std::string>& plan_order)
        : ProgramFolder(KESTRIVEL_PLUGTEST),
          disc(boot_disc("hooks.cue", "mod_hooks")),
          game(game_config("title.toml", "SLUS-00001")) {
        std::string manifest = "format_version = 13\nid = \"hooks\"\nversion = \"1.0.0\"\nname = \"Hooks\"\n"
                               "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                               "default_enabled = true\n";
        for (size_t i = 0; i < plan_order.size(); ++i)
            manifest += "[[plugin]]\nfeature = \"f\"\nid = \"" + plan_order[i] + "\"\norder = " + std::to_string(i) + "\n";
        fs::create_directories(dir / "mods/installed/hooks/1.0.0");
        testsupport::write_text(dir / "mods/installed/hooks/1.0.0/manifest.toml", manifest);
    }
    std::vector<std::string> argv() const {
        return {exe.string(), "--headless", "--no-launcher", "--game", game.string(), "--disc", disc.string()};
    }
};

std::string address_text() {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", hooked_address());
    return text;
}

std::string words_text() {
    const HookedFunction f = hooked_function();
    char text[32];
    std::snprintf(text, sizeof text, "%08X,%08X", f.words[0], f.words[1]);
    return text;
}

// Runs mod_hooks with one package whose plugins run in the given order; the mailbox from its count
// on as hex, once the count is the one given. The launch timings show one activation callback per
// planned plugin.
std::string hooked_run(const std::vector<std::string>& plan_order, const std::string& count) {
    if (!hooked_address()) {
        ADD_FAILURE() << "no marker in mod_hooks.exe";
        return {};
    }
    const HookedProgram p(plan_order);
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PLUGTEST_HOOK_ADDRESS=" + address_text(),
                       "PLUGTEST_HOOK_WORDS=" + words_text()});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(), o, 30000);
    std::string mailbox, last;
    if (run.listening()) {
        const int port = run.port();
        testsupport::wait_until(
            [&] {
                const std::string r =
                    debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F000C","len":20,"id":1})");
                last = r;
                const size_t at = r.find("\"hex\":\"");
                if (at == std::string::npos || r.compare(at + 7, 8, count) != 0) return false;
                mailbox = r.substr(at + 7, 40);
                return true;
            },
            20);
        const std::string timings = debugclient::request_first(port, R"({"cmd":"host_launch_timings","id":2})");
        EXPECT_EQ(occurrences(timings, R"("stage":"plugin_activation","start_us")"), 1u) << timings;
        EXPECT_EQ(occurrences(timings, R"("stage":"plugin_callback")"), plan_order.size()) << timings;
        EXPECT_NE(timings.find(R"("ok":1,"package":"hooks","feature":"f","labels_truncated":0)"), std::string::npos)
            << timings;
    }
    const platform::ProcessResult result = run.finish();
    EXPECT_FALSE(mailbox.empty()) << last << "\n" << result.output;
    return mailbox;
}

TEST(PlugtestRun, EntryHooksRunInPlanOrderAndFinishEndsTheCall) {
    // count 4: f(3) = 3, two marks: the filter of the first plugin (0xB, declines), then 0xA.
    EXPECT_EQ(hooked_run({"test.hook-b", "test.hook-a"}, "04000000"), "040000000300000002000000" "0b0000000a000000");
    // The finishing hook runs first: 99, and the filter after it never runs.
    EXPECT_EQ(hooked_run({"test.hook-finish", "test.hook-b"}, "03000000"), "030000006300000001000000" "0f00000000000000");
}

// Instruction hooks run before their instruction, the delay slot's included.
TEST(PlugtestRun, InstructionHooksSeeTheJumpAndItsDelaySlot) {
    EXPECT_EQ(hooked_run({"test.hook-insn"}, "04000000"), "040000000300000002000000" "0c0000000d000000");
}

// A planned plugin's override that the table refuses (a second one of the same function) stops the
// start; one outside the plan (the runs above) is ignored.
TEST(PlugtestRun, ARefusedOverrideOfAPlannedPluginStopsTheStart) {
    const HookedProgram p({"test.override"});
    platform::ProcessOptions o = p.run_options({"PSX_EXIT_AFTER_MS=200", "PLUGTEST_HOOK_ADDRESS=" + address_text()});
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r = platform::run_process(p.argv(), o);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrivel: Cannot arm function override test.override:twin (registration error 3)\n"),
              std::string::npos)
        << r.output;
}

}  // namespace
