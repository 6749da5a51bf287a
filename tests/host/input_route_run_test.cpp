// Input routes in the real program: routes written by mkroute play into the pad a guest logs every
// frame, markers prove a run repeats exactly, and routes that cannot be played stop start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Program : testsupport::ProgramFolder {
    fs::path disc, game, data;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("pads.cue", "route_pads");
        game = game_config("game.toml", "SLUS-00001");
        data = dir / "data";
    }
};

platform::ProcessResult run(const Program& p, const fs::path& route, std::vector<std::string> env = {}) {
    const std::vector<std::string> argv = {p.exe.string(),  "--headless",    "--no-launcher",
                                           "--data-dir",    p.data.string(), "--game",
                                           p.game.string(), "--disc",        p.disc.string()};
    env.push_back("PSX_INPUT_ROUTE_FILE=" + route.string());
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = 300000;
    return platform::run_process(argv, o);
}

fs::path mkroute(const fs::path& out, std::vector<std::string> args) {
    args.insert(args.begin(), {MKROUTE_PROGRAM, out.string()});
    const platform::ProcessResult r = platform::run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return out;
}

// 600 frames in steps of two frames, each step a different word.
uint16_t route_word(uint32_t frame) { return uint16_t(0xFFFF ^ (((frame / 2) * 40503u + 1u) & 0xFFFF)); }

// mkroute's arguments `a` followed by those steps.
std::vector<std::string> with_play_steps(std::vector<std::string> a) {
    for (uint32_t f = 0; f < 600; f += 2) {
        char step[64];
        std::snprintf(step, sizeof step, "2:0x%04X", route_word(f));
        a.push_back("--step");
        a.push_back(step);
    }
    return a;
}

// The words of the guest's "pad N WORD" lines, in order.
std::vector<uint16_t> logged_words(const std::string& output) {
    std::vector<uint16_t> out;
    size_t at = 0;
    while ((at = output.find("tty: pad ", at)) != std::string::npos) {
        unsigned n = 0, w = 0;
        if (std::sscanf(output.c_str() + at, "tty: pad %u %x", &n, &w) == 2 && n == out.size())
            out.push_back(uint16_t(w));
        at += 9;
    }
    return out;
}

// The logged words are the route's, frame after frame from some frame of the route on, then 0xFFFF.
void expect_route_words(const std::string& output) {
    const std::vector<uint16_t> log = logged_words(output);
    ASSERT_EQ(log.size(), 720u) << output;
    size_t start = 0;
    while (start < 600 && route_word(uint32_t(start)) != log[0]) ++start;
    ASSERT_LT(start, 600u) << "the first logged word is none of the route's";
    for (size_t i = 0; i < log.size(); ++i) {
        const uint16_t want = start + i < 600 ? route_word(uint32_t(start + i)) : 0xFFFF;
        ASSERT_EQ(log[i], want) << "logged frame " << i << " (route frame " << start + i << ")";
    }
}

struct Marker {
    std::string frame, cycle, sha;
};

std::vector<Marker> markers(const std::string& output) {
    std::vector<Marker> out;
    size_t at = 0;
    while ((at = output.find("input_route_marker: frame=", at)) != std::string::npos) {
        char frame[16], kind[16], cycle[32], sha[80], cp[16];
        if (std::sscanf(output.c_str() + at,
                        "input_route_marker: frame=%15s kind=%15s cycle=%31s ram_sha256=%79s checkpoint=%15s", frame,
                        kind, cycle, sha, cp) == 5)
            out.push_back({frame, cycle, sha});
        at += 10;
    }
    return out;
}

class InputRouteRun : public ::testing::Test {
protected:
    static Program* program;
    static void SetUpTestSuite() { program = new Program; }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
    }
    fs::path file(const std::string& name) const { return program->dir / name; }
};
Program* InputRouteRun::program = nullptr;

