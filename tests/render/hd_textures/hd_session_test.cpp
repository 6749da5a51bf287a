// The session's switches and sentences, and texture dumping on the software renderer.
#include <regex>

#include "hd_textures_fixture.h"
#include "image_fixtures.h"
#include "render/texture_image_decode.h"

namespace fs = std::filesystem;
using namespace hdfix;

namespace {

using Session = HdTexturesFixture;

// Takes a texture session through configure, reload, the dump switch and shutdown, and checks what
// each step leaves behind on disk and in the diagnostics. The generation counter tells whether a
// step took effect: it stays put when a configure or reload is refused and rises when a reload or
// shutdown goes through. For dumping, the session is opened first, then the texture is uploaded
// and drawn, and a flush writes the pending image to the dumps folder.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error_code overload a folder that cannot be opened gives an empty list instead of
    // an exception. The order of the entries is unspecified.
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

// This is a snapshot, so a test has to call it again after each step whose effect it wants to see.
GpuHdTexturesDiag diag() {
    GpuHdTexturesDiag d;
    gpu_hd_textures_get_diag(&d);
    return d;
}

TEST_F(Session, DumpOnEmptyFolderWritesTheDrawnTexture) {
    const fs::path pack = dir / "pack";
    fs::create_directories(pack);
    // The capture has to begin before configure, which prints the summary line while it opens the
    // pack.
    testing::internal::CaptureStdout();
    ASSERT_EQ(configure(pack, 0, 1), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrivel: texture pack '" + pack.string() + "': 0 replacements, 0 ambiguous, 0 ignored\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_directory(pack / "replacements"));
    EXPECT_TRUE(fs::is_directory(pack / "dumps"));
    EXPECT_EQ(gpu_hd_textures_active(), 1);

    upload_texture();
    draw_sprite();
    EXPECT_GT(diag().draw_queries, 0u);
    gpu_hd_textures_set_dump_enabled(0);  // flushes
    EXPECT_EQ(diag().dump, 0);

    const auto dumps = files_in(pack / "dumps");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = dumps[0].filename().string();
    // The sizes are the upload in VRAM words, 16x64, and the texture in texels, 64x64. The closing
    // 3-7 is the range of palette indices that texel_index produces.
    EXPECT_TRUE(std::regex_match(name, std::regex("texupload-P4-[0-9A-F]{16}-[0-9A-F]{16}-16x64-0-0-64x64-P3-7\\.png")))
        << name;
    const auto bytes = testsupport::read_file(dumps[0]);
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 1u << 26, image, error)) << error;
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    for (int v : {0, 17, 63})
        for (int u : {0, 5, 38, 63}) {
            const uint16_t c = clut_colour(texel_index(u, v));
            const uint8_t* p = image.rgba.data() + (size_t(v) * 64 + size_t(u)) * 4;
            // Shifting by 3 compares the five bits the guest colour has and leaves open how the
            // lower three are filled. Texel (5, 17) has index 3 + 22 % 5 = 5, so its red, green
            // and blue are 15, 26 and 10.
            EXPECT_EQ(p[0] >> 3, c & 31) << u << "," << v;
            EXPECT_EQ(p[1] >> 3, (c >> 5) & 31) << u << "," << v;
            EXPECT_EQ(p[2] >> 3, (c >> 10) & 31) << u << "," << v;
        }
}

