// Disc digests and their cache file: cue sheets chain their BINARY tracks, a changed file gets a new
// cache line, and a cancelled hash leaves no line behind; the replay identity built on them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx/disc_digest.h"
#include "psx/input_route_file.h"
#include "psx/replay_identity.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A file that does not exist gives no lines, so a test can tell that nothing was cached without
// checking for the file first.
std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    if (!fs::exists(p)) return out;
    const std::string t = testsupport::read_text(p);
    for (size_t at = 0; at < t.size();) {
        const size_t end = t.find('\n', at);
        out.push_back(t.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) out.push_back(line.substr(at, tab - at));
    // The text after the last tab is a field too, so four tabs give five fields, empty ones
    // included.
    out.push_back(line.substr(at));
    return out;
}

class DiscDigest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path cache;
    void SetUp() override {
        cache = dir.path() / "disc_digests.tsv";
        // The cache path and the cancel flag belong to the process, so each test sets its own path
        // and clears the flag, and TearDown takes the path away before the temporary directory
        // goes.
        disc_digest_cache_set_path(cache.c_str());
        disc_digest_cache_cancel(0);
    }
    void TearDown() override { disc_digest_cache_set_path(nullptr); }
};

TEST_F(DiscDigest, CueSheetsChainTheirBinaryTracks) {
    testsupport::write_text(dir.path() / "a.bin", "track one");
    testsupport::write_text(dir.path() / "b.bin", "track two");
    const fs::path cue = dir.path() / "game.CUE";
    // The sheet mixes what the parser must cope with: a byte order mark, a line that merely begins
    // with FILE, indentation, both line endings, lower-case binary and trailing spaces, under an
    // upper-case extension.
    testsupport::write_text(cue,
                            "\xEF\xBB\xBF" "FILES are ignored\r\n  FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE2/2352\n"
                            "FILE \"b.bin\" binary  \n");
    uint32_t kind = 0;
    uint8_t first[32], second[32];
    ASSERT_EQ(disc_digest_of(cue.c_str(), &kind, first, 1), nullptr);
    EXPECT_EQ(kind, 1u);
    // The new text is nine bytes long like the old one, so the difference must come from the
    // content, not the size.
    testsupport::write_text(dir.path() / "b.bin", "track 2!!");
    ASSERT_EQ(disc_digest_of(cue.c_str(), &kind, second, 1), nullptr);
    EXPECT_NE(std::memcmp(first, second, 32), 0) << "a changed track changes the digest";

    uint8_t d[32];
    EXPECT_EQ(disc_digest_of((dir.path() / "a.bin").c_str(), &kind, d, 1), nullptr);
    EXPECT_EQ(kind, 2u);
    struct Case {
        const char* sheet;
        const char* reason;
    } cases[] = {
        {"FILE \"a.wav\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE a.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
        {"FILE \"a.bin\" BINARY extra\n", "cue FILE line is not a quoted BINARY track"},
        {"TRACK 01 AUDIO\n", "cue sheet has no tracks"},
        {"FILE \"missing.bin\" BINARY\n", "cannot read a cue track"},
    };
    for (const Case& c : cases) {
        testsupport::write_text(cue, c.sheet);
        const char* e = disc_digest_of(cue.c_str(), &kind, d, 1);
        // A null result means success; it is turned into "ok" so that a sheet wrongly accepted
        // fails with a readable message.
        EXPECT_STREQ(e ? e : "ok", c.reason) << c.sheet;
    }
    EXPECT_STREQ(disc_digest_of("", &kind, d, 1), "no disc is mounted");
}

TEST_F(DiscDigest, CacheLinesKeyTheFileAndATouchAppendsAnother) {
    const fs::path image = dir.path() / "disc.bin";
    // 65537 is one byte more than 64 KiB, so the size is no multiple of a usual read block.
    testsupport::write_file(image, std::vector<uint8_t>(65537, 7));
    uint8_t d[32], again[32];
    ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), d), 1);
    std::vector<std::string> l = lines(cache);
    ASSERT_EQ(l.size(), 1u);
    const std::vector<std::string> f = fields(l[0]);
    // Five tab-separated fields: size, modification time, a 16-character field, the SHA-256 as 64
    // hex digits for its 32 bytes, and the path.
    ASSERT_EQ(f.size(), 5u) << l[0];
    EXPECT_EQ(f[0], "65537");
    EXPECT_EQ(f[2].size(), 16u);
    EXPECT_EQ(f[3].size(), 64u);
    EXPECT_EQ(f[4], image.string());
    // A hit reads the cache: the same digest, no new line.
    ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), again), 1);
    EXPECT_EQ(std::memcmp(d, again, 32), 0);
    EXPECT_EQ(lines(cache).size(), 1u);
    // A new modification time misses and appends a second line for the same path.
    struct utimbuf t {1000000, 1000000};
    // The content stays the same, so the digest must match again although the line for the old
    // time no longer fits.
    ASSERT_EQ(utime(image.c_str(), &t), 0);
    ASSERT_EQ(disc_digest_cache_sha256(image.c_str(), again), 1);
    l = lines(cache);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(fields(l[1])[1], "1000000");
    EXPECT_EQ(std::memcmp(d, again, 32), 0);
}

TEST_F(DiscDigest, CancelledHashWritesNoLine) {
    const fs::path image = dir.path() / "big.bin";
    testsupport::write_file(image, std::vector<uint8_t>(64u << 20, 1));
    uint8_t d[32];
    // The flag is set before the call, so the outcome does not depend on timing; clearing it lets
    // the same file be hashed and cached.
    disc_digest_cache_cancel(1);
    EXPECT_EQ(disc_digest_cache_sha256(image.c_str(), d), 0);
    EXPECT_TRUE(lines(cache).empty());
    disc_digest_cache_cancel(0);
    EXPECT_EQ(disc_digest_cache_sha256(image.c_str(), d), 1);
    EXPECT_EQ(lines(cache).size(), 1u);
}

TEST_F(DiscDigest, IdentityNeedsASerialAndABiosFile) {
    testsupport::write_text(dir.path() / "disc.iso", "iso");
    InputRouteMeta r{};
    char error[128];
    replay_identity_set_product("SLUS-00001", (dir.path() / "disc.iso").c_str(), "bios/SCPH1001.BIN");
    // The stem drops the directory and the extension. A name such as .bios, whose only dot comes
    // first, has no extension and stays whole.
    EXPECT_STREQ(replay_identity_bios_stem(), "SCPH1001");
    ASSERT_EQ(replay_identity_identity(&r, 1, 0, error, sizeof error), 1) << error;
    EXPECT_STREQ(r.boot_mode, "hle-calls");
    EXPECT_STREQ(r.bios, "SCPH1001");
    EXPECT_EQ(std::strlen(r.pin), 40u);
    EXPECT_EQ(r.digest_kind, 2u);
    replay_identity_set_product("SLUS-00001", "x.iso", ".bios");
    EXPECT_STREQ(replay_identity_bios_stem(), ".bios");
    // An empty serial alone is enough for a refusal; the image and BIOS names are still given.
    replay_identity_set_product("", "x.iso", "b.bin");
    EXPECT_EQ(replay_identity_identity(&r, 0, 0, error, sizeof error), 0);
    EXPECT_STREQ(error, "a disc with a boot serial and a BIOS file are required");
}

}  // namespace
