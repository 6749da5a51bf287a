// The texture-pack installation check on folders made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "image_fixtures.h"
#include "render/duckstation_texture_pack.h"
#include "render/texture_pack_install.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the installation check on pack folders built in a temporary directory. pack writes one PNG
// under replacements, with a name that name() builds for a 32 x 16 source, and returns the folder
// so that it can go straight to check. check leaves the validator's two outputs in resolved and
// message, and the next call reuses both buffers, so a test reads them before checking again.
struct Install : ::testing::Test {
    testsupport::TempDir dir;
    char resolved[4096];
    char message[1024];
    // The default size repeats the length of resolved and has to change with it, since a larger
    // value would let the validator write past the array.
    int check(const fs::path& folder, const char* game = "abcd01234", size_t resolved_size = sizeof(char[4096])) {
        return gpu_hd_textures_validate_install(folder.c_str(), game, resolved, resolved_size, message, sizeof message);
    }
    // A valid C16 replacement name with the given texel size.
    static std::string name(uint64_t hash, uint16_t w, uint16_t h) {
        // The key starts zeroed so that the fields not set below give the same name on each call.
        DuckTextureKey k{};
        k.format = 2;
        k.texture_hash = hash;
        k.source_width = k.texel_width = w;
        k.source_height = k.texel_height = h;
        char text[256];
        duck_texture_format_name(&k, text, sizeof text);
        return std::string(text) + ".png";
    }
    // The default 64 x 32 is twice the 32 x 16 source in both directions. The scale case passes 64
    // x 48, which is 2 times across but 3 times down, and is refused.
    fs::path pack(const fs::path& folder, int w = 64, int h = 32) {
        fs::create_directories(folder / "replacements");
        texfix::write_png(folder / "replacements" / name(1, 32, 16), w, h);
        return folder;
    }
};

TEST_F(Install, FolderNamedAfterTheGame) {
    // The folder differs from the id "abcd01234" in case and by a hyphen, and still has to match.
    const fs::path p = pack(dir / "ABCD-01234");
    ASSERT_EQ(check(p), 1) << message;
    EXPECT_STREQ(message, "Installed - 1 validated images; target abcd01234. Asset coverage depends on the pack.");
    EXPECT_EQ(fs::path(resolved), fs::absolute(p));
    ASSERT_EQ(check(p / "replacements"), 1) << "its replacements folder gives the same";
    EXPECT_EQ(fs::path(resolved), fs::absolute(p));
    ASSERT_EQ(check(dir.path()), 1) << "found by the search";

    // The folder name still matches the game here, so the refusal can come from the manifest
    // alone.
    testsupport::write_text(p / "texture-pack.toml", "game_ids = [\"OTHER\"]\n");
    EXPECT_EQ(check(p), 0) << "a manifest decides instead of the name";
    // A manifest that lists no game ids is refused too; the check does not fall back on the folder
    // name.
    testsupport::write_text(p / "texture-pack.toml", "title = \"x\"\n");
    EXPECT_EQ(check(p), 0);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(message).rfind("Not installed - ", 0), 0u) << message;
}

TEST_F(Install, Failures) {
    const struct {
        const char* what;
        std::function<fs::path(Install&, const fs::path&)> make;
        std::string expected;
    } cases[] = {
        {"two packs", [](Install& t, const fs::path& b) { t.pack(b / "a" / "abcd01234"); t.pack(b / "a" / "abcd01234" / "x" / "ABCD01234"); return b / "a"; },
         "Not installed - Several compatible packs found; select the desired pack folder."},
        {"link", [](Install& t, const fs::path& b) {
             const fs::path p = t.pack(b / "abcd01234");
             // The link has a valid name of its own, with hash 2, and leads to a good image, so
             // being a link is its one reason for refusal.
             fs::create_symlink(p / "replacements" / name(1, 32, 16), p / "replacements" / name(2, 32, 16));
             return p; },
         "Not installed - Linked replacement files are not supported."},
        {"scale", [](Install& t, const fs::path& b) { return t.pack(b / "abcd01234", 64, 48); },
         "Not installed - Replacement image has an incompatible scale: " + name(1, 32, 16)},
        {"readme only", [](Install&, const fs::path& b) {
             fs::create_directories(b / "abcd01234" / "replacements");
             // A replacements folder without images counts as no pack at all, not as a bad one, so
             // the expected message lacks the "Not installed" prefix.
             testsupport::write_text(b / "abcd01234" / "replacements" / "readme.txt", "hi");
             return b / "abcd01234"; },
         "No texture pack installed"},
        {"scan limit", [](Install&, const fs::path& b) {
             fs::create_directories(b / "many");
             // The files are empty and match no pack; their number alone has to stop the scan.
             for (int i = 0; i < 4097; ++i) testsupport::write_text(b / "many" / ("f" + std::to_string(i)), "");
             return b / "many"; },
         "Not installed - Folder scan limit reached; select the pack folder itself."},
        {"missing", [](Install&, const fs::path& b) { return b / "nowhere"; }, "No texture pack installed - selected folder is missing."},
        {"manifest nested too deep", [](Install& t, const fs::path& b) {
             const fs::path p = t.pack(b / "abcd01234");
             // The manifest opens 100 brackets, well beyond the 64 levels named in the expected
             // message.
             testsupport::write_text(p / "texture-pack.toml", "game_ids = " + std::string(100, '[') + std::string(100, ']') + "\n");
             return p; },
         "Not installed - " + (dir / "manifest nested too deep" / "abcd01234" / "texture-pack.toml").string() +
             ": nesting deeper than 64 levels at line 1 (the limit for a TOML file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The label is also the folder's name, and the last case spells that path out in its
        // expected message, so the two must be changed together.
        const fs::path base = dir / c.what;
        fs::create_directories(base);
        const fs::path folder = c.make(*this, base);
        EXPECT_EQ(check(folder), 0);
        EXPECT_EQ(std::string(message), c.expected);
        // A refusal has to leave an empty path, not the one a previous check resolved.
        EXPECT_STREQ(resolved, "");
    }
}

TEST_F(Install, ResolvedBufferTooSmall) {
    const fs::path p = pack(dir / "abcd01234");
    // The pack itself is valid, so the missing room for the path is what fails. The message has
    // its own buffer and still arrives; resolved is not read, because a size of zero leaves no
    // room even for a terminator.
    EXPECT_EQ(check(p, "abcd01234", 0), 0);
    EXPECT_STREQ(message, "Not installed - Selected path is too long.");
}

TEST(InstallNames, GameIdsNormalise) {
    // Letters are raised to upper case and the separators dropped, so different spellings of one
    // id compare equal. A null id gives an empty string.
    EXPECT_EQ(texture_pack_install::normalized("abcd-012.34"), "ABCD01234");
    EXPECT_EQ(texture_pack_install::normalized("Abcd_01234"), "ABCD01234");
    EXPECT_EQ(texture_pack_install::normalized(nullptr), "");
}

}  // namespace
