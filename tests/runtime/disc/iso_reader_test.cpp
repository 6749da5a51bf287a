/*
 * Checks how disc images become a linear sector map, and how files and boot programs are found on
 * top of it. Small images and cue sheets are written to a temporary directory, opened with
 * ISOReader, and compared with hand-computed positions. The map tests look at spans, gaps and Q
 * data; the probe tests decide between 2352-byte and 2048-byte sectors. The later tests walk ISO
 * 9660 directories and follow SYSTEM.CNF or a hint to the executable. A reader answers sector
 * queries only after a successful Open and before Close.
 */
#include "psx/iso_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "psx/disc_boot_image.h"
#include "tests/runtime/disc/disc_fixtures.h"

namespace fs = std::filesystem;
using disc_fixtures::make;
using disc_fixtures::standard_spec;

namespace {

// The file must exist before resize_file can extend it. The added bytes read as zero, so a test
// gets a file of over 100 MB without writing its contents.
void sparse_file(const fs::path& p, uint64_t bytes) {
    testsupport::write_text(p, "");
    fs::resize_file(p, bytes);
}

struct SpanWant {
    uint32_t lba, count;
    // Index of the backing file, or -1 for a gap that no file stores.
    int32_t segment;
    // Position within the backing file, which differs from lba once an unstored gap has come
    // before it.
    uint32_t file_sector;
};

void expect_spans(const PS1::ISOReader& r, const std::vector<SpanWant>& want) {
    // The size check guards the indexing below. A fatal assertion leaves only this helper, so the
    // calling test carries on after a mismatch.
    ASSERT_EQ(r.Spans().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.Spans()[i].lba, want[i].lba);
        EXPECT_EQ(r.Spans()[i].count, want[i].count);
        EXPECT_EQ(r.Spans()[i].segment, want[i].segment);
        EXPECT_EQ(r.Spans()[i].file_sector, want[i].file_sector);
    }
}

