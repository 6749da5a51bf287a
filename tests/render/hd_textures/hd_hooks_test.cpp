// The VRAM hooks against a CRC32-keyed pack that knows the guest's texture, and the residency blob.
#include <cstdlib>
#include <cstring>

#include "hd_textures_fixture.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;
using namespace hdfix;

namespace {

// Feeds the VRAM tracking hooks through small packs written to the test's temporary directory. A
// test opens a session on a pack with one image keyed by the CRC32 of chosen words, puts those
// words into VRAM, calls the hooks and then asks which uploads cover a point. uploads_at returns
// the count and leaves the listing in text, so a check of text belongs right after its query.
// Words written through vram() are unknown to the tracking until gpu_hd_textures_track_upload is
// called for them.
struct Hooks : HdTexturesFixture {
    std::vector<char> text = std::vector<char>(16384);
    // A pack "t-texture-replacements" with one image for the words given.
    fs::path crc_pack(const std::vector<uint16_t>& words, uint32_t clut = 0xFFFFFFFFu) {
        const fs::path pack = dir / "t-texture-replacements";
        fs::create_directories(pack);
        texfix::write_png(pack / texfix::key_name(hd_texture_crc32(words), clut), 8, 8);
        return pack;
    }
    static uint32_t hd_texture_crc32(const std::vector<uint16_t>& words) {
        return hd_texture_crc32_words_le(words.data(), words.size());
    }
    int uploads_at(int x, int y) { return gpu_hd_textures_debug_uploads_at(x, y, text.data(), text.size()); }
};

TEST_F(Hooks, TrackedUploadIsListedAndRestagedAfterVramReturns) {
    const auto words = texture_words();
    ASSERT_EQ(configure(crc_pack(words), 1, 0), 1);
    upload_texture();
    ASSERT_EQ(uploads_at(640, 0), 1);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", hd_texture_crc32(words));
    EXPECT_NE(std::string(text.data()).find(std::string("\"hash\":\"") + hash + "\""), std::string::npos) << text.data();
    // The rectangle counts 16-bit VRAM words, so 64 texels of 4 bits come out 64 / 4 = 16 wide.
    EXPECT_NE(std::string(text.data()).find("\"rect\":[640,0,16,64]"), std::string::npos) << text.data();
    EXPECT_NE(std::string(text.data()).find("\"in_pack\":1"), std::string::npos) << text.data();

    // Resetting drops the registered uploads but neither the remembered list nor the words in
    // VRAM, and the restage below needs both.
    gpu_hd_textures_reset_tracking();
    EXPECT_EQ(uploads_at(640, 0), 0);
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads_at(640, 0), 1) << "the remembered upload is registered again from VRAM";

    // A draw over the texture forgets it; a full-VRAM upload resets everything.
    gpu_hd_textures_invalidate(650, 10, 4, 4);
    // The point (651, 11) lies in the invalidated square, 650-653 by 10-13, and in the texture,
    // 640-655 by 0-63. No words in VRAM were changed, so the restage can register the texture
    // again.
    EXPECT_EQ(uploads_at(651, 11), 0);
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads_at(651, 11), 1);
    gpu_hd_textures_track_upload(0, 0, 1024, 512);
    EXPECT_EQ(uploads_at(640, 0), 0);
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads_at(640, 0), 1) << "the full-VRAM upload itself is not remembered; older ones stay";
    // VRAM is 1024 words wide, so 1025 is the first width that cannot fit. The restage above put
    // an upload back at (640, 0); without it the zero below would prove nothing.
    gpu_hd_textures_begin_upload(0, 0, 1025, 1);
    EXPECT_EQ(uploads_at(640, 0), 0) << "too wide resets";
}

TEST_F(Hooks, WrappingUploadReadsBothEdges) {
    // Columns 1000-1023 and 0-75 of rows 0-1 hold a known pattern.
    std::vector<uint16_t> words(200);
    // The values run from 0x1000 to 0x10C7 without a repeat, so reading a row or column in the
    // wrong order would change the hash.
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(0x1000 + i);
    ASSERT_EQ(configure(crc_pack(words), 1, 0), 1);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 100; ++col) vram()[size_t(row) * 1024 + size_t((1000 + col) % 1024)] = words[size_t(row) * 100 + size_t(col)];
    gpu_hd_textures_track_upload(1000, 0, 100, 2);
    ASSERT_EQ(uploads_at(1000, 0), 1);
    EXPECT_NE(std::string(text.data()).find("\"w\":100"), std::string::npos) << text.data();
    EXPECT_EQ(uploads_at(75, 1), 1) << "the part past the right edge";
    // From column 1000, 24 words fit before the edge and the other 76 land in columns 0-75, which
    // makes 76 the first column outside.
    EXPECT_EQ(uploads_at(76, 1), 0);
}

