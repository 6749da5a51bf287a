// Render passes on the real program in a hidden OpenGL window (Xvfb): the statuses without a
// plugin, and the test plugin "test.pass" re-running spans of rp_scene every frame: passes that
// leave the guest's results unchanged, faults that roll back and disable passes, VRAM writes outside
// the pass rectangle that are journaled or refused, and requests the transaction refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// The finished marker as it appears in the hex text of a reply. All four bytes are equal, so the
// byte order does not matter.
constexpr const char* kDone = "d0d0d0d0";

// The guest address of rp_frame, the word after the "RPHK" marker.
uint32_t frame_hook_address() {
    std::ifstream in(testsupport::guest_exe("rp_scene"), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    if (exe.size() < 0x800) return 0;
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
    // The program follows the 0x800-byte header, so file offset i is guest address load + i -
    // 0x800. A marker at 0x900 with load address 0x80010000 gives 0x80010104, the word behind it.
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'R' && exe[i + 1] == 'P' && exe[i + 2] == 'H' && exe[i + 3] == 'K')
            return load + uint32_t(i - 0x800 + 4);
    // No marker found; the plugin test below asserts that the address is not 0 before it relies on
    // the hook.
    return 0;
}

// The guest address of the CD-ROM span's load: the first LBU of the routine that the span's JAL
// calls; the span's start is mailbox slot 4 (hex of little-endian words).
uint32_t cd_read_load_address(const std::string& mailbox) {
    std::ifstream in(testsupport::guest_exe("rp_scene"), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    // Slot 4 is the fifth word, so the text has to hold at least five words of eight digits.
    if (exe.size() < 0x800 || mailbox.size() < 5 * 8) return 0;
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
    // Reads a little-endian instruction word by guest address. An address beyond the file gives 0,
    // which matches no load opcode, so the search below simply goes on.
    const auto word_at = [&](uint32_t addr) {
        const size_t at = 0x800 + size_t(addr - load);
        return at + 4 <= exe.size() ? exe[at] | exe[at + 1] << 8 | exe[at + 2] << 16 | uint32_t(exe[at + 3]) << 24 : 0u;
    };
    // Turns slot 4 back into an address, last byte first: the digits "00000180" become 0x80010000.
    uint32_t span = 0;
    for (int i = 3; i >= 0; --i) span = span << 8 | uint32_t(std::stoul(mailbox.substr(4 * 8 + 2 * i, 2), nullptr, 16));
    // A JAL holds a 26-bit word index, and the top four bits come from the address of the code. At
    // 0x80010000 the word 0x0C004100 gives 0x4100 << 2 = 0x10400, so the routine is at 0x80010400.
    const uint32_t routine = (span & 0xF0000000u) | (word_at(span) & 0x03FFFFFFu) << 2;
    // Looks through the first 16 instructions of the routine; 0x24 in the top six bits is the
    // opcode of LBU.
    for (uint32_t a = routine; a < routine + 64; a += 4)
        if (word_at(a) >> 26 == 0x24) return a;
    return 0;
}

// A program folder with the rp_scene disc and game configuration, and on request the mod package
// that turns on "test.pass". The base is built first, as disc and game are made by its functions.
struct SceneProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    explicit SceneProgram(const char* program, bool with_plugin)
        : ProgramFolder(program), disc(boot_disc("rp.cue", "rp_scene")), game(game_config("title.toml", "SLUS-00001")) {
        // Without the package the plugin is not selected, which gives the plain runs that the
        // others are compared with.
        if (!with_plugin) return;
        fs::create_directories(dir / "mods/installed/pass/1.0.0");
        // The plugin id has to equal the name used in the plugin's registration, and the feature
        // is enabled by default so that no user choice is needed.
        testsupport::write_text(dir / "mods/installed/pass/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"pass\"\nversion = \"1.0.0\"\nname = \"Pass\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"test.pass\"\norder = 0\n");
    }
    // The order matters: the fast-forward test replaces element 2, the hidden-window option, by
    // its index.
    std::vector<std::string> argv(const std::string& renderer) const {
        return {exe.string(), "--no-launcher", "--hidden-window", "--renderer", renderer,
                "--game",     game.string(),   "--disc",          disc.string()};
    }
};

