// Input routes in the real program: routes written by mkroute play into the pad a guest logs every
// frame, markers prove a run repeats exactly, and routes that cannot be played stop start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "psx/disc_digest.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

// One disc image, one game file and one data folder serve the runs made from this object. The data
// folder is only named here, not created, and since run() passes the same path each time, what one
// run writes there is replaced or seen by the next.
struct Program : testsupport::ProgramFolder {
    fs::path disc, game, data;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("pads.cue", "route_pads");
        game = game_config("game.toml", "SLUS-00001");
        data = dir / "data";
    }
};

// Starts the program headless on the given route and waits for it to end. Exit codes are left to
// the caller, because many tests expect a refusal. `env` is taken by value so that the route
// variable can be added without touching the caller's list.
platform::ProcessResult run(const Program& p, const fs::path& route, std::vector<std::string> env = {}) {
    const std::vector<std::string> argv = {p.exe.string(),  "--headless",    "--no-launcher",
                                           "--data-dir",    p.data.string(), "--game",
                                           p.game.string(), "--disc",        p.disc.string()};
    env.push_back("PSX_INPUT_ROUTE_FILE=" + route.string());
    // run_options turns the extra variables into launch options; the timeout is set afterwards,
    // five minutes before scaling, so that a run which hangs ends in a failed test.
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(300000);
    return platform::run_process(argv, o);
}

// Returns the path it was given so that the call can be nested inside run(). A failing mkroute is
// recorded as a test failure but does not stop the caller, which then goes on with whatever is at
// that path.
fs::path mkroute(const fs::path& out, std::vector<std::string> args) {
    // The program and the output path have to come before the route options, so both are inserted
    // at the front in one call, which keeps their order.
    args.insert(args.begin(), {MKROUTE_PROGRAM, out.string()});
    const platform::ProcessResult r = platform::run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return out;
}

// 600 frames in steps of two frames, each step a different word.
uint16_t route_word(uint32_t frame) { return uint16_t(0xFFFF ^ (((frame / 2) * 40503u + 1u) & 0xFFFF)); }

// mkroute's arguments `a` followed by those steps (the first `frames` of them).
std::vector<std::string> with_play_steps(std::vector<std::string> a, uint32_t frames = 600) {
    // Steps of two frames match route_word, which halves the frame number: frame 0 gives 0xFFFE
    // and frame 2 gives 0xFFFF ^ 0x9E38 = 0x61C7, so the list starts "2:0xFFFE", "2:0x61C7". The
    // factor 40503 is odd, so no two steps of the route share a word and a shifted or dropped step
    // shows up.
    for (uint32_t f = 0; f < frames; f += 2) {
        char step[64];
        std::snprintf(step, sizeof step, "2:0x%04X", route_word(f));
        a.push_back("--step");
        a.push_back(step);
    }
    return a;
}

// The words of the guest's "pad N WORD" lines, in order.
std::vector<uint16_t> logged_words(const std::string& output) {
    // The size of this list doubles as the number the next accepted line must carry.
    std::vector<uint16_t> out;
    size_t at = 0;
    while ((at = output.find("tty: pad ", at)) != std::string::npos) {
        unsigned n = 0, w = 0;
        if (std::sscanf(output.c_str() + at, "tty: pad %u %x", &n, &w) == 2 && n == out.size())
            out.push_back(uint16_t(w));
        // Nine characters is the length of "tty: pad ", so the next search starts just behind this
        // match, whether or not the line was accepted.
        at += 9;
    }
    return out;
}

// The logged words are the route's, frame after frame from some frame of the route on, then 0xFFFF.
void expect_route_words(const std::string& output) {
    // The ASSERT checks below leave this helper only; the calling test goes on after a failure.
    const std::vector<uint16_t> log = logged_words(output);
    // The guest logs 720 frames and the route has 600, so the log reaches past the end of the
    // route and also shows the pad being released. The size check also guards log[0] below.
    ASSERT_EQ(log.size(), 720u) << output;
    // Frames of the route can pass before the guest's first logged line, so the route frame that
    // belongs to log[0] is searched for. Both frames of a step share a word, so the search stops
    // at the first frame of a step, an even number.
    size_t start = 0;
    while (start < 600 && route_word(uint32_t(start)) != log[0]) ++start;
    ASSERT_LT(start, 600u) << "the first logged word is none of the route's";
    for (size_t i = 0; i < log.size(); ++i) {
        // With start = 10, log entries 0 to 589 must be the words of route frames 10 to 599, and
        // the 130 entries from 590 on must be 0xFFFF, the pad with no button pressed.
        const uint16_t want = start + i < 600 ? route_word(uint32_t(start + i)) : 0xFFFF;
        ASSERT_EQ(log[i], want) << "logged frame " << i << " (route frame " << start + i << ")";
    }
}

// The fields stay text as printed, so they can be joined straight into a --checkpoint argument or
// an expected output line without any change of format.
struct Marker {
    std::string frame, cycle, sha;
};

// Collects the marker lines in output order. The search text includes ": frame=", which keeps out
// the similar lines that begin "input_route_marker_expected" and "input_route_markers_complete".
std::vector<Marker> markers(const std::string& output) {
    std::vector<Marker> out;
    size_t at = 0;
    while ((at = output.find("input_route_marker: frame=", at)) != std::string::npos) {
        char frame[16], kind[16], cycle[32], sha[80], cp[16];
        // Each width is one less than its buffer, leaving room for the terminator; a SHA-256 in
        // hex is 64 characters and fits in 79. A line counts only if all five fields are read,
        // although the kind and the checkpoint state are then dropped.
        if (std::sscanf(output.c_str() + at,
                        "input_route_marker: frame=%15s kind=%15s cycle=%31s ram_sha256=%79s checkpoint=%15s", frame,
                        kind, cycle, sha, cp) == 5)
            out.push_back({frame, cycle, sha});
        // Any step past the start of the match would do here; it only has to stop find() from
        // returning the same line again.
        at += 10;
    }
    return out;
}