TEST_F(Session, RefusalsKeepTheSessionAsItWas) {
    std::string error;
    EXPECT_EQ(configure("", 1, 0, &error), 0);
    EXPECT_EQ(error, "Select an external texture-pack directory.");
    char text[128] = "";
    EXPECT_EQ(gpu_hd_textures_reload(text, sizeof text), 0);
    EXPECT_STREQ(text, "No texture-pack session is active.");

    // This session is the reference: after each refusal below, its root and generation must be
    // unchanged.
    ASSERT_EQ(configure(dir / "good", 0, 1), 1);
    const uint64_t generation = gpu_hd_textures_generation();
    // Hashes.ini makes the folder CRC32-keyed; with no images that pack does not load.
    fs::create_directories(dir / "strict");
    testsupport::write_text(dir / "strict" / "Hashes.ini", "");
    EXPECT_EQ(configure(dir / "strict", 1, 0, &error), 0);
    EXPECT_FALSE(error.empty());
    // The refusal has to come before any folder is created in the rejected pack.
    EXPECT_FALSE(fs::exists(dir / "strict" / "dumps"));
    EXPECT_EQ(std::string(diag().root), (dir / "good").string());
    EXPECT_EQ(gpu_hd_textures_generation(), generation);

    // A file where the dumps folder belongs.
    fs::create_directories(dir / "blocked");
    testsupport::write_text(dir / "blocked" / "dumps", "x");
    // Replacements are off here, so it is the dump folder that makes this configure fail.
    EXPECT_EQ(configure(dir / "blocked", 0, 1, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string(diag().root), (dir / "good").string());
    EXPECT_EQ(gpu_hd_textures_generation(), generation);

    EXPECT_EQ(configure("", 0, 0), 1) << "an empty folder with both flags off closes the session";
    EXPECT_EQ(diag().format, 0);
    // Closing a session counts as a change, unlike the refusals above.
    EXPECT_GT(gpu_hd_textures_generation(), generation);
}

TEST_F(Session, FolderKindAndLayout) {
    const fs::path named = dir / "game" / "replacements";
    fs::create_directories(named);
    ASSERT_EQ(configure(named, 0, 1), 1);
    EXPECT_TRUE(fs::is_directory(dir / "game" / "dumps")) << "a folder named replacements gets its siblings";
    EXPECT_FALSE(fs::exists(named / "dumps"));
    EXPECT_EQ(diag().format, 2);

    const fs::path other = dir / "Replacements";
    fs::create_directories(other);
    ASSERT_EQ(configure(other, 0, 1), 1);
    EXPECT_TRUE(fs::is_directory(other / "dumps")) << "another letter case is an ordinary folder";

    const fs::path crc = dir / "crc" / "pack";
    fs::create_directories(crc);
    // The marker lies one level above the configured folder. The image is needed as well, because
    // a CRC32-keyed pack without any is refused.
    testsupport::write_text(dir / "crc" / "Hashes.ini", "");
    texfix::write_png(crc / texfix::key_name(0x12345678u, 0x00000001u));
    std::string error;
    ASSERT_EQ(configure(crc, 1, 0, &error), 1) << error;
    EXPECT_EQ(diag().format, 1) << "a parent Hashes.ini makes the folder CRC32-keyed";
    EXPECT_EQ(diag().replacement_count, 1u);
}

TEST_F(Session, GenerationDumpSwitchAndDiagnostics) {
    const uint64_t before = gpu_hd_textures_generation();
    gpu_hd_textures_shutdown();
    EXPECT_EQ(gpu_hd_textures_generation(), before + 1) << "shutdown without a session";

    ASSERT_EQ(configure(dir / "p", 0, 0), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 0) << "both flags off opens an inactive session";
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    // Switching dumping on is enough to make the inactive session active, without another
    // configure.
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);

    const GpuHdTexturesDiag a = diag();
    const GpuHdTexturesDiag b = diag();
    // The pointers are compared on purpose, not the characters.
    EXPECT_EQ(a.diagnostic, b.diagnostic) << "an unchanged text is kept once and its pointer stays";

    char text[64];
    const uint64_t generation = gpu_hd_textures_generation();
    ASSERT_EQ(gpu_hd_textures_reload(text, sizeof text), 1);
    EXPECT_EQ(gpu_hd_textures_generation(), generation + 1);
    // The session was configured with dumping off and switched on later; the reload keeps the
    // later setting.
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
}

TEST_F(Session, FailedDumpFlushKeepsTheOldSession) {
    const fs::path pack = dir / "p";
    ASSERT_EQ(configure(pack, 0, 1), 1);
    upload_texture();
    // The draw leaves a dump pending, which the reload below has to write before it may replace
    // the session.
    draw_sprite();
    // The pending dump cannot be written: its folder is now a file.
    fs::remove_all(pack / "dumps");
    // The directory had to be removed first, since a file cannot take its name while it exists.
    testsupport::write_text(pack / "dumps", "x");
    const uint64_t generation = gpu_hd_textures_generation();
    char text[256] = "";
    EXPECT_EQ(gpu_hd_textures_reload(text, sizeof text), 0);
    EXPECT_NE(text[0], '\0');
    EXPECT_EQ(gpu_hd_textures_generation(), generation);
    EXPECT_EQ(std::string(diag().root), pack.string());

    // Switching off flushes as well, and the file in the way still blocks the write.
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1) << "a failed flush keeps dumping on";
    const GpuHdTexturesDiag d = diag();
    // The two answers differ after a failed flush: gpu_hd_textures_dump_enabled gives the switch,
    // which is still on, while the diagnostics show that dumping is not working.
    EXPECT_EQ(d.dump, 0) << "but reports it failed";
    EXPECT_NE(d.diagnostic[0], '\0');
}

}  // namespace