// The unsigned value after "key": in a reply (the first occurrence), or -1.
long long number(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    // Skips the key, its two quotes and the colon. Text that is not a number, such as null, reads
    // as 0 and not as -1.
    return std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

// Reads 27 words as 216 hex digits, so slot n starts at digit 8 * n. The low slots hold the start
// and stop addresses of the spans that the plugin runs, and slot 26 the finished marker. A reply
// without memory gives an empty string.
std::string mailbox(int port) {
    const std::string r = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F0010","len":108})");
    const size_t at = r.find("\"hex\":\"");
    return at == std::string::npos ? std::string() : r.substr(at + 7, 216);
}

// What one run leaves behind. The replies stand in the order of the requests; they stay empty,
// like mailbox and stats, when the debug server did not come up, so tests check their number
// before they index them.
struct SceneRun {
    std::string mailbox, stats, output;
    std::vector<std::string> replies;
};

// Runs rp_scene until it has drawn all its frames, then asks the requests.
SceneRun scene_run(const char* program, const std::string& scenario, std::vector<std::string> env,
                   const std::vector<std::string>& requests = {}, const std::string& renderer = "opengl") {
    SceneRun out;
    // An empty scenario means a run without the plugin: no package here, and no plugin variables
    // below.
    const SceneProgram p(program, !scenario.empty());
    char hook[16];
    std::snprintf(hook, sizeof hook, "%08X", frame_hook_address());
    env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PSX_HOST_REFRESH_HZ=60"});
    // The plugin registers itself only when both variables are set.
    if (!scenario.empty())
        env.insert(env.end(), {"PLUGTEST_PASS=" + scenario, std::string("PLUGTEST_PASS_HOOK=") + hook});
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(renderer), o, 30000);
    if (run.listening()) {
        const int port = run.port();
        testsupport::wait_until(
            [&] {
                out.mailbox = mailbox(port);
                // The length is checked first because compare throws when its start lies beyond
                // the end of a short string. A timeout leaves the last mailbox that was read for
                // the caller to judge.
                return out.mailbox.size() == 216 && out.mailbox.compare(26 * 8, 8, kDone) == 0;
            },
            60);
        for (const std::string& q : requests) out.replies.push_back(debugclient::request_first(port, q));
        // Asked after the requests, so the stats show the state that they left behind.
        out.stats = debugclient::request_first(port, R"({"cmd":"render_pass_stats"})");
    }
    // Also reached when the server did not listen, so that the program's output is there to
    // explain the failure.
    out.output = run.finish().output;
    return out;
}

// Counts a text in the output, so tests can check that a message was printed a set number of times
// and not merely that it appeared.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The mailbox of a run without passes, which the plugin runs have to reproduce word for word. The
// static makes the first caller pay for the run and later tests in the same process share it.
const std::string& baseline_mailbox() {
    static const std::string mailbox = scene_run(KESTRIVEL_PLUGTEST, "", {}).mailbox;
    return mailbox;
}

TEST(RenderPassRun, StatusesWithoutAPlugin) {
    // Refusal is switched on and then off again, so the stats read afterwards are expected to show
    // status 0.
    const SceneRun gl = scene_run(KESTRIVEL_PROGRAM, "", {},
                                  {R"({"cmd":"render_pass_refuse","on":1})", R"({"cmd":"render_pass_refuse","on":0})"});
    EXPECT_EQ(number(gl.stats, "status"), 0) << gl.stats;
    ASSERT_EQ(gl.replies.size(), 2u);
    EXPECT_EQ(number(gl.replies[0], "status"), 2) << gl.replies[0];
    EXPECT_EQ(number(gl.replies[0], "on"), 1) << gl.replies[0];
    EXPECT_EQ(number(gl.replies[1], "status"), 0) << gl.replies[1];
    // Refusing by the debug switch is a state of the backend and not a failed pass, so no failure
    // is recorded.
    EXPECT_NE(gl.stats.find("\"last_failure\":null"), std::string::npos) << gl.stats;

    // Passes need the OpenGL backend; the software renderer answers status 1.
    const SceneRun sw = scene_run(KESTRIVEL_PROGRAM, "", {}, {}, "software");
    EXPECT_EQ(number(sw.stats, "status"), 1) << sw.stats;

    // The same refusal set from the environment holds from the start, and its notice is printed
    // once, not once per frame.
    const SceneRun refused = scene_run(KESTRIVEL_PROGRAM, "", {"PSX_RENDER_PASS_REFUSE=1"});
    EXPECT_EQ(number(refused.stats, "status"), 2) << refused.stats;
    EXPECT_EQ(occurrences(refused.output,
                          "kestrivel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n"),
              1u)
        << refused.output;
}

