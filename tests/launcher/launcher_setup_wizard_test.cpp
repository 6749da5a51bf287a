// The setup wizard drawn headless (Dear ImGui without a renderer) over model states, read back
// through the item trace: platform classes, the finish button's reasons, the BIOS row, the disc
// set, the toolchain page and the progress modal's two-line status.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/setup_wizard.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Draws the wizard into an ImGui context with no window or GPU behind it and checks which items
// the trace reports. A test sets fields of the model, calls frames() to draw and parse the trace,
// then looks items up by name; click() feeds a mouse press through the same path. The context and
// the model are new for each test, while the trace file is shared by the whole process. Some tests
// skip the drawing and call the wizard's text helpers directly.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
};

class Wizard : public testing::Test {
protected:
    testsupport::TempDir tmp;
    LauncherTheme theme{};
    fs::path trace;
    LauncherModel m{};

    void SetUp() override {
        // The trace reads its variable once per process: one file for every test here.
        static testsupport::TempDir shared;  // removed at exit
        trace = shared.path() / "items.txt";
        ::setenv("LNG_ITEM_TRACE", trace.c_str(), 1);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without this ImGui would load and save window layout in an imgui.ini in the working
        // directory, and one run could affect the next.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->AddFontDefault();
        // Asking for the pixels builds the font atlas, a step a renderer backend would normally
        // cause and which has to happen before NewFrame. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        launcher_theme_by_name(&theme, "psx");
        // The global points into this fixture, so it has to be set again for each test before
        // anything is drawn.
        g_th = &theme;
        std::memset(&m, 0, sizeof m);
        m.profile = &kSystemProfilePsx;
        m.platform_name = "PlayStation";
        m.title = "Demo";
        m.media_noun = "disc";
        // Step 1 is the page with the disc and BIOS rows; the toolchain test goes back to step 0.
        m.offer_setup = m.setup_open = true;
        m.setup_step = 1;
        std::strcpy(m.rom_size_text, "--");
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Draws count frames and returns the items in the trace afterwards. Several frames are the
    // default because ImGui windows can need more than one to settle their size.
    std::map<std::string, Rect> frames(int count = 4, const std::function<void(int)>& input = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1100, 880);
        // ImGui requires a positive time step after the first frame; a fixed one also keeps the
        // frames independent of the real clock.
        io.DeltaTime = 1.f / 60.f;
        for (int i = 0; i < count; ++i) {
            // Input goes in before NewFrame, which is where ImGui samples the mouse state.
            if (input) input(i);
            ImGui::NewFrame();
            item_trace_begin_frame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("##t", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw_setup_wizard_modal(&m, &theme);
            ImGui::End();
            item_trace_end_frame();
            ImGui::Render();
        }
        std::map<std::string, Rect> out;
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            char n[64] = "";
            Rect r;
            if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6)
                out[n] = r;
        }
        return out;
    }

    // Draws until name is traced, then presses and releases the mouse on it; the items after.
    std::map<std::string, Rect> click(const char* name) {
        const auto items = frames();
        EXPECT_TRUE(items.count(name)) << name;
        // EXPECT does not stop the function, and at() would throw on a name that was not traced.
        if (!items.count(name)) return items;
        const Rect r = items.at(name);
        ImGuiIO& io = ImGui::GetIO();
        // Frame 0 only hovers, frame 1 presses, frame 2 releases, which is when an ImGui button
        // normally fires, and frame 3 draws the outcome.
        return frames(4, [&](int i) {
            io.MousePos = ImVec2(float(r.x + r.w / 2), float(r.y + r.h / 2));
            io.MouseDown[0] = i == 1;
        });
    }
};

TEST(SetupText, PlatformClassesAndFolding) {
    const struct {
        const char* platform;
        int cls;
    } classes[] = {{"PlayStation", 1}, {"psx", 1},  {"Sony PS1", 1}, {"Game Boy Advance", 2},
                   {"gba", 2},         {"snes", 3}, {"SNES", 3},     {"Super Nintendo", 3},
                   {"Genesis", 0},     {"", 0},     {nullptr, 0}};
    for (const auto& c : classes)
        EXPECT_EQ(setup_platform_class(c.platform), c.cls) << (c.platform ? c.platform : "null");
    // An empty text contains nothing, not even the empty string, while a non-empty one does
    // contain it.
    EXPECT_FALSE(setup_plat_contains_ci("", ""));
    EXPECT_TRUE(setup_plat_contains_ci("x", ""));
    // The second bytes, A9 and 89, differ by 0x20 just as ASCII letter cases do, so folding every
    // byte by that bit would wrongly match them.
    EXPECT_FALSE(setup_plat_contains_ci("\xC3\xA9", "\xC3\x89"));  // only A..Z fold
}

