// Donor media: the formats, their size and digest checks, and the Mode 2 file view.
#include "mods/mod_packages/donor_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mods/mod_packages/package_routines.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "tools/mkdisc.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;

// Builds one small disc twice, as a cooked .iso and a raw .bin, and checks what load_mod_media
// accepts, refuses and hands back for discs, ROMs and plain files. The sha helper digests the
// bytes a load should yield, and load is then asked to match that digest, so a conversion that
// went wrong would be refused. SetUp runs before each test. The fixture's media and error are
// overwritten from one load to the next, so a check on media speaks of the latest load.
std::string sha(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

class DonorMedia : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::shared_ptr<const std::vector<uint8_t>> media;
    std::string error;
    std::vector<uint8_t> cooked;

    void SetUp() override {
        mkdisc::DiscSpec spec;
        // With 2048 data bytes to a sector, the first file fits in one sector and the second takes
        // three: 2048 + 2048 + 904.
        spec.files = {{"SYSTEM.CNF", std::vector<uint8_t>(100, 'S')},
                      {"MOVIE/INTRO.STR", std::vector<uint8_t>(5000, 'M')}};
        cooked = mkdisc::build_iso(spec.files, spec.iso);
        ASSERT_TRUE(mkdisc::write_disc(spec, (dir / "donor.iso").string(), error)) << error;
        ASSERT_TRUE(mkdisc::write_disc(spec, (dir / "donor.bin").string(), error)) << error;
    }
    // Folds the outcome into one string. The error text is looked at only after a failure, so
    // words left from an earlier refusal cannot show up after a success.
    std::string load(const fs::path& path, const std::string& format, uint64_t size, const std::string& digest) {
        return load_mod_media(path, format, size, digest, media, &error) ? "(loaded)" : error;
    }
};