TEST(DiscSectorMap, OneFileWithIndexZeroAudioTrack) {
    testsupport::TempDir dir;
    const uint32_t n = 45300;
    sparse_file(dir / "g.bin", uint64_t(n) * 2352);
    testsupport::write_text(dir / "g.cue",
                            "FILE \"g.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 10:00:00\n    INDEX 01 10:02:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "g.cue").string()));
    // INDEX 00 at 10:00:00 is 10 * 60 * 75 = sector 45000, and INDEX 01 two seconds later is
    // 45150. The span breaks at 45000, where track 2's pregap begins, although the same file
    // continues.
    expect_spans(r, {{0, 45000, 0, 0}, {45000, n - 45000, 0, 45000}});
    ASSERT_EQ(r.TrackCount(), 2);
    EXPECT_EQ(r.Tracks()[1].number, 2);
    EXPECT_TRUE(r.Tracks()[1].audio);
    EXPECT_EQ(r.Tracks()[1].start_lba, 45150u);
    EXPECT_EQ(r.Tracks()[1].pregap_lba, 45000u);
    EXPECT_EQ(r.GetSectorCount(), n);
    EXPECT_EQ(r.GetBinPath(), (dir / "g.bin").string());

    // 75 sectors before track 2's INDEX 01, inside its INDEX 00 area.
    uint8_t q[12];
    bool synth = false;
    ASSERT_TRUE(r.ReadSubChannelQ(45075, q, &synth));
    // A cue and bin pair carries no subchannel, so the Q frame is computed and the flag says so.
    EXPECT_TRUE(synth);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
    // Index 0 marks the pregap, where relative time counts down to INDEX 01: 45150 - 45075 = 75
    // sectors, or 00:01:00.
    EXPECT_EQ(q[2], 0x00);
    EXPECT_EQ(q[3], 0x00);
    EXPECT_EQ(q[4], 0x01);
    EXPECT_EQ(q[5], 0x00);
}

TEST(DiscSectorMap, TwoFilesWithUnstoredPregap) {
    testsupport::TempDir dir;
    const uint32_t n1 = 400, n2 = 200;
    auto raw = mkdisc::to_mode2_form1(mkdisc::build_iso({}, {"A", n1}), 0);
    testsupport::write_file(dir / "a.bin", raw);
    testsupport::write_file(dir / "b.bin", mkdisc::pattern_pcm(n2, 9));
    testsupport::write_text(dir / "g.cue",
                            "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "g.cue").string()));
    // PREGAP 00:02:00 adds 150 sectors that neither file stores. The disc is therefore 0 to 399
    // from a.bin, 400 to 549 silent, and 550 to 749 from b.bin, which starts again at file sector
    // 0.
    expect_spans(r, {{0, n1, 0, 0}, {n1, 150, -1, 0}, {n1 + 150, n2, 1, 0}});
    EXPECT_EQ(r.TrackStartLBA(2), n1 + 150);
    EXPECT_EQ(r.TrackPregapLBA(2), n1);
    EXPECT_TRUE(r.TrackIsAudio(2));
    // Track numbers outside the disc give 0, which is also track 1's start, so the result alone
    // does not show that a track exists.
    EXPECT_EQ(r.TrackStartLBA(0), 0u);
    EXPECT_EQ(r.TrackStartLBA(100), 0u);
    EXPECT_EQ(r.GetSectorCount(), n1 + 150 + n2);

    // The 0xAA fill proves that a gap read succeeds and writes zeros, rather than leaving the
    // buffer as it was.
    std::vector<uint8_t> cooked(2048, 0xAA), raw_out(2352, 0xAA);
    ASSERT_TRUE(r.ReadSector(n1 + 10, cooked.data()));
    ASSERT_TRUE(r.ReadRawSector(n1 + 10, raw_out.data()));
    EXPECT_EQ(cooked, std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(raw_out, std::vector<uint8_t>(2352, 0));

    // The audio file is read from its own start after the gap.
    const auto pcm = mkdisc::pattern_pcm(n2, 9);
    ASSERT_TRUE(r.ReadRawSector(n1 + 150 + 3, raw_out.data()));
    EXPECT_EQ(0, std::memcmp(raw_out.data(), pcm.data() + 3 * 2352, 2352));
    EXPECT_FALSE(r.ReadRawSector(n1 + 150 + n2, raw_out.data()));
    // User data always comes from byte 24 of a raw sector.
    ASSERT_TRUE(r.ReadSector(17, cooked.data()));
    EXPECT_EQ(0, std::memcmp(cooked.data(), raw.data() + 17 * 2352 + 24, 2048));
}

TEST(DiscSectorMap, PostgapSplitsTheFile) {
    testsupport::TempDir dir;
    sparse_file(dir / "g.bin", 1000 * 2352);
    testsupport::write_text(dir / "g.cue",
                            "FILE \"g.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n POSTGAP 00:00:10\n"
                            " TRACK 02 AUDIO\n INDEX 01 00:08:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "g.cue").string()));
    // INDEX 01 00:08:00 is file sector 600. The 10 postgap sectors are not in the file, so the
    // next span keeps file sector 600 but moves to disc sector 610.
    expect_spans(r, {{0, 600, 0, 0}, {600, 10, -1, 0}, {610, 400, 0, 600}});
    EXPECT_EQ(r.TrackStartLBA(2), 610u);
}

struct SingleCase {
    const char* label;
    std::vector<uint8_t> content;
    bool opens;
    uint32_t sectors;
    // Cooked images hold only user data, so a raw read fails on them even when the sector exists.
    bool raw_read_works;
};

TEST(DiscSingleImage, RawOrCookedIsProbed) {
    std::vector<uint8_t> sync_start(2 * 2352, 0);
    // This completes the 12-byte sync pattern: a zero, ten 0xFF bytes and a zero. Only the first
    // sector carries it, yet both count as raw.
    std::memset(sync_start.data() + 1, 0xFF, 10);
    const SingleCase cases[] = {
        {"sync pattern is raw", sync_start, true, 2, true},
        {"4704 bytes without sync is cooked", std::vector<uint8_t>(4704, 1), true, 2, false},
        {"under 12 bytes opens with no sectors", std::vector<uint8_t>(11, 1), true, 0, false},
        {"empty file does not open", {}, false, 0, false},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        testsupport::write_file(dir / "x.img", c.content);
        PS1::ISOReader r;
        ASSERT_EQ(r.Open((dir / "x.img").string()), c.opens);
        if (!c.opens) continue;
        // The same 4704 bytes are exactly two raw sectors, or two cooked sectors with 608 bytes
        // left over.
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        EXPECT_EQ(r.TrackCount(), 1);
        // These images end long before sector 16, where the volume descriptor would be, so the ID
        // stays empty and Open still succeeds.
        EXPECT_EQ(r.GetVolumeID(), "");
        uint8_t raw[2352], cooked[2048];
        EXPECT_EQ(r.ReadRawSector(0, raw), c.raw_read_works);
        EXPECT_EQ(r.ReadSector(0, cooked), c.sectors > 0);
    }
}

TEST(DiscSingleImage, CueRefusals) {
    const std::pair<const char*, const char*> cases[] = {
        {"2336 sectors", "FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n"},
        {"sizes disagree",
         "FILE \"x.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 00:01:00\n"},
        {"wave file", "FILE \"x.bin\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"},
        {"no FILE", "TRACK 01 MODE2/2352\n"},
        {"missing track file", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"},
    };
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        testsupport::TempDir dir;
        // Four whole raw sectors are present in every case, so a refusal comes from the sheet and
        // not from an empty image.
        testsupport::write_file(dir / "x.bin", std::vector<uint8_t>(2352 * 4, 0));
        testsupport::write_text(dir / "x.cue", text);
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open((dir / "x.cue").string()));
        // A failed Open must leave the reader closed and with no sectors, not holding a half-built
        // map.
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
    }
    PS1::ISOReader r;
    testsupport::TempDir dir;
    EXPECT_FALSE(r.Open(dir.path().string()));
    EXPECT_FALSE(r.Open("/nonexistent/x.bin"));
    EXPECT_FALSE(r.Open("/nonexistent/x.chd"));
}

TEST(DiscSingleImage, DeclaredCookedSizeSkipsTheProbeAndDropsPartialSectors) {
    testsupport::TempDir dir;
    // 6244 bytes make three whole sectors; the last 100 bytes are not counted.
    std::vector<uint8_t> data(2048 * 3 + 100, 7);
    std::memset(data.data() + 1, 0xFF, 10);  // looks like sync, but the sheet says cooked
    data[0] = 0;
    data[11] = 0;
    testsupport::write_file(dir / "x.bin", data);
    testsupport::write_text(dir / "x.cue", "FILE \"x.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "x.cue").string()));
    EXPECT_EQ(r.GetSectorCount(), 3u);
    uint8_t raw[2352];
    EXPECT_FALSE(r.ReadRawSector(0, raw));
}

TEST(DiscSubchannel, DataDiscLbaZero) {
    testsupport::TempDir dir;
    const auto path = make(dir, "d.iso", standard_spec());
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(path.string()));
    uint8_t q[12];
    bool synth = false;
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &synth));
    // Absolute time starts 150 sectors ahead, so sector 0 reads 00:02:00 while the relative time
    // is zero.
    const uint8_t want[12] = {0x41, 0x01, 0x01, 0, 0, 0, 0, 0, 0x02, 0, 0x28, 0x32};
    EXPECT_EQ(0, std::memcmp(q, want, 12));
    uint8_t q2[12];
    ASSERT_TRUE(r.ReadSourceSubChannelQ(0, q2, &synth));
    EXPECT_EQ(0, std::memcmp(q, q2, 12));
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &synth));
    // Closing takes the map away, so the query that worked above must now fail.
    r.Close();
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, &synth));
}

