// The stock disc image as the plan installer reads it: cue sheets' data files, byte ranges in raw
// and user coordinates, and the decoder's argument quoting and lookup.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mods/runtime/runtime_mods.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Writes small cue sheets and a generated disc into a temporary folder and checks how the
// installer finds the data file and hashes ranges of it. The expected digests are computed
// separately from the raw file's bytes, so wrong sector arithmetic shows up as a different hash.
// The last test covers the external decoder: how its arguments are quoted and where its program is
// looked for.
std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Emits two lower-case digits per byte, high half first, to match the digest text that
// sha256_disc_range returns.
std::string sha256_hex(const std::vector<uint8_t>& data) {
    uint8_t d[32];
    psx_sha256_compute(data.data(), data.size(), d);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) s += digits[b >> 4], s += digits[b & 15];
    return s;
}

TEST(StockImage, CueSheetsNameTheirFirstDataFile) {
    testsupport::TempDir dir;
    // The keyword may be indented and in lower case, and a quoted name may contain spaces. An
    // unquoted name ends at the tab. A line with an unclosed quote is passed over for the next
    // FILE line, and a sheet without one is an error.
    const struct {
        std::string text;
        std::string file;  // empty: the error
    } cases[] = {
        {"  \tfile \"track one.bin\" BINARY\nFILE \"two.bin\" BINARY\n", "track one.bin"},
        {"REM x\nFILE plain.bin\tBINARY\n", "plain.bin"},
        {"FILE \"open.bin BINARY\nFILE next.bin BINARY\n", "next.bin"},
        {"TRACK 01 MODE2/2352\n", ""},
    };
    for (const auto& c : cases) {
        testsupport::write_text(dir / "d.cue", c.text);
        std::string error;
        const fs::path got = raw_image_path(dir / "d.cue", &error);
        if (c.file.empty()) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "d.cue").string());
        } else {
            EXPECT_EQ(got, dir / c.file) << c.text;
        }
    }
    // A path that is not a cue sheet comes back unchanged, even though no such file was created
    // here, and the error pointer may be null.
    EXPECT_EQ(raw_image_path(dir / "x.iso", nullptr), dir / "x.iso");
    std::string error;
    EXPECT_TRUE(raw_image_path(dir / "missing.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir / "missing.cue").string());
}

TEST(StockImage, UserRangesOfARawImageSkipEachSectorsHeader) {
    testsupport::TempDir dir;
    mkdisc::DiscSpec spec;
    std::vector<uint8_t> data(8 * 2048);
    // As 13 is odd, any 256 successive bytes are all different, so a read that is off by a few
    // bytes changes the digest.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
    spec.files.push_back({"DATA.BIN", data});
    std::string error;
    ASSERT_TRUE(mkdisc::write_disc(spec, (dir / "d.cue").string(), error)) << error;
    const std::vector<uint8_t> raw = bytes_of(raw_image_path(dir / "d.cue", nullptr));
    // The ranges below reach into sector 17, so at least 18 sectors of 2352 bytes must exist
    // before the iterators are formed.
    ASSERT_GT(raw.size(), 18u * 2352);

    // 100 bytes from 2,000 into user sector 16: 48 bytes there, 52 at the start of sector 17.
    std::vector<uint8_t> expected(raw.begin() + 16 * 2352 + 24 + 2000, raw.begin() + 16 * 2352 + 24 + 2048);
    // In a raw sector the 2048 user bytes follow 24 bytes of sync, header and subheader, so sector
    // 17's data starts at 17 * 2352 + 24 = 40,008.
    expected.insert(expected.end(), raw.begin() + 17 * 2352 + 24, raw.begin() + 17 * 2352 + 24 + 52);
    std::string digest;
    ASSERT_TRUE(sha256_disc_range(dir / "d.cue", ModPatchTarget::disc_user, 16 * 2048 + 2000, 100, digest, &error))
        << error;
    EXPECT_EQ(digest, sha256_hex(expected));

    // Raw coordinates read the file's bytes as they are.
    ASSERT_TRUE(sha256_disc_range(dir / "d.cue", ModPatchTarget::disc_raw, 5000, 3000, digest, &error));
    // Bytes 5000 to 8000 cross the sector boundary at 7056, so the hash includes that sector's
    // header bytes.
    EXPECT_EQ(digest, sha256_hex(std::vector<uint8_t>(raw.begin() + 5000, raw.begin() + 8000)));
    // A length of zero succeeds and gives the digest of empty input.
    ASSERT_TRUE(sha256_disc_range(dir / "d.cue", ModPatchTarget::disc_raw, 0, 0, digest, &error));
    EXPECT_EQ(digest, sha256_hex({}));

    for (const auto target : {ModPatchTarget::disc_raw, ModPatchTarget::disc_user}) {
        // The range starts 10 bytes before the end of the file and asks for 2363, which is too
        // long in raw coordinates; in user coordinates, where a sector counts only 2048 bytes, the
        // start already lies past the end.
        EXPECT_FALSE(sha256_disc_range(dir / "d.cue", target, raw.size() - 10, 11 + 2352, digest, &error));
        EXPECT_EQ(error, "overlay expected range exceeds stock image");
    }
}

TEST(StockImage, DecoderArgumentsAndLookup) {
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"C:\\Games\\disc.bin", L"C:\\Games\\disc.bin"},
        {L"", L""},
        {L"C:\\My Games\\disc.bin", L"\"C:\\My Games\\disc.bin\""},
        {L"C:\\My Games\\", L"\"C:\\My Games\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out);

    testsupport::TempDir dir;
    // A path given by the caller is returned as it is; with an empty one, the decoder is found in
    // the folder that holds the mods folder. An empty file is enough for the lookup.
    EXPECT_EQ(xdelta3_decoder_path(dir / "mods", "/opt/x/xdelta3"), fs::path("/opt/x/xdelta3"));
    testsupport::write_text(dir / "xdelta3", "");
    EXPECT_EQ(xdelta3_decoder_path(dir / "mods", ""), dir / "xdelta3");
}

}  // namespace
}  // namespace KestrivelV4
