// The launcher's start-up textures from the pictures the build draws (host/assets, reached from
// this binary's folder through a link), in a hidden window under Xvfb: which pictures load, the
// brand fallbacks, the pak pictures only with pak ports, and the teardown.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/launcher_platform.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/launcher_assets.h"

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

}  // namespace
