// Widescreen on GPU commands in the real program: the ws_hud_ot guest sends an ordering table by
// linked-list DMA in aspect mode, and the debug server reads the squeezed HUD in VRAM, the UI
// groups, the auto-UI counters and the census file; the ws_nw_2d guest draws 2D primitives in
// native-wide mode and the wide picture shows the stretched backdrop and the HUD corners.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include <stb_image.h>
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

// One run of the program with its own folder, settings and boot disc. The tests talk to it only
// through debug server requests, so each check reads the state of a live process and must first
// wait for the frame or mode it needs.
class GuestRun {
public:
    // Both key strings are pasted into the TOML text as they are. Each key needs its own newline:
    // video_keys sits just before the [widescreen] header, and without a closing newline the
    // header would run on from the last key.
    GuestRun(const std::string& guest, const std::string& widescreen_keys, const std::string& video_keys = "") {
        const fs::path game = p_.game_config(
            "game.toml", "SLUS-00001", "[video]\naspect_ratio = \"16:9\"\n" + video_keys + "[widescreen]\n" + widescreen_keys);
        const fs::path disc = p_.boot_disc("ws.cue", guest);
        // Built here and not in an initializer list, because the command line needs the paths that
        // the two calls above return. The data folder lies inside this run's own folder, so runs
        // share no saved state.
        run_.emplace(std::vector<std::string>{p_.exe.string(), "--headless", "--data-dir", (p_.dir / "data").string(),
                                              "--game", game.string(), "--disc", disc.string()},
                     p_.run_options({"PSX_DEBUG_SERVER=1"}));
    }
    bool listening() const { return run_->listening(); }
    std::string output() const { return run_->output(); }
    // Quits the program and waits for it; what it printed.
    const std::string& finish() { return run_->finish().output; }
    fs::path dir() const { return p_.dir.path(); }
    std::string request(const std::string& line) { return run_->request(line); }
    long frame() { return debugclient::int_field(request("{\"cmd\":\"frame\",\"id\":2}"), "frame"); }
    // Polls until the reported mode equals the one asked for, with 1000 sleeps of 10 ms, so it
    // gives up after ten seconds or a little more. In these tests 2 is native-wide and 1 is the
    // aspect mode reached by turning ws_nw off.
    bool engaged(int mode) {
        for (int i = 0; i < 1000; i++) {
            if (debugclient::int_field(request("{\"cmd\":\"gpu_state\",\"id\":3}"), "mode") == mode) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Lets the guest draw a few more frames.
    void settle() { debugclient::wait_frame(run_->port(), frame() + 4, 20000); }
    // Pixels of one VRAM row as 15-bit values.
    std::vector<uint16_t> row(int x, int y, int w) {
        const std::string r = request("{\"cmd\":\"vram_peek\",\"id\":4,\"x\":" + std::to_string(x) +
                                      ",\"y\":" + std::to_string(y) + ",\"w\":" + std::to_string(w) + ",\"h\":1}");
        // The marker is 7 characters long and each pixel takes four hex digits with no separator,
        // so pixel 2 starts at at + 15. A reply without the field gives an empty row, which
        // span_of reports as -1, -1.
        const size_t at = r.find("\"hex\":\"");
        std::vector<uint16_t> out;
        for (int i = 0; at != std::string::npos && i < w; i++)
            out.push_back(static_cast<uint16_t>(std::stoul(r.substr(at + 7 + 4 * static_cast<size_t>(i), 4), nullptr, 16)));
        return out;
    }

private:
    // Declared before run_ so that it is built first and destroyed last: the folder outlives the
    // process object that uses its files.
    testsupport::ProgramFolder p_{KESTRIVEL_PROGRAM};
    std::optional<debugclient::ProgramRun> run_;
};

// First and last X of a colour in a row starting at x0, or -1.
std::pair<int, int> span_of(const std::vector<uint16_t>& row, int x0, uint16_t colour) {
    int first = -1, last = -1;
    // Only the two ends are kept, so a gap inside the span does not show. With x0 280, a first
    // match at index 25 gives 305.
    for (size_t i = 0; i < row.size(); i++)
        if (row[i] == colour) {
            if (first < 0) first = x0 + static_cast<int>(i);
            last = x0 + static_cast<int>(i);
        }
    return {first, last};
}

// Binary mode keeps line ends as written, which the exact comparisons below rely on. A file that
// can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Five bits a channel with red lowest: 31 is full red, and 31 << 5 is full green.
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;

TEST(WsTagsRun, HudOnTheFrontRankOfTheOrderingTableIsSqueezedTowardItsEdge) {
    GuestRun run("ws_hud_ot", "full_2d = true\nauto_ui_squash = true\n");
    ASSERT_TRUE(run.listening()) << run.output();
    ASSERT_TRUE(run.engaged(2)) << run.output();
    // The program starts in native-wide mode, so the test waits for that first and then switches.
    // Frames must pass after the switch before VRAM is read, or the rows could still hold pixels
    // drawn in the earlier mode.
    run.request("{\"cmd\":\"ws_nw\",\"id\":1,\"on\":0}");
    ASSERT_TRUE(run.engaged(1)) << run.output();
    run.settle();

    // Right group: X 300 width 16 about 320 -> 305 width 12. Left group: X 10 about 0 -> 8.
    EXPECT_EQ(span_of(run.row(280, 204, 40), 280, kRed), std::make_pair(305, 316));
    // The factor is 3/4, that is 4:3 over 16:9. On the right, 20 columns from the anchor become
    // 15, so 320 - 15 = 305, and 16 columns become 12, ending at 316. On the left, 10 becomes 7.5
    // and lands on 8. Row 204 lies inside items that cover rows 200 to 207.
    EXPECT_EQ(span_of(run.row(0, 204, 40), 0, kGreen), std::make_pair(8, 19));

    const std::string groups = run.request("{\"cmd\":\"ws_ui_groups\",\"id\":5}");
    EXPECT_NE(groups.find("\"active\":1,\"squash\":1,\"dense\":0,\"rank\":2,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"),
              std::string::npos)
        << groups;
    EXPECT_NE(groups.find("\"too_big\":1,"), std::string::npos) << groups;
    EXPECT_NE(groups.find("\"n\":2,"), std::string::npos) << groups;
    EXPECT_NE(groups.find("\"x\":300,\"w\":16,\"y\":200,\"h\":8,\"band\":8,\"family\":2,\"anchor\":320,"),
              std::string::npos)
        << groups;

    // The counters grow with the frames drawn, whose number differs from run to run, so they are
    // only checked to be above zero.
    const std::string state = run.request("{\"cmd\":\"gpu_state\",\"id\":6}");
    EXPECT_GT(debugclient::int_field(state, "candidates"), 0) << state;
    EXPECT_GT(debugclient::int_field(state, "transforms"), 0) << state;

    // 32 more items on the front rank switch to dense grouping.
    run.request("{\"cmd\":\"write_ram\",\"id\":7,\"addr\":\"0x800F0050\",\"val\":\"1\"}");
    run.settle();
    const std::string dense = run.request("{\"cmd\":\"ws_ui_groups\",\"id\":8}");
    EXPECT_NE(dense.find("\"dense\":1,"), std::string::npos) << dense;
    // The 2 items from before plus the 32 new ones.
    EXPECT_NE(dense.find("\"n\":34,"), std::string::npos) << dense;
}

TEST(WsTagsRun, CensusDumpsTheDrawingCommandsOfAFrameRange) {
    GuestRun run("ws_hud_ot", "full_2d = true\n");
    ASSERT_TRUE(run.listening()) << run.output();
    ASSERT_TRUE(run.engaged(2)) << run.output();
    run.settle();
    // Read after settling, so the range f - 2 to f lies in frames the guest has already reached.
    // No request turned the census on: it records from the start.
    const long f = run.frame();
    const fs::path csv = run.dir() / "census.csv";
    const std::string dump = run.request("{\"cmd\":\"ws_census\",\"id\":1,\"start\":" + std::to_string(f - 2) +
                                         ",\"end\":" + std::to_string(f) + ",\"out\":\"" + csv.string() + "\"}");
    const long rows = debugclient::int_field(dump, "rows");
    EXPECT_GT(rows, 0) << dump;
    const std::string text = read_file(csv);
    // rfind with position 0 can match only at the start of the text, so this is a "starts with"
    // test; later checks use it too.
    EXPECT_EQ(text.rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", 0), 0u) << text;
    // Three rectangles a frame; the background is the first, from the ordering table's packet.
    EXPECT_NE(text.find(",0x00100014,0,0,0,0,0,0,0,0x60,0\n"), std::string::npos) << text.substr(0, 400);
    // The pattern starts at the comma after the frame number, which varies. X is still 300 here:
    // the census holds the position the guest sent, not a moved one.
    EXPECT_NE(text.find(",0x00100034,0,0,300,200,300,300,0,0x60,0\n"), std::string::npos) << text.substr(0, 400);

    const fs::path empty = run.dir() / "empty.csv";
    // The end lies one frame before the start, so the range is empty. That is no error: the file
    // is still written, with the header alone.
    const std::string none = run.request("{\"cmd\":\"ws_census\",\"id\":2,\"start\":" + std::to_string(f) +
                                         ",\"end\":" + std::to_string(f - 1) + ",\"out\":\"" + empty.string() + "\"}");
    EXPECT_EQ(debugclient::int_field(none, "rows"), 0) << none;
    EXPECT_EQ(read_file(empty), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");

    EXPECT_EQ(run.request("{\"cmd\":\"ws_census\",\"id\":3,\"start\":0,\"end\":1,\"out\":\"" +
                          (run.dir() / "missing" / "c.csv").string() + "\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"path refused (its folder " + (run.dir() / "missing").string() +
                  " does not exist)\"}");
    EXPECT_EQ(run.request("{\"cmd\":\"ws_census\",\"id\":4}"),
              "{\"id\":4,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}");
    const std::string off = run.request("{\"cmd\":\"ws_census\",\"id\":5,\"action\":\"off\"}");
    EXPECT_EQ(off.rfind("{\"id\":5,\"ok\":true,\"on\":0,\"seq\":", 0), 0u) << off;
    // The sequence number must stand still while the census is off. Several frames pass before it
    // is turned on again, and the reply must still carry the same number.
    const long seq = debugclient::int_field(off, "seq");
    run.settle();
    EXPECT_EQ(debugclient::int_field(run.request("{\"cmd\":\"ws_census\",\"id\":6,\"action\":\"on\"}"), "seq"), seq);
}

TEST(WsTagsRun, TagCommandsAnswer) {
    GuestRun run("ws_hud_ot", "full_2d = true\n");
    ASSERT_TRUE(run.listening()) << run.output();
    const std::string stats = run.request("{\"cmd\":\"ws_tag_stats\",\"id\":1}");
    // The four tag tables answer with the same fields, and all stay zero because this guest tags
    // nothing.
    const std::string zero =
        "{\"tag_calls\":0,\"tag_rejected\":0,\"hit\":0,\"stale\":0,\"guard_mismatch\":0,\"last_tag_frame\":0,"
        "\"last_hit_frame\":0}";
    EXPECT_NE(stats.find(",\"hud\":" + zero + ",\"background\":" + zero + ",\"hud_roles\":" + zero +
                         ",\"world_roles\":" + zero + ",\"sibling_ot_hint\":\"0x00000000\"}"),
              std::string::npos)
        << stats;
    EXPECT_EQ(run.request("{\"cmd\":\"ws_hud_mode\",\"id\":2,\"tag_rects\":1}"), "{\"id\":2,\"ok\":true,\"tag_rects\":1}");
    EXPECT_EQ(run.request("{\"cmd\":\"ws_hud_mode\",\"id\":3}"),
              "{\"id\":3,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}");
    const std::string dbg =
        run.request("{\"cmd\":\"ws_dbg_stretch\",\"id\":4,\"mode\":7,\"lo\":\"0x80100000\",\"hi\":\"80100100\",\"clut\":\"7f\"}");
    // Addresses are accepted with or without 0x and come back as eight digits without the top
    // segment bits: 0x80100000 becomes 00100000. The short clut 7f is padded to 007f.
    EXPECT_EQ(dbg.rfind("{\"id\":4,\"ok\":true,\"mode\":7,\"on\":1,\"pct\":0,\"lo\":\"00100000\",\"hi\":\"00100100\","
                        "\"clut\":\"007f\",",
                        0),
              0u)
        << dbg;
    const std::string stretch = run.request("{\"cmd\":\"ws_backdrop_stretch\",\"id\":5,\"pct\":40,\"thresh\":3}");
    EXPECT_EQ(stretch.rfind("{\"id\":5,\"ok\":true,\"on\":1,\"pct\":40,\"thresh\":3,\"mode\":1,\"dbg\":{", 0), 0u)
        << stretch;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Rows are packed at four bytes a pixel with no padding. There is no range check, so callers
    // must test w and h first.
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

Picture wide_picture(GuestRun& run) {
    const fs::path png = run.dir() / "wide.png";
    const std::string r = run.request("{\"cmd\":\"screenshot_wide_hires\",\"id\":1,\"path\":\"" + png.string() + "\"}");
    Picture p;
    int n = 0;
    // The last argument asks for four channels whatever the file holds, which at() depends on. If
    // loading fails, rgba stays empty.
    unsigned char* data = stbi_load(png.string().c_str(), &p.w, &p.h, &n, 4);
    if (data) {
        p.rgba.assign(data, data + static_cast<size_t>(p.w) * p.h * 4);
        stbi_image_free(data);
    }
    return p;
}

// Columns of a picture row whose colour is mostly the given channel (0 red, 1 green, 2 blue).
std::pair<int, int> columns(const Picture& p, int y, int channel) {
    int first = -1, last = -1;
    for (int x = 0; x < p.w; x++) {
        const uint8_t* c = p.at(x, y);
        // The modulo picks the other two channels: for blue (2) they are 0 and 1. The limits leave
        // room for small differences in how full colours are expanded, while mixed colours and
        // white are rejected.
        if (c[channel] > 200 && c[(channel + 1) % 3] < 60 && c[(channel + 2) % 3] < 60) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

TEST(WsTagsRun, NativeWideStretchesBackdropsAndMovesHudCorners) {
    for (const bool corners : {true, false}) {
        SCOPED_TRACE(corners ? "HUD corners" : "no HUD corners");
        // The settings are read from the file at start-up, so each pass needs a fresh process.
        GuestRun run("ws_nw_2d", std::string("full_2d = true\nnw_backdrop = true\n") +
                                (corners ? "nw_hud_corners = true\n" : ""),
                "renderer = \"software\"\n");
        ASSERT_TRUE(run.listening()) << run.output();
        ASSERT_TRUE(run.engaged(2)) << run.output();
        run.settle();
        const Picture p = wide_picture(run);
        // 240 lines at 16:9 give 426 whole columns. The 320 native ones sit in the middle with
        // (426 - 320) / 2 = 53 on either side, hence 53 to 372 for the unstretched quad.
        ASSERT_EQ(p.w, 426) << run.output();
        ASSERT_GE(p.h, 240);
        EXPECT_EQ(columns(p, 50, 2), std::make_pair(0, 425)) << "the 64-tall quad covers the wide width";
        EXPECT_EQ(columns(p, 130, 1), std::make_pair(53, 372)) << "the 63-tall quad keeps 320 columns";
        // The red item is 20 columns wide at native X 10. Centred with the picture it starts at 53
        // + 10 = 63; moved to the corner it keeps its distance of 10 from the wide edge.
        EXPECT_EQ(columns(p, 204, 0), corners ? std::make_pair(10, 29) : std::make_pair(63, 82));
    }
}

}  // namespace

// A widescreen key this build reads but cannot use is named at start-up, not silently ignored.
TEST(WsTagsRun, KeysWithoutEffectAreNamed) {
    GuestRun run("ws_hud_ot", "nw_textured_edge_scale = 200\n");
    ASSERT_TRUE(run.listening());
    // The output is taken after the program has ended, so the start-up message can't be missed.
    const std::string out = run.finish();
    EXPECT_NE(out.find("[widescreen] nw_textured_edge_scale: not available in this build; these settings have no "
                       "effect\n"),
              std::string::npos)
        << out;
}
