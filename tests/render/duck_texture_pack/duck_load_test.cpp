// Loading a pack folder, the notes of what it skipped, and config.yaml.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "image_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Any 16 hex digits will do as a hash in this file, because these tests load names and never match
// a draw.
const std::string kHex = "0123456789ABCDEF";
// C16 has one texel per word and no palette, so both sizes agree and no palette hash follows.
const std::string kName = "texupload-C16-" + kHex + "-16x8-0-0-16x8";

DuckTexturePackInfo info_of(DuckTexturePack* pack) {
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    return info;
}

TEST(DuckLoad, RootsAndFolders) {
    testsupport::TempDir dir;
    std::string error;
    // A missing root is no error: the pack is created empty and without notes.
    auto missing = duckfix::create_pack(dir / "absent", &error);
    ASSERT_TRUE(missing);
    EXPECT_EQ(info_of(missing.get()).replacement_count, 0u);
    EXPECT_EQ(info_of(missing.get()).ignored_count, 0u);

    testsupport::write_text(dir / "file", "x");
    EXPECT_FALSE(duckfix::create_pack(dir / "file", &error));
    EXPECT_EQ(error, "texture pack root is not a directory");

    // Both outputs start with wrong values so that the failing call can be seen to overwrite them.
    // A buffer of one byte has room for the terminator alone.
    DuckTexturePack* pack = reinterpret_cast<DuckTexturePack*>(1);
    char small[1] = {'x'};
    EXPECT_EQ(duck_texture_pack_create("", &pack, small, sizeof small), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_EQ(small[0], '\0');
    // A null message buffer of size 0 is accepted as well; the call just fails without text.
    EXPECT_EQ(duck_texture_pack_create((dir / "file").c_str(), &pack, nullptr, 0), 0);

    // A replacements folder that is a file: no entries, no note.
    fs::create_directories(dir / "p1");
    testsupport::write_text(dir / "p1" / "replacements", "x");
    auto p1 = duckfix::create_pack(dir / "p1");
    ASSERT_TRUE(p1);
    EXPECT_EQ(info_of(p1.get()).replacement_count, 0u);
    EXPECT_EQ(info_of(p1.get()).ignored_count, 0u);

    // The replacements folder given itself (any letter case) loads the pack it belongs to.
    fs::create_directories(dir / "p2" / "Replacements");
    texfix::write_png(dir / "p2" / "Replacements" / (kName + ".png"));
    for (const fs::path& root : {dir / "p2", dir / "p2" / "Replacements"}) {
        auto p = duckfix::create_pack(root);
        ASSERT_TRUE(p);
        EXPECT_EQ(info_of(p.get()).root, (dir / "p2").string());
        // Given the parent, the path is built with the lower-case name whatever the folder on disk
        // is called. Given the folder itself, the caller's spelling is kept. The reported root is
        // the parent in both cases.
        EXPECT_EQ(p->replacements_dir, root == dir / "p2" ? dir / "p2" / "replacements" : root);
    }
}

TEST(DuckLoad, ScanNotesAndPrecedence) {
    testsupport::TempDir dir;
    const fs::path rep = dir / "replacements";
    // b is created and filled before a, so the expected winner from a shows that sorted paths
    // decide and not the order of creation.
    fs::create_directories(rep / "b");
    fs::create_directories(rep / "a");
    texfix::write_png(rep / "b" / (kName + ".png"), 4, 4, 1);
    texfix::write_png(rep / "a" / (kName + ".png"), 4, 4, 2);
    // The same name written with a lowercase hash, in a folder that sorts later.
    fs::create_directories(rep / "c");
    // The extension is no part of the key either, so this is a third file for the same texture.
    // ambiguous_count still ends at 1, since it counts textures with several files and not the
    // spare files.
    texfix::write_png(rep / "c" / ("texupload-C16-0123456789abcdef-16x8-0-0-16x8.webp"), 4, 4, 3);
    // An unrelated name is passed over silently. The next one begins like a replacement, so its
    // wrong extension earns a note.
    testsupport::write_text(rep / "readme.txt", "no note");
    testsupport::write_text(rep / "texupload-x.txt", "note");
    texfix::write_png(rep / "texupload-bad.png");
    texfix::write_png(rep / ("vram-write-" + kHex + "-16x8-0-0-16x8.png"));
    fs::path deep = rep;
    // Builds d0/d1/.../d15, sixteen levels below replacements. A file in d15 is still loaded,
    // while the one in e, a level further down, is not.
    for (int i = 0; i < 16; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep / "e");
    const std::string deep_name = "texupload-C16-" + kHex + "-32x8-0-0-32x8.png";
    texfix::write_png(deep / deep_name);
    texfix::write_png(deep / "e" / ("texupload-C16-" + kHex + "-48x8-0-0-48x8.png"));

    auto pack = duckfix::create_pack(dir.path());
    ASSERT_TRUE(pack);
    const DuckTexturePackInfo info = info_of(pack.get());
    EXPECT_EQ(info.replacement_count, 2u);  // the shared name and the file at depth 16
    EXPECT_EQ(info.ambiguous_count, 1u);
    EXPECT_EQ(pack->entries[0].path, (rep / "a" / (kName + ".png")).string());
    EXPECT_EQ(pack->entries[0].ambiguous, 1);
    EXPECT_EQ(pack->entries[1].path, (deep / deep_name).string());
    const std::string notes = info.diagnostic;
    EXPECT_NE(notes.find("unsupported replacement image format"), std::string::npos);
    EXPECT_NE(notes.find("invalid or unsupported replacement filename"), std::string::npos);
    EXPECT_NE(notes.find("replacement nesting exceeds 16 levels"), std::string::npos);
    // One note each: the .txt, the bad PNG name, the vram-write file, the nesting at depth 16 (the
    // file and the folder "e" that is not entered).
    EXPECT_EQ(info.ignored_count, 5u);
}

TEST(DuckLoad, NotesStopGrowingButKeepCounting) {
    testsupport::TempDir dir;
    auto pack = duckfix::create_pack(dir.path());
    ASSERT_TRUE(pack);
    const std::string message(100, 'n');
    for (int i = 0; i < 40; ++i) duck_texture_detail::note(*pack, message);
    EXPECT_EQ(pack->ignored_count, 40u);
    // Appended while at most 2047 characters were held: 21 messages (20 full ones give 2038).
    EXPECT_EQ(pack->notes.size(), 21u * 100 + 20 * 2);
}

// The note is compared with the whole notes text, so a row that expects one also proves that
// nothing else was complained about.
struct ConfigCase {
    std::string text;
    std::function<bool(const DuckTexturePack&)> check;
    std::string note;  // expected in the notes; empty: no note at all
};

// Each row is a config.yaml and what must come of it. A value that cannot be read leaves the
// setting at its default and adds a note, so the checks for 16 or 67108864 beside a note look for
// the untouched default. When a key is repeated, the last line wins. Booleans are accepted in
// several words and any letter case, but "enabled" is not one of them.
TEST(DuckConfig, SettingsTable) {
    // Edge values: 10000 cache entries are lowered to 4096 without a note, and 0 is kept as 0.
    // 70000 does not fit 16 bits, nor 4294967296 (2 to the 32nd) 32 bits, and both are refused. A
    // # starts a comment only after a space, so "32 # c" is 32 but "32#c" is invalid. A quoted
    // value is accepted only when nothing follows it.
    const std::vector<ConfigCase> cases = {
        {"",
         [](const DuckTexturePack& p) {
             // The values in force with an empty file; 67108864 bytes are 64 MiB.
             return p.config.dump_texture_width_threshold == 16 && p.config.dump_vram_write_width_threshold == 128 &&
                    p.config.dump_vram_write_force_alpha_channel == 1 && p.config.reduce_palette_range == 1 &&
                    p.rect_hash_cache_limit == 256 && p.snapshot_budget == 67108864 &&
                    p.worker.decode_budget == 67108864;
         },
         ""},
        {"# comment\n\n   \n", [](const DuckTexturePack& p) { return p.config.dump_texture_height_threshold == 16; },
         ""},
        {"DumpTexturePages: Yes\nDumpC16Textures: ON\n",
         [](const DuckTexturePack& p) { return p.config.dump_texture_pages == 1 && p.config.dump_c16_textures == 1; },
         ""},
        {"ReducePaletteRange: enabled\n", [](const DuckTexturePack& p) { return p.config.reduce_palette_range == 1; },
         "invalid config.yaml boolean: ReducePaletteRange"},
        {"MaxHashCacheEntries: 10000\n", [](const DuckTexturePack& p) { return p.rect_hash_cache_limit == 4096; }, ""},
        {"MaxHashCacheEntries: 0\nMaxHashCacheVRAMUsageMB: 0\n",
         [](const DuckTexturePack& p) { return p.rect_hash_cache_limit == 0 && p.snapshot_budget == 0; }, ""},
        {"MaxReplacementCacheVRAMUsage: 128\n",
         [](const DuckTexturePack& p) { return p.worker.decode_budget == 67108864; }, ""},
        {"MaxHashCacheVRAMUsageMB: 4294967296\n",
         [](const DuckTexturePack& p) { return p.snapshot_budget == 67108864; },
         "invalid config.yaml cache limit: MaxHashCacheVRAMUsageMB"},
        {"DumpTextureWidthThreshold: 32 # c\n",
         [](const DuckTexturePack& p) { return p.config.dump_texture_width_threshold == 32; }, ""},
        {"DumpTextureWidthThreshold: 32#c\n",
         [](const DuckTexturePack& p) { return p.config.dump_texture_width_threshold == 16; },
         "invalid config.yaml integer: DumpTextureWidthThreshold"},
        {"DumpTextureWidthThreshold: 70000\n",
         [](const DuckTexturePack& p) { return p.config.dump_texture_width_threshold == 16; },
         "invalid config.yaml integer: DumpTextureWidthThreshold"},
        {"DumpTextureWidthThreshold: -1\n",
         [](const DuckTexturePack& p) { return p.config.dump_texture_width_threshold == 16; },
         "invalid config.yaml integer: DumpTextureWidthThreshold"},
        {"ConvertCopiesToWrites: \"true\"\n",
         [](const DuckTexturePack& p) { return p.config.convert_copies_to_writes == 1; }, ""},
        {"ConvertCopiesToWrites: \"true\" # c\n",
         [](const DuckTexturePack& p) { return p.config.convert_copies_to_writes == 0; },
         "invalid config.yaml boolean: ConvertCopiesToWrites"},
        {"  DumpC16Textures: true\n", [](const DuckTexturePack& p) { return p.config.dump_c16_textures == 0; },
         "unsupported nested config.yaml option: DumpC16Textures"},
        {"Colours: 3\n", [](const DuckTexturePack&) { return true; }, "unsupported config.yaml option: Colours"},
        {"just words\n", [](const DuckTexturePack&) { return true; }, "unsupported config.yaml syntax"},
        {"DumpC16Textures: true\nDumpC16Textures: off\n",
         [](const DuckTexturePack& p) { return p.config.dump_c16_textures == 0; }, ""},
        {"ReplacementScaleLinearFilter: 1\n",
         [](const DuckTexturePack& p) { return duck_texture_pack_linear_filter(&p) == 1; }, ""},
        {"DumpTextureHeightThreshold: " + std::string(4097 - 28, '1') + "\nDumpTextureWidthThreshold: 8\n",
         [](const DuckTexturePack& p) {
             // The key with its colon and space has 28 characters, so the digits bring the line to
             // 4097. It is skipped whole, leaving the height at its default, and reading goes on
             // with the next line.
             return p.config.dump_texture_height_threshold == 16 && p.config.dump_texture_width_threshold == 8;
         },
         "oversized config.yaml line"},
    };
    // Every row gets its own folder and pack, so neither settings nor notes carry over.
    for (const ConfigCase& c : cases) {
        testsupport::TempDir dir;
        testsupport::write_text(dir / "config.yaml", c.text);
        auto pack = duckfix::create_pack(dir.path());
        ASSERT_TRUE(pack) << c.text;
        EXPECT_TRUE(c.check(*pack)) << c.text;
        if (c.note.empty())
            EXPECT_EQ(pack->ignored_count, 0u) << c.text << " -> " << pack->notes;
        else
            EXPECT_EQ(pack->notes, c.note) << c.text;
    }
}

TEST(DuckConfig, OversizedFileIsIgnored) {
    testsupport::TempDir dir;
    std::string text = "DumpC16Textures: true\n";
    // Pads the text to 1 MiB plus one byte. The valid first line must have no effect, which shows
    // that the file is dropped whole and not read up to the limit.
    text += std::string(1048577 - text.size(), '#');
    testsupport::write_text(dir / "config.yaml", text);
    auto pack = duckfix::create_pack(dir.path());
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->notes, "config.yaml exceeds 1 MiB");
    EXPECT_EQ(pack->config.dump_c16_textures, 0);
}

