// Loading the CRC32-keyed pack: folder layouts, file names, Hashes.ini and the identity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "image_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Returns the filled struct by value so a check can read one field in a single expression. The
// path fields are plain pointers, so the tests read them while the pack is still alive.
HdTexturePackInfo info_of(const HdTexturePack* pack) {
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    return info;
}

}  // namespace

// Runs each folder layout through the same steps: build it in a new temporary folder, load it,
// then compare either the exact error text or the chosen folder and the counts.
TEST(HdTexturePackLoad, FindsTheReplacementFolder) {
    struct Case {
        const char* name;
        // The builder gets the parent of the pack root, so a case can put Hashes.ini one level
        // above the root, make the root a plain file or leave it out.
        std::function<void(const fs::path& top)> build;  // the pack root is top/root
        const char* error;                              // null: loads
        const char* replacement_dir;                    // relative to top
        uint64_t hashes;
    };
    // Writes exactly one numeric PNG, which is why every loading case expects a replacement count
    // of 1. The zero-padded name is the same key as "abcd-1" in the Hashes.ini texts.
    auto replacements = [](const fs::path& dir) {
        fs::create_directories(dir);
        texfix::write_png(dir / "0000ABCD-00000001.png");
    };
    const Case cases[] = {
        {"numeric PNGs in the root win over Hashes.ini beside a replacement folder",
         [&](const fs::path& top) {
             // Both layouts are present here and the root must win. The key 0-0 has no PNG, yet it
             // counts towards the 2 expected hashes, so parsed lines are counted without regard to
             // files.
             replacements(top / "root");
             testsupport::write_text(top / "root/Hashes.ini", "abcd-1=own\n0-0=x\n");
             replacements(top / "root/game-texture-replacements");
         },
         nullptr, "root", 2},
        {"the parent's Hashes.ini when the root has none",
         [&](const fs::path& top) {
             replacements(top / "root");
             testsupport::write_text(top / "Hashes.ini", "abcd-1=parent\n");
         },
         nullptr, "root", 1},
        {"Hashes.ini beside one replacement folder",
         [&](const fs::path& top) {
             fs::create_directories(top / "root");
             // The root holds no PNG of its own, so the search moves on to the subfolder. Its
             // capital letters show that the suffix is compared without regard to case.
             testsupport::write_text(top / "root/Hashes.ini", "abcd-1=v\n");
             replacements(top / "root/B-Texture-Replacements");
         },
         nullptr, "root/B-Texture-Replacements", 1},
        {"two replacement folders",
         [&](const fs::path& top) {
             fs::create_directories(top / "root");
             testsupport::write_text(top / "root/Hashes.ini", "abcd-1=v\n");
             // The two names differ in prefix and in case, and both must count as replacement
             // folders. Neither is preferred; the load fails.
             replacements(top / "root/A-texture-replacements");
             replacements(top / "root/B-Texture-Replacements");
         },
         "pack root must contain exactly one *-texture-replacements directory", nullptr, 0},
        {"Hashes.ini without a replacement folder",
         [&](const fs::path& top) {
             // A subfolder without the suffix does not count, so zero candidates give the same
             // message as two.
             fs::create_directories(top / "root/other");
             testsupport::write_text(top / "root/Hashes.ini", "abcd-1=v\n");
         },
         "pack root must contain exactly one *-texture-replacements directory", nullptr, 0},
        {"neither layout",
         [&](const fs::path& top) {
             fs::create_directories(top / "root");
             // A PNG whose name is not a key does not make the root a replacement folder, and with
             // no Hashes.ini the second layout is ruled out too.
             texfix::write_png(top / "root/notes.png");
         },
         "no numeric PNGs or Hashes.ini + replacement directory found", nullptr, 0},
        {"a replacement folder without numeric PNGs",
         [&](const fs::path& top) {
             // The one replacement folder is found, so the message is about its contents and
             // differs from the one for zero or two folders.
             fs::create_directories(top / "root/x-texture-replacements");
             testsupport::write_text(top / "root/Hashes.ini", "");
         },
         "replacement directory has no numeric PNGs", nullptr, 0},
        {"a file as root",
         [&](const fs::path& top) { testsupport::write_text(top / "root", "not a folder"); },
         "HD asset root is not a directory", nullptr, 0},
        {"a missing root", [](const fs::path&) {}, "HD asset root is not a directory", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir top;
        c.build(top.path());
        std::string error;
        texfix::PackPtr pack = texfix::create_pack(top / "root", &error);
        if (c.error) {
            EXPECT_EQ(pack, nullptr);
            EXPECT_EQ(error, c.error);
            // A failed load leaves no pack to query, so the checks below apply only to the loading
            // cases.
            continue;
        }
        // A failure here ends the whole test, so the remaining cases do not run. Going on would
        // query a null pack.
        ASSERT_NE(pack, nullptr) << error;
        EXPECT_EQ(error, "");
        const HdTexturePackInfo info = info_of(pack.get());
        EXPECT_EQ(info.root, (top.path() / "root").string());
        EXPECT_EQ(info.replacement_dir, (top.path() / c.replacement_dir).lexically_normal().string());
        EXPECT_EQ(info.hashes_ini_count, c.hashes);
        // In the first case the nested folder holds a PNG with the same key. Had both folders been
        // scanned, the key would be ambiguous and the count 0.
        EXPECT_EQ(info.replacement_count, 1u);
    }
}

TEST(HdTexturePackLoad, RootComesFromTheArgumentOrTheEnvironment) {
    testsupport::TempDir top;
    fs::create_directories(top / "p");
    texfix::write_png(top / "p/1-2.png");

    // The variable belongs to the whole process, so a value inherited from the shell has to go
    // before the unset case can be tested.
    unsetenv("KESTRIVEL_HD_TEXTURE_ROOT");
    // A non-null start value proves that a failed create writes null to the output.
    HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(1);
    char error[128];
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, error, sizeof error), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(error, "HD asset root is unset (KESTRIVEL_HD_TEXTURE_ROOT)");
    setenv("KESTRIVEL_HD_TEXTURE_ROOT", "", 1);
    // An empty argument falls back to the environment just as null does, and an empty variable
    // counts as unset.
    EXPECT_EQ(hd_texture_pack_create("", &pack, error, sizeof error), 0);
    EXPECT_STREQ(error, "HD asset root is unset (KESTRIVEL_HD_TEXTURE_ROOT)");

    // A relative root with a trailing separator is made absolute against the current folder.
    setenv("KESTRIVEL_HD_TEXTURE_ROOT", "p/", 1);
    const fs::path here = fs::current_path();
    // The current folder is process-wide state. It is put back right after the load, so the root
    // checked below must already have been made absolute.
    fs::current_path(top.path());
    ASSERT_EQ(hd_texture_pack_create(nullptr, &pack, error, sizeof error), 1) << error;
    fs::current_path(here);
    unsetenv("KESTRIVEL_HD_TEXTURE_ROOT");
    // Success empties the buffer, which still held the message of the previous failure.
    EXPECT_STREQ(error, "");
    EXPECT_EQ(info_of(pack).root, (top.path() / "p").string());
    hd_texture_pack_destroy(pack);

    // The message is cut to the buffer; a null out touches nothing else.
    char small[8];
    // Eight bytes hold seven characters and the terminator, hence "HD asse".
    EXPECT_EQ(hd_texture_pack_create((top.path() / "none").c_str(), &pack, small, sizeof small), 0);
    EXPECT_STREQ(small, "HD asse");
    // This folder has no usable layout either, so the message shows that the output pointer is
    // checked before the folder is searched.
    EXPECT_EQ(hd_texture_pack_create(top.path().c_str(), nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "out_pack is null");
    // A caller that does not want the message may pass a null buffer of size 0; the result is
    // still 0.
    EXPECT_EQ(hd_texture_pack_create((top.path() / "none").c_str(), &pack, nullptr, 0), 0);
}

// A key name is two hex fields of one to eight digits joined by a dash, where the second may be
// the word "index". Letter case does not matter, in the extension either.
TEST(HdTexturePackLoad, ReadsOnlyNumericPngNames) {
    testsupport::TempDir top;
    const char* accepted[] = {"1A2B3C4D-00FF00FF.PNG", "0000abcd-1.png", "12345678-index.Png"};
    // Each name breaks one rule, among them a third field, a missing field, nine digits, a space,
    // a 0x prefix, a sign, a letter outside hex and text after "index".
    const char* ignored[] = {"1a2b3c4d-00ff00ff-2.png", "1a2b3c4d.png", "123456789-1.png", " 1a2b3c4d-1.png",
                             "1a2b3c4d-1.png.bak", "1a2b3c4d-0x1.png", "1a2b3c4d-+1.png", "-1.png", "1-.png",
                             "1-2 .png", "g-1.png", "1-index2.png"};
    for (const char* name : accepted) texfix::write_png(top / name);
    for (const char* name : ignored) texfix::write_png(top / name);
    fs::create_directories(top / "00000001-00000001.png");  // a folder, not a file
    texfix::PackPtr pack = texfix::create_pack(top.path());
    ASSERT_NE(pack, nullptr);
    const HdTexturePackInfo info = info_of(pack.get());
    // Ignored PNGs and the folder named like a key are left out of this count as well, not just
    // out of the replacements.
    EXPECT_EQ(info.png_count, 3u);
    EXPECT_EQ(info.replacement_count, 3u);
    EXPECT_EQ(info.ambiguous_count, 0u);

    HdTextureEntryInfo entry;
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 0x1A2B3C4D, 0x00FF00FF, &entry), 1);
    // The lookup goes by number, but the path keeps the spelling found on disk.
    EXPECT_EQ(entry.path, (top.path() / "1A2B3C4D-00FF00FF.PNG").string());
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xABCD, 1, &entry), 1);
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x12345678, kHdTextureIndexClut, &entry), 1);
    EXPECT_EQ(entry.clut_hash, kHdTextureIndexClut);
    // The texture CRC is known but this CLUT hash is not; both halves must match. The miss also
    // clears the path left by the earlier hit.
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1A2B3C4D, 1, &entry), 0);
    EXPECT_EQ(entry.path, nullptr);
    // A null pack gives -1, which a caller can tell from 0 for a missing key.
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0xABCD, 1, &entry), -1);
}

