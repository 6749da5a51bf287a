/*
 * Starts the GPU on the software renderer for each test and sends it the command words a guest
 * would. upload and draw_sprite go through gp0 and so reach the texture hooks, while vram() gives
 * direct access to the words. The texture and palette are computed by formula, which lets a test
 * work out the expected hash and colours without reading VRAM.
 */
#include "hd_textures_fixture.h"

#include <chrono>
#include <thread>

#include "psx/gpu.h"
#include "psx/gpu_renderer.h"

namespace hdfix {

// Each channel has five bits. Red is i * 3 and fits up to index 10; the texture uses 3 to 7, and
// index 7 gives 21, 24 and 14.
uint16_t clut_colour(int i) { return uint16_t((i * 3) | (31 - i) << 5 | (i * 2) << 10); }
int texel_index(int u, int v) { return 3 + (u + v) % 5; }

void HdTexturesFixture::SetUp() {
    gr_set_backend(0);
    gpu_init();
    // These set the drawing area to the whole of VRAM and the drawing offset to zero, so the
    // sprite is not clipped or moved.
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
}

// The session is closed here, before the temporary directory is destroyed along with the fixture.
void HdTexturesFixture::TearDown() { gpu_hd_textures_shutdown(); }

void HdTexturesFixture::gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

void HdTexturesFixture::gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

void HdTexturesFixture::upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
    std::vector<uint32_t> words = {0xA0000000u, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)};
    // Each command word carries two pixels, the first in the low half; an odd count is padded with
    // zero.
    for (size_t i = 0; i < pixels.size(); i += 2)
        words.push_back(pixels[i] | uint32_t(i + 1 < pixels.size() ? pixels[i + 1] : 0) << 16);
    gp0(words);
}

std::vector<uint16_t> HdTexturesFixture::texture_words() {
    std::vector<uint16_t> words(16 * 64);
    for (int v = 0; v < 64; ++v)
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            // The leftmost texel goes into the lowest four bits, so the first word, with indices
            // 3, 4, 5 and 6, is 0x6543.
            for (int k = 0; k < 4; ++k) word |= uint16_t(texel_index(w * 4 + k, v) << (4 * k));
            words[size_t(v) * 16 + size_t(w)] = word;
        }
    return words;
}

void HdTexturesFixture::upload_texture() {
    upload(640, 0, 16, 64, texture_words());
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; ++i) clut[size_t(i)] = clut_colour(i);
    upload(0, 480, 16, 1, clut);
}

// The CLUT field holds y * 64 + x / 16, so (0, 480) becomes 480 << 6.
void HdTexturesFixture::draw_sprite() {
    // Texture page 10 (x 640), 4-bit; a raw-texture 64 x 64 sprite with the CLUT at (0, 480).
    gp0({0xE100000Au, 0x65000000u, 0x00000000u, uint32_t(480 << 6) << 16, 64u << 16 | 64u});
}

uint16_t* HdTexturesFixture::vram() { return gpu_get_vram(); }

int HdTexturesFixture::configure(const std::filesystem::path& folder, int replacements, int dump, std::string* error) {
    char text[512] = "?";
    const int ok = gpu_hd_textures_configure(folder.c_str(), replacements, dump, text, sizeof text);
    if (error) *error = text;
    return ok;
}

bool wait_until(const std::function<bool()>& cond) {
    // A thousand waits of 10 ms give the condition at least ten seconds, and it is tested once
    // more after the last one.
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace hdfix