// Fast forward held (the turbo key, Tab, in a focused window) refuses passes with 5.
TEST(RenderPassRun, FastForwardHeldAnswersFive) {
    if (!testsupport::on_path("xdotool")) GTEST_SKIP() << "xdotool is not available";
    const SceneProgram p(KESTRIVEL_PROGRAM, false);
    std::vector<std::string> argv = p.argv("opengl");
    // Replaces the hidden-window option, since a key press needs a window that can take the focus.
    argv[2] = "--windowed";
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    ASSERT_TRUE(run.listening());
    const int port = run.port();
    // Lets the program draw some frames first, so that the window is up before xdotool looks for
    // it.
    debugclient::wait_frame(port, 10, 30000);
    const auto xdotool = [](const std::string& args) {
        platform::ProcessOptions x;
        x.timeout_ms = testsupport::scaled_ms(20000);
        return platform::run_process({"/bin/sh", "-c", "xdotool search --sync --name '^Kestrivel' " + args}, x);
    };
    // Asks the running program afresh on each call, as the wait below needs the current status.
    const auto status = [&] { return number(run.request(R"({"cmd":"render_pass_stats"})"), "status"); };
    // The key is sent again while the status has not followed: on a busy X server the first focus
    // or key can be lost. What xdotool said is kept for the failure message.
    const auto key = [&](const std::string& action, int want) {
        std::string said;
        for (int tries = 0; tries < 3; ++tries) {
            // The focus is set again on each try because the key goes to whichever window has it.
            const platform::ProcessResult r = xdotool("windowfocus --sync " + action);
            said += "exit " + std::to_string(r.exit_code) + ": " + r.output + "\n";
            // Success is the status that follows, not xdotool's exit code: a key can be sent
            // without reaching the program. Returning a text lets the comparison print all that
            // xdotool said.
            if (testsupport::wait_until([&] { return status() == want; }, 10)) return std::string("ok");
        }
        return said;
    };
    // The starting point: status 0 shows that the 5 below comes from the held key alone.
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(key("keydown Tab", 5), "ok");
    // The X server keeps the key down until it is released, and passes have to become available
    // again afterwards.
    EXPECT_EQ(key("keyup Tab", 0), "ok");
    run.finish();
}

TEST(RenderPassRun, PassesLeaveTheGuestsResultsUnchanged) {
    ASSERT_NE(frame_hook_address(), 0u);
    // Verification is on, and the watchdog value of 999 has to be ignored: no "lowered" line may
    // appear, whereas the 1000 of the faults test does print one.
    const SceneRun r =
        scene_run(KESTRIVEL_PLUGTEST, "draw", {"PSX_RENDER_PASS_VERIFY=1", "PSX_RENDER_PASS_WATCHDOG=999"});
    EXPECT_GT(number(r.stats, "passes"), 30) << r.stats << r.output;
    EXPECT_GT(number(r.stats, "spans"), 30) << r.stats;
    EXPECT_EQ(number(r.stats, "aborted"), 0) << r.stats;
    EXPECT_GT(number(r.stats, "verify_checks"), 30) << r.stats;
    EXPECT_EQ(number(r.stats, "verify_mismatch"), 0) << r.stats << r.output;
    EXPECT_EQ(r.output.find("render pass watchdog lowered"), std::string::npos) << r.output;
    // The passes run the guest's drawing code a second time, so a pass that left something behind
    // in guest memory could show up here as a different mailbox.
    EXPECT_EQ(r.mailbox, baseline_mailbox());
    // The plugin prints this line itself when the cycle count or the host store depth differs
    // after a pass.
    EXPECT_EQ(r.output.find("plugtest: the pass moved"), std::string::npos) << r.output;

    // With a render thread the passes take the context over, and give it back at the frame's end.
    const SceneRun threaded =
        scene_run(KESTRIVEL_PLUGTEST, "draw", {"PSX_RENDER_THREAD=1", "PSX_RENDER_PASS_VERIFY=1"});
    EXPECT_GT(number(threaded.stats, "passes"), 30) << threaded.stats << threaded.output;
    EXPECT_EQ(number(threaded.stats, "verify_mismatch"), 0) << threaded.stats;
    EXPECT_EQ(threaded.mailbox, baseline_mailbox());
}