// Ambiguity is counted per key, not per file, and an ambiguous key is no replacement. The pack
// still loads, and its other keys stay usable.
TEST(HdTexturePackLoad, ARepeatedKeyIsAmbiguousOnce) {
    struct Case {
        std::vector<const char*> files;
        uint32_t clut;  // of the repeated key 0xABCD-clut
        uint64_t pngs, ambiguous, replacements;
    };
    // In the first row "index" and FFFFFFFF are the same key, so two files give one ambiguous key
    // and no replacement. The second row has three spellings of one key, still counted once. In
    // the third, 1-1 is unaffected and stays as the single replacement.
    const Case cases[] = {
        {{"abcd-index.png", "abcd-FFFFFFFF.png"}, kHdTextureIndexClut, 2, 1, 0},
        {{"abcd-1.png", "ABCD-00000001.png", "0000abcd-01.png"}, 1, 3, 1, 0},
        {{"abcd-1.png", "ABCD-00000001.png", "1-1.png"}, 1, 3, 1, 1},
    };
    for (const Case& c : cases) {
        testsupport::TempDir top;
        for (const char* name : c.files) texfix::write_png(top / name);
        texfix::PackPtr pack = texfix::create_pack(top.path());
        ASSERT_NE(pack, nullptr);
        const HdTexturePackInfo info = info_of(pack.get());
        EXPECT_EQ(info.png_count, c.pngs);
        EXPECT_EQ(info.ambiguous_count, c.ambiguous);
        EXPECT_EQ(info.replacement_count, c.replacements);
        // Filled with junk so the check below proves that an ambiguous lookup, which returns 2,
        // clears the path.
        HdTextureEntryInfo entry{1, 1, "x", "y"};
        EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xABCD, c.clut, &entry), 2);
        EXPECT_EQ(entry.path, nullptr);
    }
}

