// A started GPU on the software renderer and the guest's texture: a 64 x 64 4-bit texture
// (indices 3..7) at (640, 0) with its CLUT at (0, 480), drawn as a 64 x 64 sprite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "render/texture_replacement.h"
#include "test_support.h"

namespace hdfix {

// The CLUT entry of palette index i.
uint16_t clut_colour(int i);
// The 4-bit index of texel (u, v).
int texel_index(int u, int v);

struct HdTexturesFixture : ::testing::Test {
    testsupport::TempDir dir;
    void SetUp() override;
    void TearDown() override;
    static void gp0(std::initializer_list<uint32_t> words);
    static void gp0(const std::vector<uint32_t>& words);
    static void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels);
    static void upload_texture();  // the texture and its CLUT
    static void draw_sprite();     // the texture drawn at (0, 0)
    static std::vector<uint16_t> texture_words();
    static uint16_t* vram();
    // configure() with the error text; 1 on success.
    static int configure(const std::filesystem::path& folder, int replacements, int dump, std::string* error = nullptr);
};

bool wait_until(const std::function<bool()>& cond);

}  // namespace hdfix
