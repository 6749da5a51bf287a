// The committed mod plan in the real program, seen from outside: RAM writes applied at the title's
// entry (or refused by the expected-byte guard), the save-state scope, derived discs built by
// xdelta3, stock-overlay checks, legacy settings carried into state.toml, and the launch timings.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty vector, so the callers' hashes and comparisons are what reveal it.
std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Gives 64 lowercase digits, the form the manifests below use for their checksums.
std::string sha256_hex(const std::vector<uint8_t>& data) {
    uint8_t d[32];
    psx_sha256_compute(data.data(), data.size(), d);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) s += digits[b >> 4], s += digits[b & 15];
    return s;
}

// The guest address of the word after the "PATC" marker in the program's image.
uint32_t patch_address() {
    const std::vector<uint8_t> exe = bytes_of(testsupport::guest_exe("mod_patch"));
    // A PS-X EXE keeps its load address as a little-endian word at 0x18, and the bytes loaded
    // there start at file offset 0x800.
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
    // The marker is looked for on word boundaries, with room left for the word after it. Found at
    // file offset 0x900 with a load address of 0x80010000, it gives 0x80010104.
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'P' && exe[i + 1] == 'A' && exe[i + 2] == 'T' && exe[i + 3] == 'C')
            return load + uint32_t(i - 0x800 + 4);
    // The failure is recorded but does not stop the caller, which goes on with address 0.
    ADD_FAILURE() << "no marker in mod_patch.exe";
    return 0;
}

// Eight uppercase digits with the 0x prefix serve both as a TOML integer in the manifests and as
// the address text expected in the program's refusal line.
std::string hex_address(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", a);
    return text;
}

// A program folder with a bootable mod_patch disc and a configuration whose entry address can be
// chosen. Tests add packages with put() and choices with state() before they start it, through
// run() when the output is enough or observe() when guest memory matters.
struct ModProgram : testsupport::ProgramFolder {
    fs::path mods, disc, game, data_file;
    explicit ModProgram(const std::string& entry = "80010000", uint8_t data_byte = 0x5A)
        : ProgramFolder(KESTRIVEL_PROGRAM), mods(dir / "mods"), data_file(dir / "data.bin") {
        // One sector filled with a single byte. The guest reports a word of it, so 0x5A shows up
        // as "5a5a5a5a" and tells which disc image was really read.
        std::ofstream(data_file, std::ios::binary) << std::string(2048, char(data_byte));
        disc = boot_disc("patch.cue", "mod_patch", "SLUS_000.01", {{"DATA.BIN", data_file}});
        game = game_config("title.toml", "SLUS-00001");
        std::string text;
        {
            std::ifstream in(game);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        // 21 is the length of the text being replaced. If the configuration no longer holds
        // exactly that text, find() gives npos and replace() throws, so a changed template cannot
        // pass unnoticed.
        text.replace(text.find("entry_pc = \"80010000\""), 21, "entry_pc = \"" + entry + "\"");
        testsupport::write_text(game, text);
    }
    // The head text stands before the target because a top-level TOML key must come before the
    // first table header; after it, the key would belong to that table.
    void put(const std::string& id, const std::string& body, const std::string& head = "",
             const std::string& target = "[[target]]\ngame_id = \"*\"\n") const {
        fs::create_directories(mods / "installed" / id / "1.0.0");
        testsupport::write_text(mods / "installed" / id / "1.0.0/manifest.toml",
                                "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                                    "\"\n" + head + target + body);
    }
    // Replaces the whole file, so a second call drops the earlier choices.
    void state(const std::string& text) const { testsupport::write_text(mods / "state.toml", "format_version = 2\n" + text); }
    bool configured = true;  // with --game; without it the disc alone says what the game is
    std::vector<std::string> argv(const fs::path& image) const {
        if (!configured) return {exe.string(), "--headless", "--no-launcher", "--disc", image.string()};
        return {exe.string(), "--headless", "--no-launcher", "--game", game.string(), "--disc", image.string()};
    }
    // For runs judged by exit code and output alone. The exit timer ends a normal start, while a
    // refused launch comes back by itself with its own code.
    platform::ProcessResult run(std::vector<std::string> env = {}) const {
        env.push_back("PSX_EXIT_AFTER_MS=200");  // the guest waits forever
        platform::ProcessOptions o = run_options(std::move(env));
        o.timeout_ms = testsupport::scaled_ms(60000);
        return platform::run_process(argv(disc), o);
    }
};

// On by default, so a package using it joins the plan without a state.toml. The RAM patches below
// name this feature id, so a package with such a patch needs this text too.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";

// Both texts list the bytes in memory order, and expected is the guard compared with the bytes in
// RAM before the write.
std::string ram_patch(uint32_t address, const std::string& expected, const std::string& replace) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + hex_address(address) +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

// An empty mailbox means that the guest did not report in time or that the debug server was not
// reached.
struct Observed {
    platform::ProcessResult result;
    std::string mailbox;  // the two result words as hex text once the guest wrote them
    std::string timings, counters;
};

// Runs headless with the debug server until the guest filled its mailbox; drive may send more.
template <typename Drive>
Observed observe(const ModProgram& p, const fs::path& image, Drive drive, std::vector<std::string> env = {}) {
    env.push_back("PSX_DEBUG_SERVER=1");
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(image), o, 30000);
    Observed seen;
    if (run.listening()) {
        const int port = run.port();
        testsupport::wait_until(
            [&] {
                // Three words are read: a state, the patched word as the guest saw it, and a word
                // of DATA.BIN.
                const std::string r =
                    debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F000C","len":12,"id":1})");
                const size_t at = r.find("\"hex\":\"");
                // The state 2 appears as "02000000" because the bytes come in memory order. The
                // seven characters skipped are the key and the quote that opens its value; the
                // npos test must come first, as the position is used right after it.
                if (at == std::string::npos || r.compare(at + 7, 8, "02000000") != 0) return false;
                seen.mailbox = r.substr(at + 15, 16);
                return true;
            },
            60);
        // Asked for once the guest has run, so the start-up stages are on record, and before
        // drive, whose requests could add to them.
        seen.timings = debugclient::request_first(port, R"({"cmd":"host_launch_timings","id":2})");
        seen.counters = debugclient::request_first(port, R"({"cmd":"mod_counters","id":3})");
        // Runs even if the mailbox was not filled in time; the test then fails on what it
        // compares, with the output at hand.
        drive(port);
    }
    seen.result = run.finish();
    return seen;
}
Observed observe(const ModProgram& p, const fs::path& image) { return observe(p, image, [](int) {}); }