TEST(HdTexturePackLoad, ParsesHashesIni) {
    testsupport::TempDir top;
    // Lookups find entries by PNG, so each key whose value is checked below needs a file.
    for (const char* name : {"0000abcd-1.png", "10-20.png", "30-index.png", "40-40.png"}) texfix::write_png(top / name);
    testsupport::write_text(top / "Hashes.ini",
                            "[Section one]\r\n"
                            "  0000abcd-1 = first  \r\n"
                            "# 10-20=comment\r\n"
                            "abcd-00000001=second\r\n"
                            "10-20\t=\tin a section\r\n"
                            "[Another]\n"
                            "30-INDEX=index value\n"
                            "40-40=\n"
                            "no equals sign\n"
                            "bad key=value\n"
                            "50-50=no png for this key");
    texfix::PackPtr pack = texfix::create_pack(top.path());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(info_of(pack.get()).hashes_ini_count, 4u);
    struct Expect {
        uint32_t crc, clut;
        const char* value;
    };
    // For a repeated key the later line wins, whatever its zero padding. Blanks, tabs and carriage
    // returns around key and value are trimmed, while inner spaces stay. A key with nothing after
    // the equals sign yields an empty string, not null.
    const Expect expected[] = {{0xABCD, 1, "second"}, {0x10, 0x20, "in a section"},
                               {0x30, kHdTextureIndexClut, "index value"}, {0x40, 0x40, ""}};
    for (const Expect& e : expected) {
        HdTextureEntryInfo entry;
        ASSERT_EQ(hd_texture_pack_lookup(pack.get(), e.crc, e.clut, &entry), 1);
        EXPECT_STREQ(entry.hashes_value, e.value);
    }
}