TEST_F(Hooks, RememberedUploadsAreBounded) {
    // Every upload is one known word; 257 of them, then two 1024 x 300 ones.
    const std::vector<uint16_t> one = {0x4321};
    ASSERT_EQ(configure(crc_pack(one), 1, 0), 1);
    for (int i = 0; i < 257; ++i) {
        // Upload i goes to column i % 64 of row i / 64, so each has its own place: number 0 is at
        // (0, 0), number 64 at (0, 1) and number 256, the last, at (0, 4).
        vram()[size_t(i / 64) * 1024 + size_t(i % 64)] = 0x4321;
        gpu_hd_textures_track_upload(i % 64, i / 64, 1, 1);
    }
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads_at(0, 0), 0) << "the 257th remembered upload drops the oldest";
    // This is the second upload, the oldest one still kept.
    EXPECT_EQ(uploads_at(1, 0), 1);
    EXPECT_EQ(uploads_at(0, 4), 1);
}

TEST_F(Hooks, LargeRememberedUploadsExceedTheArea) {
    // Two uploads of this size make 614,400 words, more than the 524,288 of the whole VRAM.
    std::vector<uint16_t> big(1024 * 300, 0x2222);
    ASSERT_EQ(configure(crc_pack(big), 1, 0), 1);
    for (size_t i = 0; i < big.size(); ++i) vram()[i] = 0x2222;
    gpu_hd_textures_track_upload(0, 0, 1024, 300);
    // This fills rows 200-499, which overlap the first upload in rows 200-299. The queries below
    // use rows 0 and 400 because each of those belongs to one upload alone.
    for (size_t i = 0; i < big.size(); ++i) vram()[(200 * 1024 + i) % (1024 * 512)] = 0x2222;
    gpu_hd_textures_track_upload(0, 200, 1024, 300);
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads_at(0, 0), 0) << "the older one is dropped";
    EXPECT_EQ(uploads_at(0, 400), 1);
}

TEST_F(Hooks, ResidencyBlob) {
    const auto words = texture_words();
    uint8_t* blob = nullptr;
    // Starting at 1 shows that the refused save really writes the zero.
    uint32_t size = 1;
    EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &size), 0) << "no session";
    EXPECT_EQ(size, 0u);

    ASSERT_EQ(configure(crc_pack(words), 1, 0), 1);
    upload_texture();
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    ASSERT_GE(size, 16u);
    EXPECT_EQ(std::memcmp(blob, "PHDR", 4), 0);
    EXPECT_EQ(blob[4], 2);

    gpu_hd_textures_reset_tracking();
    // Fifteen bytes is one short of the minimum size asserted above.
    EXPECT_EQ(gpu_hd_textures_residency_load(blob, 15), 0);
    // The edit is made on a copy because the untouched blob still has to load afterwards.
    std::vector<uint8_t> v1(blob, blob + size);
    v1[4] = 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(v1.data(), uint32_t(v1.size())), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(blob, size), 1);
    EXPECT_EQ(uploads_at(640, 0), 1);

    // Word 5000 is column 904 of row 4, outside both the texture and its CLUT, so a single changed
    // bit away from the tracked upload is enough for a refusal.
    vram()[5000] ^= 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(blob, size), 0) << "VRAM changed";
    std::free(blob);

    // A DuckStation-format session has no blob.
    ASSERT_EQ(configure(dir / "duck", 1, 0), 1);
    // A non-null start value shows that the refused save clears the pointer. It points at a local
    // variable and must not be freed.
    blob = reinterpret_cast<uint8_t*>(&size);
    EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &size), 0);
    EXPECT_EQ(blob, nullptr);
}

TEST_F(Hooks, ReloadCarriesTrackingOnlyForTheSameRoot) {
    const auto words = texture_words();
    const fs::path pack = crc_pack(words);
    ASSERT_EQ(configure(pack, 1, 0), 1);
    upload_texture();
    char error[256];
    ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
    EXPECT_EQ(uploads_at(640, 0), 1) << "same root";

    const fs::path other = dir / "u-texture-replacements";
    fs::create_directories(other);
    // The second pack knows the same texture and VRAM still holds its words, so the empty listing
    // below comes from the change of root.
    texfix::write_png(other / texfix::key_name(hd_texture_crc32(words), 0xFFFFFFFFu), 8, 8);
    ASSERT_EQ(configure(other, 1, 0), 1);
    EXPECT_EQ(uploads_at(640, 0), 0) << "another root begins empty";
}

}  // namespace