// The newline right after the 64 digits matters: the line for a plan applied to RAM without its
// disc changes has more text there and does not match. Nor does a "reapplied" line, because of the
// word before.
const std::regex kApplied("kestrivel: applied mod plan [0-9a-f]{64}\n");

TEST(ModRuntimeRun, RamPatchAppliesAtTheEntryOrIsRefusedByTheGuard) {
    const uint32_t at = patch_address();
    // Both addresses name the same physical memory, 0x00010000, through the cached and the
    // uncached segment, so the entry must be recognised whichever one the configuration gives.
    for (const std::string entry : {"80010000", "A0010000"}) {
        ModProgram p(entry);
        p.put("p", kFeature + ram_patch(at, "11111111", "22222222"));
        const Observed seen = observe(p, p.disc);
        EXPECT_TRUE(std::regex_search(seen.result.output, kApplied)) << entry << seen.result.output;
        EXPECT_EQ(seen.mailbox.substr(0, 8), "22222222") << entry << seen.result.output;
        EXPECT_EQ(seen.mailbox.substr(8, 8), "5a5a5a5a");
        // A plan of main-RAM writes alone never reads the disc for a digest.
        EXPECT_EQ(seen.timings.find("\"stage\":\"disc_hash\""), std::string::npos) << seen.timings;
        // Shows that stages were recorded at all; without it the missing disc_hash above would
        // also pass on an empty reply.
        EXPECT_NE(seen.timings.find("\"stage\":\"resolve\""), std::string::npos) << seen.timings;
    }
    ModProgram p;
    // Memory holds 11 11 11 11, so the guard differs at its third byte alone.
    p.put("p", kFeature + ram_patch(at, "11113311", "22222222"));
    const Observed seen = observe(p, p.disc);
    // The refusal names the first differing byte, two past the start of the patch. The parentheses
    // are escaped because the text is a regular expression.
    const std::regex rejected("kestrivel: mod plan [0-9a-f]{64} rejected at " + hex_address(at + 2) +
                              " \\(expected-byte guard failed; booting unmodified\\)\n");
    EXPECT_TRUE(std::regex_search(seen.result.output, rejected)) << seen.result.output;
    EXPECT_FALSE(std::regex_search(seen.result.output, kApplied));
    // The first two bytes matched their guard, yet none of the four was written.
    EXPECT_EQ(seen.mailbox.substr(0, 8), "11111111");
}

