// The program as a careless or hostile user meets it: files that are too deep, too large or not
// files at all, a disc whose directory lies about a size, debug requests aimed outside the allowed
// folders, silent connections, and a process killed in the middle of its writes. Each bad input
// ends in a clear message and a known exit status, and no file in the data folder is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

const std::string kLimit = " (the limit for a TOML file)";

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct Program : testsupport::ProgramFolder {
    fs::path data;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { data = dir / "data"; }

    std::vector<std::string> command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {exe.string(), "--headless", "--data-dir", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::vector<std::string> environment(std::vector<std::string> env) const {
        env.push_back("KESTRIVEL_BIOS_DIR=" + (dir / "store").string());
        env.push_back("PSX_FORCE_INTERP=1");  // no compiled code exists for our test programs
        return env;
    }
    platform::ProcessOptions options(const std::vector<std::string>& env = {}) const {
        platform::ProcessOptions o;
        o.working_dir = dir.path().string();
        o.env = environment(env);
        o.timeout_ms = testsupport::scaled_ms(30000);
        return o;
    }
    platform::ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
        return platform::run_process(command(args), options(env));
    }
};

// Every entry below folder: its kind and, for files and links, what it holds or points at.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        const std::string name = fs::relative(p, folder).string();
        if (name == "disc_digests.tsv") continue;  // the disc digest cache grows with every new image
        // Every run rewrites its own report, heartbeat and exit trace in the data folder.
        if (name == "psx_last_run_report.json" || name == "psx_freeze_heartbeat.json" ||
            name == "psx_cps_exit_trace.json")
            continue;
        const fs::file_status st = fs::symlink_status(p);
        if (fs::is_symlink(st))
            out[name] = "link " + fs::read_symlink(p).string();
        else if (fs::is_regular_file(st))
            out[name] = "file " + testsupport::read_text(p);
        else if (fs::is_directory(st))
            out[name] = "folder";
        else
            out[name] = "special";
    }
    return out;
}

std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) out.push_back(name);
    }
    return out;
}

::testing::AssertionResult has_all(const std::string& out, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        if (out.find(t) == std::string::npos) return ::testing::AssertionFailure() << "missing: " << t << "\n" << out;
    return ::testing::AssertionSuccess();
}

TEST(BadInputRun, RefusedWithAMessageAndNoFileLost) {
    Program p;
    const fs::path smoke = p.boot_disc("smoke.iso", "smoke");
    // A first run makes the data folder the player has: cards and a settings file of theirs.
    ASSERT_EQ(p.run({"--disc", smoke.string()}).exit_code, 0);
    const std::string settings_text = "[audio]\nvolume = 80\n";
    testsupport::write_text(p.data / "settings.toml", settings_text);
    const auto before = snapshot(p.data);
    ASSERT_TRUE(before.count("card1.mcd"));

    const fs::path settings = p.data / "settings.toml";
    const fs::path game = p.game_config("demo.toml", "SLUS-00001");
    const std::string game_text = testsupport::read_text(game);
    const std::string deep_line = std::to_string(std::count(game_text.begin(), game_text.end(), '\n') + 1);
    const std::string deep = "x = " + repeat("[", 6000) + repeat("]", 6000) + "\n";
    const fs::path fifo = p.dir / "fifo.iso";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((p.dir / "track.bin").c_str(), 0600), 0);
    testsupport::write_text(p.dir / "pipe.cue",
                            "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const fs::path liar = p.boot_disc("liar.iso", "smoke");
    ASSERT_TRUE(testsupport::set_iso_file_size(liar, "SLUS_000.01", 0xFFFFFFFFu));

    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> messages;
        bool settings_renamed;  // settings.toml refused and kept as settings.toml.bad
    } cases[] = {
        {"settings nested 6000 deep",
         [&] { testsupport::write_text(settings, "[audio]\nvolume = 50\n" + deep); },
         {"--disc", smoke.string()},
         0,
         {"settings.toml was refused (" + settings.string() + ": nesting deeper than 64 levels at line 3" + kLimit +
              ")",
          "kestrivel runtime: execution completed"},
         true},
        {"settings of 300 KB",
         [&] { testsupport::write_text(settings, repeat(std::string(99, '#') + "\n", 3000)); },
         {"--disc", smoke.string()},
         0,
         {"settings.toml was refused (" + settings.string() + ": larger than 262144 bytes at line 2622" + kLimit + ")"},
         true},
        {"settings linked to /dev/zero",
         [&] {
             fs::remove(settings);
             fs::create_symlink("/dev/zero", settings);
         },
         {"--disc", smoke.string()},
         0,
         {"settings.toml was refused (cannot read " + settings.string() +
          ": is a character device, not a regular file)"},
         true},
        {"settings as a FIFO",
         [&] {
             fs::remove(settings);
             ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
         },
         {"--disc", smoke.string()},
         0,
         {"settings.toml was refused (cannot read " + settings.string() + ": is a FIFO, not a regular file)"},
         true},
        {"game.toml nested",
         [&] { testsupport::write_text(p.dir / "deep.toml", game_text + deep); },
         {"--game", (p.dir / "deep.toml").string(), "--disc", smoke.string()},
         1,
         {"kestrivel: failed to load --game " + (p.dir / "deep.toml").string() + ": " + (p.dir / "deep.toml").string() +
          ": nesting deeper than 64 levels at line " + deep_line + kLimit},
         false},
        {"game.toml as a FIFO",
         [&] { ASSERT_EQ(mkfifo((p.dir / "pipe.toml").c_str(), 0600), 0); },
         {"--game", (p.dir / "pipe.toml").string(), "--disc", smoke.string()},
         1,
         {"kestrivel: failed to load --game " + (p.dir / "pipe.toml").string() + ": cannot read " +
          (p.dir / "pipe.toml").string() + ": is a FIFO, not a regular file"},
         false},
        {"--set value nested",
         [] {},
         {"--set", "audio.volume=" + repeat("[", 6000) + repeat("]", 6000), "--disc", smoke.string()},
         0,
         {"kestrivel: warning: --set audio.volume=" + repeat("[", 67) +
              "... ignored: --set audio.volume: nesting deeper than 64 levels at line 1" + kLimit,
          "kestrivel runtime: execution completed"},
         false},
        {"FIFO as the disc",
         [] {},
         {"--game", game.string(), "--disc", fifo.string()},
         1,
         {"kestrivel: disc image refused: " + fifo.string() + " is a FIFO, not a regular file",
          "kestrivel: start refused (no_disc)"},
         false},
        {"cue sheet naming a FIFO",
         [] {},
         {"--game", game.string(), "--disc", (p.dir / "pipe.cue").string()},
         1,
         {"kestrivel: disc image refused: " + (p.dir / "track.bin").string() + " is a FIFO, not a regular file",
          "kestrivel: start refused (no_disc)"},
         false},
        {"FIFO as the BIOS",
         [] {},
         {"--bios", fifo.string(), "--disc", smoke.string()},
         0,
         {"kestrivel: BIOS " + fifo.string() + " is a FIFO, not a regular file; the bundled BIOS (Kestrivel HLE) runs instead",
          "kestrivel runtime: execution completed"},
         false},
        {"boot file of 0xFFFFFFFF bytes",
         [] {},
         {"--disc", liar.string()},
         1,
         {"kestrivel runtime: BIOS boot stopped: the boot executable SLUS_000.01 claims 4294967295 bytes; a PS-X EXE "
          "holds at most 8390656"},
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const auto status = fs::symlink_status(settings);
        const std::string offered = fs::is_regular_file(status) ? testsupport::read_text(settings) : "";
        const auto start = std::chrono::steady_clock::now();
        const platform::ProcessResult r = p.run(c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaled(std::chrono::seconds(10)));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_TRUE(has_all(r.output, c.messages));
        if (c.settings_renamed) {
            // The refused file is kept whole under its .bad name; the player's own settings come back.
            const fs::path bad = p.data / "settings.toml.bad";
            EXPECT_FALSE(fs::exists(fs::symlink_status(settings)));
            EXPECT_EQ(fs::symlink_status(bad).type(), status.type());
            if (fs::is_regular_file(status)) {
                EXPECT_EQ(testsupport::read_text(bad), offered);
            }
            fs::remove(bad);
            testsupport::write_text(settings, settings_text);
        }
        EXPECT_EQ(snapshot(p.data), before);
    }
}