// The same ISO 9660 tree as a raw cue/bin and as a cooked image.
class IsoTree : public ::testing::TestWithParam<const char*> {
protected:
    // The parameter is the image's file name, and its extension selects the raw or the cooked
    // form.
    void SetUp() override {
        path = make(dir, GetParam(), standard_spec());
        ASSERT_TRUE(reader.Open(path.string()));
    }
    testsupport::TempDir dir;
    fs::path path;
    PS1::ISOReader reader;
};

TEST_P(IsoTree, FindsFilesAsTheDesignSays) {
    EXPECT_EQ(reader.GetVolumeID(), "TESTDISC");
    EXPECT_NE(reader.GetRootDirectory(), 0u);
    // Lookup ignores case and takes either slash. The version suffix is not removed from a query,
    // and a leading slash is accepted for a root file but not in front of a nested path.
    const std::pair<const char*, bool> cases[] = {
        {"TEST.EXE", true},       {"test.exe", true},      {"TEST.EXE;1", false},
        {"/TEST.EXE", true},      {"DIR\\FILE.TXT", true}, {"dir/file.txt", true},
        {"/DIR/FILE.TXT", false}, {"DIR", true},           {"NOPE.BIN", false},
    };
    for (const auto& [query, found] : cases) {
        SCOPED_TRACE(query);
        PS1::ISOFileEntry e;
        EXPECT_EQ(reader.FindFile(query, e), found);
    }
    PS1::ISOFileEntry e;
    ASSERT_TRUE(reader.FindFile("test.exe", e));
    EXPECT_EQ(e.name, "TEST.EXE");
    EXPECT_EQ(e.size, 6000u);
    EXPECT_FALSE(e.is_dir);
    EXPECT_TRUE(reader.ListFiles("TEST.EXE").empty());
    // One entry means that the directory's own records for itself and its parent are left out.
    EXPECT_EQ(reader.ListFiles("dir").size(), 1u);
    EXPECT_EQ(reader.GetFileSize("DIR/FILE.TXT"), 14u);
}