// A refusal holds for the session, and the player is told in the window on each renderer: the
// notice in the message box at the top left, then a quick save and load (F5, Shift+F5) and a rewind
// (F8, Left, Enter) leave the guarded word as the game has it, and no write is reported.
TEST(ModRuntimeRun, ARefusedRamPatchStaysRefusedAfterStateLoadsAndARewind) {
    // The test needs a virtual X display, key input, the window's position and a screen grab, so
    // it is skipped where one of these tools is absent.
    if (!testsupport::on_path("xvfb-run") || !testsupport::on_path("xdotool") || !testsupport::on_path("xwininfo") ||
        std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or the X grabber is not available";
    const uint32_t at = patch_address();
    // The notice names the package, which is why the package below is called hudfix and not p as
    // elsewhere.
    const std::string notice =
        "Mod patch refused: hudfix was made for another version of this game. Playing without it.";
    for (const std::string renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        ModProgram p;
        p.put("hudfix", kFeature + ram_patch(at, "11113311", "22222222"));
        testsupport::write_text(p.dir / "settings.toml", "[video]\nrewind = true\n");
        // The shell script and the test take turns through two files. The script holds back until
        // "go" exists, grabs the screen while the notice is up, sends the keys and then makes
        // "done". The game runs in the background so that keys can be sent to it, and the closing
        // wait keeps the script alive until the game ends.
        testsupport::write_text(p.dir / "run.sh",
                                "\"$1\" --no-launcher --windowed --renderer \"$5\" --game \"$2\" --disc \"$3\" "
                                "\"$6\" \"$7\" &\ngame=$!\n"
                                "while [ ! -e \"$4/go\" ]; do sleep 0.05; done\n"
                                "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
                                "xwininfo -root -tree > \"$4/tree.txt\"; " X_GRAB_PROGRAM
                                " \"$4/notice.ppm\"\n"
                                "xdotool windowfocus --sync $w\n"
                                "xdotool key F5; sleep 1; xdotool key shift+F5; sleep 1\n"
                                "xdotool key F8; sleep 0.5; xdotool key Left; sleep 0.3\n"
                                "xdotool keydown Return sleep 0.3 keyup Return; sleep 0.5\n"
                                "touch \"$4/done\"\nwait $game\n");
        // The arguments after the script become $1 to $5 in this order. The key repeat delay of
        // 60000 ms keeps the Return key, held for 0.3 s, from counting as several presses.
        const std::vector<std::string> argv =
            testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24 -ardelay 60000",
                                  {"sh", (p.dir / "run.sh").string(), p.exe.string(), p.game.string(), p.disc.string(),
                                   p.dir.path().string(), renderer});
        // The program's closing empty loop is run, not passed as a RAM wait: passed, its rewind
        // captures and loads come seconds apart in this window.
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "PSX_POLL_PASS=1"});
        o.timeout_ms = testsupport::scaled_ms(180000);
        debugclient::ProgramRun run(argv, o, 30000);
        std::string word, status, told;
        bool done = false;
        if (run.listening()) {
            const int port = run.port();
            const std::string read = "{\"cmd\":\"read_ram\",\"addr\":\"" + hex_address(at) + "\",\"len\":4,\"id\":1}";
            testsupport::wait_until(
                [&] {
                    const std::string r = debugclient::request_first(port, R"({"cmd":"menu_host","id":3})");
                    const size_t m = r.find("\"osd_message\":\"");
                    // Takes the text between the quotes; 15 is the length of the key with its
                    // colon and quotes. Without the key the whole reply is kept, so that a failure
                    // shows what came back.
                    told = m == std::string::npos ? r : r.substr(m + 15, r.find('"', m + 15) - m - 15);
                    status = debugclient::request_first(port, R"({"cmd":"rewind_status","id":2})");
                    // The notice has to be up for the screen grab, and the rewind needs some
                    // history before Left can step back in it, hence at least three snapshots.
                    return told == notice && debugclient::int_field(status, "snaps") >= 3;
                },
                60);
            // Written even if the wait above ran out, since the script would otherwise loop for
            // the file and the run could not end in order.
            testsupport::write_text(p.dir / "go", "");
            done = testsupport::wait_until([&] { return fs::exists(p.dir / "done"); }, 60);
            // Read after the quick load and the rewind, and before finish(), as guest memory is
            // gone once the program has ended.
            word = debugclient::request_first(port, read);
        }
        const platform::ProcessResult& r = run.finish();
        // The checks below rely on the window tree and the picture, which the script writes before
        // it makes "done".
        ASSERT_TRUE(done) << status << r.output;
        EXPECT_EQ(told, notice);
        EXPECT_NE(word.find("\"hex\":\"11111111\""), std::string::npos) << word << r.output;
        // The quick load and the rewind each loaded a state.
        EXPECT_EQ(debugclient::count_of(r.output, "state loaded: queued sound"), 2u) << r.output;
        EXPECT_EQ(r.output.find("reapplied mod plan"), std::string::npos) << r.output;
        EXPECT_FALSE(std::regex_search(r.output, kApplied)) << r.output;
        // The message box (dark grey, white 16-pixel letters, three lines) from (8, 8) of the window.
        const std::string tree = testsupport::read_text(p.dir / "tree.txt");
        const size_t named = tree.find("\"Kestrivel");
        ASSERT_NE(named, std::string::npos) << tree;
        int w = 0, h = 0, x = 0, y = 0;
        // In the xwininfo tree the size and position follow the closing parenthesis of the
        // window's class. "640x480+10+20" gives w 640, h 480, x 10 and y 20. Fewer than four
        // numbers stops the test before they are used.
        ASSERT_EQ(std::sscanf(tree.c_str() + tree.find(')', named) + 1, " %dx%d+%d+%d", &w, &h, &x, &y), 4) << tree;
        int width = 0, height = 0, channels = 0;
        // Three channels are asked for, so each pixel is three bytes whatever the file holds; the
        // index below depends on that.
        unsigned char* grab = stbi_load((p.dir / "notice.ppm").c_str(), &width, &height, &channels, 3);
        ASSERT_NE(grab, nullptr);
        int box = 0, letters = 0;
        // Looks at 60 rows of 590 pixels, 35400 at most, starting 10 pixels inside the window and
        // cut off at the edge of the picture. The box colour must match exactly, while letters
        // count from 0xF1 in each channel.
        for (int py = y + 10; py < y + 70 && py < height; ++py)
            for (int px = x + 10; px < x + 600 && px < width; ++px) {
                const unsigned char* c = grab + (size_t(py) * size_t(width) + size_t(px)) * 3;
                box += c[0] == 0x20 && c[1] == 0x20 && c[2] == 0x20;
                letters += c[0] > 0xF0 && c[1] > 0xF0 && c[2] > 0xF0;
            }
        stbi_image_free(grab);
        // Both counts are needed: a plain dark area would satisfy the first and a bright picture
        // the second, but the notice needs its box and its letters.
        EXPECT_GT(box, 10000);
        EXPECT_GT(letters, 3000);
    }
}