// A CHD header: magic, header length, version, then the v5 fields the reader checks.
std::string chd_header(uint32_t length, uint32_t version, uint64_t logical, uint32_t hunk, bool parent) {
    std::string h(124, '\0');
    auto be = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) h[at + i] = char(v >> (8 * (n - 1 - i)));
    };
    h.replace(0, 8, "MComprHD");
    be(8, length, 4);
    be(12, version, 4);
    be(32, logical, 8);
    be(40, 124, 8);
    be(56, hunk, 4);
    be(60, 2448, 4);
    if (parent) h[104] = 1;
    return h;
}

// The snapshot with each file's bytes as a checksum, short enough to print when it differs.
std::map<std::string, std::string> checksums(const fs::path& folder) {
    std::map<std::string, std::string> out = snapshot(folder);
    for (auto& [name, what] : out)
        if (what.rfind("file ", 0) == 0)
            what = "file of " + std::to_string(what.size() - 5) + " bytes, hash " +
                   std::to_string(std::hash<std::string>{}(what.substr(5)));
    return out;
}

// The probe's surfaces added since the first round: discs that are not files or whose headers lie,
// broken cue sheets, FIFOs in place of a replay, a route or a save-state slot, and temporary files
// the program did not write. Each ends within 5 seconds with a message naming the file and the
// documented exit status; nothing in the data folder or outside changes, and no file of another
// program is swept.
TEST(BadInputRun, NewSurfacesRefuseWithTheirCodesAndTouchNothing) {
    Program p;
    const fs::path smoke = p.boot_disc("smoke.iso", "smoke");
    ASSERT_EQ(p.run({"--disc", smoke.string()}).exit_code, 0);
    const fs::path game = p.game_config("demo.toml", "SLUS-00001");
    const fs::path bars = p.boot_disc("bars.iso", "frame_bars");
    const fs::path outside = p.dir / "outside";
    fs::create_directories(outside);
    testsupport::write_text(outside / "keep.txt", "kept");
    const auto data_before = checksums(p.data);
    const auto outside_before = checksums(outside);

    auto fifo = [&](const std::string& name) {
        const fs::path f = p.dir / name;
        fs::remove(f);
        EXPECT_EQ(mkfifo(f.c_str(), 0600), 0);
        return f;
    };
    auto file = [&](const std::string& name, const std::string& bytes) {
        testsupport::write_text(p.dir / name, bytes);
        return p.dir / name;
    };
    // A copy of the smoke disc as the track of the cue sheets (a sheet naming smoke.iso itself would
    // own it, and the runs that boot smoke.iso would mount the sheet instead).
    fs::copy_file(smoke, p.dir / "track.iso");
    const std::string track = "FILE \"track.iso\" BINARY\n";
    auto cue = [&](const std::string& name, const std::string& text) { return file(name, text); };
    const std::string mode = "  TRACK 01 MODE1/2048\n";
    std::string hundred = track;
    for (int i = 1; i <= 100; ++i) hundred += mode + "    INDEX 01 00:00:00\n";
    const std::string start_refused = "kestrivel: start refused (no_disc)";
    const std::string refused = "kestrivel: disc image refused: ";
    const std::string slot = (p.data / "openbios" / "state_80010000_slot01.pst").string();

    struct Case {
        const char* name;
        std::function<fs::path()> make;  // the file the case is about
        std::function<std::vector<std::string>(const fs::path&)> args;
        std::vector<std::string> env;
        int exit_code;
        std::function<std::vector<std::string>(const fs::path&)> messages;
    };
    auto disc_args = [](const fs::path& f) { return std::vector<std::string>{"--disc", f.string()}; };
    auto game_args = [&](const fs::path& f) { return std::vector<std::string>{"--game", f.string(), "--disc", smoke.string()}; };
    auto edited_game = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string text = testsupport::read_text(game);
        text.replace(text.find(from), from.size(), to);
        return file(name, text);
    };
    auto refusal = [&](const std::string& tail) {
        return [&, tail](const fs::path& f) { return std::vector<std::string>{refused + f.string() + tail, start_refused}; };
    };
    auto cue_refusal = [&](const std::string& problem) { return refusal(": " + problem); };
    const Case cases[] = {
        {"missing disc", [&] { return p.dir / "none.iso"; }, disc_args, {}, 1,
         [&](const fs::path& f) { return std::vector<std::string>{f.string(), start_refused}; }},
        {"FIFO disc", [&] { return fifo("pipe.iso"); }, disc_args, {}, 1, refusal(" is a FIFO, not a regular file")},
        {"device disc", [] { return fs::path("/dev/null"); }, disc_args, {}, 1,
         refusal(" is a character device, not a regular file")},
        {"CHD of 8 bytes", [&] { return file("short.chd", "MComprHD"); }, disc_args, {}, 1,
         [&](const fs::path& f) { return std::vector<std::string>{f.string(), start_refused}; }},
        {"CHD version 4", [&] { return file("v4.chd", chd_header(108, 4, 2048, 19584, false)); }, disc_args, {}, 1,
         [&](const fs::path& f) { return std::vector<std::string>{f.string(), start_refused}; }},
        {"CHD with hunks of 0 bytes", [&] { return file("hunk0.chd", chd_header(124, 5, 2048, 0, false)); }, disc_args,
         {}, 1, [&](const fs::path& f) { return std::vector<std::string>{f.string(), start_refused}; }},
        {"CHD of 2^60 bytes", [&] { return file("huge.chd", chd_header(124, 5, 1ull << 60, 19584, false)); },
         disc_args, {}, 1, [&](const fs::path& f) { return std::vector<std::string>{f.string(), start_refused}; }},
        {"CHD needing a parent", [&] { return file("child.chd", chd_header(124, 5, 2048, 19584, true)); }, disc_args,
         {}, 1, [&](const fs::path& f) { return std::vector<std::string>{f.string(), start_refused}; }},
        {"cue without TRACK", [&] { return cue("notrack.cue", track); }, disc_args, {}, 1,
         cue_refusal("the sheet has no TRACK line")},
        {"cue without INDEX", [&] { return cue("noindex.cue", track + mode); }, disc_args, {}, 1,
         cue_refusal("line 2: TRACK 1 has no INDEX 01")},
        {"cue INDEX 99:99:99", [&] { return cue("late.cue", track + mode + "    INDEX 01 99:99:99\n"); }, disc_args, {},
         1, cue_refusal("line 3: INDEX time 99:99:99 is not a disc position (minutes 0-99, seconds 0-59, frames 0-74)")},
        {"cue negative INDEX", [&] { return cue("neg.cue", track + mode + "    INDEX 01 -5:00:00\n"); }, disc_args, {},
         1, cue_refusal("line 3: INDEX time -5:0:0 is not a disc position (minutes 0-99, seconds 0-59, frames 0-74)")},
        {"cue MODE9", [&] { return cue("mode9.cue", track + "  TRACK 01 MODE9\n    INDEX 01 00:00:00\n"); }, disc_args,
         {}, 1, cue_refusal("line 2: unknown TRACK mode MODE9")},
        {"cue of 100 tracks", [&] { return cue("many.cue", hundred); }, disc_args, {}, 1,
         cue_refusal("line 200: more than 99 tracks")},
        {"cue of 10,000 tracks",
         [&] {
             std::string t = track;
             for (int i = 0; i < 10000; ++i) t += mode + "    INDEX 01 00:00:00\n";
             return cue("huge.cue", t);
         },
         disc_args, {}, 1, cue_refusal("is larger than 65536 bytes")},
        {"UTF-16 cue", [&] { return cue("wide.cue", std::string("\xFF\xFE" "F\0I\0L\0E\0", 10)); }, disc_args, {}, 1,
         cue_refusal("line 1: the sheet is UTF-16 text; save it as plain (UTF-8 or ASCII) text")},
        {"cue with an open quote", [&] { return cue("quote.cue", "FILE \"track.iso BINARY\n" + mode + "    INDEX 01 00:00:00\n"); },
         disc_args, {}, 1, cue_refusal("line 1: FILE has an opening quote without a closing one")},
        {"replay as a FIFO", [&] { return fifo("pipe.psxrpl"); },
         [&](const fs::path& f) {
             return std::vector<std::string>{"--no-launcher", "--game", game.string(), "--disc", bars.string(),
                                             "--replay", f.string()};
         },
         {"PSX_REPLAY_EXIT_AT_END=1", "PSX_EXIT_AFTER_MS=3000"}, 4,
         [](const fs::path& f) {
             return std::vector<std::string>{"replay: Replay not played: cannot open the file (" + f.string() +
                                             ": is a FIFO, not a regular file)"};
         }},
        {"input route as a FIFO", [&] { return fifo("pipe.route"); },
         [&](const fs::path&) {
             return std::vector<std::string>{"--no-launcher", "--game", game.string(), "--disc", bars.string()};
         },
         {"PSX_INPUT_ROUTE_FILE=" + (p.dir / "pipe.route").string(), "PSX_EXIT_AFTER_MS=3000"}, 2,
         [](const fs::path& f) {
             return std::vector<std::string>{"input route rejected: cannot open: is a FIFO, not a regular file (" +
                                             f.string() + ")"};
         }},
        {"cue whose second FILE is missing",
         [&] {
             return cue("half.cue", track + mode + "    INDEX 01 00:00:00\nFILE \"gone.bin\" BINARY\n  TRACK 02 AUDIO\n"
                                    "    INDEX 01 00:00:00\n");
         },
         disc_args, {}, 0,
         [&](const fs::path&) {
             return std::vector<std::string>{"The cue sheet \"half.cue\" does not resolve to a usable BINARY payload; "
                                             "falling back to \"track.iso\". CD audio tracks described by the cue will "
                                             "not be available.",
                                             "kestrivel runtime: execution completed"};
         }},
        {"cue reached through a link from another folder",
         [&] {
             fs::create_directories(p.dir / "links");
             const fs::path link = p.dir / "links" / "linked.cue";
             fs::create_symlink(cue("linked.cue", track + mode + "    INDEX 01 00:00:00\n"), link);
             return link;
         },
         disc_args, {}, 0,
         [&](const fs::path&) { return std::vector<std::string>{"kestrivel runtime: execution completed"}; }},
        {"linked cue whose track lies beside the link only",
         [&] {
             fs::create_directories(p.dir / "lonely");
             testsupport::write_text(p.dir / "lonely" / "lonely.cue", track + mode + "    INDEX 01 00:00:00\n");
             fs::create_symlink(p.dir / "lonely" / "lonely.cue", p.dir / "lonely.cue");
             return p.dir / "lonely.cue";
         },
         disc_args, {}, 1,
         [&](const fs::path&) {
             return std::vector<std::string>{"The cue sheet \"lonely.cue\" references files that are not next to it (in " +
                                                 fs::canonical(p.dir / "lonely").string() + "): \"track.iso\".",
                                             "The disc image could not be opened: its track file is missing, so the "
                                             "game would boot with an empty drive."};
         }},
        {"save-state slot as a FIFO",
         [&] {
             fs::create_directories(p.data / "openbios");
             fs::remove(slot);
             EXPECT_EQ(mkfifo(slot.c_str(), 0600), 0);
             return fs::path(slot);
         },
         [&](const fs::path&) {
             return std::vector<std::string>{"--no-launcher", "--game", game.string(), "--disc", bars.string()};
         },
         {"PSX_LOAD_SLOT=1", "PSX_EXIT_AFTER_MS=1500"}, 0,
         [&](const fs::path& f) {
             return std::vector<std::string>{"savestate: " + f.string() + " is a FIFO, not a regular file",
                                             "savestate: LOAD FAILED slot 1 -> " + f.string()};
         }},
        {"game.toml text_size FFFFFFFF", [&] { return edited_game("big.toml", "text_size = \"1000\"", "text_size = \"FFFFFFFF\""); },
         game_args, {}, 1,
         [](const fs::path& f) {
             return std::vector<std::string>{"kestrivel: failed to load --game " + f.string() +
                                             ": game.text_size 0xFFFFFFFF from load_address 0x80010000 reaches past "
                                             "the console's 2 MiB of RAM"};
         }},
        {"game.toml entry_pc in the BIOS ROM",
         [&] { return edited_game("rom.toml", "entry_pc = \"80010000\"", "entry_pc = \"BFC00000\""); }, game_args, {}, 1,
         [](const fs::path& f) {
             return std::vector<std::string>{"kestrivel: failed to load --game " + f.string() +
                                             ": game.entry_pc 0xBFC00000 is not in the console's RAM "
                                             "(0x80000000-0x801FFFFF), where the program loads"};
         }},
        {"game.toml disc_speed 999999x",
         [&] { return p.game_config("speed.toml", "SLUS-00001", "\n[runtime]\ndisc_speed = \"999999x\"\n"); },
         game_args, {}, 0,
         [](const fs::path&) {
             return std::vector<std::string>{
                 "kestrivel: [runtime] disc_speed = \"999999x\" is not instant, 4x or 2x; the disc runs at normal speed",
                 "kestrivel runtime: execution completed"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = c.make();
        const auto start = std::chrono::steady_clock::now();
        platform::ProcessOptions o = p.options(c.env);
        o.timeout_ms = testsupport::scaled_ms(10000);
        const platform::ProcessResult r = platform::run_process(p.command(c.args(f)), o);
        EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaled(std::chrono::seconds(5)));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_TRUE(has_all(r.output, c.messages(f)));
        // Every file the player had is as it was (a run with a game configuration adds its state folders).
        const auto data_after = checksums(p.data);
        for (const auto& [name, what] : data_before) {
            EXPECT_EQ(data_after.count(name) ? data_after.at(name) : "gone", what) << name;
        }
        EXPECT_EQ(checksums(outside), outside_before);
    }
}

// The mod and input surfaces: title ids and package versions that would name folders outside
// their own, FIFOs, devices and huge files where the program reads its input files and a mod's
// payload, a refused mod state file, the old catalog with the player's own files in it, and the
// staging a killed install left. Each start ends within 5 seconds with its line; the player's
// files are kept (a refused one under another name, with the line saying which) and nothing is
// written outside the data and mods folders.
TEST(BadInputRun, ModAndInputFilesAreRefusedWithALineAndKeptWhole) {
    Program p;
    const fs::path smoke = p.boot_disc("smoke.iso", "smoke");
    // The input files are read where there is a window: a window of SDL's dummy driver.
    auto windowed = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--windowed",   "--renderer",
                                         "software",     "--data-dir",    p.data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    const std::vector<std::string> disc = {"--disc", smoke.string()};
    ASSERT_EQ(platform::run_process(windowed(disc), p.options({"SDL_VIDEODRIVER=dummy"})).exit_code, 0);
    const fs::path mods = p.dir / "mods", outside = p.dir / "outside";
    fs::create_directories(outside);
    testsupport::write_text(outside / "keep.txt", "kept");
    const auto outside_before = checksums(outside);
    const fs::path keybinds = p.data / "keybinds.ini", input = p.data / "input.ini", hotkeys = p.data / "config.ini";
    ASSERT_TRUE(fs::is_regular_file(keybinds));
    const std::string keybinds_text = testsupport::read_text(keybinds);
    auto game_with_id = [&](const std::string& name, const std::string& id) {
        const fs::path game = p.game_config(name, "SLUS-00001");
        std::string text = testsupport::read_text(game);
        text.replace(text.find("SLUS-00001"), 10, id);
        testsupport::write_text(game, text);
        return std::vector<std::string>{"--game", game.string(), "--disc", smoke.string()};
    };
    auto special = [](const fs::path& f, const std::string& kind) {
        fs::remove(f);
        if (kind == "fifo") {
            EXPECT_EQ(mkfifo(f.c_str(), 0600), 0);
        } else if (kind == "huge") {
            testsupport::write_text(f, "[player1]\n");
            fs::resize_file(f, (1u << 20) + 7);
        } else {
            fs::create_symlink(kind, f);
        }
    };
    const std::string manifest_head =
        "format_version = 13\nid = \"pay\"\nversion = \"1.0.0\"\nname = \"P\"\n"
        "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" +
        std::string(64, 'd') + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    const fs::path pay = mods / "installed/pay/1.0.0";
    auto package_with_payload = [&](const std::string& kind) {
        fs::create_directories(pay);
        testsupport::write_text(pay / "manifest.toml",
                                manifest_head +
                                    "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                    "file = \"payload.bin\"\nsha256 = \"" +
                                    std::string(64, 'a') + "\"\n");
        special(pay / "payload.bin", kind);
    };
    const std::string ignored = "kestrivel: mod manifest ignored: " + (pay / "manifest.toml").string() +
                                ": cannot open " + (pay / "payload.bin").string() + ": ";
    const std::string keybinds_line = "kestrivel: " + keybinds.string() + " cannot be read (";
    const std::string input_line = "kestrivel: " + input.string() + ": cannot be read (";
    const std::string done = "kestrivel runtime: execution completed";
    const std::string fifo = "is a FIFO, not a regular file", device = "is a character device, not a regular file";
    const fs::path state = p.data / "mods/state.toml";  // with a data folder, the choices live there
    const fs::path left = mods / ".staging/install-3141592653";

    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> messages;
        std::function<void()> check;  // what must hold afterwards; it also puts the player's file back
    };
    const Case cases[] = {
        {"game.toml id climbing out of the cache",
         [] {},
         game_with_id("climb.toml", "../../escape_ds"),
         1,
         {"kestrivel: failed to load --game " + (p.dir / "climb.toml").string() +
          ": game.id \"../../escape_ds\" names the title's folders and holds a path separator"},
         [&] { EXPECT_FALSE(fs::exists(p.dir / "escape_ds")); }},
        {"game.toml id ..",
         [] {},
         game_with_id("dots.toml", ".."),
         1,
         {"game.id \"..\" names the title's folders and is \".\" or \"..\""},
         [&] { EXPECT_FALSE(fs::exists(p.data / "datashards")); }},
        {"keybinds.ini as a FIFO",
         [&] { special(keybinds, "fifo"); },
         disc,
         0,
         {keybinds_line + fifo + "); the default key bindings apply", done},
         [&] { EXPECT_TRUE(fs::is_fifo(keybinds)); }},
        {"keybinds.ini linked to /dev/zero",
         [&] { special(keybinds, "/dev/zero"); },
         disc,
         0,
         {keybinds_line + device + "); the default key bindings apply", done},
         [&] { EXPECT_TRUE(fs::is_symlink(keybinds)); }},
        {"keybinds.ini over 1 MiB",
         [&] { special(keybinds, "huge"); },
         disc,
         0,
         {keybinds_line + "is larger than 1048576 bytes); the default key bindings apply", done},
         [&] { EXPECT_EQ(fs::file_size(keybinds), (1u << 20) + 7); }},
        {"input.ini as a FIFO",
         [&] { special(input, "fifo"); },
         disc,
         0,
         {input_line + fifo + "); the built-in gamepad mapping applies", done},
         [&] { EXPECT_TRUE(fs::is_fifo(input)); }},
        {"input.ini linked to /dev/urandom",
         [&] { special(input, "/dev/urandom"); },
         disc,
         0,
         {input_line + device + "); the built-in gamepad mapping applies", done},
         [] {}},
        {"input.ini over 1 MiB",
         [&] { special(input, "huge"); },
         disc,
         0,
         {input_line + "is larger than 1048576 bytes); the built-in gamepad mapping applies", done},
         [] {}},
        {"config.ini as a FIFO",
         [&] { special(hotkeys, "fifo"); },
         disc,
         0,
         {"kestrivel: " + hotkeys.string() + " cannot be read (" + fifo + "); the default hotkeys apply", done},
         [&] { EXPECT_TRUE(fs::is_fifo(hotkeys)); }},
        {"mod overlay payload as a FIFO",
         [&] { package_with_payload("fifo"); },
         disc,
         0,
         {ignored + fifo, done},
         [&] { EXPECT_TRUE(fs::is_fifo(pay / "payload.bin")); }},
        {"mod overlay payload linked to /dev/zero",
         [&] { package_with_payload("/dev/zero"); },
         disc,
         0,
         {ignored + device, done},
         [] {}},
        {"mod state.toml refused",
         [&] {
             fs::create_directories(state.parent_path());
             testsupport::write_text(state, "format_version = 7\n");
         },
         disc,
         0,
         {"kestrivel: mods: state.toml was refused (" + state.string() +
              ": unsupported state format_version); it is "
              "kept as " +
              state.string() + ".bad and the mod choices start from their defaults",
          done},
         [&] {
             EXPECT_EQ(testsupport::read_text(p.data / "mods/state.toml.bad"), "format_version = 7\n");
             fs::remove(p.data / "mods/state.toml.bad");
         }},
        {"old catalog with the player's files",
         [&] {
             fs::create_directories(mods / "packages/old/1.0.0");
             testsupport::write_text(mods / "packages/old/1.0.0/manifest.toml",
                                     "format_version = 13\nid = \"old\"\nversion = \"1.0.0\"\nname = \"O\"\n"
                                     "[[target]]\ngame_id = \"*\"\n");
             testsupport::write_text(mods / "packages/README.txt", "read me");
             fs::create_directories(mods / "packages/np.keep");
             testsupport::write_text(mods / "packages/np.keep/tuning.txt", "mine");
         },
         disc,
         0,
         {"kestrivel: mods: " + (mods / "packages").string() +
              " held 2 file(s) that are not packages; they were moved "
              "to " +
              (mods / "packages.kept").string(),
          done},
         [&] {
             EXPECT_EQ(testsupport::read_text(mods / "packages.kept/README.txt"), "read me");
             EXPECT_EQ(testsupport::read_text(mods / "packages.kept/np.keep/tuning.txt"), "mine");
             EXPECT_TRUE(fs::exists(mods / "installed/old/1.0.0/manifest.toml"));
         }},
        {"version folder 1.0.0-..",
         [&] {
             fs::create_directories(mods / "installed/dots/1.0.0-..");
             testsupport::write_text(mods / "installed/dots/1.0.0-../manifest.toml",
                                     "format_version = 13\nid = \"dots\"\nversion = \"1.0.0-..\"\nname = \"D\"\n"
                                     "[[target]]\ngame_id = \"*\"\n");
         },
         disc,
         0,
         {"kestrivel: mod manifest ignored: " + (mods / "installed/dots/1.0.0-../manifest.toml").string() +
              ": invalid semantic version: a version names its package's folder, and this one holds \"..\"",
          done},
         [] {}},
        {"staging of a killed install",
         [&] {
             fs::create_directories(left / "data");
             testsupport::write_text(left / "data/part.bin", std::string(1 << 20, 'p'));
         },
         disc,
         0,
         {"kestrivel: removed the staging folder of an unfinished mod install: " + left.string(), done},
         [&] { EXPECT_FALSE(fs::exists(left)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const auto data_before = checksums(p.data);
        const auto start = std::chrono::steady_clock::now();
        platform::ProcessOptions o = p.options();
        o.timeout_ms = testsupport::scaled_ms(10000);
        o.env.push_back("SDL_VIDEODRIVER=dummy");
        const platform::ProcessResult r = platform::run_process(windowed(c.args), o);
        EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaled(std::chrono::seconds(5)));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_TRUE(has_all(r.output, c.messages));
        c.check();
        // The start changed none of the player's files and wrote nothing outside (a refused file
        // was checked under its new name above).
        const auto data_after = checksums(p.data);
        for (const auto& [name, what] : data_before) {
            if (name == "mods/state.toml") continue;
            EXPECT_EQ(data_after.count(name) ? data_after.at(name) : "gone", what) << name;
        }
        EXPECT_EQ(checksums(outside), outside_before);
        for (const fs::path& f : {keybinds, input, hotkeys}) fs::remove(f);
        testsupport::write_text(keybinds, keybinds_text);
        fs::remove_all(mods);
    }
}

TEST(BadInputRun, DebugRequestsStayInsideTheAllowedFoldersAndSilentClientsWaitAlone) {
    Program p;
    const fs::path disc = p.boot_disc("bars.iso", "frame_bars");
    ASSERT_EQ(p.run({"--disc", p.boot_disc("smoke.iso", "smoke").string()}).exit_code, 0);
    const auto before = snapshot(p.data);
    // A link in the working folder that points at the player's card, and a folder link leading out.
    fs::create_symlink(p.data / "card1.mcd", p.dir / "card.png");
    fs::create_directory_symlink("/", p.dir / "out");

    debugclient::ProgramRun run(p.command({"--disc", disc.string()}), p.options({"PSX_DEBUG_SERVER=1"}));
    ASSERT_TRUE(run.listening()) << run.finish().output;
    const int port = run.port();
    const std::string outside = " is not inside the data folder, the working folder or the temporary folder)";
    const std::string control = "path refused (needs a name without control characters or '..' parts)";
    auto refused = [](int id, const std::string& error) {
        return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + error + "\"}";
    };
    const struct {
        std::string request, reply;
    } cases[] = {
        {R"j({"cmd":"screenshot_file","id":1,"path":"/etc/kestrivel.png"})j",
         refused(1, "path refused (/etc" + outside)},
        {R"j({"cmd":"screenshot_file","id":2,"path":"out/etc/kestrivel.png"})j",
         refused(2, "path refused (/etc" + outside)},
        {R"j({"cmd":"dump_buffer","id":3,"path":"out/kestrivel.png"})j", refused(3, "path refused (/" + outside)},
        {R"j({"cmd":"screenshot_file","id":4,"path":"a\nb.png"})j", refused(4, control)},
        {R"j({"cmd":"screenshot_file","id":5,"path":"\u002e\u002e/up.png"})j", refused(5, control)},
        {R"j({"cmd":"savestate","id":6,"slot":1,"op":"save"})j",
         refused(6, "save states need a game configuration with an entry point (--game)")},
        {R"j({"cmd":"frame","id":99999999999})j",
         R"j({"id":99999999999,"ok":false,"error":"request id out of range (-2147483648..2147483647)"})j"},
    };
    for (const auto& c : cases) EXPECT_EQ(debugclient::request_first(port, c.request), c.reply) << c.request;

    // A request line is at most 8192 bytes with its line end. A longer one is refused whole: a
    // server that cut it would run its first part, here a quit, and the program would be gone.
    const auto padded = [](const std::string& request, size_t bytes) {
        return request + std::string(bytes - request.size(), ' ');
    };
    const std::string too_long =
        R"({"ok":false,"error":"request line over 8192 bytes with its line end; nothing was run"})";
    const struct {
        const char* name;
        std::string request, reply_start;
    } lengths[] = {
        {"8191 bytes and its line end", padded(R"({"cmd":"frame","id":10})", 8191), R"({"id":10,"ok":true)"},
        {"8192 bytes and its line end", padded(R"({"cmd":"quit","id":11})", 8192), too_long},
        {"a quit followed by 64 KiB", padded(R"({"cmd":"quit","id":12})", 65536), too_long},
        {"a CR before the line end counts", padded(R"({"cmd":"quit","id":13})", 8191) + "\r", too_long},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debugclient::request_first(port, c.request).substr(0, c.reply_start.size()), c.reply_start);
    }

    // The picture replaces the link at its name; the card it pointed at is untouched.
    std::string shot;
    testsupport::wait_until(
        [&] {
            shot = debugclient::request_first(port, R"({"cmd":"screenshot_file","id":6,"path":"card.png"})");
            return shot.find("display disabled") == std::string::npos;
        },
        30);
    EXPECT_EQ(shot, R"({"id":6,"ok":true,"path":"card.png","width":320,"height":240})");
    EXPECT_FALSE(fs::is_symlink(p.dir / "card.png"));
    EXPECT_EQ(testsupport::read_text(p.dir / "card.png").substr(1, 3), "PNG");

    // Sixteen connections that never send a line do not hold up a seventeenth: the pings are
    // answered while every silent one is still open. A server that served them in turn would
    // answer only after closing them at their read deadlines.
    std::vector<int> silent;
    for (int i = 0; i < 16; ++i) silent.push_back(platform::tcp_connect("127.0.0.1", port, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(debugclient::request_first(port, R"({"cmd":"ping","id":7})"),
                  R"({"id":0,"ok":true,"pong":true,"io_thread":true})");
    for (int fd : silent) EXPECT_EQ(platform::tcp_wait_readable(fd, 0), 0) << "a silent connection was closed";
    for (int fd : silent) platform::tcp_close(fd);

    EXPECT_EQ(debugclient::request_first(port, R"({"cmd":"quit","id":8})"), R"({"id":8,"ok":true})");
    const platform::ProcessResult& result = run.wait();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_FALSE(fs::exists("/etc/kestrivel.png"));
    EXPECT_EQ(snapshot(p.data), before);
}

// The names of the debug server's command table, in its order, from the table's source.
std::vector<std::string> command_table() {
    const std::string text = testsupport::read_text(fs::path(KESTRIVEL_SOURCE_DIR) / "debug/debug_commands.cpp");
    std::vector<std::string> names;
    const std::string opening = "    {\"";
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        const size_t start = at + opening.size(), end = text.find('"', start);
        if (end != std::string::npos && text.compare(end, 3, "\", ") == 0)
            names.push_back(text.substr(start, end - start));
    }
    return names;
}

// Every command that names a file or a folder, aimed at a file outside the allowed folders (by an
// absolute path, through "..", through a folder link) and at the player's card (through a link
// and by its name): each is refused or writes inside, and no byte outside or of the card changes.
// Then every command of the table with such a path: refused before it runs.
TEST(BadInputRun, EveryPathCommandKeepsToTheAllowedFolders) {
    Program p;
    const fs::path disc = p.boot_disc("bars.iso", "frame_bars");
    ASSERT_EQ(p.run({"--disc", p.boot_disc("smoke.iso", "smoke").string()}).exit_code, 0);
    // The program works in work/ with its temporary folder in tmp/; outside/ is beside them.
    const fs::path work = p.dir / "work", outside = p.dir / "outside", tmp = p.dir / "tmp";
    for (const fs::path& f : {work, outside, tmp}) fs::create_directories(f);
    testsupport::write_text(outside / "keep.json", "kept");
    fs::create_directory_symlink(outside, work / "out");
    const auto data_before = checksums(p.data), outside_before = checksums(outside);

    platform::ProcessOptions o = p.options({"PSX_DEBUG_SERVER=1", "TMPDIR=" + tmp.string()});
    o.timeout_ms = testsupport::scaled_ms(90000);  // some 450 requests, slow on a loaded machine
    o.working_dir = work.string();
    debugclient::ProgramRun run(p.command({"--disc", disc.string()}), o);
    ASSERT_TRUE(run.listening()) << run.finish().output;
    const int port = run.port();
    const struct {
        const char* cmd;
        const char* key;
        const char* extension;  // "" for a folder
        const char* extra;
    } commands[] = {
        {"screenshot_file", "path", ".png", ""},
        {"dump_buffer", "path", ".png", ""},
        {"screenshot_hires", "path", ".png", ""},
        {"present_shot", "path", ".png", ""},
        {"event_ring_dump", "path", ".json", ""},
        {"overlay_fp_dump", "path", ".json", ""},
        {"dirty_insn_dump_file", "path", ".json", ""},
        {"dirty_block_dump_file", "path", ".json", ""},
        {"gcp_ring", "path", ".csv", ""},
        {"ws_census", "out", ".csv", ",\"start\":0,\"end\":9"},
        {"overlay_image", "path", ".png", ",\"panel\":\"rewind\""},
        {"audio_wav", "path", ".wav", ""},
        {"overlay_dump", "dir", "", ",\"lo\":0"},
        {"render_pass_dump", "path", "", ",\"count\":1"},
        {"stereo_dump", "path", "", ",\"count\":1"},
    };
    int id = 0;
    for (const auto& c : commands) {
        const std::string ext = c.extension;
        fs::remove(work / ("card" + ext));
        fs::create_symlink(p.data / "card1.mcd", work / ("card" + ext));
        const std::string targets[] = {(outside / "x").string() + ext, "out/x" + ext, "../outside/x" + ext,
                                       "card" + ext, (p.data / "card1.mcd").string() + ext};
        for (const std::string& t : targets) {
            const std::string request = std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":" + std::to_string(++id) +
                                        ",\"" + c.key + "\":\"" + t + "\"" + c.extra + "}";
            const std::string reply = debugclient::request_first(port, request);
            EXPECT_NE(reply, "") << request;
            EXPECT_EQ(checksums(outside), outside_before) << request << "\n" << reply;
            // Dumps may land in the data folder; the player's files there stay as they were.
            const auto data_now = checksums(p.data);
            for (const auto& [name, what] : data_before)
                EXPECT_EQ(data_now.count(name) ? data_now.at(name) : "gone", what) << request << "\n" << reply;
        }
    }
    // Every command of the table, read from its source so that a command added later is in it, with
    // a path, a folder or an output name aimed outside (by an absolute path, through a folder link,
    // through ".."): each is refused before it runs, naming the rule, and nothing outside changes.
    const std::vector<std::string> names = command_table();
    ASSERT_FALSE(names.empty());
    const std::string not_inside = " is not inside the data folder, the working folder or the temporary folder)";
    const struct {
        std::string target, error;
    } aims[] = {
        {"/etc/kestrivel-probe.png", "path refused (/etc" + not_inside},
        {"out/x.png", "path refused (" + fs::canonical(outside).string() + not_inside},
        {"../outside/x.png", "path refused (needs a name without control characters or '..' parts)"},
    };
    const char* const keys[] = {"path", "dir", "out"};
    // One request per command; the key and the aim go round, so that each pair meets many commands.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "ping") continue;  // answered on the I/O thread, without reading the request
        const char* key = keys[i % 3];
        const auto& aim = aims[(i / 3) % 3];
        const std::string n = std::to_string(++id);
        const std::string request =
            "{\"cmd\":\"" + names[i] + "\",\"id\":" + n + ",\"" + key + "\":\"" + aim.target + "\"}";
        EXPECT_EQ(debugclient::request_first(port, request),
                  "{\"id\":" + n + ",\"ok\":false,\"error\":\"" + aim.error + "\"}")
            << request;
    }
    EXPECT_FALSE(fs::exists("/etc/kestrivel-probe.png"));

    EXPECT_EQ(debugclient::request_first(port, R"({"cmd":"quit","id":0})"), R"({"id":0,"ok":true})");
    const platform::ProcessResult& result = run.wait();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(checksums(outside), outside_before);
    EXPECT_EQ(checksums(p.data).at("card1.mcd"), data_before.at("card1.mcd"));
}

// Seventy clients that connect, say nothing and connect again whenever they are closed: a ping
// still gets its answer within the server's read deadline (3 s), every time, where a starved one
// would wait as long as the crowd lasts. (A one-second bound failed on two cores about every other
// run: the ping queues behind the crowd's reconnects for each accept.)
TEST(BadInputRun, ReconnectingSilentClientsDoNotStarveThePing) {
    Program p;
    const fs::path disc = p.boot_disc("bars.iso", "frame_bars");
    debugclient::ProgramRun run(p.command({"--disc", disc.string()}), p.options({"PSX_DEBUG_SERVER=1"}));
    ASSERT_TRUE(run.listening()) << run.finish().output;
    const int port = run.port();
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::vector<std::thread> crowd;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // a bound, whatever happens
    for (int i = 0; i < 70; ++i)
        crowd.emplace_back([&] {
            while (!stop && std::chrono::steady_clock::now() < until) {
                const int fd = platform::tcp_connect("127.0.0.1", port, 1000);
                if (fd < 0) continue;
                // Silent until the server closes the connection (or the test ends).
                while (!stop) {
                    const int r = platform::tcp_wait_readable(fd, 50);
                    if (r < 0) break;
                    if (r == 0) continue;
                    char b[64];
                    int err = 0;
                    if (platform::tcp_recv(fd, b, sizeof b, &err) <= 0) break;
                }
                platform::tcp_close(fd);
                ++reconnects;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the crowd fills every slot
    int answered = 0;
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = debugclient::request_first(port, R"({"cmd":"ping","id":1})", 3000);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reply, R"({"id":0,"ok":true,"pong":true,"io_thread":true})") << "ping " << i;
        EXPECT_LT(took, testsupport::scaled(std::chrono::seconds(3))) << "ping " << i;
        slowest = std::max(slowest, took);
        answered += reply.find("pong") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (std::thread& t : crowd) t.join();
    std::printf("%d of 20 pings answered, the slowest in %lld ms; the silent clients reconnected %d times\n", answered,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
                reconnects.load());
    EXPECT_GT(reconnects.load(), 70);  // the server did close the silent ones
    EXPECT_EQ(debugclient::request_first(port, R"({"cmd":"quit","id":2})"), R"({"id":2,"ok":true})");
    EXPECT_EQ(run.wait().exit_code, 0);
}

// A card is "complete" when it is the whole image of the formatted card with only the sectors the
// program rewrites (0x40-0x7F) changed, each filled with one byte.
::testing::AssertionResult complete_card(const std::string& card, const std::string& formatted) {
    if (card.size() != 131072) return ::testing::AssertionFailure() << "card of " << card.size() << " bytes";
    for (size_t sector = 0; sector < 1024; ++sector) {
        const std::string got = card.substr(sector * 128, 128);
        if (sector >= 0x40 && sector < 0x80) {
            if (got != std::string(128, got[0])) return ::testing::AssertionFailure() << "torn sector " << sector;
        } else if (got != formatted.substr(sector * 128, 128)) {
            return ::testing::AssertionFailure() << "sector " << sector << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

bool complete_png(const std::string& png) {
    static const std::string kEnd("IEND\xAE\x42\x60\x82", 8);
    return png.size() > 16 && png.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0 && png.compare(png.size() - 8, 8, kEnd) == 0;
}

TEST(BadInputRun, KilledDuringWritesLeavesOldOrNewFilesAndNoTemporaries) {
    Program p;
    const fs::path disc = p.boot_disc("loop.iso", "card_loop");
    const fs::path smoke = p.boot_disc("smoke.iso", "smoke");
    ASSERT_EQ(p.run({"--disc", smoke.string()}).exit_code, 0);
    const fs::path card = p.data / "card1.mcd", shot = p.dir / "shot.png";
    const std::string formatted = testsupport::read_text(card);
    const std::string old_picture = "the picture from before";
    testsupport::write_text(shot, old_picture);
    std::string card_before = formatted, new_picture;

    std::mt19937 random(20240611);
    int kills = 0, temporaries_seen = 0;
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE(round);
        debugclient::ProgramRun run(p.command({"--disc", disc.string()}), p.options({"PSX_DEBUG_SERVER=1"}));
        if (!run.listening()) break;
        const int port = run.port();
        const pid_t pid = p.pid();
        EXPECT_GT(pid, 0);
        // Pictures are asked for back to back while the program rewrites its card.
        std::atomic<bool> stop{false};
        std::thread shooter([&] {
            const std::string request = R"({"cmd":"screenshot_file","path":")" + shot.string() + "\"}";
            while (!stop) debugclient::request_first(port, request, 2000);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
        const bool killed = pid > 0 && kill(pid, SIGKILL) == 0;
        EXPECT_TRUE(killed);
        // A program that was not killed is quit over its port.
        const platform::ProcessResult& result = killed ? run.wait() : run.finish();
        kills += result.term_signal == SIGKILL;
        stop = true;
        shooter.join();

        temporaries_seen += int(temporaries(p.data).size() + temporaries(p.dir.path()).size());
        const std::string card_now = testsupport::read_text(card);
        EXPECT_TRUE(card_now == card_before || complete_card(card_now, formatted));
        card_before = card_now;
        const std::string picture = testsupport::read_text(shot);
        if (picture != old_picture) {
            EXPECT_TRUE(complete_png(picture)) << picture.size() << " bytes";
            if (new_picture.empty()) new_picture = picture;
            EXPECT_EQ(picture, new_picture);  // the display never changes: every shot is the same file
        }
    }
    EXPECT_GE(kills, 30);
    // Each start removes what the run killed before it left, so only the last run's remain here.
    std::printf("%d kills, %d temporary files left by them\n", kills, temporaries_seen);
    const size_t left = temporaries(p.data).size() + temporaries(p.dir.path()).size();

    // The next start removes them; it writes nothing itself.
    const platform::ProcessResult r = p.run({"--disc", smoke.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    if (left > 0) {
        EXPECT_NE(r.output.find("temporary file(s) of an interrupted write"), std::string::npos) << r.output;
    }
    EXPECT_EQ(temporaries(p.data), std::vector<std::string>{});
    EXPECT_EQ(temporaries(p.dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(complete_card(testsupport::read_text(card), formatted));
}

// Save states written while the process is killed, 50 times: each start removes what the killed
// run left (its own temporary names only), so the last start leaves none at all; files of other
// programs that merely end in ".tmp" are never swept.
TEST(BadInputRun, KilledDuringSaveStatesLeavesNoTemporaries) {
    Program p;
    const fs::path disc = p.boot_disc("soak.cue", "state_soak");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    const fs::path states = p.data / "openbios";
    const std::vector<std::string> args = {"--no-launcher", "--game", game.string(), "--disc", disc.string()};
    fs::create_directories(states);
    // Names another program could leave, some with dead process ids, in every folder that is swept.
    const std::vector<std::string> foreign = {"movie.mkv.4000000.tmp", "notes.txt.tmp.3999999.2", "shot.png.tmp",
                                              "a.kestrivel-x.tmp"};
    for (const fs::path& folder : {p.data, states, p.dir.path()})
        for (const std::string& name : foreign) testsupport::write_text(folder / name, name);
    auto ours = [&](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.find(".kestrivel-") != std::string::npos && name != "a.kestrivel-x.tmp") out.push_back(name);
        }
        return out;
    };

    std::mt19937 random(20261215);
    int kills = 0, saves = 0, left_behind = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        debugclient::ProgramRun run(p.command(args), p.options({"PSX_DEBUG_SERVER=1"}));
        if (!run.listening()) break;
        const int port = run.port();
        const pid_t pid = p.pid();
        std::atomic<bool> stop{false};
        std::thread saver([&] {
            for (int slot = 1; !stop; slot = slot % 4 + 1) {
                const std::string reply = debugclient::request_first(
                    port, "{\"cmd\":\"savestate\",\"id\":1,\"slot\":" + std::to_string(slot) + ",\"op\":\"save\"}", 2000);
                saves += reply.find("\"ok\":true") != std::string::npos;
            }
        });
        // A slower program needs longer for as many saves, so its kill comes later.
        std::this_thread::sleep_for(
            testsupport::scaled(std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 700)(random))));
        const bool killed = pid > 0 && kill(pid, SIGKILL) == 0;
        const platform::ProcessResult& result = killed ? run.wait() : run.finish();
        kills += result.term_signal == SIGKILL;
        stop = true;
        saver.join();
        left_behind += int(ours(states).size() + ours(p.data).size());
    }
    EXPECT_GE(kills, 48);
    EXPECT_GT(saves, 50);
    std::printf("%d kills, %d saves asked for, %d temporary files seen after them\n", kills, saves, left_behind);

    platform::ProcessOptions o = p.options({"PSX_EXIT_AFTER_MS=500"});
    const platform::ProcessResult r = platform::run_process(p.command(args), o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const fs::path& folder : {p.data, states, p.dir.path()}) {
        EXPECT_EQ(ours(folder), std::vector<std::string>{}) << folder;
        for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(folder / name)) << folder / name;
    }
}

}  // namespace

namespace {

// The program with its data folder on a full disk: a small tmpfs mounted over the data folder in a
// mount namespace of its own, holding the folder's files as they were and filled up to the last
// byte. After the run, "<data>.sums" lists the checksum of every file the folder held before, but
// the digest cache, which may gain a whole line in the room left in its last block.
std::vector<std::string> on_full_disk(const Program& p, const std::vector<std::string>& args) {
    const std::string script =
        "d=$1; shift\n"
        "mount -t tmpfs -o size=16m none \"$d\" || exit 97\n"
        "cp -a \"$d.seed/.\" \"$d/\" || exit 98\n"
        "dd if=/dev/zero of=\"$d/filler\" bs=4k 2>/dev/null\n"
        "\"$@\"; rc=$?\n"
        "(cd \"$d.seed\" && find . -type f ! -name disc_digests.tsv | sort | while read -r f; do echo \"$f $(sha256sum <\"$d/$f\" | cut -c1-64)\"; done) "
        ">\"$d.sums\"\n"
        "exit $rc\n";
    std::vector<std::string> argv = {"unshare", "-rm", "sh", "-c", script, "sh", p.data.string()};
    const std::vector<std::string> program = p.command(args);
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// The checksums of the files in folder, in the order of on_full_disk's list.
std::string seed_sums(const fs::path& folder) {
    return platform::run_process({"sh", "-c",
                                  "cd \"$1\" && find . -type f ! -name disc_digests.tsv | sort | while read -r f; do echo \"$f $(sha256sum <\"$f\" | "
                                  "cut -c1-64)\"; done",
                                  "sh", folder.string()},
                                 platform::ProcessOptions{})
        .output;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A full disk under the data folder: the first start, a game that keeps rewriting its card, and a
// save state each say why once ("the disk is full"), the start goes on with its choices in memory,
// and every file the folder held is whole afterwards.
TEST(BadInputRun, AFullDiskIsSaidOnceAndKeepsTheOldFiles) {
    Program probe;
    fs::create_directories(probe.data);
    if (platform::run_process({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=1m none \"$1\"", "sh",
                               probe.data.string()},
                              platform::ProcessOptions{})
            .exit_code != 0)
        GTEST_SKIP() << "no mount namespace for a small tmpfs here";

    const struct {
        const char* name;
        std::vector<std::string> seed_args;  // a run on the ordinary disk first ({} for none)
        std::string guest;
        std::vector<std::string> env;
        bool save_state;
        std::string line;  // said exactly once
    } cases[] = {
        {"first start", {}, "smoke", {}, false, "the disk is full); the game starts with them"},
        {"a game rewriting its card", {"smoke"}, "card_loop", {"PSX_EXIT_AFTER_MS=3000"}, false,
         "could not be written (the disk is full); the previous file is kept"},
        {"a save state", {"smoke"}, "state_soak", {"PSX_DEBUG_SERVER=1"}, true, "slot 1 @ pc=0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        fs::create_directories(p.data);
        const fs::path disc = p.boot_disc(c.guest + ".iso", c.guest);
        const fs::path game = p.game_config("game.toml", "SLUS-00001");
        const std::vector<std::string> args = c.save_state
                                                  ? std::vector<std::string>{"--no-launcher", "--game", game.string(),
                                                                             "--disc", disc.string()}
                                                  : std::vector<std::string>{"--disc", disc.string()};
        if (!c.seed_args.empty()) {
            ASSERT_EQ(p.run({"--disc", p.boot_disc("seed.iso", "smoke").string()}).exit_code, 0);
        }
        std::string out;
        if (c.save_state) {
            // A state saved on the ordinary disk first: the one the failed save must leave whole.
            {
                debugclient::ProgramRun run(p.command(args), p.options(c.env));
                ASSERT_TRUE(run.listening());
                const std::string save = R"({"cmd":"savestate","id":1,"slot":1,"op":"save"})";
                std::string reply;
                testsupport::wait_until(
                    [&] { return (reply = debugclient::request_first(run.port(), save)).find("\"ok\":true") != std::string::npos; },
                    20);
                EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
                debugclient::request_first(run.port(), R"({"cmd":"quit","id":2})");
                run.wait();
            }
            fs::copy(p.data, fs::path(p.data.string() + ".seed"), fs::copy_options::recursive);
            debugclient::ProgramRun run(on_full_disk(p, args), p.options(c.env));
            ASSERT_TRUE(run.listening()) << run.finish().output;
            debugclient::request_first(run.port(), R"({"cmd":"savestate","id":3,"slot":1,"op":"save"})", 10000);
            debugclient::request_first(run.port(), R"({"cmd":"quit","id":4})");
            out = run.wait().output;
            EXPECT_EQ(count_of(out, "savestate: SAVE FAILED slot 1 @ pc=0x"), 1u) << out;
            EXPECT_NE(out.find(": the disk is full\n"), std::string::npos) << out;
        } else {
            fs::copy(p.data, fs::path(p.data.string() + ".seed"), fs::copy_options::recursive);
            const platform::ProcessResult r = platform::run_process(on_full_disk(p, args), p.options(c.env));
            out = r.output;
            EXPECT_EQ(r.exit_code, 0) << out;
        }
        EXPECT_EQ(count_of(out, c.line), 1u) << out;
        EXPECT_EQ(testsupport::read_text(fs::path(p.data.string() + ".sums")),
                  seed_sums(fs::path(p.data.string() + ".seed")));
    }
}

}  // namespace