TEST_F(DonorMedia, Discs) {
    const uint64_t w = cooked.size() / 2048;
    EXPECT_EQ(load(dir / "donor.bin", "psx-disc", cooked.size(), sha(cooked)), "(loaded)");
    EXPECT_EQ(*media, cooked);
    EXPECT_EQ(load(dir / "donor.iso", "psx-disc", cooked.size(), sha(cooked)), "(loaded)");
    // 64 zeros are a well-formed digest that does not match, while 64 capital A's are refused for
    // their form. The psx-mode2 row gives the right size for 2336-byte sectors, so the cooked file
    // itself is what gets refused.
    const struct {
        const char* file;
        std::string format;
        uint64_t size;
        std::string digest;
        std::string error;
    } refused[] = {
        {"donor.bin", "psx-disc", cooked.size(), std::string(64, '0'), "donor SHA-256 does not match"},
        {"donor.bin", "psx-disc", cooked.size() + 1, sha(cooked), "donor data-track size does not match"},
        {"donor.iso", "psx-mode2", w * 2336, sha(cooked),
         "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
        {"donor.bin", "psx-mode", w * 2336, sha(cooked), "unsupported donor media format"},
        {"donor.bin", "psx-disc", cooked.size(), std::string(64, 'A'), "invalid donor size or SHA-256"},
        {"missing.bin", "psx-disc", cooked.size(), sha(cooked), "cannot open donor disc"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(load(dir / c.file, c.format, c.size, c.digest), c.error) << c.file << " " << c.format;
        // The loads above left media set, so a refusal has to clear it, not just leave it alone.
        EXPECT_FALSE(media);
    }
}

TEST_F(DonorMedia, Mode2View) {
    const uint64_t w = cooked.size() / 2048;
    const std::vector<uint8_t> raw = testsupport::read_file(dir / "donor.bin");
    std::vector<uint8_t> stored;
    // Dropping the 12 sync and 4 header bytes of a 2352-byte raw sector leaves 2336. Sector 1 is
    // copied from 2368 up to 4704.
    for (uint64_t s = 0; s < w; ++s)
        stored.insert(stored.end(), raw.begin() + long(s * 2352 + 16), raw.begin() + long(s * 2352 + 2352));
    ASSERT_EQ(load(dir / "donor.bin", "psx-mode2", w * 2336, sha(stored)), "(loaded)");
    // The view gets a bare pointer and size, so media must stay loaded while disc is in use.
    ModMode2Disc disc{media->data(), media->size()};
    std::vector<uint8_t> out;
    ASSERT_TRUE(disc.read("system.cnf", out));
    EXPECT_EQ(out, std::vector<uint8_t>(100, 'S'));
    // In turn: a directory, a dot component, a name that does not exist, a path going on past a
    // file, and no path.
    for (const char* bad : {"MOVIE", "./SYSTEM.CNF", "NONE", "SYSTEM.CNF/X", ""})
        EXPECT_FALSE(disc.read(bad, out)) << bad;

    // A movie in Form 2 sectors: found, but its bytes are not plain data.
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(disc.find("\\MOVIE\\INTRO.STR", lba, size));
    EXPECT_EQ(size, 5000u);
    std::vector<uint8_t> form2 = *media;
    // Byte 2 of a stored sector is the submode, where 0x20 marks Form 2. The directory sectors
    // stay as they were, so find still succeeds.
    for (uint32_t s = lba; s < lba + 3; ++s) form2[s * 2336 + 2] |= 0x20;
    const ModMode2Disc movie{form2.data(), form2.size()};
    EXPECT_TRUE(movie.find("MOVIE/INTRO.STR", lba, size));
    EXPECT_FALSE(movie.read("MOVIE/INTRO.STR", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(DonorMedia, FilesAndRoms) {
    std::vector<uint8_t> big(64);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    // These four bytes open a big-endian ROM. The swapped file starts 37 80 40 12 and the
    // little-endian one 40 12 37 80; both must be put back in order before the digest of big can
    // match.
    big[0] = 0x80, big[1] = 0x37, big[2] = 0x12, big[3] = 0x40;
    std::vector<uint8_t> swapped = big, little = big;
    for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    for (size_t i = 0; i < big.size(); i += 4) std::reverse(little.begin() + long(i), little.begin() + long(i) + 4);
    testsupport::write_file(dir / "swapped.v64", swapped);
    testsupport::write_file(dir / "little.n64", little);
    EXPECT_EQ(load(dir / "swapped.v64", "n64-rom", 64, sha(big)), "(loaded)");
    EXPECT_EQ(*media, big);
    EXPECT_EQ(load(dir / "little.n64", "n64-rom", 64, sha(big)), "(loaded)");
    EXPECT_EQ(*media, big);

    testsupport::write_file(dir / "short.z64", std::vector<uint8_t>(63, 0x80));
    // 63 is the file's true size, so this is the ROM size rule and not a mismatch.
    EXPECT_EQ(load(dir / "short.z64", "n64-rom", 63, sha(big)), "invalid N64 ROM size");
    testsupport::write_file(dir / "odd.z64", std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(load(dir / "odd.z64", "n64-rom", 64, sha(big)), "unrecognized N64 ROM byte order");
    EXPECT_EQ(load(dir / "odd.z64", "file", 64, sha(std::vector<uint8_t>(64, 0x11))), "(loaded)");
    EXPECT_EQ(load(dir / "odd.z64", "file", 63, sha(big)), "donor file size does not match");
    // Neither waited for nor read: a FIFO and a device in the donor file's place.
    ASSERT_EQ(mkfifo((dir / "pipe.z64").c_str(), 0600), 0);
    // Opening a FIFO to read normally blocks until a writer comes, and /dev/zero never ends, so
    // the kind of file has to be known first.
    EXPECT_EQ(load(dir / "pipe.z64", "file", 64, sha(big)),
              "cannot open donor file " + (dir / "pipe.z64").string() + ": is a FIFO, not a regular file");
    EXPECT_EQ(load("/dev/zero", "n64-rom", 64, sha(big)),
              "cannot open donor file /dev/zero: is a character device, not a regular file");
}

}  // namespace
}  // namespace KestrivelV4