// Without a game configuration a RAM patch for any game applies at the entry of the executable the
// disc's SYSTEM.CNF boots; a disc that names none gets one line saying why the patch is not applied.
TEST(ModRuntimeRun, RamPatchForAnyGameAppliesAtTheDiscsBootEntryWithoutAConfiguration) {
    ModProgram p;
    // Leaves --game out of the command line, so the entry address has to come from the disc.
    p.configured = false;
    p.put("p", kFeature + ram_patch(patch_address(), "11111111", "22222222"));
    const Observed seen = observe(p, p.disc);
    EXPECT_NE(seen.result.output.find("kestrivel: mods: no game configuration; 1 RAM patch(es) apply at the disc's "
                                      "boot executable entry 0x80010000 (SLUS-00001)\n"),
              std::string::npos)
        << seen.result.output;
    EXPECT_TRUE(std::regex_search(seen.result.output, kApplied)) << seen.result.output;
    EXPECT_EQ(seen.mailbox.substr(0, 8), "22222222") << seen.result.output;

    // This disc holds a data file and no SYSTEM.CNF. It is written into the same folder, so the
    // same package is selected and the disc is what differs.
    mkdisc::DiscSpec spec;
    spec.files.push_back({"DATA.BIN", std::vector<uint8_t>(2048, 0x5A)});
    std::string error;
    ASSERT_TRUE(mkdisc::write_disc(spec, (p.dir / "data.cue").string(), error)) << error;
    platform::ProcessOptions o = p.run_options({"PSX_EXIT_AFTER_MS=200"});
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r = platform::run_process(p.argv(p.dir / "data.cue"), o);
    EXPECT_NE(r.output.find("kestrivel: mods: 1 RAM patch(es) not applied: the game's entry address is unknown (no "
                            "game configuration, and the disc names no boot executable in SYSTEM.CNF)\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(std::regex_search(r.output, kApplied)) << r.output;
}

// Launch timings nest under the start-up's commit record; a disc-level change measures the disc once.
TEST(ModRuntimeRun, DiscChangesMeasureTheDiscAndNestTheirStages) {
    ModProgram p;
    // Replaces a zero with a zero: the disc content stays as it is, but the plan now has a
    // disc-level change and the program must measure the disc.
    p.put("p", kFeature + "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"00\"\n"
                          "replace = \"00\"\n");
    const Observed seen = observe(p, p.disc);
    EXPECT_TRUE(std::regex_search(seen.result.output, kApplied)) << seen.result.output;
    EXPECT_NE(seen.counters.find("startup.disc_hash"), std::string::npos) << seen.counters;
    // Captures the record's own id, its parent's id and the stage name, relying on these fields
    // standing in this order.
    const std::regex entry("\\{\"seq\":\\d+,\"scope_id\":(\\d+),\"parent_id\":(\\d+),\"stage\":\"(\\w+)\"");
    std::map<std::string, std::pair<std::string, std::string>> stages;  // stage → (id, parent)
    // The map is keyed by stage, so if a stage was recorded more than once, its last record is the
    // one compared.
    for (std::sregex_iterator it(seen.timings.begin(), seen.timings.end(), entry), end; it != end; ++it)
        stages[(*it)[3]] = {(*it)[1], (*it)[2]};
    // Checked with count() first, because looking up a missing stage with the index operator would
    // insert empty ids, and two empty ids would compare equal.
    ASSERT_TRUE(stages.count("runtime_commit") && stages.count("commit")) << seen.timings;
    EXPECT_EQ(stages["commit"].second, stages["runtime_commit"].first);
    // These stages must all be direct children of commit, not merely somewhere below it.
    for (const char* inner : {"disc_hash", "prepare_resources", "resolve", "overlay_verify", "derived_disc",
                              "save_state", "build_disc_index"}) {
        ASSERT_TRUE(stages.count(inner)) << inner << seen.timings;
        EXPECT_EQ(stages[inner].second, stages["commit"].first) << inner;
    }
}

TEST(ModRuntimeRun, OverlayStockRangesAreChecked) {
    const struct {
        bool at_end;
        std::string error;
    } cases[] = {
        {false, "p/f: stock overlay range checksum failed"},
        {true, "overlay expected range exceeds stock image"},
    };
    for (const auto& c : cases) {
        ModProgram p;
        // Read back from the image made for this folder, so that the target's hash matches and the
        // launch gets as far as the overlay check.
        const std::vector<uint8_t> image = bytes_of(p.dir / "patch.bin");
        const std::string disc_sha = sha256_hex(image);
        // The payload has three bytes. At offset 0 the range fits and its checksum is what fails;
        // from the last byte of the image it would run two bytes past the end.
        const uint64_t offset = c.at_end ? image.size() - 1 : 0;
        // The payload's own checksum is right, so the error comes from the stock range. The
        // expected hash is wrong in both cases, which shows that the range is checked before its
        // checksum.
        p.put("p", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " +
                       std::to_string(offset) + "\nfile = \"payload.bin\"\nsha256 = \"" +
                       sha256_hex({'a', 'b', 'c'}) + "\"\nexpected_sha256 = \"" + std::string(64, 'c') + "\"\n",
              "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc_sha + "\"\n");
        testsupport::write_text(p.mods / "installed/p/1.0.0/payload.bin", "abc");
        // The launch is refused before the guest starts, so there is no mailbox to wait for.
        const platform::ProcessResult r = p.run();
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("kestrivel: cannot launch with selected mods: " + c.error + "\n"), std::string::npos)
            << r.output;
    }
}

// A state.toml that cannot be read is set aside and the game starts; only a catalog that stays
// unavailable (the refused file cannot even be set aside) leaves no save-state scope to start with.
TEST(ModRuntimeRun, SaveStateScope) {
    ModProgram p;
    p.put("p", kFeature);
    // An array left open is not valid TOML, so the file cannot be parsed.
    testsupport::write_text(p.mods / "state.toml", "format_version = [\n");
    platform::ProcessResult r = p.run();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("kestrivel: mods: state.toml was refused ("), std::string::npos) << r.output;
    // The refused text is moved, not lost: the player's file can still be recovered from the .bad
    // copy.
    EXPECT_EQ(testsupport::read_text(p.mods / "state.toml.bad"), "format_version = [\n");

    // The first run left a file of this name, and a folder cannot be made while it is there.
    fs::remove(p.mods / "state.toml.bad");
    fs::create_directories(p.mods / "state.toml.bad/kept");  // a folder there: the rename cannot happen
    testsupport::write_text(p.mods / "state.toml", "format_version = [\n");
    r = p.run();
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrivel: cannot establish save-state scope: Save-state mod catalog is unavailable\n"),
              std::string::npos)
        << r.output;
    // With the rename impossible, the refused file must stay as it was and not be overwritten by a
    // fresh one.
    EXPECT_EQ(testsupport::read_text(p.mods / "state.toml"), "format_version = [\n");
}

