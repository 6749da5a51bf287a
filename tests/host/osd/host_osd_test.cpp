// The on-screen display: message layout, expiry, the volume bar, REC, and drawing over a picture.
#include "host/osd/host_osd.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osd_picture.h"

namespace {

struct Image {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Image text_image() {
    Image i;
    EXPECT_EQ(host_osd_image(&i.px, &i.w, &i.h), 1);
    return i;
}

// Reads the characters back from the image: each 16x16 cell compared with the font at twice its size.
std::vector<std::string> read_lines(const Image& img, int line_step) {
    std::vector<std::string> lines;
    for (int y0 = 5; y0 + 16 <= img.h; y0 += line_step) {
        std::string line;
        for (int x0 = 5; x0 + 16 <= img.w; x0 += 16) {
            const char found =
                testsupport::osd_glyph_at([&img](int x, int y) { return img.at(x, y) == 0xFFFFFFFFu; }, x0, y0, 1);
            line += found ? found : '#';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class Osd : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_set_status(nullptr);
        host_osd_set_diagnostics(nullptr, nullptr);
        host_osd_set_rec(0);
        // Nothing left on screen from an earlier case: its message and volume bar expire now.
        host_osd_push("-", 1);
        host_osd_show_volume(host_volume_get(), 1);
        SDL_Delay(2);
        host_osd_needs_present();
        host_osd_present_done();
    }
};

TEST_F(Osd, MessageLayout) {
    struct Case {
        std::string text;
        int w, h;
        std::vector<std::string> lines;
    } cases[] = {
        {"A", 24, 24, {"A"}},
        {std::string(38, 'x'), 616, 24, {std::string(38, 'x')}},
        {"Disc unavailable. Open game menu to choose another.",
         16 * 35 + 8,
         44,
         {"Disc unavailable. Open game menu to", "choose another."}},
        // A short label before ": " keeps its own line.
        {"Hotkey conflict: change the menu or quick-state binding in Settings",
         16 * 38 + 8,
         64,
         {"Hotkey conflict:", "change the menu or quick-state binding", "in Settings"}},
        // A word longer than a line is cut across lines; four lines' worth ends in "...".
        {std::string(40, 'y'), 616, 44, {std::string(38, 'y'), "yy"}},
        {std::string(160, 'z'), 616, 64, {std::string(38, 'z'), std::string(38, 'z'), std::string(35, 'z') + "..."}},
    };
    for (const Case& c : cases) {
        host_osd_push(c.text.c_str(), 5000);
        const Image img = text_image();
        EXPECT_EQ(img.w, c.w) << c.text;
        EXPECT_EQ(img.h, c.h) << c.text;
        EXPECT_EQ(img.at(0, 0), 0xFF202020u);
        std::vector<std::string> lines = read_lines(img, 20);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(Osd, MessagesExpireAndEmptyOnesAreIgnored) {
    host_osd_push("x", 0);  // 0 ms means 2000
    host_osd_push("", 5000);
    EXPECT_STREQ(host_osd_last(), "x");
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_push("gone", 1);
    SDL_Delay(5);
    EXPECT_EQ(host_osd_needs_present(), 1);  // one more present clears it from the screen
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
    // The status line stays until cleared, then asks for one more present.
    EXPECT_EQ(host_osd_set_status("Game 60 FPS  1.00x"), 18);
    EXPECT_EQ(read_lines(text_image(), 20), std::vector<std::string>{"Game 60 FPS  1.00x"});
    EXPECT_EQ(host_osd_set_status(nullptr), 1);
    EXPECT_EQ(host_osd_needs_present(), 1);
}

// A message that a menu takes for its own line, or one pushed before a menu opened, is not drawn
// over the menu; it is still the last message.
TEST_F(Osd, AnOpenMenuKeepsMessagesOffItsHeader) {
    static bool menu_open = false;
    host_osd_set_menu_source(nullptr, [] { return menu_open ? 1 : 0; });
    host_osd_set_message_sink([](const char* text) { return menu_open && std::strcmp(text, "mine") == 0 ? 1 : 0; });
    host_osd_push("before", 5000);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    menu_open = true;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    host_osd_push("mine", 5000);
    EXPECT_STREQ(host_osd_last(), "mine");
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    menu_open = false;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0) << "taken by the menu, it is not shown afterwards";
    host_osd_push("after", 5000);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    host_osd_set_message_sink(nullptr);
    host_osd_set_menu_source(nullptr, nullptr);
}

TEST_F(Osd, DiagnosticsFollowTheText) {
    EXPECT_EQ(host_osd_set_diagnostics("one", "two"), 1);
    EXPECT_EQ(host_osd_set_diagnostics("one", "two"), 0);
    host_osd_set_status("status");
    const Image img = text_image();
    EXPECT_EQ(img.h, 16 * 3 + 8);
    EXPECT_EQ(read_lines(img, 16), (std::vector<std::string>{"status", "one", "two"}));
}

TEST_F(Osd, VolumeBarAndRec) {
    struct Case {
        int delta, volume, filled_rows;
    } cases[] = {{-200, 0, 0}, {50, 50, 116}, {200, 100, 232}};
    host_volume_set(150);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(0);
    for (const Case& c : cases) {
        EXPECT_EQ(host_volume_adjust(c.delta), c.volume);
        Image bar;
        ASSERT_EQ(host_osd_volume_image(&bar.px, &bar.w, &bar.h), 1);
        ASSERT_EQ(bar.w, 32);
        ASSERT_EQ(bar.h, 240);
        EXPECT_EQ(bar.at(0, 0), 0xFFE0E0E0u);
        int filled = 0;
        for (int y = 4; y < 236; ++y) filled += bar.at(16, y) == 0xFFFFFFFFu;
        EXPECT_EQ(filled, c.filled_rows) << c.volume;
    }
    Image rec;
    EXPECT_EQ(host_osd_rec_image(&rec.px, &rec.w, &rec.h), 0);
    host_osd_set_rec(1);
    ASSERT_EQ(host_osd_rec_image(&rec.px, &rec.w, &rec.h), 1);
    EXPECT_EQ(rec.at(7, 8), 0xFFE8262Au);  // the disc
    EXPECT_EQ(rec.at(70, 0), 0u);          // transparent
    host_osd_set_rec(0);
}

// Drawn over a 1080-line logical picture: scale 2, 16-pixel margin.
TEST_F(Osd, DrawsAtTheScaleOfThePicture) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1440, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    SDL_RenderSetLogicalSize(r, 1440, 1080);
    SDL_SetRenderDrawColor(r, 0, 0, 255, 255);
    SDL_RenderClear(r);
    host_osd_push("A", 5000);
    host_osd_draw_sdl(r);
    SDL_RenderPresent(r);
    auto pixel = [&](int x, int y) {
        return static_cast<const uint32_t*>(surface->pixels)[size_t(y) * size_t(surface->pitch / 4) + size_t(x)];
    };
    EXPECT_EQ(pixel(15, 15), 0xFF0000FFu);  // the margin keeps the picture
    EXPECT_EQ(pixel(16, 16), 0xFF202020u);  // the box starts at (16, 16)
    EXPECT_EQ(pixel(16 + 47, 16 + 47), 0xFF202020u);
    EXPECT_EQ(pixel(16 + 48, 16 + 48), 0xFF0000FFu);  // 24x24 at twice the size
    host_osd_release_textures();
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
    SDL_Quit();
}

// A sliding panel keeps its full height and rises from the bottom edge: half shown at slide 0.5,
// hidden at 0, and twice as tall over a 960-line picture.
TEST_F(Osd, PanelSlidesUpFromTheBottomEdge) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    struct Case {
        int H;
        float slide;
        int first_row;  // first panel row on the picture, H when none
    } cases[] = {{480, 1.0f, 480 - 176}, {480, 0.5f, 480 - 88}, {480, 0.0f, 480}, {960, 1.0f, 960 - 352}};
    const std::vector<uint32_t> panel(size_t(640) * 176, 0xFF00FF00u);
    for (const Case& c : cases) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640 * c.H / 480, c.H, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(r, nullptr) << SDL_GetError();
        SDL_RenderSetLogicalSize(r, surface->w, c.H);
        SDL_SetRenderDrawColor(r, 0, 0, 255, 255);
        SDL_RenderClear(r);
        host_osd_draw_panel_sdl(r, panel.data(), 640, 176, c.slide);
        SDL_RenderPresent(r);
        int first = c.H;
        for (int y = c.H - 1; y >= 0; --y)
            if (static_cast<const uint32_t*>(surface->pixels)[size_t(y) * size_t(surface->pitch / 4)] == 0xFF00FF00u)
                first = y;
        EXPECT_EQ(first, c.first_row) << c.H << " lines, slide " << c.slide;
        host_osd_release_textures();
        SDL_DestroyRenderer(r);
        SDL_FreeSurface(surface);
    }
    SDL_Quit();
}

}  // namespace