TEST_P(IsoTree, ReadsWholeFiles) {
    std::vector<uint8_t> buf(10000, 0);
    EXPECT_EQ(reader.ReadFile("TEST.EXE", buf.data(), 0), 0u);
    // The count is the file size, not the buffer size. 6000 bytes reach into a third sector, so
    // the copy must stop at 1904 bytes there.
    ASSERT_EQ(reader.ReadFile("TEST.EXE", buf.data(), buf.size()), 6000u);
    buf.resize(6000);
    EXPECT_EQ(buf, disc_fixtures::exe_image(6000));
    EXPECT_EQ(reader.ReadFile("TEST.EXE", nullptr, 10), 0u);
}

TEST_P(IsoTree, BootImageSkipsTheExeHeader) {
    uint32_t size = 0;
    std::string name;
    // With an empty hint the name comes from the disc's boot line. The result excludes the
    // 2048-byte header, leaving 3952 bytes, and the caller must release it with std::free.
    uint8_t* body = psx_read_disc_boot_image("", path.string(), &size, &name);
    ASSERT_NE(body, nullptr);
    const auto exe = disc_fixtures::exe_image(6000);
    EXPECT_EQ(size, 6000u - 2048u);
    EXPECT_EQ(name, "TEST.EXE");
    EXPECT_EQ(0, std::memcmp(body, exe.data() + 2048, size));
    std::free(body);
}

INSTANTIATE_TEST_SUITE_P(RawAndCooked, IsoTree, ::testing::Values("raw.cue", "cooked.iso"));