TEST(ModRuntimeRun, LegacySettingsMoveIntoTheEnhancementPackages) {
    ModProgram p;
    // The features have no default_enabled line, so an enabled entry in state.toml is a choice
    // somebody made.
    const auto package = [&](const std::string& id, const std::string& feature, const std::string& options) {
        p.put(id, "[[feature]]\nid = \"" + feature + "\"\nname = \"X\"\n" + options);
    };
    // The first value is the default, so the list must not be empty and its order matters to the
    // checks below.
    const auto choice = [](const std::string& feature, const std::string& id, std::vector<std::string> values) {
        std::string text = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\n"
                           "type = \"choice\"\ndefault = \"" + values[0] + "\"\n";
        for (const std::string& v : values) text += "[[option.choice]]\nvalue = \"" + v + "\"\nlabel = \"" + v + "\"\n";
        return text;
    };
    package("psx.enhancement.image-filtering", "image-filtering",
            choice("image-filtering", "dithering", {"off", "native", "fine"}) +
                choice("image-filtering", "smoothing", {"smooth", "sharp"}));
    package("psx.enhancement.crt-filter", "crt-filter",
            choice("crt-filter", "scanlines", {"on", "off"}) +
                choice("crt-filter", "scanline_strength", {"1", "50", "100"}));
    package("psx.enhancement.internal-resolution", "internal-resolution",
            choice("internal-resolution", "resolution", {"1x", "2x", "4x"}));
    package("psx.enhancement.enhanced-audio", "enhanced-audio", "");
    // How the old settings should map: "scaled" dithering becomes native, antialiasing off becomes
    // sharp smoothing, scanlines with a strength of 0.0 become off with the lowest strength
    // offered, and supersampling 4 becomes 4x. Apart from the strength, each expected choice
    // differs from its package's default, so a default written out would not pass.
    const std::string settings = "[video]\ndithering = \"scaled\"\nantialiasing = false\nscanlines = true\n"
                                 "scanline_strength = 0.0\nsupersampling = 4\n[audio]\nspu_hq = true\n";
    testsupport::write_text(p.dir / "settings.toml", settings);
    platform::ProcessResult r = p.run();
    std::string state;
    {
        std::ifstream in(p.mods / "state.toml");
        state.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const char* line : {"\"dithering\" = \"native\"", "\"smoothing\" = \"sharp\"", "\"scanlines\" = \"off\"",
                             "\"scanline_strength\" = \"1\"", "\"resolution\" = \"4x\""})
        EXPECT_NE(state.find(line), std::string::npos) << line << "\n" << state;
    // The three lines are matched as one text, which ties the enabled flag to this package's
    // feature and not to a neighbour's.
    EXPECT_NE(state.find("package_id = \"psx.enhancement.enhanced-audio\"\nid = \"enhanced-audio\"\nenabled = true"),
              std::string::npos)
        << state;
    // The next start finds every feature chosen and writes nothing.
    const auto written = fs::last_write_time(p.mods / "state.toml");
    // The time is set back an hour so that even a quick rewrite with the same content would show
    // as a newer time.
    fs::last_write_time(p.mods / "state.toml", written - std::chrono::hours(1));
    r = p.run();
    EXPECT_EQ(fs::last_write_time(p.mods / "state.toml"), written - std::chrono::hours(1)) << r.output;

    // With a choice already stored the old settings are not carried over again, so the state has
    // to go before another conversion can be tried.
    fs::remove(p.mods / "state.toml");
    // A text where a number belongs. The line expected below ends in the exception's own message,
    // which in libstdc++ is just the name of the function that failed, stod.
    testsupport::write_text(p.dir / "settings.toml", "[video]\nscanline_strength = \"abc\"\n");
    r = p.run();
    EXPECT_NE(r.output.find("kestrivel: legacy video settings: stod\n"), std::string::npos) << r.output;

    // With a data folder the settings.toml there is the player's, and the choices land in its mods state.
    fs::remove(p.dir / "settings.toml");
    // Both files in the program folder are removed, so the choices found later can have come from
    // the data folder alone.
    fs::remove(p.mods / "state.toml");
    const fs::path data = p.dir / "data";
    fs::create_directories(data);
    testsupport::write_text(data / "settings.toml", settings);
    std::vector<std::string> argv = p.argv(p.disc);
    // The option goes right behind the program's path, ahead of the other arguments.
    argv.insert(argv.begin() + 1, {"--data-dir", data.string()});
    platform::ProcessOptions o = p.run_options({"PSX_EXIT_AFTER_MS=200"});
    o.timeout_ms = testsupport::scaled_ms(60000);
    r = platform::run_process(argv, o);
    // The packages remain in the program folder's mods, while the choices are written under the
    // data folder.
    const std::string moved = testsupport::read_text(data / "mods/state.toml");
    for (const char* line : {"\"dithering\" = \"native\"", "\"scanlines\" = \"off\"", "\"resolution\" = \"4x\""})
        EXPECT_NE(moved.find(line), std::string::npos) << line << "\n" << moved << r.output;
}