// A draw function that answers 0 is rolled back like any pass, and is no fault.
TEST(RenderPassRun, ADiscardedPictureChangesNothing) {
    const SceneRun r = scene_run(KESTRIVEL_PLUGTEST, "discard", {"PSX_RENDER_PASS_VERIFY=1"});
    EXPECT_GT(number(r.stats, "discarded"), 30) << r.stats;
    // Rolled-back pictures count as discarded only. Passes stay at 0, and status 0 shows that
    // dozens of them do not add up to the eight faults that disable passes.
    EXPECT_EQ(number(r.stats, "passes"), 0) << r.stats;
    EXPECT_EQ(number(r.stats, "aborted"), 0) << r.stats;
    EXPECT_EQ(number(r.stats, "verify_mismatch"), 0) << r.stats;
    EXPECT_EQ(number(r.stats, "status"), 0) << r.stats;
    EXPECT_EQ(r.output.find("plugtest: the pass moved"), std::string::npos) << r.output;
    EXPECT_EQ(r.mailbox, baseline_mailbox());
}

TEST(RenderPassRun, FaultsRollBackAndDisablePassesAfterEight) {
    // The span does not end by itself, so the watchdog has to stop each pass; 1000 cycles make
    // that quick.
    const SceneRun loop = scene_run(KESTRIVEL_PLUGTEST, "loop", {"PSX_RENDER_PASS_WATCHDOG=1000"});
    EXPECT_EQ(occurrences(loop.output,
                          "kestrivel: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n"),
              1u)
        << loop.output;
    // Eight faults happen but the log names only the first four, while the counter in the stats
    // goes on to 8.
    EXPECT_EQ(occurrences(loop.output, "kestrivel: render pass watchdog pc=0x"), 4u) << loop.output;
    EXPECT_EQ(occurrences(loop.output, "kestrivel: render pass rolled back (guest-cycle watchdog"), 4u) << loop.output;
    EXPECT_EQ(occurrences(loop.output, "kestrivel: render passes disabled for this session after 8 faults\n"), 1u)
        << loop.output;
    EXPECT_EQ(number(loop.stats, "watchdog"), 8) << loop.stats;
    // Status 3 means disabled for the session. The guest still reaches its finished marker, so the
    // mailbox can be compared.
    EXPECT_EQ(number(loop.stats, "status"), 3) << loop.stats;
    EXPECT_EQ(loop.mailbox, baseline_mailbox());
    EXPECT_EQ(loop.output.find("plugtest: the pass moved"), std::string::npos) << loop.output;

    // A host counter left raised when the watchdog fires is named in the roll-back and put back.
    const SceneRun raised = scene_run(KESTRIVEL_PLUGTEST, "raised", {"PSX_RENDER_PASS_WATCHDOG=1000"});
    const size_t rolled = raised.output.find(
        "kestrivel: render pass rolled back (guest-cycle watchdog; restored "
        "skipped exits: ");
    ASSERT_NE(rolled, std::string::npos) << raised.output;
    // The search is limited to the one roll-back line, so the same words elsewhere in the output
    // do not count.
    EXPECT_NE(raised.output.substr(rolled, raised.output.find('\n', rolled) - rolled).find("host store depth +1"),
              std::string::npos)
        << raised.output;
    EXPECT_GE(number(raised.stats, "nesting_repairs"), 1) << raised.stats;
    EXPECT_NE(raised.stats.find("host store depth +1"), std::string::npos) << raised.stats;
    EXPECT_EQ(raised.output.find("plugtest: the pass moved"), std::string::npos) << raised.output;
    EXPECT_EQ(raised.mailbox, baseline_mailbox());

    // A large cycle limit leaves the device read, not the watchdog, as the fault that ends the
    // pass.
    const SceneRun cd = scene_run(KESTRIVEL_PLUGTEST, "cdread", {"PSX_RENDER_PASS_WATCHDOG=8000000"});
    // The line names the load that read the register, not the dispatcher's continuation.
    char device_read[96];
    // 0x1F801800 is the first CD-ROM register. The space after the address closes it, so the whole
    // value has to match.
    std::snprintf(device_read, sizeof device_read, "kestrivel: render pass device read=0x1F801800 pc=0x%08X ",
                  cd_read_load_address(cd.mailbox));
    EXPECT_EQ(occurrences(cd.output, device_read), 4u) << device_read << "\n" << cd.output;
    EXPECT_EQ(occurrences(cd.output, "kestrivel: render pass rolled back (read from an uncheckpointed device"), 4u)
        << cd.output;
    EXPECT_EQ(cd.output.find("watchdog lowered"), std::string::npos) << cd.output;
    // As with the watchdog, eight faults are counted and four are printed.
    EXPECT_EQ(number(cd.stats, "device_reads"), 8) << cd.stats;
    EXPECT_NE(cd.stats.find("\"last_device_read\":\"0x1F801800\""), std::string::npos) << cd.stats;
    EXPECT_EQ(cd.mailbox, baseline_mailbox());
}