TEST_F(InputRouteRun, VersionThreeRoutePlaysFrameByFrameThenReleasesThePad) {
    const std::vector<std::string> a =
        with_play_steps({"--version", "3", "--marker", "100:2", "--marker", "200:2", "--marker", "300:1"});
    const platform::ProcessResult r = run(*program, mkroute(file("v3.route"), a));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(
        r.output.find("input_route_preloaded: start_frame=0 frames=600 steps=300 format=PSXRTI3 product=release\n"),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("input_route_extension: identity=absent markers=3 checkpoints=0\n"), std::string::npos);
    EXPECT_EQ(markers(r.output).size(), 3u);
    EXPECT_NE(r.output.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
    expect_route_words(r.output);
}

TEST_F(InputRouteRun, VersionOneRouteGoesThroughTheOrdinaryPadPath) {
    const std::vector<std::string> a = with_play_steps({"--version", "1"});
    const platform::ProcessResult r = run(*program, mkroute(file("v1.route"), a));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(
        r.output.find("input_route_preloaded: start_frame=0 frames=600 steps=300 format=PSXRTI1 product=release\n"),
        std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("input_route_extension:"), std::string::npos);
    expect_route_words(r.output);
}

TEST_F(InputRouteRun, MarkersMatchAcrossRunsAndAnAlteredDigestIsCaught) {
    const std::vector<std::string> a =
        with_play_steps({"--version", "3", "--marker", "150:2", "--marker", "300:2", "--marker", "450:2"});
    const platform::ProcessResult first = run(*program, mkroute(file("m1.route"), a));
    const std::vector<Marker> seen = markers(first.output);
    ASSERT_EQ(seen.size(), 3u) << first.output;
    for (const Marker& m : seen)
        EXPECT_NE(first.output.find("input_route_marker: frame=" + m.frame + " kind=gameplay cycle=" + m.cycle +
                                    " ram_sha256=" + m.sha + " checkpoint=unrecorded\n"),
                  std::string::npos);

    std::vector<std::string> b = a;
    for (const Marker& m : seen) b.insert(b.end(), {"--checkpoint", m.frame + ":" + m.cycle + ":" + m.sha});
    const platform::ProcessResult again =
        run(*program, mkroute(file("m2.route"), b), {"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"});
    EXPECT_EQ(again.exit_code, 0) << again.output;
    size_t matches = 0;
    for (size_t at = 0; (at = again.output.find("checkpoint=match\n", at)) != std::string::npos; ++at) ++matches;
    EXPECT_EQ(matches, 3u) << again.output;
    EXPECT_NE(again.output.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
    EXPECT_TRUE(logged_words(again.output).size() < 720u) << "the run ends at the last marker";

    std::vector<std::string> c = a;
    std::string altered = seen[1].sha;
    altered[0] = altered[0] == '0' ? '1' : '0';
    for (size_t i = 0; i < 3; ++i)
        c.insert(c.end(),
                 {"--checkpoint", seen[i].frame + ":" + seen[i].cycle + ":" + (i == 1 ? altered : seen[i].sha)});
    const platform::ProcessResult bad =
        run(*program, mkroute(file("m3.route"), c), {"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1"});
    EXPECT_EQ(bad.exit_code, 3) << bad.output;
    EXPECT_NE(bad.output.find("input_route_marker: frame=" + seen[1].frame + " kind=gameplay cycle=" + seen[1].cycle +
                              " ram_sha256=" + seen[1].sha + " checkpoint=mismatch\n"),
              std::string::npos)
        << bad.output;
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
    EXPECT_NE(bad.output.find("input_route_markers_complete: markers=3 result=mismatch\n"), std::string::npos);
}

TEST_F(InputRouteRun, UnplayableRoutesStopStartUp) {
    const fs::path junk = file("junk.route");
    testsupport::write_text(junk, std::string("PSXRTI9\0 and more", 17));
    const fs::path shortened = mkroute(file("short.route"), {"--version", "3", "--step", "10:0xFFFF"});
    fs::resize_file(shortened, fs::file_size(shortened) - 1);
    const fs::path reset = mkroute(file("reset.route"), {"--version", "3", "--step", "10:0xFFFF", "--event", "2:1:0",
                                                         "--disc", "2:" + std::string(64, '0')});
    struct Case {
        fs::path route;
        std::string reason;
    } cases[] = {{junk, "unsupported route format"}, {shortened, "file size"}, {file("absent.route"), "cannot open"}};
    for (const Case& c : cases) {
        const platform::ProcessResult r = run(*program, c.route);
        EXPECT_EQ(r.exit_code, 2) << c.reason << r.output;
        EXPECT_NE(r.output.find("input route rejected: " + c.reason + " (" + c.route.string() + ")\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("kestrivel: prestart input route rejected"), std::string::npos);
        EXPECT_EQ(r.output.find("tty: pad"), std::string::npos) << "the guest never ran";
    }
    const platform::ProcessResult r = run(*program, reset);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("input route rejected: console reset event not supported"), std::string::npos) << r.output;
}

TEST_F(InputRouteRun, RouteFromAnotherProductIsRefusedWithItsDifferences) {
    const std::string zeros(64, '0');
    const fs::path route =
        mkroute(file("identity.route"), {"--version", "3", "--step", "10:0xFFFF", "--identity",
                                         std::string(40, 'a') + ":SLUS-99999:SCPH1001:lle:2:" + zeros});
    const platform::ProcessResult r = run(*program, route);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("kestrivel: input route refused: it was recorded on a different product\n"
                            "  pin        route=" +
                            std::string(40, 'a') +
                            "  product=(none: built outside a kestrivel git checkout)\n"
                            "  disc       route=SLUS-99999  product="),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("tty: pad"), std::string::npos);
}

}  // namespace