// Each step clears the reason just reported and expects the next in line, so the order of the
// checks is part of what is tested. A null result means the wizard may finish.
TEST_F(Wizard, FinishReasonsInOrder) {
    m.title_uses_bios = true;
    m.bios_bundled_ok = true;
    EXPECT_STREQ(setup_finish_blocker(&m), "Select a disc first");
    std::strcpy(m.rom_path, "/games/x.cue");
    m.rom_loaded = true;
    m.job_running = true;
    EXPECT_STREQ(setup_finish_blocker(&m), "Wait for the current job to finish");
    m.job_running = false;
    m.bios_needs_prepare = true;
    EXPECT_STREQ(setup_finish_blocker(&m), "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    // The same blocker loses its OpenBIOS advice once no bundled BIOS is there to switch to.
    m.bios_bundled_ok = false;
    EXPECT_STREQ(setup_finish_blocker(&m), "Generate & rebuild with this BIOS first");
    m.bios_needs_prepare = false;
    EXPECT_STREQ(setup_finish_blocker(&m), "BIOS check required");
    m.bios_ok = true;
    m.disc_status = 3;
    EXPECT_STREQ(setup_finish_blocker(&m), "Disc mount / track layout not accepted");
    m.disc_status = 1;
    EXPECT_EQ(setup_finish_blocker(&m), nullptr);
}

TEST_F(Wizard, OpenBiosRowAndTrackWarning) {
    m.title_uses_bios = true;
    m.bios_bundled_ok = true;
    auto items = frames();
    ASSERT_TRUE(items.count("setup_wizard"));
    EXPECT_EQ(items.at("setup_wizard").w, 640);
    ASSERT_TRUE(items.count("setup_use_openbios"));
    EXPECT_EQ(items.at("setup_use_openbios").enabled, 0);  // no path: OpenBIOS is already selected
    EXPECT_EQ(items.at("setup_finish").enabled, 0);
    // With a BIOS file chosen there is something to switch away from, so the button becomes
    // active.
    std::strcpy(m.settings.bios_path, "/bios/scph1001.bin");
    EXPECT_EQ(frames().at("setup_use_openbios").enabled, 1);

    // The extension is matched without regard to case, and a file merely named bin has none. The
    // deduced pairs all hold const char*, so literals of different lengths fit in one list.
    for (const auto& [path, warned] : {std::pair{"/g/GAME.BIN", true}, std::pair{"/g/game.img", true},
                                       std::pair{"/g/game.cue", false}, std::pair{"/g/bin", false}}) {
        std::strcpy(m.rom_path, path);
        EXPECT_EQ(frames().count("setup_track_warning"), warned ? 1u : 0u) << path;
    }
    m.platform_name = "snes";  // the track warning is the PlayStation's
    // This path warned above, so only the platform can account for the difference.
    std::strcpy(m.rom_path, "/g/GAME.BIN");
    EXPECT_EQ(frames().count("setup_track_warning"), 0u);
}

TEST_F(Wizard, FindOtherDiscs) {
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
    fs::create_directories(a);
    // The strings must outlive the disc table, which holds bare pointers to their characters.
    // Folder b is never created, so discs 2 to 4 do not exist at their listed paths.
    const std::string d1 = (a / "Game (Disc 1).cue").string(), d2 = (b / "Game (Disc 2).cue").string(),
                      d3 = (b / "Game (Disc 3).cue").string(), d4 = (b / "Game (Disc 4).cue").string();
    const DravikLauncherCDisc discs[4] = {
        {1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}, {3, nullptr, d3.c_str()}, {4, nullptr, d4.c_str()}};
    m.discs = discs;
    m.disc_count = 4;
    auto items = frames();
    ASSERT_TRUE(items.count("setup_find_discs"));
    EXPECT_EQ(items.at("setup_find_discs").enabled, 0);  // none located
    testsupport::write_text(d1, "x");
    testsupport::write_text(a / "Game (Disc 2).cue", "x");  // a sibling beside disc 1
    EXPECT_EQ(frames().at("setup_find_discs").enabled, 1);
    click("setup_find_discs");
    EXPECT_STREQ(m.job_status_text, "Located 1 more disc image(s).");
    EXPECT_EQ(frames().at("setup_find_discs").enabled, 1);  // two of four located
}

TEST_F(Wizard, ToolchainPageNextAndProgressInTheSameFrame) {
    static DravikLauncherCGameInfo game{};
    // A lambda without captures converts to the C function pointer. It returns at once, so the job
    // is very short and its start is easy to miss.
    game.ensure_toolchain = [](int, const char*, char*, size_t, DravikLauncherCProgressFn, void*) { return 1; };
    m.game = &game;
    m.offer_toolchain = true;
    m.setup_step = 0;
    m.toolchain_auto_download = false;
    auto items = frames();
    ASSERT_TRUE(items.count("tc_next"));
    EXPECT_EQ(items.at("tc_next").enabled, 0);
    const fs::path zip = tmp.path() / "cmake-clang-v1-linux.zip";
    testsupport::write_text(zip, "PK");
    std::snprintf(m.toolchain_zip_path, sizeof m.toolchain_zip_path, "%s", zip.c_str());
    items = frames();
    ASSERT_EQ(items.at("tc_next").enabled, 1);
    // Copied because items is replaced inside the loop.
    const Rect r = items.at("tc_next");
    ImGuiIO& io = ImGui::GetIO();
    bool progress_with_press = false;
    // One frame per round, so the frame in which the job starts can be examined by itself. The
    // loop stops as soon as the progress item is seen there.
    for (int i = 0; i < 4 && !progress_with_press; ++i) {
        const bool was_running = m.job_running;
        // frames(1) passes 0 every time, so the lambda ignores its argument and uses the outer i
        // to time the press.
        items = frames(1, [&](int) {
            io.MousePos = ImVec2(float(r.x + r.w / 2), float(r.y + r.h / 2));
            io.MouseDown[0] = i == 1;
        });
        if (!was_running && m.job_running) progress_with_press = items.count("setup_progress") == 1;
    }
    EXPECT_TRUE(progress_with_press);
    // At most 200 rounds of at least 5 ms, about a second, so a job that does not end fails the
    // test instead of hanging it.
    for (int i = 0; i < 200 && m.job_running; ++i) {
        frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(m.job_running);
}

TEST_F(Wizard, ProgressStatusTwoLinesAndWarning) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    // Text can be measured only inside a frame, where a font is current.
    ImGui::NewFrame();
    const float line = ImGui::GetTextLineHeight();
    const float limit = 2.f * line + 1.f;
    // Many two-byte characters: the cut must land on a character boundary.
    std::string text;
    // 120 repeats of three bytes make 360, which is too long for the 260-byte buffer as well as
    // for two lines.
    for (int i = 0; i < 120; ++i) text += "\xC3\xA9 ";
    char out[260];
    setup_fit_status(text.c_str(), 200.f, limit, out, sizeof out);
    const std::string shown = out;
    // Keeps size() - 3 from wrapping around in the lines below.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
    EXPECT_LT(shown.size(), text.size());
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(kept, text.substr(0, kept.size()));
    // UTF-8 continuation bytes have the top bits 10. A cut inside a character would leave A9 next,
    // and A9 & C0 is 80; a lead byte C3 gives C0 and a space gives 0.
    EXPECT_NE(static_cast<unsigned char>(text[kept.size()]) & 0xC0, 0x80);  // the cut is between characters
    EXPECT_LE(ImGui::CalcTextSize(out, nullptr, false, 200.f).y, limit);
    EXPECT_GT(ImGui::CalcTextSize(out, nullptr, false, 200.f).y, line * 1.5f);  // two lines are used
    setup_fit_status("short", 200.f, limit, out, sizeof out);
    EXPECT_STREQ(out, "short");
    // Closes the frame opened by hand, since frames() begins its own.
    ImGui::EndFrame();

    m.job_running = true;
    std::strcpy(m.job_status_text, "WARNING disk nearly full");
    auto items = frames();
    EXPECT_TRUE(items.count("setup_progress"));
    EXPECT_TRUE(items.count("setup_status_warn"));
    EXPECT_FALSE(items.count("setup_wizard"));
    // The same modal, but a text without the leading WARNING is traced under the plain name.
    std::strcpy(m.job_status_text, "Copying tracks");
    EXPECT_TRUE(frames().count("setup_status"));
}

}  // namespace