TEST(RenderPassRun, WritesOutsideTheRectAreJournaledOrRefused) {
    // The 16x16 block at 640,0 is what the span fills. It lies outside the pass rectangle, which
    // covers x from 0 to 319.
    const std::vector<std::string> checks = {R"({"cmd":"vram_peek","x":640,"y":0,"w":16,"h":16})",
                                             R"({"cmd":"gl_vram_diff"})"};
    // The GPU copy is the authority in the window: the CPU copy lags where the guest drew, in
    // both runs alike, and nowhere near 640,0.
    const SceneRun base = scene_run(KESTRIVEL_PLUGTEST, "", {}, checks);
    // With a journal the write outside the rectangle is allowed and undone afterwards, so passes
    // succeed, nothing is aborted and the block equals the plain run's.
    const SceneRun journaled = scene_run(KESTRIVEL_PLUGTEST, "fill640", {"PSX_RENDER_PASS_VERIFY=1"}, checks);
    ASSERT_EQ(journaled.replies.size(), 2u);
    ASSERT_EQ(base.replies.size(), 2u);
    EXPECT_GT(number(journaled.stats, "journaled"), 30) << journaled.stats;
    EXPECT_EQ(number(journaled.stats, "aborted"), 0) << journaled.stats;
    EXPECT_EQ(number(journaled.stats, "verify_mismatch"), 0) << journaled.stats;
    // Compared from the "x" field on, so whatever comes before it in the reply plays no part.
    EXPECT_EQ(journaled.replies[0].substr(journaled.replies[0].find("\"x\"")),
              base.replies[0].substr(base.replies[0].find("\"x\"")));
    // Keeps the part before the sample list, so the comparison rests on the summary of the
    // differences and not on single samples.
    const auto diff_head = [](const std::string& reply) { return reply.substr(0, reply.find("\"samples")); };
    EXPECT_EQ(diff_head(journaled.replies[1]), diff_head(base.replies[1]));

    // Without a journal the write cannot be undone, so the fill is refused and the pass rolled
    // back. Eight of these disable passes, as other faults do.
    const SceneRun refused = scene_run(KESTRIVEL_PLUGTEST, "fill640", {"PLUGTEST_PASS_NOJOURNAL=1"}, checks);
    EXPECT_EQ(occurrences(refused.output, "kestrivel: render pass refused fill 640,0 16x16 outside 0,0 320x240\n"), 8u)
        << refused.output;
    EXPECT_EQ(occurrences(refused.output, "kestrivel: render pass rolled back (VRAM write outside the pass rect"), 4u)
        << refused.output;
    EXPECT_EQ(number(refused.stats, "vram_leaks"), 8) << refused.stats;
    EXPECT_EQ(number(refused.stats, "status"), 3) << refused.stats;
    ASSERT_EQ(refused.replies.size(), 2u);
    // The guest's own fill still has to be there: refusing the one inside the pass must not cost
    // the frame its picture.
    EXPECT_EQ(refused.replies[0].substr(refused.replies[0].find("\"x\"")),
              base.replies[0].substr(base.replies[0].find("\"x\"")));
}

// The plugin prints the return value, the reason and how far each counter moved. The request takes
// 16 bytes, so 15 is too small, and x 1000 with width 25 ends at 1025, past the 1024 columns of
// VRAM. The first two are refused as arguments and the third when the pass begins. A second begin
// inside a running pass is refused while the outer pass still succeeds with 1.
TEST(RenderPassRun, RefusalsNameTheirReason) {
    const SceneRun r = scene_run(KESTRIVEL_PLUGTEST, "refusals", {});
    for (const char* line : {"plugtest: struct_size 15 -> 0 arguments argument 1 begin 0 status 0\n",
                             "plugtest: alpha 0 -> 0 arguments argument 1 begin 0 status 0\n",
                             "plugtest: x+w 1025 -> 0 rect_range argument 0 begin 1 status 0\n",
                             "plugtest: second begin -> 0 gl_active\n", "plugtest: nested -> 1\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
}

}  // namespace
