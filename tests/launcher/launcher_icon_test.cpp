// Desktop icons: square fitting, the icon file's layout and size, the PNG, and the save icon read
// from a memory-card image.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_icon.h"
#include "test_support.h"

namespace {

// Feeds small pictures and a memory-card image built in memory to the icon functions and checks
// single bytes of what comes out. The pictures come from solid, the card from card_with_save, and
// files go to a temporary folder that each test makes for itself. The icon file is read back
// through le32 at offsets worked out from its layout, and the PNG through stb_image, so a changed
// layout or scale means new numbers here. The tests share no state.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned first: as an int, a byte of 0x80 or more shifted by 24
    // would overflow.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    return px;
}

// Width decides the scale: 200 * 256 / 300 gives 171 rows, and (256 - 171) / 2 puts the first at
// 42. Rows 42 to 212 are therefore opaque, rows 41 and 213 clear.
TEST(LauncherIcon, SquareKeepsAspectCentred) {
    const std::vector<uint8_t> cover = solid(300, 200, 200, 100, 50, 255);
    std::vector<uint8_t> out(256 * 256 * 4);
    launcher_icon_square(cover.data(), 300, 200, 256, 0, out.data());
    auto alpha = [&](int x, int y) { return out[(static_cast<size_t>(y) * 256 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(128, 41), 0);
    EXPECT_EQ(alpha(128, 42), 255);
    EXPECT_EQ(alpha(128, 42 + 170), 255);
    EXPECT_EQ(alpha(128, 42 + 171), 0);
    // Column 0 already has the cover's red, so the picture spans the full width.
    EXPECT_EQ(out[(static_cast<size_t>(100) * 256 + 0) * 4], 200);

    // Enlarged nearest: a 2 x 2 picture in 4 pixels gives 2 x 2 blocks.
    const uint8_t four[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    std::vector<uint8_t> big(4 * 4 * 4);
    launcher_icon_square(four, 2, 2, 4, 1, big.data());
    EXPECT_EQ(std::memcmp(&big[0], four, 4), 0);
    EXPECT_EQ(std::memcmp(&big[4], four, 4), 0);
    EXPECT_EQ(std::memcmp(&big[8], four + 4, 4), 0);
    EXPECT_EQ(std::memcmp(&big[(3 * 4 + 3) * 4], four + 12, 4), 0);

    // Filled with 7 beforehand, so the zeros can only come from the call with no picture.
    std::vector<uint8_t> cleared(4 * 4 * 4, 7);
    launcher_icon_square(nullptr, 2, 2, 4, 0, cleared.data());
    EXPECT_EQ(cleared, std::vector<uint8_t>(4 * 4 * 4, 0));
}

TEST(LauncherIcon, IcoLayoutAndPng) {
    testsupport::TempDir dir;
    const std::string ico = (dir.path() / "launcher-icon.ico").string();
    const std::vector<uint8_t> clear = solid(16, 16, 0, 0, 0, 0);
    ASSERT_EQ(launcher_icon_write_ico(ico.c_str(), clear.data(), 16, 16, 1), 1);
    const std::vector<uint8_t> b = testsupport::read_file(ico);
    // Directory 6 + 4 * 16 = 70 bytes, then 1128, 4264, 9640 and 270376 bytes for the sides 16,
    // 32, 48 and 256.
    ASSERT_EQ(b.size(), 285478u);
    EXPECT_FALSE(std::filesystem::exists(ico + ".part"));
    EXPECT_EQ(b[2] | (b[3] << 8), 1);
    EXPECT_EQ(b[4] | (b[5] << 8), 4);
    // The fourth directory entry. A size byte cannot hold 256, so 0 stands for it.
    const size_t e256 = 6 + 3 * 16;
    EXPECT_EQ(b[e256], 0);
    EXPECT_EQ(b[e256 + 1], 0);
    EXPECT_EQ(le32(b, 6 + 12), 70u);
    EXPECT_EQ(le32(b, 6 + 8), 40u + 4 * 16 * 16 + 4 * 16);
    // The 16-pixel image: every pixel transparent, so each mask row is 16 set bits and 16 zero padding bits.
    const size_t mask = 70 + 40 + 4 * 16 * 16;
    EXPECT_EQ(b[mask], 0xFF);
    EXPECT_EQ(b[mask + 1], 0xFF);
    EXPECT_EQ(b[mask + 2], 0x00);
    EXPECT_EQ(b[mask + 3], 0x00);

    const std::vector<uint8_t> cover = solid(300, 200, 10, 20, 30, 255);
    const std::string png = (dir.path() / "launcher-icon.png").string();
    ASSERT_EQ(launcher_icon_write_png(png.c_str(), cover.data(), 300, 200, 256, 0), 1);
    int w = 0, h = 0, n = 0;
    // The last argument forces four channels, so the offsets below hold whatever the file stores.
    uint8_t* px = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(px[(42 * 256 + 5) * 4 + 3], 255);
    EXPECT_EQ(px[(42 * 256 + 5) * 4 + 2], 30);
    EXPECT_EQ(px[(41 * 256 + 5) * 4 + 3], 0);
    stbi_image_free(px);

    EXPECT_EQ(launcher_icon_write_png(png.c_str(), cover.data(), 300, 200, 1025, 0), 0);
    EXPECT_EQ(launcher_icon_write_png("", cover.data(), 300, 200, 64, 0), 0);
    EXPECT_EQ(launcher_icon_write_ico(std::string(1100, 'a').c_str(), cover.data(), 300, 200, 0), 0);
}

// A card with one save of product code ABCD-01234 in slot 1, icon flag as given.
std::vector<uint8_t> card_with_save(uint8_t icon_flag) {
    // Sixteen blocks of 8192 bytes. The directory entry lies at 128 and the save of slot 1 at
    // 8192.
    std::vector<uint8_t> card(131072, 0);
    card[0] = 'M';
    card[1] = 'C';
    uint8_t* entry = &card[128];
    entry[0] = 0x51;
    std::memcpy(entry + 10, "BAABCD-01234SAVE", 16);
    uint8_t* block = &card[8192];
    block[0] = 'S';
    block[1] = 'C';
    block[2] = icon_flag;
    block[96 + 2] = 0x1F;  // colour 1: red 31
    // 128 bytes are 16 x 16 pixels of 4 bits, the low nibble being the left pixel.
    for (int i = 0; i < 128; ++i) block[128 + i] = 0x01;  // low nibble 1, high nibble 0 (transparent)
    return card;
}

TEST(LauncherIcon, MemoryCardSaveIcon) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "card.mcd").string();
    testsupport::write_file(path, card_with_save(0x11));
    // The second serial matches ABCD-01234 although its letter case and its dot differ.
    const char* serials[] = {"SLUS-99999", "abcd-012.34"};
    uint8_t icon[1024];
    int slot = 0;
    ASSERT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 2, icon, &slot), 1);
    EXPECT_EQ(slot, 1);
    // Red 31, the highest 5-bit value, widens to 255.
    EXPECT_EQ(icon[0], 255);
    EXPECT_EQ(icon[3], 255);
    EXPECT_EQ(icon[4 + 3], 0);

    testsupport::write_file(path, card_with_save(0x14));
    EXPECT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 2, icon, &slot), 0);
    // One byte too many, 131073, is refused, while a 64-byte header before a whole card is
    // accepted below.
    std::vector<uint8_t> longer = card_with_save(0x11);
    longer.push_back(0);
    testsupport::write_file(path, longer);
    EXPECT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 2, icon, &slot), 0);
    std::vector<uint8_t> headed(64, 0);
    const std::vector<uint8_t> card = card_with_save(0x12);
    headed.insert(headed.end(), card.begin(), card.end());
    testsupport::write_file(path, headed);
    EXPECT_EQ(launcher_icon_from_memcard(path.c_str(), serials, 2, icon, nullptr), 1);
}

}  // namespace