// The tests share one Program, and with it one folder and one data directory. A test must
// therefore write its own files under names that do not disturb the others, and read a run's
// report before it starts the next run.
class InputRouteRun : public ::testing::Test {
protected:
    static Program* program;
    // Built here and not in a static initialiser, so the discs and files are made only when a test
    // of this suite is going to run.
    static void SetUpTestSuite() { program = new Program; }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
    }
    // Joins a path and creates nothing, which is why a test can also use it to name a file that
    // must not exist.
    fs::path file(const std::string& name) const { return program->dir / name; }
};
// A static data member needs this one definition outside the class; it stays null until
// SetUpTestSuite runs.
Program* InputRouteRun::program = nullptr;

TEST_F(InputRouteRun, VersionThreeRoutePlaysFrameByFrameThenReleasesThePad) {
    // The three markers sit inside the 600 frames, so the run passes them and still plays to the
    // end of the route, where the release of the pad is checked.
    const std::vector<std::string> a =
        with_play_steps({"--version", "3", "--marker", "100:2", "--marker", "200:2", "--marker", "300:1"});
    const platform::ProcessResult r = run(*program, mkroute(file("v3.route"), a));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // 600 frames at two frames a step make the 300 steps expected here.
    EXPECT_NE(
        r.output.find("input_route_preloaded: start_frame=0 frames=600 steps=300 format=PSXRTI3 product=release\n"),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("input_route_extension: identity=absent markers=3 checkpoints=0\n"), std::string::npos);
    EXPECT_EQ(markers(r.output).size(), 3u);
    // No checkpoint was supplied, so there is nothing to compare the markers with, and the summary
    // is still expected to say match.
    EXPECT_NE(r.output.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
    expect_route_words(r.output);
}

// The same steps as the version 3 test but in the older format, so the words the guest sees must
// be the same while the format name in the output differs.
TEST_F(InputRouteRun, VersionOneRouteGoesThroughTheOrdinaryPadPath) {
    const std::vector<std::string> a = with_play_steps({"--version", "1"});
    const platform::ProcessResult r = run(*program, mkroute(file("v1.route"), a));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(
        r.output.find("input_route_preloaded: start_frame=0 frames=600 steps=300 format=PSXRTI1 product=release\n"),
        std::string::npos)
        << r.output;
    // A version 1 route is expected to print no extension line at all, so the bare prefix is
    // searched for and must be absent.
    EXPECT_EQ(r.output.find("input_route_extension:"), std::string::npos);
    expect_route_words(r.output);
}

// Three runs build on each other: the first supplies the cycle and RAM digest at each marker, the
// second must reproduce them in a new process, and the third is given one wrong digest to show
// that the comparison can fail.
TEST_F(InputRouteRun, MarkersMatchAcrossRunsAndAnAlteredDigestIsCaught) {
    const std::vector<std::string> a =
        with_play_steps({"--version", "3", "--marker", "60:2", "--marker", "120:2", "--marker", "180:2"});
    const platform::ProcessResult first =
        run(*program, mkroute(file("m1.route"), a), {"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"});
    const std::vector<Marker> seen = markers(first.output);
    // Has to be an ASSERT, because seen[1] and the loops over three markers below rely on the
    // size.
    ASSERT_EQ(seen.size(), 3u) << first.output;
    for (const Marker& m : seen)
        EXPECT_NE(first.output.find("input_route_marker: frame=" + m.frame + " kind=gameplay cycle=" + m.cycle +
                                    " ram_sha256=" + m.sha + " checkpoint=unrecorded\n"),
                  std::string::npos);

    std::vector<std::string> b = a;
    // A checkpoint is written as frame:cycle:digest, taken word for word from the first run's
    // output.
    for (const Marker& m : seen) b.insert(b.end(), {"--checkpoint", m.frame + ":" + m.cycle + ":" + m.sha});
    const platform::ProcessResult again =
        run(*program, mkroute(file("m2.route"), b), {"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"});
    EXPECT_EQ(again.exit_code, 0) << again.output;
    size_t matches = 0;
    // Counts the occurrences; the ++at moves past the one just found. The newline in the search
    // text ties the word to the end of its line.
    for (size_t at = 0; (at = again.output.find("checkpoint=match\n", at)) != std::string::npos; ++at) ++matches;
    EXPECT_EQ(matches, 3u) << again.output;
    EXPECT_NE(again.output.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
    // With PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS set the run stops after the marker at frame 180, so
    // the guest cannot have logged its full 720 frames.
    EXPECT_TRUE(logged_words(again.output).size() < 720u) << "the run ends at the last marker";

    std::vector<std::string> c = a;
    std::string altered = seen[1].sha;
    // Changing the first digit to 1 if it was 0, and to 0 otherwise, is certain to give a
    // different digest that is still valid hex, so it is refused by comparison and not by parsing.
    altered[0] = altered[0] == '0' ? '1' : '0';
    // Only the middle checkpoint gets the altered digest; the first and last stay true, so the
    // failure can be pinned to one marker.
    for (size_t i = 0; i < 3; ++i)
        c.insert(c.end(),
                 {"--checkpoint", seen[i].frame + ":" + seen[i].cycle + ":" + (i == 1 ? altered : seen[i].sha)});
    const platform::ProcessResult bad =
        run(*program, mkroute(file("m3.route"), c), {"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"});
    // A mismatch ends with code 3, unlike a route refused before start-up, which ends with 2.
    EXPECT_EQ(bad.exit_code, 3) << bad.output;
    // The marker line must show the digest that was measured, which is still the one from the
    // first run; the altered one belongs in the separate "expected" line checked below.
    EXPECT_NE(bad.output.find("input_route_marker: frame=" + seen[1].frame + " kind=gameplay cycle=" + seen[1].cycle +
                              " ram_sha256=" + seen[1].sha + " checkpoint=mismatch\n"),
              std::string::npos)
        << bad.output;
    // The message names the first 16 differing pages and then the total. Pages are 4096 bytes, so
    // the list runs from 0x000000 to 0x00F000, and the 2 MiB of RAM make 2097152 / 4096 = 512
    // pages, all of them counted as differing.
    std::string pages;
    for (int i = 0; i < 16; ++i) {
        char p[16];
        std::snprintf(p, sizeof p, "%s0x%06X", i ? "," : "", i * 4096);
        pages += p;
    }
    EXPECT_NE(bad.output.find("input_route_marker_expected: frame=" + seen[1].frame + " cycle=" + seen[1].cycle +
                              " ram_sha256=" + altered + " differing_pages=" + pages + ",... (512)\n"),
              std::string::npos)
        << bad.output;
    // The summary still covers three markers: one mismatch is enough to turn the result, but the
    // other two are counted.
    EXPECT_NE(bad.output.find("input_route_markers_complete: markers=3 result=mismatch\n"), std::string::npos);
}

TEST_F(InputRouteRun, UnplayableRoutesStopStartUp) {
    const fs::path junk = file("junk.route");
    // The explicit length keeps the zero byte inside the text: 7 letters, the zero and 9 more
    // characters make 17. Without it the string would end after "PSXRTI9".
    testsupport::write_text(junk, std::string("PSXRTI9\0 and more", 17));
    const fs::path shortened = mkroute(file("short.route"), {"--version", "3", "--step", "10:0xFFFF"});
    // Cuts one byte from a route that is otherwise valid, so the size check is what has to notice.
    fs::resize_file(shortened, fs::file_size(shortened) - 1);
    // A FIFO in the route's place is refused at once instead of waited on.
    const fs::path fifo = file("pipe.route");
    // mkfifo fails if the name is already taken, so a leftover is removed first; removing a file
    // that does not exist is not an error.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The event is given as frame:kind:disc, so this one is kind 1 at frame 2. The file itself is
    // well formed; it is the kind of event that the program turns down.
    const fs::path reset = mkroute(file("reset.route"), {"--version", "3", "--step", "10:0xFFFF", "--event", "2:1:0",
                                                         "--disc", "2:" + std::string(64, '0')});
    struct Case {
        fs::path route;
        std::string reason;
    } cases[] = {{junk, "unsupported route format"},
                 {shortened, "file size"},
                 {file("absent.route"), "cannot open: does not exist"},
                 {fifo, "cannot open: is a FIFO, not a regular file"}};
    // Each bad route must give exit code 2, a message with both the reason and the path, and no
    // pad line from the guest.
    for (const Case& c : cases) {
        const platform::ProcessResult r = run(*program, c.route);
        EXPECT_EQ(r.exit_code, 2) << c.reason << r.output;
        EXPECT_NE(r.output.find("input route rejected: " + c.reason + " (" + c.route.string() + ")\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("kestrivel: prestart input route rejected"), std::string::npos);
        EXPECT_EQ(r.output.find("tty: pad"), std::string::npos) << "the guest never ran";
    }
    // Checked apart from the loop because only the beginning of its message is compared, without
    // the path that follows a reason there.
    const platform::ProcessResult r = run(*program, reset);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("input route rejected: console reset event not supported"), std::string::npos) << r.output;
}

// The route is recorded for disc SLUS-99999 while the game file says SLUS-00001, and its pin is
// forty letters a. Both differences must be listed, one line each, before the guest runs.
TEST_F(InputRouteRun, RouteFromAnotherProductIsRefusedWithItsDifferences) {
    const std::string zeros(64, '0');
    const fs::path route =
        mkroute(file("identity.route"), {"--version", "3", "--step", "10:0xFFFF", "--identity",
                                         std::string(40, 'a') + ":SLUS-99999:SCPH1001:lle:2:" + zeros});
    const platform::ProcessResult r = run(*program, route);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    // The expected text stops after the last "product=", leaving the program's own disc value
    // open.
    EXPECT_NE(r.output.find("kestrivel: input route refused: it was recorded on a different product\n"
                            "  pin        route=" +
                            std::string(40, 'a') +
                            "  product=(none: built outside a kestrivel git checkout)\n"
                            "  disc       route=SLUS-99999  product="),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("tty: pad"), std::string::npos);
}

// The keys of a one-line JSON object, in order; the values must hold no spaces.
std::vector<std::string> keys(const std::string& line) {
    std::vector<std::string> out;
    // A key is a quoted name with { or a comma before it and a colon after it. In
    // {"frame":300,"sha":"ab"} this finds frame and sha but not ab, which follows a colon. Being
    // static, the pattern is compiled once.
    static const std::regex key("[{,]\"([a-z0-9_]+)\":");
    // Group 1 is the name without its quotes. Order and repeats are kept, so comparing the result
    // with a fixed list also catches a key that is doubled or moved.
    for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    const std::string text = testsupport::read_text(file);
    // A line counts only once its newline is there: "a\nb\nc" gives a and b. A last line cut off
    // in the middle of writing is thus left out, while empty lines are kept.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

// Reads the report in the data directory, which belongs to the latest run that used it, so it has
// to be called before another run starts. A report without the field gives an empty string.
std::string report_exit_origin(const fs::path& dir) {
    const std::string report = testsupport::read_text(dir / "psx_last_run_report.json");
    // The match holds positions inside `report`, not copies of its text, so `report` has to stay
    // alive until the group is read below. The pattern itself may go away earlier.
    const std::smatch m = [&] {
        std::smatch r;
        std::regex_search(report, r, std::regex("\"exit_origin\": \"([a-z_]*)\""));
        return r;
    }();
    return m.size() > 1 ? m[1].str() : "";
}

TEST_F(InputRouteRun, AuditCaptureWritesCheckpointsPicturesAndCompletion) {
    // The route has no markers, so what ends the run is the capture, after the last of the 600
    // frames.
    const fs::path route = mkroute(file("audit.route"), with_play_steps({"--version", "3"}));
    const fs::path dir = file("capture");
    // The capture folder is made by the test before the program starts.
    fs::create_directory(dir);
    const platform::ProcessResult r = run(*program, route, {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("input_route_capture: product=release frames=600\n"), std::string::npos) << r.output;
    std::vector<uint8_t> words;
    // Rebuilds the byte stream behind the printed digest: one 16-bit word per frame, not per step,
    // low byte first. Frame 0 with 0xFFFE adds FE FF, and 600 frames make 1200 bytes.
    for (uint32_t f = 0; f < 600; ++f) words.insert(words.end(), {uint8_t(route_word(f)), uint8_t(route_word(f) >> 8)});
    uint8_t sha[32];
    psx_sha256_compute(words.data(), words.size(), sha);
    char digest[65];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one starts at 62 and ends exactly at the 65th byte.
    for (int i = 0; i < 32; ++i) std::snprintf(digest + 2 * i, 3, "%02x", sha[i]);
    EXPECT_NE(r.output.find(std::string("input_route_complete: frames=600 words_sha256=") + digest + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(report_exit_origin(program->data), "input_route_capture_complete");

    const std::vector<std::string> cps = lines(dir / "checkpoints.jsonl");
    // No interval is set, and the run is expected to write checkpoints at frames 0, 300 and 600,
    // so both ends of the route are covered.
    ASSERT_EQ(cps.size(), 3u);
    const std::vector<std::string> order = {"frame", "runtime_frame", "boundary", "ram_bytes", "ram_sha256",
                                            "applied_words_sha256", "supplied_words_sha256", "sio_samples",
                                            "input_frames", "neutral_tail_ticks", "width", "height",
                                            "display_disabled"};
    const char* frames[] = {"000000", "000300", "000600"};
    for (size_t i = 0; i < cps.size(); ++i) {
        EXPECT_EQ(keys(cps[i]), order) << cps[i];
        // keys() depends on values without spaces, so this is checked as well.
        EXPECT_EQ(cps[i].find(' '), std::string::npos);
        // rfind with position 0 can match only at the very beginning, which makes it a test for a
        // prefix.
        EXPECT_EQ(cps[i].rfind("{\"frame\":" + std::to_string(i * 300) + ",", 0), 0u) << cps[i];
        unsigned w = 0, h = 0;
        ASSERT_EQ(std::sscanf(cps[i].c_str() + cps[i].find("\"width\":"), "\"width\":%u,\"height\":%u", &w, &h), 2);
        // An independent decoder reads the picture back at the size the checkpoint names.
        const std::string png = testsupport::read_text(dir / (std::string("frame-") + frames[i] + ".png"));
        // The eight signature bytes are compared first, before offsets into the file are used.
        ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        // Offset 41 is the start of the compressed data: 8 bytes of signature, 25 for the IHDR
        // chunk (4 length, 4 type, 13 data, 4 checksum) and 8 for the length and type of the next
        // chunk.
        EXPECT_EQ(png.substr(41, 2), "\x78\x01") << "zlib header of a stored stream";
        int dw = 0, dh = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &dw, &dh,
                                            &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        // The pixels are not looked at. That decoding succeeded, and the size it reported, are
        // what the test needs, so the buffer is freed at once.
        stbi_image_free(px);
        EXPECT_EQ(unsigned(dw), w);
        EXPECT_EQ(unsigned(dh), h);
    }
    // The last checkpoint covers the whole route, so its running digest must equal the one
    // computed above from the route's own words.
    EXPECT_NE(cps[2].find("\"applied_words_sha256\":\"" + std::string(digest) + "\""), std::string::npos);
    EXPECT_NE(cps[2].find("\"sio_samples\":600,\"input_frames\":600,\"neutral_tail_ticks\":0,"), std::string::npos);
    const std::string end = testsupport::read_text(dir / "input-end.json");
    EXPECT_EQ(end, "{\"frame\":600,\"applied_words_sha256\":\"" + std::string(digest) +
                       "\",\"neutral_tail_ticks_planned\":0}\n");
    EXPECT_EQ(testsupport::read_text(dir / "complete.json"),
              "{\"frame\":600,\"input_frames\":600,\"neutral_tail_ticks\":0,\"stop_reason\":"
              "\"declared_observation_end_before_next_sample\",\"applied_words_sha256\":\"" +
                  std::string(digest) + "\",\"game_outcome\":\"unclassified\"}\n");
    // The mask drops special bits such as set-group-ID, leaving the plain permissions, which must
    // be 0600.
    EXPECT_EQ(fs::status(dir / "checkpoints.jsonl").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A finished capture is refused at admission; an unfinished one stops the run at set-up; a
    // capture that cannot write "input-end.json" never writes "complete.json".
    const platform::ProcessResult again = run(*program, route, {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir.string()});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_NE(again.output.find("input route rejected: the capture directory already holds a finished capture"),
              std::string::npos)
        << again.output;
    const fs::path unfinished = file("unfinished"), blocked = file("blocked");
    fs::create_directory(unfinished);
    // An empty checkpoints.jsonl without complete.json stands for a capture that was broken off.
    // The program must not write over it, hence the "File exists" message and code 3.
    testsupport::write_text(unfinished / "checkpoints.jsonl", "");
    const platform::ProcessResult half = run(*program, route, {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + unfinished.string()});
    EXPECT_EQ(half.exit_code, 3);
    EXPECT_NE(half.output.find("output " + (unfinished / "checkpoints.jsonl").string() + ": File exists\n"),
              std::string::npos)
        << half.output;
    EXPECT_NE(half.output.find("input route observation failed: cannot create new output\n"), std::string::npos);
    EXPECT_EQ(half.output.find("tty: pad"), std::string::npos);
    fs::create_directory(blocked);
    // Only the file written at the end is blocked, so this run plays the full route first. That is
    // why the last picture must exist while complete.json must not.
    testsupport::write_text(blocked / "input-end.json", "");
    const platform::ProcessResult late = run(*program, route, {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + blocked.string()});
    EXPECT_EQ(late.exit_code, 3) << late.output;
    EXPECT_NE(late.output.find("input route observation failed: cannot create new output\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(blocked / "frame-000600.png"));
    EXPECT_FALSE(fs::exists(blocked / "complete.json"));
    // The data directory is shared by the runs in this test, so the report read here is that of
    // the blocked run.
    EXPECT_EQ(report_exit_origin(program->data), "input_route_capture_failed");
}

TEST_F(InputRouteRun, ObserverSettingsThatCannotBeHonouredRefuseTheRoute) {
    const fs::path route = mkroute(file("short.route"), {"--version", "3", "--step", "10:0xFFFF"});
    const fs::path dir = file("settings");
    fs::create_directory(dir);
    // Three ways to be wrong: zero, a number that is too large, and a number followed by a letter,
    // which must not be read as 12.
    for (const char* every : {"0", "10001", "12x"}) {
        const platform::ProcessResult r = run(
            *program, route,
            {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir.string(), std::string("PSX_INPUT_ROUTE_CAPTURE_EVERY=") + every});
        EXPECT_EQ(r.exit_code, 2) << every;
        EXPECT_NE(r.output.find("input route rejected: the capture directory or interval is not valid"),
                  std::string::npos)
            << every << r.output;
    }
    // A refused setting leaves the folder untouched, so the same folder could serve all three
    // attempts.
    EXPECT_TRUE(fs::is_empty(dir));
}

// A DualShock route with sticks and the full audit: one 32-byte row per boundary, each holding the
// record SIO delivered, sticks rescaled in route order.
TEST_F(InputRouteRun, DualShockFullAuditWritesOneRowPerBoundary) {
    std::vector<std::string> a = {"--version", "2"};
    // Three stick positions used in turn, one per step, so they repeat every six frames. They
    // include both ends of the range and the centre, and the axes differ, so a swapped axis would
    // show.
    const uint8_t sticks[3][4] = {{0, 128, 255, 64}, {255, 0, 128, 1}, {128, 128, 128, 128}};
    for (uint32_t f = 0; f < 600; f += 2) {
        const uint8_t* s = sticks[(f / 2) % 3];
        char step[96];
        // A --dstep holds the frame count, the button word, four stick bytes and a last field,
        // here 0. Frame 0 becomes "2:0xFFFE:0:128:255:64:0".
        std::snprintf(step, sizeof step, "2:0x%04X:%u:%u:%u:%u:0", route_word(f), s[0], s[1], s[2], s[3]);
        a.insert(a.end(), {"--dstep", step});
    }
    const fs::path route = mkroute(file("ds.route"), a);
    const fs::path dir = file("ds"), carded = file("carded");
    fs::create_directory(dir);
    fs::create_directory(carded);
    const platform::ProcessResult with_card =
        run(*program, route, {"PSX_INPUT_ROUTE_CAPTURE_DIR=" + carded.string(), "PSX_INPUT_ROUTE_FULL_AUDIT=1"});
    // With the default settings the run fails because of the memory cards, so this first attempt
    // shows the check working and the second one switches both cards off.
    EXPECT_EQ(with_card.exit_code, 3);
    EXPECT_NE(with_card.output.find("input route observation failed: initial card presence differs\n"),
              std::string::npos)
        << with_card.output;

    // run() has no place for extra settings, so the command line is written out here with the two
    // --set options.
    std::vector<std::string> argv = {program->exe.string(), "--headless",   "--no-launcher", "--data-dir",
                                     program->data.string(), "--game",      program->game.string(),
                                     "--disc",               program->disc.string(), "--set",
                                     "memcard.enable1=false", "--set",      "memcard.enable2=false"};
    platform::ProcessOptions o = program->run_options({"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                                       "PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir.string(),
                                                       "PSX_INPUT_ROUTE_FULL_AUDIT=1"});
    o.timeout_ms = testsupport::scaled_ms(300000);
    const platform::ProcessResult r = platform::run_process(argv, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("input_route_complete: frames=600 "), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::read_text(dir / "initial-cards.json"),
              "{\"card1_present\":false,\"card2_present\":false,\"card1_sha256\":null,\"bytes\":0}\n");
    const std::string rows = testsupport::read_text(dir / "applied-input-boundaries.bin");
    // One row for each of the 600 frames, not for each step. The size is asserted first because
    // the loop below reads at fixed offsets.
    ASSERT_EQ(rows.size(), 600u * 32u);
    // Builds a little-endian number from its highest byte down: 01 02 00 00 gives 0x0201. The cast
    // to uint8_t is needed because char may be signed, and a byte of 0x80 or more would otherwise
    // spread ones over the upper bits.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(rows[at + size_t(i)]);
        return v;
    };
    // The host frame of the first row is taken as it comes; the loop only requires that the
    // numbers then go up by one, with no gap or repeat.
    const uint32_t first_runtime = u32(4);
    for (uint32_t i = 0; i < 600; ++i) {
        const size_t at = size_t(i) * 32;
        // Rows are numbered from 1, so row 0 holds 1 and the last row holds 600.
        ASSERT_EQ(u32(at), i + 1);
        ASSERT_EQ(u32(at + 4), first_runtime + i) << "consecutive host frames";
        // The explicit length 8 is needed because the text begins with zero bytes and would
        // otherwise be empty.
        ASSERT_EQ(rows.substr(at + 8, 8), std::string("\0\0\0\0\x01\x02\0\0", 8));
        // The same choice of stick position as when the route was built, with i as the frame
        // number: frames 0 and 1 use the first, 2 and 3 the second.
        const uint8_t* s = sticks[(i / 2) % 3];
        const uint16_t w = route_word(i);
        // The button word is stored low byte first at offsets 16 and 17, followed by the four
        // stick bytes at 18 to 21.
        ASSERT_EQ(uint8_t(rows[at + 16]), uint8_t(w)) << i;
        ASSERT_EQ(uint8_t(rows[at + 17]), uint8_t(w >> 8)) << i;
        // The delivered stick value is s * 65280 / 65535 rounded to the nearest whole number. 0,
        // 1, 64 and 128 come out unchanged, while 255 gives 16679167 / 65535 = 254, so comparing
        // with the raw route bytes would fail.
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(uint8_t(rows[at + 18 + size_t(k)]), uint8_t((s[k] * 65280u + 32767u) / 65535u)) << i;
        ASSERT_EQ(rows.substr(at + 23, 9), std::string(9, '\0'));
    }
    const std::vector<std::string> cps = lines(dir / "checkpoints.jsonl");
    ASSERT_EQ(cps.size(), 3u);
    const std::vector<std::string> k = keys(cps[2]);
    // Guards the k.end() - 16 below, which would point before the start of a shorter list.
    ASSERT_GE(k.size(), 16u);
    // The full audit adds its keys at the end of a checkpoint, so only the last 16 are compared
    // here.
    const std::vector<std::string> tail(k.end() - 16, k.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"full_applied_input_schema", "full_applied_input_sha256",
                                               "full_applied_original_frames", "tail_applied_input_sha256",
                                               "tail_applied_frames", "runtime_boundary_rows_sha256",
                                               "runtime_boundary_rows", "first_delivery_end_runtime_frame",
                                               "last_delivery_end_runtime_frame", "missing_frames",
                                               "duplicate_frames", "out_of_order_frames", "controller_profile",
                                               "expected_protocol_sha256", "original_controller_sha256",
                                               "guest_analog_mode"}))
        << cps[2];
}

// Routes built over the debug port of the running program: the guest logs the steps' words frame
// after frame, a route held for a later frame or for a state load waits for it. The window (SDL's
// dummy driver) is paced, so the guest's 720 frames last the whole conversation at any speed.
TEST_F(InputRouteRun, DebugServerRoutesPlayIntoThePad) {
    using namespace debugclient;
    const std::vector<std::string> argv = {program->exe.string(), "--windowed", "--renderer", "software",
                                           "--no-launcher", "--data-dir", program->data.string(), "--game",
                                           program->game.string(), "--disc", program->disc.string()};
    // SDL's dummy video and audio drivers let the windowed program run on a machine without a
    // screen or sound device.
    platform::ProcessOptions o =
        program->run_options({"PSX_DEBUG_SERVER=1", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    o.timeout_ms = testsupport::scaled_ms(300000);
    ProgramRun run(argv, o, 60000);
    const int port = run.port();
    auto ask = [&](const std::string& line) { return request_first(port, line, 60000); };
    // The replies are stored and checked only after the run has finished. That keeps the timing of
    // the conversation free of checks and lets a failure message include the program's output.
    std::string started, at_start, at_status, at_after, load_start, load_waiting, load_after;
    if (run.listening()) {
        wait_frame(port, 60, 120000);
        // The three steps last 2 + 1 + 3 = 6 frames, each with a different bit cleared, so their
        // order and length can be read from the guest's log.
        ask(R"({"cmd":"input_route_append","frames":2,"buttons":"0xFFFE"})");
        ask(R"({"cmd":"input_route_append","frames":1,"buttons":"0xFFFD"})");
        ask(R"({"cmd":"input_route_append","frames":3,"buttons":"0xFFFB"})");
        started = ask(R"({"cmd":"input_route_start","id":1,"port":1})");
        // Ten frames are more than the six the route needs, so it has ended before the next
        // request clears it.
        const long now = int_field(ask(R"({"cmd":"frame","id":2})"), "frame");
        wait_frame(port, now + 10, 60000);
        ask(R"({"cmd":"input_route_clear","id":3})");
        ask(R"({"cmd":"input_route_append","frames":1,"buttons":"0xFFBF"})");
        // Forty frames ahead leaves time for the start and status requests to arrive while the
        // route is still waiting. The status would otherwise show it as running or done.
        const long at = int_field(ask(R"({"cmd":"frame","id":4})"), "frame") + 40;
        at_start = ask(R"({"cmd":"input_route_start","id":5,"at_frame":)" + std::to_string(at) + "}");
        at_status = ask(R"({"cmd":"input_route_status","id":6})");
        // Five frames past the start is enough for a route of a single frame to have finished.
        wait_frame(port, at + 5, 60000);
        at_after = ask(R"({"cmd":"input_route_status","id":7})");
        ask(R"({"cmd":"savestate","id":8,"slot":2,"op":"save"})");
        // The save gets half a second to be done before the route is replaced and the slot is
        // loaded again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ask(R"({"cmd":"input_route_clear","id":9})");
        ask(R"({"cmd":"input_route_append","frames":2,"buttons":"0xFF7F"})");
        load_start = ask(R"({"cmd":"input_route_start","id":10,"after_load":1})");
        // A pause with no load in it: the status asked for next must still say waiting, which
        // shows that passing time alone does not start the route.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        load_waiting = ask(R"({"cmd":"input_route_status","id":11})");
        ask(R"({"cmd":"savestate","id":12,"slot":2,"op":"load"})");
        // The load and the two frames after it take an unknown time, so the status is asked up to
        // 200 times, 20 ms apart, about four seconds. If it stays active, the last reply fails the
        // check at the end.
        for (int i = 0; i < 200; ++i) {
            load_after = ask(R"({"cmd":"input_route_status","id":13})");
            if (load_after.find("\"active\":false") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const platform::ProcessResult& result = run.finish();
    // The reply is compared up to "start_frame":, since the number after it depends on when the
    // request arrived.
    EXPECT_EQ(started.rfind(R"({"id":1,"ok":true,"steps":3,"port":1,"waiting_for_load":false,"start_frame":)", 0),
              0u)
        << started << result.output;
    const std::vector<uint16_t> log = logged_words(result.output);
    // The 0xFFFF at both ends makes the match exact: a step that lasted a frame too long or too
    // short, or came in another order, would not be found.
    const std::vector<uint16_t> steps = {0xFFFF, 0xFFFE, 0xFFFE, 0xFFFD, 0xFFFB, 0xFFFB, 0xFFFB, 0xFFFF};
    EXPECT_NE(std::search(log.begin(), log.end(), steps.begin(), steps.end()), log.end())
        << "the six frames of the steps, then the pad at rest";
    // Counted over the whole log, so a step that was played again later would also be caught.
    EXPECT_EQ(std::count(log.begin(), log.end(), uint16_t(0xFFFE)), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), uint16_t(0xFFFB)), 3);
    EXPECT_NE(at_start.find("\"waiting_for_load\":false,\"start_frame\":"), std::string::npos) << at_start;
    // A route that waits for its frame already counts as active, but with index 0 and its one step
    // still remaining.
    EXPECT_NE(at_status.find("\"active\":true,\"steps\":1,\"port\":1,\"waiting_for_load\":false,\"index\":0,"
                             "\"remaining\":1"),
              std::string::npos)
        << at_status;
    EXPECT_NE(at_after.find("\"active\":false"), std::string::npos) << at_after;
    // The single frame held for a later time must reach the guest exactly once.
    EXPECT_EQ(std::count(log.begin(), log.end(), uint16_t(0xFFBF)), 1);
    // While the route waits for a load its start is not known, and the reply gives 0 for it.
    EXPECT_NE(load_start.find("\"waiting_for_load\":true,\"start_frame\":0}"), std::string::npos) << load_start;
    EXPECT_NE(load_waiting.find("\"active\":true,\"steps\":1,\"port\":1,\"waiting_for_load\":true"),
              std::string::npos)
        << load_waiting;
    EXPECT_NE(load_after.find("\"active\":false,\"steps\":1,\"port\":1,\"waiting_for_load\":false"),
              std::string::npos)
        << load_after;
}

// A two-disc title: the route opens the tray, selects disc 2 and closes it, each before its frame's
// input; the full audit keeps one receipt line per event. A roster disc rewritten after admission
// stops the route at its event.
// With the update-poll audit asked for, the route goes to the debug server: every port 1 poll is
// logged and answered neutral (nothing arms acceptance), so the watchdog ends the run with code 4
// and the failure report once its deadline passes.
TEST_F(InputRouteRun, UpdatePollAuditLogsPollsAndFailsAtItsDeadline) {
    // The two steps last 4 + 10 = 14 frames. The second one presses a button, so if the route
    // reached the pad, a word other than 0xFFFF would appear in the guest's log.
    const fs::path route = mkroute(file("update.route"), {"--version", "1", "--step", "4:0xFFFF", "--step", "10:0xFFFE"});
    const std::string clock = "PSX_INPUT_UPDATE_CLOCK=0,0,0,0x1000,0,0,0,300,200,0,0,0";
    const fs::path dir = file("update-capture");
    fs::create_directory(dir);
    const platform::ProcessResult r = run(*program, route, {clock, "PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir.string()});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    // The newline directly after steps=2 matters: in the ordinary path the line goes on with the
    // format and product.
    EXPECT_NE(r.output.find("input_route_preloaded: start_frame=0 frames=14 steps=2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("accepted-update replay failed: accepted-update watchdog\n"), std::string::npos);
    EXPECT_EQ(report_exit_origin(program->data), "input_update_audit_failure");
    for (uint16_t w : logged_words(r.output)) ASSERT_EQ(w, 0xFFFF) << "the audit hands out no route word";

    const std::vector<std::string> log = lines(dir / "update-clock.jsonl");
    // At least one poll and the closing failure line are needed, or the checks below would prove
    // nothing.
    ASSERT_GE(log.size(), 2u);
    size_t polls = 0;
    const std::regex poll(R"(\{"kind":"poll","frame":\d+,"accepted":0,"gate":\d+,"word":65535\})");
    // Goes up to the line before the last, which is the failure. Writing i + 1 < size avoids
    // subtracting from an unsigned size. The pattern must fit the whole line, and word 65535 is
    // 0xFFFF, the neutral pad.
    for (size_t i = 0; i + 1 < log.size(); ++i) polls += std::regex_match(log[i], poll);
    EXPECT_EQ(polls, log.size() - 1) << log[0];
    EXPECT_EQ(log.back(), R"({"kind":"failure","frame":201,"accepted":0,"reason":"accepted-update watchdog"})");
    const std::vector<std::string> access = lines(dir / "update-failure-access.jsonl");
    ASSERT_FALSE(access.empty());
    EXPECT_EQ(access[0].rfind("{\"kind\":\"coverage\",\"total_writes\":", 0), 0u) << access[0];

    // The same clock without a capture folder is refused before start-up, with code 2 instead of
    // the watchdog's 4.
    const platform::ProcessResult bare = run(*program, route, {clock});
    EXPECT_EQ(bare.exit_code, 2) << bare.output;
    EXPECT_NE(bare.output.find("input route rejected: the update-poll audit needs PSX_INPUT_ROUTE_CAPTURE_DIR"),
              std::string::npos)
        << bare.output;
}

// The instruction histogram writes its tables for each frame of its window into the capture folder.
TEST_F(InputRouteRun, InstructionHistogramWritesItsFrameTables) {
    // Twenty frames, so the window of frames 5 and 6 lies well inside the route.
    const fs::path route = mkroute(file("histogram.route"), {"--version", "1", "--step", "20:0xFFFF"});
    const fs::path dir = file("histogram-capture");
    fs::create_directory(dir);
    const platform::ProcessResult r =
        run(*program, route,
            {"PSX_INPUT_HISTOGRAM_RANGE=5,6", "PSX_INPUT_HISTOGRAM_SITES=80010000,80010010",
             "PSX_INPUT_ROUTE_CAPTURE_DIR=" + dir.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("input_route_preloaded: start_frame=0 frames=20 steps=1\n"), std::string::npos) << r.output;
    // Both ends of the range are included: 5,6 must give one set of tables for each of the two
    // frames.
    for (const char* frame : {"000005", "000006"}) {
        const std::string f(frame);
        const std::vector<std::string> counts = lines(dir / ("instructions-" + f + ".tsv"));
        // Two heading lines and at least one row of counts.
        ASSERT_GE(counts.size(), 3u) << f << ": the interpreter's steps are sampled";
        EXPECT_EQ(counts[0].rfind("# retained=", 0), 0u) << counts[0];
        EXPECT_EQ(counts[1], "pc\tcount");
        const std::vector<std::string> first = lines(dir / ("instruction-first-" + f + ".tsv"));
        ASSERT_GE(first.size(), 2u);
        EXPECT_EQ(first[0].rfind("# first observed cache-fetch site per PC", 0), 0u);
        // at(0) throws on an empty list, which the test framework reports as a failure, where [0]
        // would be undefined.
        EXPECT_EQ(lines(dir / ("instruction-sites-" + f + ".tsv")).at(0),
                  "pc\tsequence\tcycle\teffective_cycle\tcache_tag\tcache_active");
        EXPECT_EQ(lines(dir / ("instruction-context-" + f + ".tsv")).at(0),
                  "pc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\tslice_committed\tslices\ttakes");
        EXPECT_EQ(testsupport::read_text(dir / ("dma-at-" + f + ".json")).rfind("{\"total\":", 0), 0u);
        EXPECT_EQ(testsupport::read_text(dir / ("sio-at-" + f + ".json")).rfind("{\"total\":", 0), 0u);
    }
    // The frames just before and just after the window must leave no table.
    EXPECT_FALSE(fs::exists(dir / "instructions-000004.tsv"));
    EXPECT_FALSE(fs::exists(dir / "instructions-000007.tsv"));
}

TEST_F(InputRouteRun, ConsoleEventsOnATwoDiscRosterLeaveReceipts) {
    // Needs a game file with two discs, so it uses a folder of its own instead of the shared one.
    testsupport::ProgramFolder two(KESTRIVEL_PROGRAM);
    const fs::path a = two.boot_disc("pads.cue", "route_pads"), b = two.boot_disc("pads2.cue", "route_pads");
    // The order of this list gives the discs their numbers: pads2.cue is second, so an event for
    // disc 2 means that one.
    const fs::path game = two.game_config("game.toml", "SLUS-00001", "discs = [\"pads.cue\", \"pads2.cue\"]");
    // A route that ends soon after its last event: the capture observer ends the run with it.
    std::vector<std::string> args = with_play_steps({"--version", "3", "--event", "100:2:0", "--event", "130:4:2",
                                                     "--event", "160:3:2"}, 200);
    // The digests are added in roster order, first a, then b, because the route refers to its
    // discs by position.
    for (const fs::path& d : {a, b}) {
        uint32_t kind = 0;
        uint8_t digest[32];
        // A null result means success here.
        ASSERT_EQ(disc_digest_of(d.c_str(), &kind, digest, 0), nullptr);
        char hex[65];
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        args.insert(args.end(), {"--disc", std::to_string(kind) + ":" + hex});
    }
    const fs::path route = mkroute(two.dir / "events.route", args);
    const fs::path capture = two.dir / "capture";
    fs::create_directory(capture);
    const std::vector<std::string> argv = {two.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           (two.dir / "data").string(), "--game", game.string(), "--disc",
                                           a.string()};
    platform::ProcessOptions o = two.run_options({"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                                  "PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string(),
                                                  "PSX_INPUT_ROUTE_FULL_AUDIT=1"});
    o.timeout_ms = testsupport::scaled_ms(900000);
    const platform::ProcessResult r = platform::run_process(argv, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> receipts = lines(capture / "disc-events.jsonl");
    // Three events, three receipts. The index used in the loop and the checks below depend on this
    // count.
    ASSERT_EQ(receipts.size(), 3u);
    const std::vector<std::string> order = {"source_input_frame", "route_boundary", "runtime_frame", "phase", "ordinal",
                                            "event", "disc_index", "cycle", "result", "tray_open_before",
                                            "tray_open_after", "media_ready_after", "actual_sectors", "actual_tracks",
                                            "actual_source_available", "actual_bin_path", "reason"};
    // The receipt gives the event's own frame as the boundary and the input frame that follows it,
    // one higher: the event at 100 comes before input frame 101.
    const char* starts[] = {"{\"source_input_frame\":101,\"route_boundary\":100,",
                            "{\"source_input_frame\":131,\"route_boundary\":130,",
                            "{\"source_input_frame\":161,\"route_boundary\":160,"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(keys(receipts[i]), order) << receipts[i];
        EXPECT_EQ(receipts[i].rfind(starts[i], 0), 0u) << receipts[i];
        EXPECT_NE(receipts[i].find("\"ordinal\":" + std::to_string(i) + ","), std::string::npos) << receipts[i];
        EXPECT_NE(receipts[i].find("\"result\":1,"), std::string::npos) << receipts[i];
    }
    // The tray goes from closed to open at the first event and, two receipts later, from open to
    // closed.
    EXPECT_NE(receipts[0].find("\"tray_open_before\":0,\"tray_open_after\":1,"), std::string::npos) << receipts[0];
    EXPECT_NE(receipts[1].find("\"event\":4,\"disc_index\":2,"), std::string::npos) << receipts[1];
    EXPECT_NE(receipts[2].find("\"tray_open_before\":1,\"tray_open_after\":0,"), std::string::npos) << receipts[2];
    const std::vector<uint16_t> log = logged_words(r.output);
    // 198 is the first frame of the last step of a 200-frame route, so finding its word shows that
    // play went on after the last event.
    EXPECT_GE(std::count(log.begin(), log.end(), route_word(198)), 1) << "the route played to its end";

    // Disc 2 changes while the route plays: its event stops the run.
    platform::ProcessOptions od = two.run_options({"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_DEBUG_SERVER=1"});
    od.timeout_ms = testsupport::scaled_ms(900000);
    debugclient::ProgramRun run(argv, od, 60000);
    // The disc files may be changed only once the program has accepted the route, so the test
    // waits for frame 20, far ahead of the event at frame 130.
    if (run.listening()) {
        debugclient::wait_frame(run.port(), 20, 60000);
        for (const auto& e : fs::directory_iterator(two.dir.path()))
            if (e.path().filename().string().rfind("pads2", 0) == 0 && e.path().extension() != ".cue") {
                // Appending changes the disc's data file while leaving its old bytes in place. The
                // cue sheet is skipped above, so the change is in the data alone.
                std::FILE* f = std::fopen(e.path().c_str(), "ab");
                std::fputs("changed", f);
                std::fclose(f);
            }
    }
    // The run ends by itself at the event.
    const platform::ProcessResult& changed = run.wait();
    // The event at frame 130 selects disc 2, whose contents no longer agree with what was
    // admitted, and the run ends with code 2. The message repeats the event's three numbers,
    // 130:4:2.
    EXPECT_EQ(changed.exit_code, 2) << changed.output;
    EXPECT_NE(changed.output.find("input route event failed: frame=130 kind=4 disc=2 reason=disc changed after "
                                  "admission\n"),
              std::string::npos)
        << changed.output;
}

}  // namespace