TEST(HdTexturePackLoad, IdentityDependsOnlyOnTheFileNames) {
    testsupport::TempDir a, b, c;
    for (const char* name : {"1-2.png", "abcd-index.png", "FFFFFFFF-0.png"}) {
        // Both packs get the same names with different image arguments, so an identity that took
        // in file contents would differ.
        texfix::write_png(a / name, 4, 4, 1);
        texfix::write_png(b / name, 8, 2, 2);
    }
    // Only the second pack has a Hashes.ini, so the equality below also shows that its values stay
    // out of the identity.
    testsupport::write_text(b / "Hashes.ini", "1-2=something\n");
    for (const char* name : {"1-2.png", "abcd-index.png"}) texfix::write_png(c / name);
    texfix::PackPtr pa = texfix::create_pack(a.path()), pb = texfix::create_pack(b.path()),
                    pc = texfix::create_pack(c.path());
    ASSERT_TRUE(pa && pb && pc);
    EXPECT_EQ(hd_texture_pack_identity(pa.get()), hd_texture_pack_identity(pb.get()));
    EXPECT_NE(hd_texture_pack_identity(pa.get()), hd_texture_pack_identity(pc.get()));
    // FNV-1a-32 over the single key 0x00000001'00000002, bytes least significant first.
    testsupport::TempDir d;
    texfix::write_png(d / "1-2.png");
    texfix::PackPtr pd = texfix::create_pack(d.path());
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 8; ++i) {
        // The texture CRC is the upper half of the key and the CLUT hash the lower, so the bytes
        // go in as 02 00 00 00 01 00 00 00.
        h ^= static_cast<uint8_t>(0x0000000100000002ull >> (8 * i));
        h *= 0x01000193u;
    }
    EXPECT_EQ(hd_texture_pack_identity(pd.get()), h);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    // Every field starts non-empty, so the checks show that a null pack resets the struct instead
    // of leaving it alone.
    HdTexturePackInfo info{"x", "y", 1, 2, 3, 4};
    hd_texture_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.root, nullptr);
    EXPECT_EQ(info.png_count, 0u);
    // No expectation follows: the call passes if it returns without writing through the null
    // pointer.
    hd_texture_pack_get_info(pd.get(), nullptr);
}

TEST(HdTexturePackLoad, ANameThatIsNotUtf8FailsWithItsOwnMessage) {
    testsupport::TempDir top;
    // The byte 0xFF occurs in no valid UTF-8 text. The test needs a file system that accepts such
    // a name.
    const fs::path bad = top / std::string("root\xff");
    fs::create_directories(bad);
    // With a proper numeric PNG inside, the folder's name is the only reason left for the load to
    // fail.
    texfix::write_png(bad / "1-2.png");
    std::string error;
    EXPECT_EQ(texfix::create_pack(bad, &error), nullptr);
    EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << error;
}
