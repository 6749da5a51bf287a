// The launcher's start-up textures from the pictures the build draws (host/assets, reached from
// this binary's folder through a link), in a hidden window under Xvfb: which pictures load, the
// brand fallbacks, the pak pictures only with pak ports, and the teardown.
#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdlib>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_script.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/launcher_assets.h"
#include "test_support.h"

namespace {

class LauncherAssetsGl : public testing::Test {
protected:
    static inline LauncherPlatform platform{};
    static void SetUpTestSuite() {
        setenv("LNG_TEST_HIDDEN", "1", 1);
        launcher_platform_set_quit_sdl(0);
        ASSERT_EQ(launcher_platform_open(&platform, "assets test", 400, 300), 1);
    }
    static void TearDownTestSuite() { launcher_platform_close(&platform); }
    void TearDown() override { launcher_assets_free_textures(); }
};

TEST_F(LauncherAssetsGl, PsxProfileLoadsItsPictures) {
    testing::internal::CaptureStderr();
    launcher_assets_load_textures(&kSystemProfilePsx, nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("no flag sheet"), std::string::npos);
    for (const LauncherTexture* t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok,
                                     &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard})
        EXPECT_NE(t->id, 0u);
    EXPECT_EQ(g_pad.width, 320);
    EXPECT_EQ(g_wordmark.id, 0u);
    EXPECT_EQ(g_cart[0].id, 0u) << "no pak ports, no cartridges";
    EXPECT_EQ(g_tpak.id, 0u);
    launcher_assets_free_textures();
    EXPECT_EQ(g_boxart.id, 0u);
    EXPECT_EQ(g_memcard.id, 0u);
}

TEST_F(LauncherAssetsGl, BrandFallbacksAndPaks) {
    LauncherSystemProfile blank_brand = kSystemProfilePsx;
    blank_brand.brand_image = "";
    launcher_assets_load_textures(&blank_brand, "/nonexistent/box.png", 2);
    EXPECT_EQ(g_brand.id, 0u) << "a present but empty brand name shows no brand";
    EXPECT_EQ(g_boxart.id, 0u);
    for (const LauncherTexture& t : g_cart) EXPECT_NE(t.id, 0u);
    EXPECT_NE(g_tpak.id, 0u);
    launcher_assets_free_textures();

    launcher_assets_load_textures(nullptr, "", 0);
    EXPECT_NE(g_brand.id, 0u) << "without a profile: brand_mark.tga";
    EXPECT_NE(g_pad.id, 0u) << "pad.tga";
}

// "⚡" drawn through the font atlas in blue text: its colour sprite shows its own yellow, which a
// glyph tinted by the text colour would lose.
TEST_F(LauncherAssetsGl, EmojiSpriteDrawsInColour) {
    // The sprite store is the process's: the case starts from the empty one a process starts with, so
    // that the sprite is new to it.
    emoji_sprite_store() = EmojiSpriteStore{};
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    // Shut down on every way out, so that a failed run leaves no backend to the next.
    struct Context {
        ~Context() {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext();
        }
    } context;
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    const LauncherFontPaths fonts = launcher_font_paths();
    auto rebuild = [&] {
        apply_scale(theme, 1.f, fonts.main.c_str(), fonts.japanese.c_str(), fonts.symbols.c_str(), fonts.emoji.c_str());
    };
    rebuild();
    char text[64];
    emoji_display("Queued \xE2\x9A\xA1 2:05", text, sizeof text);
    ASSERT_TRUE(launcher_assets_atlas_dirty());
    rebuild();
    emoji_display("Queued \xE2\x9A\xA1 2:05", text, sizeof text);
    ASSERT_EQ(std::string(text).find("\xE2\x9A\xA1"), std::string::npos);

    launcher_platform_refresh_metrics(&platform);
    for (int frame = 0; frame < 2; ++frame) {
        io.DisplaySize = ImVec2(static_cast<float>(platform.pixel_w), static_cast<float>(platform.pixel_h));
        io.DeltaTime = 1.f / 60;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("shot", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 1, 1));
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, platform.pixel_w, platform.pixel_h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    testsupport::TempDir dir;
    const std::string shot = (dir.path() / "emoji.png").string();
    ASSERT_EQ(launcher_capture_png(shot.c_str(), platform.pixel_w, platform.pixel_h), 1);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    int yellow = 0, blue = 0;
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* p = px + i * 3;
        if (p[0] > 200 && p[1] > 120 && p[2] < 90) ++yellow;
        if (p[2] > 150 && p[0] < 60 && p[1] < 60) ++blue;
    }
    stbi_image_free(px);
    EXPECT_GT(yellow, 20) << "the sprite keeps its colours";
    EXPECT_GT(blue, 20) << "the letters take the text colour";
}

}  // namespace