TEST(DiscBootImage, CandidatesAndRefusals) {
    struct Case {
        const char* label;
        const char* cnf;
        const char* hint;
        std::size_t exe_size;
        const char* found;  // null: no image
    };
    // In both hint cases the boot line names a file the disc lacks, so only the hint can give an
    // image. DIR/TEST.EXE matches the end of a longer host path, while ROOT.EXE matches by file
    // name alone. A 2048-byte executable is all header, so nothing remains to return.
    const Case cases[] = {
        {"lower-case device and slashes", "boot=CDROM:/DIR/TEST.EXE;1\n", "", 6000, "DIR/TEST.EXE"},
        {"hint wins over the boot line", "BOOT = cdrom:\\NONE.EXE;1\n", "/home/x/DIR/TEST.EXE", 6000, "DIR/TEST.EXE"},
        {"hint file name", "BOOT = cdrom:\\NONE.EXE;1\n", "C:\\games\\ROOT.EXE", 6000, "ROOT.EXE"},
        {"exactly 2048 bytes", "BOOT = cdrom:\\ROOT.EXE;1\n", "", 2048, nullptr},
        {"no cdrom: and no hint", "BOOT = TEST.EXE\n", "", 6000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        mkdisc::DiscSpec spec;
        spec.files.push_back({"SYSTEM.CNF", disc_fixtures::bytes(c.cnf)});
        spec.files.push_back({"ROOT.EXE", disc_fixtures::exe_image(c.exe_size)});
        spec.files.push_back({"DIR/TEST.EXE", disc_fixtures::exe_image(c.exe_size)});
        const auto path = make(dir, "d.iso", spec);
        uint32_t size = 0;
        std::string name;
        uint8_t* body = psx_read_disc_boot_image(c.hint, path.string(), &size, &name);
        if (!c.found) {
            EXPECT_EQ(body, nullptr);
            continue;
        }
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(name, c.found);
        EXPECT_EQ(size, c.exe_size - 2048);
        std::free(body);
    }
    EXPECT_EQ(psx_read_disc_boot_image("", "", nullptr, nullptr), nullptr);
}

// The boot executable's entry comes from its PS-X EXE header; anything else gives 0.
TEST(DiscBootImage, EntryOfTheBootExecutable) {
    std::vector<uint8_t> exe = disc_fixtures::exe_image(6000);
    // The fixture image has no magic of its own. Reading the boot image works without it, but
    // reading the entry does not.
    std::memcpy(exe.data(), "PS-X EXE", 8);
    // The entry is stored at offset 0x10 with the low byte first, giving 0x80011234.
    const uint8_t pc0[4] = {0x34, 0x12, 0x01, 0x80};
    std::memcpy(exe.data() + 0x10, pc0, 4);
    const struct {
        const char* label;
        const char* cnf;
        std::vector<uint8_t> exe;
        uint32_t entry;
    } cases[] = {
        {"header", "BOOT = cdrom:\\TEST.EXE;1\n", exe, 0x80011234u},
        {"no PS-X EXE magic", "BOOT = cdrom:\\TEST.EXE;1\n", disc_fixtures::exe_image(6000), 0},
        {"shorter than a header", "BOOT = cdrom:\\TEST.EXE;1\n", std::vector<uint8_t>(exe.begin(), exe.begin() + 100), 0},
        {"boot file missing", "BOOT = cdrom:\\NONE.EXE;1\n", exe, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::TempDir dir;
        mkdisc::DiscSpec spec;
        spec.files.push_back({"SYSTEM.CNF", disc_fixtures::bytes(c.cnf)});
        spec.files.push_back({"TEST.EXE", c.exe});
        EXPECT_EQ(psx_read_disc_boot_entry(make(dir, "d.iso", spec).string()), c.entry);
    }
    EXPECT_EQ(psx_read_disc_boot_entry(""), 0u);
}

TEST(DiscIsoRecords, DirectoryWalkCrossesSectorsAndStopsAtAnEmptyOne) {
    // Enough files to need a second directory sector: the first ends in zero bytes.
    mkdisc::DiscSpec spec;
    // A record takes at least 44 bytes, 33 fixed plus a 10-character name and padding, so 70 files
    // need 3080 or more and overflow one 2048-byte sector. Records may not straddle sectors, so
    // the walk must treat a zero length as a move to the next sector.
    for (int i = 0; i < 70; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "FILE%02d.DAT", i);
        spec.files.push_back({name, disc_fixtures::bytes("x")});
    }
    testsupport::TempDir dir;
    const auto path = make(dir, "d.iso", spec);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(path.string()));
    const uint64_t root = r.GetRootDirectory();
    // The root value packs the directory size in the high 32 bits and its sector in the low 32.
    // This confirms that the directory really spans two sectors.
    ASSERT_GT(root >> 32, 2048u);
    EXPECT_EQ(r.ListFiles("").size(), 70u);
    PS1::ISOFileEntry e;
    // The last name lies in the second sector, so finding it proves that the walk crossed over.
    EXPECT_TRUE(r.FindFile("FILE69.DAT", e));

    // A directory size that reaches past the disc is refused without a huge allocation.
    EXPECT_TRUE(r.ListFilesByLBA(uint32_t(root), 0xFFFFFFFFu).empty());
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
}