TEST(DuckConfig, Aliases) {
    testsupport::TempDir dir;
    const fs::path rep = dir / "replacements";
    fs::create_directories(rep / "sub");
    texfix::write_png(rep / "sub" / "image.png");
    texfix::write_png(rep / (kName + ".png"));
    // The width makes each name a different key, and later tells from source_width which row an
    // entry came from.
    auto alias = [&](int w) {
        return "texupload-C16-" + kHex + "-" + std::to_string(w) + "x8-0-0-" + std::to_string(w) + "x8";
    };
    struct AliasCase {
        std::string line;
        std::string note;  // empty: registered (or silently ignored)
    };
    // Targets are relative to the replacements folder. Parent steps, backslashes, drive letters,
    // absolute paths and unknown extensions are all refused with one note, and a missing target
    // has its own. After "|" the path must be on the next line, indented deeper than the key: six
    // spaces work, two do not.
    const std::vector<AliasCase> cases = {
        {"  " + alias(1) + ": sub/image.png", ""},
        {"  " + alias(2) + ".png: \"sub/image.png\"", ""},
        {"  " + alias(3) + ": ../sub/image.png", "unsupported alias path"},
        {"  " + alias(4) + ": sub\\..\\image.png", "unsupported alias path"},
        {"  " + alias(5) + ": C:image.png", "unsupported alias path"},
        {"  " + alias(6) + ": /sub/image.png", "unsupported alias path"},
        {"  " + alias(7) + ": sub/image.bmp", "unsupported alias path"},
        {"  " + alias(8) + ": sub/none.png", "alias target missing"},
        {"  " + alias(9) + ": |\n      sub/image.png", ""},
        {"  " + alias(10) + ": |\n  sub/image.png", "unsupported alias block"},
        {"  texupload-bad: sub/image.png", "invalid alias key"},
        {"  " + kName + ": sub/image.png", ""},  // never overrides the file
    };
    std::string text = "Aliases:\n";
    for (const AliasCase& c : cases) text += c.line + "\n";
    // A key at the left margin ends the Aliases section and still takes effect itself. The
    // indented alias after it is then just an unsupported nested option.
    text += "DumpC16Textures: true\n  " + alias(11) + ": sub/image.png\n";
    testsupport::write_text(dir / "config.yaml", text);
    auto pack = duckfix::create_pack(dir.path());
    ASSERT_TRUE(pack);
    // Notes are joined with "; " in the order of the lines, so the comparison also checks that
    // order and that the good rows left none.
    std::string expected_notes;
    for (const AliasCase& c : cases)
        if (!c.note.empty()) expected_notes += (expected_notes.empty() ? "" : "; ") + c.note;
    expected_notes += "; unsupported nested config.yaml option: " + alias(11);
    EXPECT_EQ(pack->notes, expected_notes);
    // The PNG found in the folder and the aliases of widths 1, 2 and 9. Files come before aliases,
    // which then follow in the order of their lines.
    ASSERT_EQ(pack->entries.size(), 4u);
    EXPECT_EQ(pack->entries[0].path, (rep / (kName + ".png")).string());
    // An alias that repeats a file's name is dropped without making the entry ambiguous.
    EXPECT_EQ(pack->entries[0].ambiguous, 0);
    EXPECT_EQ(pack->ambiguous_count, 0u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(pack->entries[i].path, (rep / "sub/image.png").string());
    EXPECT_EQ(pack->entries[3].key.source_width, 9);
    EXPECT_EQ(pack->config.dump_c16_textures, 1);
}

}  // namespace
