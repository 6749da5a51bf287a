// Disc inputs a careless or hostile user may give: files that are not regular files, and sizes in
// sheets and directory records that no disc can have. None may block, allocate what it claims or
// run for long.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "psx/cue_sheet.h"
#include "psx/disc_boot_image.h"
#include "psx/disc_identity.h"
#include "psx/disc_path.h"
#include "psx/iso_reader.h"
#include "psx/ps1_exe.h"
#include "psx/sha256_file.h"
#include "tests/runtime/disc/disc_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(DiscInputs, FilesThatAreNotRegularAreNeverOpened) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.chd").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.cue").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "track.bin").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.bin");
    testsupport::write_text(dir / "pipe.cue", "FILE \"track.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    testsupport::write_text(dir / "zero.cue", "FILE \"zero.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    testsupport::write_file(dir / "huge.bin", std::vector<uint8_t>(2352, 0));
    fs::resize_file(dir / "huge.bin", PS1::kMaxDiscFileBytes + 2352);  // sparse: costs no disk
    const struct {
        const char* image;
        std::string refusal;
        bool huge = false;
    } cases[] = {
        {"fifo.iso", (dir / "fifo.iso").string() + " is a FIFO, not a regular file"},
        {"fifo.chd", (dir / "fifo.chd").string() + " is a FIFO, not a regular file"},
        {"fifo.cue", (dir / "fifo.cue").string() + " is a FIFO, not a regular file"},
        {"pipe.cue", (dir / "track.bin").string() + " is a FIFO, not a regular file"},
        {"zero.bin", (dir / "zero.bin").string() + " is a character device, not a regular file"},
        {"zero.cue", (dir / "zero.bin").string() + " is a character device, not a regular file"},
        {"huge.bin", (dir / "huge.bin").string() + " is larger than 1058400000 bytes, more than a CD holds", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const fs::path image = dir / c.image;
        EXPECT_EQ(KestrivelV4::disc_image_refusal(image), c.refusal);
        PS1::ISOReader reader;
        EXPECT_FALSE(reader.Open(image.string()));
        bool raw = false;
        EXPECT_FALSE(PS1::ISOReader::FirstFileIsRaw(image.string(), &raw));
        const KestrivelV4::DiscIdentity id = KestrivelV4::identify_disc(image, "", 0, false, true, nullptr);
        const std::string refused = c.refusal.substr(0, c.refusal.find(' '));
        EXPECT_FALSE(id.toc_readable);
        EXPECT_TRUE(refused != image.string() || !id.image_opened);
        EXPECT_FALSE(id.crc_valid);
        EXPECT_EQ(psx_read_disc_boot_image("", image.string(), nullptr, nullptr), nullptr);
        if (c.huge) continue;  // a digest of a whole file has no size limit
        uint8_t digest[32];
        EXPECT_EQ(psx_sha256_file(refused, digest), kPsxFileHashOpenFailed);
    }
    const std::string bin = (dir / "huge.bin").string();
    EXPECT_EQ(KestrivelV4::identify_disc(bin, "", 0, false, true, nullptr).error,
              "Could not read the disc image: " + bin + ": is larger than 1058400000 bytes, more than a CD holds");
    EXPECT_FALSE(KestrivelV4::parse_cue_sheet(dir / "fifo.cue").opened);
    EXPECT_FALSE(KestrivelV4::parse_cue_sheet(dir / "pipe.cue").usable());
    EXPECT_EQ(KestrivelV4::disc_image_refusal(dir / "missing.iso"), "");  // left to the readers' own messages
}

TEST(DiscInputs, SizesNoDiscCanHaveAreRefusedBeforeAnythingIsRead) {
    testsupport::TempDir dir;
    mkdisc::DiscSpec spec = disc_fixtures::standard_spec();
    spec.iso.min_sectors = 4400;  // room for an EXE record just over the largest EXE
    const fs::path iso = disc_fixtures::make(dir, "d.iso", spec);
    for (const uint32_t size : {0xFFFFFFFFu, uint32_t(Kestrivel::PS1ExeParser::kMaxFileBytes + 1)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(testsupport::set_iso_file_size(iso, "TEST.EXE", size));
        EXPECT_EQ(psx_read_disc_boot_image("", iso.string(), nullptr, nullptr), nullptr);
    }

    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(iso.string()));
    const uint32_t root = uint32_t(reader.GetRootDirectory());
    EXPECT_FALSE(reader.ListFilesByLBA(root, 2048).empty());
    EXPECT_TRUE(reader.ListFilesByLBA(root, 2049 * 2048).empty());  // lies on the disc, but no folder is 4 MiB

    // Gap sectors cost no bytes in the sheet: more of them than a whole CD holds is refused.
    testsupport::write_file(dir / "x.bin", std::vector<uint8_t>(2352 * 4, 0));
    const struct {
        const char* gaps;
        bool opens;
    } gap_cases[] = {
        {" PREGAP 99:59:74\n INDEX 01 00:00:00\n", true},
        {" PREGAP 9999999:00:00\n INDEX 01 00:00:00\n", false},
        {" INDEX 01 00:00:00\n POSTGAP 100:00:01\n", false},
        {" PREGAP 60:00:00\n INDEX 01 00:00:00\n POSTGAP 41:00:00\n", false},
    };
    for (const auto& c : gap_cases) {
        SCOPED_TRACE(c.gaps);
        testsupport::write_text(dir / "gap.cue", "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2352\n" + std::string(c.gaps) +
                                                     " TRACK 02 MODE2/2352\n INDEX 01 00:00:02\n");
        PS1::ISOReader r;
        EXPECT_EQ(r.Open((dir / "gap.cue").string()), c.opens);
    }

    // A sheet longer than any real one is not read at all.
    std::string sheet = "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n";
    sheet.resize(KestrivelV4::kMaxCueSheetBytes + 1, '\n');
    testsupport::write_text(dir / "long.cue", sheet);
    EXPECT_FALSE(KestrivelV4::parse_cue_sheet(dir / "long.cue").opened);
}

}  // namespace