TEST(DiscIsoRecords, ParseDirectoryRecordCutsTheIdentifier) {
    // The reader is never opened, because parsing uses only the record bytes.
    PS1::ISOReader r;
    uint8_t rec[64] = {0};
    // The fixed part is 33 bytes, so 40 - 33 leaves 7. The length byte at 32 claims 30 and must be
    // capped, or the name would run into the next record.
    rec[0] = 40;  // room for 7 identifier bytes
    rec[2] = 20;
    rec[10] = 5;
    // Bit 1 of the flags marks a directory.
    rec[25] = 2;
    rec[32] = 30;  // claims more than the record holds
    std::memcpy(rec + 33, "ABCDEFGHIJ", 10);
    PS1::ISOFileEntry e;
    ASSERT_TRUE(r.ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, "ABCDEFG");
    EXPECT_EQ(e.lba, 20u);
    EXPECT_EQ(e.size, 5u);
    EXPECT_TRUE(e.is_dir);
    // A length of 32 cannot hold the fixed part, so the record is refused.
    rec[0] = 32;
    EXPECT_FALSE(r.ParseDirectoryRecord(rec, e));
    rec[0] = 34;
    rec[32] = 1;
    // A one-byte identifier of value 1 is how ISO 9660 names the parent directory.
    rec[33] = 1;
    ASSERT_TRUE(r.ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, "..");
}

TEST(DiscIsoRecords, FirstFileIsRaw) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "x.bin", std::vector<uint8_t>(2352, 3));  // no sync bytes
    const std::pair<const char*, int> cases[] = {
        // -1: fails; 0/1: raw flag
        {"FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", 1},
        {"FILE \"x.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n", 0},
        {"FILE \"x.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 00:00:01\n", -1},
        {"FILE \"x.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n", -1},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        testsupport::write_text(dir / "x.cue", text);
        bool raw = false;
        // For a cue sheet the declared sector size decides. The first case reports raw although
        // x.bin has no sync bytes.
        const bool ok = PS1::ISOReader::FirstFileIsRaw((dir / "x.cue").string(), &raw);
        EXPECT_EQ(ok, want >= 0);
        if (ok) {
            EXPECT_EQ(raw, want == 1);
        }
    }
    // Starting from true shows that the call really stores false.
    bool raw = true;
    // A plain file of whole raw sectors without sync is probed cooked: the sync decides.
    ASSERT_TRUE(PS1::ISOReader::FirstFileIsRaw((dir / "x.bin").string(), &raw));
    EXPECT_FALSE(raw);
    EXPECT_FALSE(PS1::ISOReader::FirstFileIsRaw((dir / "x.bin").string(), nullptr));
}

}  // namespace