// The packages that ship beside the program: the audit finds one manifest per built-in plugin, and
// names the plugin whose package is missing. A folder of a player's own packages need not declare
// the built-ins (the program's own packages do), but a plugin no part of the program provides fails
// the audit, as it would fail the launch.
TEST(ModRuntimeRun, BundledPackagesDeclareEveryBuiltinPlugin) {
    // The audit takes a folder and ends by itself, so it needs neither a disc nor an exit timer.
    const auto audit = [](const fs::path& program, const fs::path& folder) {
        platform::ProcessOptions o;
        o.timeout_ms = testsupport::scaled_ms(30000);
        return platform::run_process({program.string(), "--audit-mod-plugins", folder.string()}, o);
    };
    platform::ProcessResult r = audit(KESTRIVEL_PROGRAM, KESTRIVEL_BUNDLED_MODS);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The counts are exact: a new built-in plugin changes this line, and also the registered count
    // expected for the player's own folder further down.
    EXPECT_NE(r.output.find("mod plugin audit: 13 manifest(s), 13 declared id(s), 13 registered id(s)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("mod plugin audit: PASS\n"), std::string::npos) << r.output;

    // A program whose own packages lack one.
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    fs::create_directories(p.dir / "mods");
    fs::copy(KESTRIVEL_BUNDLED_MODS, p.dir / "mods/bundled", fs::copy_options::recursive);
    // Removing one package from the copy leaves its plugin registered in the program with nothing
    // to declare it.
    fs::remove_all(p.dir / "mods/bundled/psx.feature.rewind");
    // The copied program is run here, because the packages beside the program decide which plugins
    // count as declared.
    r = audit(p.exe, p.dir / "mods/bundled");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("  UNDECLARED (can never run): psx.rewind\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mod plugin audit: FAIL\n"), std::string::npos) << r.output;

    ModProgram own;
    // A package without a plugin: one manifest and no declared id. The built-ins it leaves out
    // must not be reported, since the program's own packages declare them.
    own.put("my.good", kFeature);
    r = audit(KESTRIVEL_PROGRAM, own.mods / "installed");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("UNDECLARED"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mod plugin audit: 1 manifest(s), 0 declared id(s), 13 registered id(s)\n"),
              std::string::npos)
        << r.output;
    // Added beside the first package, which stays valid, so the audit has to fail because of this
    // one, and the line names its manifest.
    own.put("my.bad", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"my.unknown\"\n");
    r = audit(KESTRIVEL_PROGRAM, own.mods / "installed");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("  UNKNOWN PLUGIN (refused at launch): my.unknown (" +
                            (own.mods / "installed/my.bad/1.0.0/manifest.toml").string() + ")\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("mod plugin audit: FAIL\n"), std::string::npos) << r.output;
}

// An HD texture pack folder the player named but that does not exist is an error with a sentence:
// nothing is made there and no pack of "0 replacements" is reported.
TEST(ModRuntimeRun, AMissingTexturePackFolderIsAnError) {
    ModProgram p;
    fs::create_directories(p.mods);
    fs::copy(KESTRIVEL_BUNDLED_MODS, p.mods / "bundled", fs::copy_options::recursive);
    // Neither the folder nor its parent exists, so the check at the end can tell whether even one
    // level of the path was created.
    const fs::path typo = p.dir / "packs" / "my-pakc";
    // A resources table belongs to the feature entry written just before it, so the path goes to
    // the HD texture feature.
    p.state(
        "[[package]]\nid = \"psx.enhancement.hd-textures\"\nenabled = true\n[[feature]]\npackage_id = "
        "\"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\nenabled = true\n[feature.resources]\npack = \"" +
        typo.string() + "\"\n");
    const platform::ProcessResult r = p.run();
    EXPECT_NE(r.output.find("kestrivel: HD textures: the texture pack folder " + typo.string() +
                            " does not exist; choose the folder that holds the pack on the HD Textures page\n"),
              std::string::npos)
        << r.output;
    // The summary of a loaded pack contains this word and comma; printing it would make a mistyped
    // path look like an empty pack.
    EXPECT_EQ(r.output.find("replacements,"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(typo));
    EXPECT_FALSE(fs::exists(typo.parent_path()));
}

// Enabled bundled packages reach the host through their built-in plugins: the debug server listens
// without PSX_DEBUG_SERVER, and a bezel without artwork says so.
TEST(ModRuntimeRun, BuiltinPluginsRunForEnabledBundledPackages) {
    ModProgram p;
    fs::create_directories(p.mods);
    fs::copy(KESTRIVEL_BUNDLED_MODS, p.mods / "bundled", fs::copy_options::recursive);
    std::string state;
    for (const char* pkg : {"psx.feature.debug-server", "psx.enhancement.bezel", "psx.enhancement.hd-textures",
                            "psx.enhancement.cd-speed"})
        state += std::string("[[package]]\nid = \"") + pkg + "\"\nenabled = true\n";
    // The order matters: the values table added after the loop belongs to the last feature
    // written, so cd-speed has to stay at the end of this list.
    for (const auto& [pkg, feature] : std::vector<std::pair<std::string, std::string>>{
             {"psx.feature.debug-server", "debug-server"},
             {"psx.enhancement.bezel", "bezel"},
             {"psx.enhancement.hd-textures", "hd-textures"},
             {"psx.enhancement.cd-speed", "cd-speed"}})
        state += "[[feature]]\npackage_id = \"" + pkg + "\"\nid = \"" + feature + "\"\nenabled = true\n";
    state += "[feature.values]\ninstant = \"true\"\n";
    p.state(state);
    // PSX_DEBUG_SERVER is left out on purpose: if the server listens, the debug-server package
    // turned it on. The exit timer still ends the run after 20 s.
    platform::ProcessOptions o = p.run_options({"PSX_EXIT_AFTER_MS=20000"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(p.disc), o, 30000);
    EXPECT_TRUE(run.listening());
    // Asked only if the server listens; otherwise the empty text makes the package checks below
    // fail without waiting for a reply.
    const std::string timings = run.listening() ? run.request(R"({"cmd":"host_launch_timings","id":1})") : "";
    const platform::ProcessResult& r = run.finish();
    // A launch record carrying the package's id shows that its plugin ran, beyond the package
    // being selected.
    for (const char* pkg : {"psx.feature.debug-server", "psx.enhancement.bezel", "psx.enhancement.cd-speed"})
        EXPECT_NE(timings.find(std::string("\"package\":\"") + pkg + "\""), std::string::npos) << pkg << timings;
    EXPECT_NE(r.output.find("kestrivel: bezel artwork enabled with no image selected\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("mod rejected disc speed"), std::string::npos) << r.output;
    // The mod's instant reads replace the title's normal speed.
    EXPECT_NE(r.output.find("kestrivel: disc speed divisor=0 (applied post-BIOS, instant budget 32/frame)\n"),
              std::string::npos)
        << r.output;
    // The texture pack gets the title's own folder, which the plugin hands to the HD texture session.
    EXPECT_TRUE(fs::is_directory(p.mods / "texture-packs/SLUS-00001/replacements"));
    EXPECT_NE(r.output.find("kestrivel: HD textures: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("HD textures require a selected pack folder"), std::string::npos) << r.output;
}

// The host enhancement packages change the run: the session names them, the SPU runs its float
// shadow, rewind keeps history at the package's depth, the post effects reach the renderer, and a
// mod's disc multiplier replaces the title's disc speed.
TEST(ModRuntimeRun, EnhancementPackagesReachTheHostSettingsTheyName) {
    ModProgram p;
    // Adds a title speed of 2x in front of the recompiler section, so that the mod's multiplier
    // has something to replace; 12 is the length of that section header. The lambda has read the
    // file completely before write_text writes to the same path.
    testsupport::write_text(p.game, [&] {
        std::ifstream in(p.game);
        std::string text(std::istreambuf_iterator<char>(in), {});
        return text.replace(text.find("[recompiler]"), 12, "[runtime]\ndisc_speed = \"2x\"\n[recompiler]");
    }());
    fs::create_directories(p.mods);
    fs::copy(KESTRIVEL_BUNDLED_MODS, p.mods / "bundled", fs::copy_options::recursive);
    // Package, feature and the lines of its values table. An empty third part means that the
    // feature runs with its defaults.
    const std::vector<std::tuple<std::string, std::string, std::string>> enabled = {
        {"psx.enhancement.crt-filter", "crt-filter", ""},
        {"psx.enhancement.image-filtering", "image-filtering", ""},
        {"psx.enhancement.enhanced-audio", "enhanced-audio", ""},
        {"psx.feature.rewind", "rewind", "buffer = \"100\"\ninterval = \"4\"\n"},
        {"psx.enhancement.post-processing", "post-processing",
         "antialiasing = \"fxaa\"\nbloom = \"on\"\nbloom_strength = \"40\"\n"},
        {"psx.enhancement.cd-speed", "cd-speed", "instant = \"false\"\nmultiplier = \"8\"\n"},
    };
    std::string state;
    for (const auto& [pkg, feature, values] : enabled) state += "[[package]]\nid = \"" + pkg + "\"\nenabled = true\n";
    for (const auto& [pkg, feature, values] : enabled) {
        state += "[[feature]]\npackage_id = \"" + pkg + "\"\nid = \"" + feature + "\"\nenabled = true\n";
        // Written directly after its own feature, as the table attaches to the feature entry
        // before it. An empty table is left out.
        if (!values.empty()) state += "[feature.values]\n" + values;
    }
    p.state(state);
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_EXIT_AFTER_MS=20000"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(p.disc), o, 30000);
    ASSERT_TRUE(run.listening()) << run.finish().output;
    const std::string aa = run.request(R"({"cmd":"post_aa","id":1})");
    const std::string bloom = run.request(R"({"cmd":"bloom","id":2})");
    std::string rewind;
    // Two snapshots show that history is really being kept, which the enabled flag alone would
    // not.
    testsupport::wait_until(
        [&] {
            rewind = run.request(R"({"cmd":"rewind_status","id":3})");
            return debugclient::int_field(rewind, "snaps") >= 2;
        },
        30);
    const platform::ProcessResult& r = run.finish();
    // Four of the six packages appear in this line; post-processing and disc speed are checked
    // through their own replies and output.
    EXPECT_NE(r.output.find("kestrivel: host enhancements: CRT Filter Image Filtering Enhanced Audio Rewind\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("kestrivel: SPU float-shadow enabled"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrivel: rewind on (interval=4 fmv=4 depth=100"), std::string::npos) << r.output;
    EXPECT_NE(rewind.find("\"enabled\":true"), std::string::npos) << rewind;
    EXPECT_NE(aa.find("\"mode\":1"), std::string::npos) << aa;
    // The package gives the strength in percent, so 40 reaches the renderer as 0.400.
    EXPECT_NE(bloom.find("\"strength\":0.400"), std::string::npos) << bloom;
    // The divisor is the mod's 8, not the 2 from the title's configuration.
    EXPECT_NE(r.output.find("kestrivel: disc speed divisor=8 (applied post-BIOS"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("request kept"), std::string::npos) << r.output;
}

}  // namespace

namespace {

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

// Saves or loads the slot over the debug port and waits until the request finished.
std::string savestate(int port, const char* op, int slot) {
    // The counter is read before the request is sent. Read afterwards, it could already include a
    // request that finished quickly, and the wait below would run out.
    const long before = debugclient::int_field(request(port, R"({"cmd":"savestate_status","id":5})"), "generation");
    request(port, "{\"cmd\":\"savestate\",\"id\":6,\"slot\":" + std::to_string(slot) + ",\"op\":\"" + op + "\"}");
    std::string status;
    testsupport::wait_until(
        [&] {
            status = request(port, R"({"cmd":"savestate_status","id":7})");
            return debugclient::int_field(status, "generation") > before;
        },
        60);
    // If the wait runs out, this is the last status seen, which the tests print with their
    // failures.
    return status;
}

// Searches the whole tree, so a slot file counts wherever under the program folder it was written.
std::vector<fs::path> slot_files(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".pst") found.push_back(e.path());
    return found;
}

TEST(ModRuntimeRun, IsolatedPlansScopeTheirSaveStatesAndReapplyAfterALoad) {
    ModProgram p;
    // The patch does not use this option. Its value still belongs to the plan, so choosing "b"
    // must give another fingerprint and with it another set of slots.
    const std::string option = "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\n"
                               "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                               "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";
    p.put("p", kFeature + option + ram_patch(patch_address(), "11111111", "22222222"),
          "save_compatibility = \"isolated\"\n");
    std::string status;
    // The load brings back memory from the save made just before, and the plan is then checked and
    // applied once more, which prints the "reapplied" line.
    const Observed seen = observe(p, p.disc, [&](int port) {
        savestate(port, "save", 0);
        status = savestate(port, "load", 0);
    });
    // The match refers to the characters of seen.result.output, so that string has to live,
    // unchanged, as long as fp is used.
    const std::smatch fp = [&] {
        std::smatch m;
        std::regex_search(seen.result.output, m, std::regex("applied mod plan ([0-9a-f]{64})"));
        return m;
    }();
    ASSERT_FALSE(fp.empty()) << seen.result.output;
    EXPECT_NE(seen.result.output.find("kestrivel: reapplied mod plan " + fp[1].str() + " after savestate restore\n"),
              std::string::npos)
        << status << seen.result.output;
    const std::vector<fs::path> slots = slot_files(p.dir.path());
    ASSERT_EQ(slots.size(), 1u);
    // The name holds the entry address, the plan's fingerprint and the slot number; the
    // fingerprint is what keeps isolated plans apart.
    EXPECT_EQ(slots[0].filename().string(), "state_80010000_mods_" + fp[1].str() + "_slot00.pst");

    // Another option value is another plan: its slot 0 is empty.
    p.state("[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.values]\no = \"b\"\n");
    // The first run's file is still in the folder, so slot 0 would load if the fingerprint were
    // not part of the name.
    const Observed other = observe(p, p.disc, [&](int port) { status = savestate(port, "load", 0); });
    EXPECT_EQ(other.result.output.find("reapplied mod plan"), std::string::npos) << status;
    // Asking for an empty slot must not create a file for it either.
    EXPECT_EQ(slot_files(p.dir.path()).size(), 1u);
}

TEST(ModRuntimeRun, DerivedDiscsAreBuiltOnceByXdelta3) {
    if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed (scripts/setup)";
    // Builds a second disc that differs in DATA.BIN, encodes the difference as a patch and writes
    // the package around it. The two parameters spoil one manifest field each, so a case fails for
    // a single reason.
    const auto prepare = [](ModProgram& p, int64_t size_change, bool bad_patch_hash) {
        const fs::path other = p.dir / "other.bin";
        std::ofstream(other, std::ios::binary) << std::string(2048, char(0xA5));
        const fs::path derived = p.boot_disc("derived.cue", "mod_patch", "SLUS_000.01", {{"DATA.BIN", other}});
        const fs::path folder = p.mods / "installed/d/1.0.0";
        fs::create_directories(folder);
        // The stock image is the source of the encoding, so the patch can be decoded only against
        // the same image, whose hash the target gives.
        const platform::ProcessResult made = platform::run_process(
            {"/usr/bin/xdelta3", "-e", "-f", "-s", (p.dir / "patch.bin").string(), (p.dir / "derived.bin").string(),
             (folder / "d.vcdiff").string()},
            platform::ProcessOptions{});
        EXPECT_EQ(made.exit_code, 0) << made.output;
        const std::vector<uint8_t> output = bytes_of(p.dir / "derived.bin");
        // The false digest has the right form, 64 hex digits, so the manifest is accepted and the
        // comparison with the patch file is what fails.
        const std::string patch_sha = bad_patch_hash ? std::string(64, 'e') : sha256_hex(bytes_of(folder / "d.vcdiff"));
        testsupport::write_text(
            folder / "manifest.toml",
            "format_version = 13\nid = \"d\"\nversion = \"1.0.0\"\nname = \"D\"\n[[target]]\ngame_id = \"*\"\n"
            "disc_sha256 = \"" + sha256_hex(bytes_of(p.dir / "patch.bin")) + "\"\n[[derived_disc]]\npatch = \"d.vcdiff\"\n"
            "patch_sha256 = \"" + patch_sha + "\"\noutput_size = " + std::to_string(int64_t(output.size()) + size_change) +
            "\noutput_sha256 = \"" + sha256_hex(output) + "\"\n");
        // The package has no feature to switch on, so the package itself is enabled.
        p.state("[[package]]\nid = \"d\"\nenabled = true\n");
    };
    ModProgram p;
    prepare(p, 0, false);
    const Observed built = observe(p, p.disc);
    const std::string& out = built.result.output;
    EXPECT_NE(out.find("kestrivel: building derived disc for d...\n"), std::string::npos) << out;
    // The image's name in the cache is 64 hex digits; the path is captured because the mount line
    // must name the same file.
    const std::regex cached("kestrivel: cached derived disc (" + (p.mods / "cache").string() + "/[0-9a-f]{64}\\.bin)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, cached)) << out;
    EXPECT_NE(out.find("kestrivel: stock disc remains " + p.disc.string() + "; mounting private mod cache " +
                       m[1].str() + "\n"),
              std::string::npos)
        << out;
    // The stock disc was passed on the command line, yet the guest read A5 bytes, so the derived
    // image is the one mounted.
    EXPECT_EQ(built.mailbox.substr(8, 8), "a5a5a5a5") << out;

    // The next run finds the image by name and size: no decoder is needed.
    const Observed again = observe(p, p.disc, [](int) {}, {"KESTRIVEL_XDELTA3=/nonexistent/xdelta3"});
    EXPECT_EQ(again.result.output.find("building derived disc"), std::string::npos) << again.result.output;
    EXPECT_EQ(again.mailbox.substr(8, 8), "a5a5a5a5") << again.result.output;

    const fs::path failing = p.dir / "fails.sh";
    // Stands in for a decoder that starts and then fails; it needs the execute permission set
    // below, and its code 3 must appear in the error.
    testsupport::write_text(failing, "#!/bin/sh\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    const struct {
        int64_t size_change;
        bool bad_patch_hash;
        std::string decoder, error;
    } cases[] = {
        {0, false, failing.string(), "trusted xdelta3 decoder failed with exit code 3"},
        {1, false, "", "d: derived disc has the wrong output size"},
        {0, true, "", "d: derived-disc patch checksum failed"},
    };
    // A new folder for each case, so that no image cached by an earlier one hides the failure.
    for (const auto& c : cases) {
        ModProgram q;
        prepare(q, c.size_change, c.bad_patch_hash);
        // An empty decoder leaves the variable unset, and the program uses its usual one.
        const platform::ProcessResult r =
            q.run(c.decoder.empty() ? std::vector<std::string>{} : std::vector<std::string>{"KESTRIVEL_XDELTA3=" + c.decoder});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("kestrivel: cannot launch with selected mods: " + c.error + "\n"), std::string::npos)
            << r.output;
        // The cache folder may not exist if the launch failed early. With the error code given,
        // the iterator is then simply at its end and does not throw.
        std::error_code ec;
        // A failed build must not leave its temporary file behind in the cache.
        for (const auto& e : fs::directory_iterator(q.mods / "cache", ec))
            EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
    }
}

}  // namespace
