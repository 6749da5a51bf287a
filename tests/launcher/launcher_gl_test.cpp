// The launcher platform in a hidden window of its own (under Xvfb): texture loading and its
// limits, the colour key, uploads, the screen capture and the forced scale; and a window that
// another client destroys.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/launcher_platform.h"
#include "launcher/launcher_script.h"
#include "platform/x11_errors.h"
#include "test_support.h"

// After GoogleTest, whose names Xlib's macros would take.
#include <X11/Xlib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

// A window another client destroyed is lost at once for the launcher, before any error of its own
// requests has come back to say so (on a slow machine those come late, and a launcher that took
// the missing context for a failed window started the game instead of closing).
TEST(LauncherWindowLoss, AWindowDestroyedElsewhereIsLostBeforeAnyErrorSaysSo) {
    platform::x11_error_handler_install();
    Display* mine = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);
    const Window w = XCreateSimpleWindow(mine, DefaultRootWindow(mine), 0, 0, 64, 64, 0, 0, 0);
    XSync(mine, False);
    EXPECT_FALSE(platform::x11_window_lost(mine, w));
    XDestroyWindow(other, w);
    XSync(other, False);
    EXPECT_FALSE(platform::x11_window_gone(w));
    EXPECT_TRUE(platform::x11_window_lost(mine, w));
    EXPECT_TRUE(platform::x11_window_gone(w));
    EXPECT_FALSE(platform::x11_window_lost(nullptr, 0));
    XCloseDisplay(other);
    XCloseDisplay(mine);
}

class LauncherGl : public testing::Test {
protected:
    static inline LauncherPlatform platform{};
    static void SetUpTestSuite() {
        setenv("LNG_SCRIPT", "quit", 1);
        setenv("LNG_TEST_HIDDEN", "1", 1);
        // SDL's video stays up until the process ends: unloading the GL driver would leave its own
        // allocations without an owner for the leak checker to find.
        launcher_platform_set_quit_sdl(0);
        ASSERT_EQ(launcher_platform_open(&platform, "gl test", 400, 300), 1);
    }
    static void TearDownTestSuite() { launcher_platform_close(&platform); }
    testsupport::TempDir dir;

    std::string png(const std::string& name, int w, int h, uint32_t rgb, uint32_t corner) {
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
        for (size_t i = 0; i < px.size() / 3; ++i) {
            const uint32_t c = i == 0 ? corner : rgb;
            px[i * 3] = uint8_t(c >> 16);
            px[i * 3 + 1] = uint8_t(c >> 8);
            px[i * 3 + 2] = uint8_t(c);
        }
        const std::string path = (dir.path() / name).string();
        stbi_write_png(path.c_str(), w, h, 3, px.data(), w * 3);
        return path;
    }
};

TEST_F(LauncherGl, TexturesAndTheirLimits) {
    LauncherTexture t = launcher_texture_load(png("small.png", 3, 2, 0x102030, 0x102030).c_str());
    EXPECT_NE(t.id, 0u);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
    launcher_texture_free(&t);
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 3);

    int max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (max_side >= 4096) {
        LauncherTexture big = launcher_texture_load(png("big.png", 4096, 4096, 0, 0).c_str());
        EXPECT_NE(big.id, 0u);
        launcher_texture_free(&big);
    }
    EXPECT_EQ(launcher_texture_load(png("huge.png", 4097, 4096, 0, 0).c_str()).id, 0u);

    testsupport::write_text(dir.path() / "bad.png", "not a picture");
    EXPECT_EQ(launcher_texture_load((dir.path() / "bad.png").c_str()).id, 0u);
    EXPECT_EQ(launcher_texture_load(nullptr).id, 0u);
    EXPECT_EQ(launcher_texture_from_rgba(nullptr, 2, 2).id, 0u);
    const uint8_t px[4] = {1, 2, 3, 4};
    LauncherTexture up = launcher_texture_from_rgba(px, 1, 1);
    EXPECT_NE(up.id, 0u);
    launcher_texture_free(&up);

    int w = 0, h = 0;
    uint8_t* rgba = launcher_image_load_rgba(png("key.png", 2, 1, 0x000000, 0xFF00FF).c_str(), &w, &h);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba[3], 255);
    launcher_image_free(rgba);
    LauncherTexture keyed = launcher_texture_load_colorkey((dir.path() / "key.png").c_str(), -5);
    EXPECT_NE(keyed.id, 0u);
    launcher_texture_free(&keyed);
}

TEST_F(LauncherGl, CaptureIsTheDrawnFrameTopRowFirst) {
    launcher_platform_refresh_metrics(&platform);
    ASSERT_GT(platform.pixel_w, 0);
    glViewport(0, 0, platform.pixel_w, platform.pixel_h);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, platform.pixel_h - 10, platform.pixel_w, 10);  // the top ten rows red
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const std::string path = (dir.path() / "shot.png").string();
    ASSERT_EQ(launcher_capture_png(path.c_str(), platform.pixel_w, platform.pixel_h), 1);
    EXPECT_EQ(launcher_capture_png(path.c_str(), 0, 5), 0);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(w, platform.pixel_w);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[2], 0);
    const unsigned char* bottom = px + (size_t(h) - 1) * size_t(w) * 3;
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);
    stbi_image_free(px);
}

TEST_F(LauncherGl, ForcedScale) {
    for (const char* ignored : {"1", "0.5", "5"}) {
        setenv("LNG_FORCE_SCALE", ignored, 1);
        launcher_platform_refresh_metrics(&platform);
        EXPECT_EQ(platform.framebuffer_scale, 1.0f) << ignored;
        EXPECT_EQ(platform.input_scale, 1.0f) << ignored;
    }
    setenv("LNG_FORCE_SCALE", "2", 1);
    launcher_platform_refresh_metrics(&platform);
    EXPECT_EQ(platform.framebuffer_scale, 2.0f);
    EXPECT_EQ(platform.logical_w, platform.pixel_w / 2);
    EXPECT_EQ(platform.input_scale, 2.0f);
    unsetenv("LNG_FORCE_SCALE");
    launcher_platform_refresh_metrics(&platform);
}

}  // namespace
