/*
 * Checks what a disc probe reports about images built on the spot: serial and region, the place of
 * the ISO9660 descriptor, TOC and content fingerprints, CRC, errors and the netplay verdict. The
 * disc-based tests write an image into a temporary folder, run identify_disc on it and compare
 * fields of the returned DiscIdentity. The last test fills a DiscIdentity by hand and passes it to
 * apply_netplay_disc_expect, so it needs no disc. Whether an expectation pointer is passed
 * matters: without one the content fingerprint stays empty.
 */
#include "psx/disc_identity.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "psx/iso_reader.h"
#include "tests/runtime/disc/disc_fixtures.h"

namespace fs = std::filesystem;
using KestrivelV4::DiscIdentity;
using KestrivelV4::identify_disc;
using KestrivelV4::NetplayDiscExpect;

namespace {

// The zero and the two false arguments ask for no CRC, and the null pointer gives no netplay
// expectations. Tests that need either call identify_disc themselves.
DiscIdentity identify(const fs::path& p, const std::string& expected = "") {
    return identify_disc(p, expected, 0, false, false, nullptr);
}

TEST(DiscIdentitySerial, BootLinesGiveSerialAndRegion) {
    struct Case {
        const char* cnf;
        const char* serial;
        const char* region;
    };
    // The serial is normalised from the boot file name: SLES_123.45 becomes SLES-12345, the
    // underscore turned into a dash and the dot dropped. Lower case, forward slashes, a folder and
    // a missing ;1 are accepted, and lines with other keys before BOOT are passed over. The region
    // follows the four-letter prefix, so ABCD yields a serial but no region.
    const Case cases[] = {
        {"BOOT = cdrom:\\ABCD_123.45;1\r\n", "ABCD-12345", ""},
        {"BOOT = cdrom:\\SLES_123.45;1\r\n", "SLES-12345", "PAL"},
        {"boot=CDROM:/dir/slus_001.23;1\n", "SLUS-00123", "NTSC-U"},
        {"BOOT = cdrom:SCPS-10001\n", "SCPS-10001", "NTSC-J"},
        {"X = cdrom:\\\\\nY = cdrom:\\MAIN.EXE\nBOOT = cdrom:\\SLPM_860.01;1\n", "SLPM-86001", "NTSC-J"},
        {"BOOT = cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\\ABCD_123.45;1\n", "", ""},
        {"BOOT = TEST.EXE\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cnf);
        testsupport::TempDir dir;
        const auto path = disc_fixtures::make(dir, "d.cue", disc_fixtures::standard_spec(c.cnf));
        const DiscIdentity id = identify(path);
        EXPECT_TRUE(id.toc_readable);
        EXPECT_TRUE(id.image_opened);
        EXPECT_TRUE(id.iso_found);
        EXPECT_EQ(id.volume_id, "TEST DISC");
        EXPECT_EQ(id.boot_serial, c.serial);
        EXPECT_EQ(id.region, c.region);
        // A boot line that yields no serial is not a failure: the last two rows expect an empty
        // error too.
        EXPECT_EQ(id.error, "");
    }
}

TEST(DiscIdentitySerial, VolumeIdPromotionAndExpectedMatch) {
    struct Case {
        const char* label;
        const char* volume_id;
        const char* data;  // content of DATA.BIN
        const char* expected;
        const char* serial;
        bool matches;
    };
    // A volume id shaped like a serial becomes boot_serial, but a serial found in the file data
    // merely satisfies the expected one and leaves boot_serial empty. The expected serial is
    // compared without regard to case, and both ABCD_123.45 and ABCD-12345 in the data count as a
    // match for it.
    const Case cases[] = {
        {"volume id promoted", "ABCD_12345", "", "abcd-12345", "ABCD-12345", true},
        {"space inside the volume id", "AB D_12345", "", "ABCD-12345", "", false},
        {"executable name in the data", "DISC", "..ABCD_123.45..", "ABCD-12345", "", true},
        {"dashed serial in the data", "DISC", "xxABCD-12345", "abcd-12345", "", true},
        {"not there", "DISC", "nothing", "ABCD-12345", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built from an empty spec rather than standard_spec: with no SYSTEM.CNF there is no BOOT
        // line that could supply the serial first.
        mkdisc::DiscSpec spec;
        spec.iso.volume_id = c.volume_id;
        spec.files.push_back({"DATA.BIN", disc_fixtures::bytes(c.data)});
        testsupport::TempDir dir;
        const auto path = disc_fixtures::make(dir, "d.iso", spec);
        const DiscIdentity id = identify(path, c.expected);
        EXPECT_TRUE(id.expected_serial_given);
        EXPECT_EQ(id.boot_serial, c.serial);
        EXPECT_EQ(id.serial_matches, c.matches);
    }
}

TEST(DiscIdentityProbe, DescriptorPositionsDependOnFileSize) {
    testsupport::TempDir dir;
    const auto iso = disc_fixtures::make(dir, "full.iso", disc_fixtures::standard_spec());
    const std::vector<uint8_t> image = testsupport::read_file(iso);
    // The primary volume descriptor of an ISO9660 volume is in sector 16, here at byte 32768
    // because the image has 2048-byte sectors.
    std::vector<uint8_t> pvd(image.begin() + 16 * 2048, image.begin() + 17 * 2048);

    struct Case {
        const char* label;
        std::size_t size;
        std::size_t pvd_at;
        bool found;
    };
    // Each position counts only if a whole 2048-byte descriptor fits behind it. Cooked: 16 * 2048
    // = 32768, and 32768 + 2048 = 34816. Raw: 16 * 2352 + 24 = 37656, the 24 being sync, header
    // and subheader, and 37656 + 2048 = 39704. The sizes sit on each limit and one byte below it.
    const Case cases[] = {
        {"cooked, exactly 34816", 34816, 32768, true},
        {"cooked, 34815 is not probed", 34815, 32768, false},
        {"raw position only, 39703 is too short", 39703, 37656, false},
        {"raw position, 39704", 39704, 37656, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> file(c.size, 0);
        // The min keeps the copy inside the short files. At 34815 it still copies 2047 bytes,
        // CD001 included, so the file size alone decides that row.
        std::memcpy(file.data() + c.pvd_at, pvd.data(), std::min<std::size_t>(2048, c.size - c.pvd_at));
        testsupport::write_file(dir / "x.img", file);
        const DiscIdentity id = identify(dir / "x.img");
        EXPECT_TRUE(id.image_opened);
        EXPECT_EQ(id.iso_found, c.found);
        EXPECT_EQ(id.error, c.found ? "" : "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
        // An image without a volume still passes here because no netplay expectations were given.
        EXPECT_TRUE(id.netplay_ok);
    }
}

TEST(DiscIdentityToc, FingerprintGoldenVector) {
    testsupport::TempDir dir;
    mkdisc::DiscSpec spec = disc_fixtures::standard_spec();
    // The data track fills 300 sectors, the gap 150 and the audio 100, so track 2 starts at 450
    // and the lead-out is at 550. In the hashed text pregap=300 is the sector where the gap begins
    // (450 - 150), not its length. A change to that text or to the fixture's layout changes the
    // golden value.
    spec.audio.push_back({mkdisc::pattern_pcm(100, 1), 150, 0, 0});
    const auto path = disc_fixtures::make(dir, "d.cue", spec);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    // sha256("kestrivel-toc-v1\ntracks=2\nleadout=550\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=450,pregap=300\n")
    const char* golden = "d8fc58144b2fece2f77efcbc51614ac55dc4e625f866042d41c2556fddeef599";
    EXPECT_EQ(KestrivelV4::disc_toc_fingerprint(reader), golden);

    // The fifth argument asks for the CRC although there is no expected value to compare it with.
    // The TOC fingerprint needs no netplay expectations, unlike the content fingerprint.
    const DiscIdentity id = identify_disc(path, "", 0, false, true, nullptr);
    EXPECT_EQ(id.toc_fingerprint, golden);
    EXPECT_EQ(id.track_count, 2);
    EXPECT_EQ(id.sector_count, 550u);
    EXPECT_TRUE(id.uses_cue);
    // The CRC covers the file holding the data track (here also holding the audio).
    const auto bin = testsupport::read_file(dir / "d.bin");
    EXPECT_TRUE(id.crc_valid);
    EXPECT_EQ(id.crc32, uint32_t(crc32(0, bin.data(), uInt(bin.size()))));
}

TEST(DiscIdentityToc, CrcOfTheWholeDataFile) {
    testsupport::TempDir dir;
    const auto path = disc_fixtures::make(dir, "d.iso", disc_fixtures::standard_spec());
    const auto bytes = testsupport::read_file(path);
    const uint32_t want = uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
    DiscIdentity id = identify_disc(path, "", want, true, true, nullptr);
    EXPECT_TRUE(id.crc_valid);
    EXPECT_EQ(id.crc32, want);
    EXPECT_TRUE(id.crc_check_requested);
    EXPECT_TRUE(id.crc_matches);
    // One flipped bit in the expected value must be enough to lose the match.
    id = identify_disc(path, "", want ^ 1, true, true, nullptr);
    EXPECT_FALSE(id.crc_matches);
}

// Two discs of one layout have one TOC fingerprint; the content fingerprint tells them apart by what
// the game reads, agrees across image formats, and is empty where no game boots from a volume.
TEST(DiscIdentityContent, SameLayoutDifferentGames) {
    testsupport::TempDir dir;
    const NetplayDiscExpect expect;
    // Entry 1 is TEST.EXE by the order in which standard_spec adds its files. Byte 3000 lies
    // beyond the 2048-byte header, so the flip alters the program body but neither its size nor
    // the disc layout; a flip of 0 leaves the program as it was.
    const auto with_program = [](uint8_t flip, const char* cnf) {
        mkdisc::DiscSpec spec = disc_fixtures::standard_spec(cnf);
        spec.files[1].data[3000] ^= flip;
        return spec;
    };
    const DiscIdentity base =
        identify_disc(disc_fixtures::make(dir, "a.cue", with_program(0, "BOOT = cdrom:\\TEST.EXE;1\r\n")), "", 0,
                      false, false, &expect);
    // 64 hex digits are one SHA-256. Asserting the length first keeps the comparisons below from
    // passing on two empty strings.
    ASSERT_EQ(base.content_fingerprint.size(), 64u);
    EXPECT_TRUE(base.netplay_ok) << base.netplay_message;
    struct Case {
        const char* label;
        const char* name;
        mkdisc::DiscSpec spec;
        bool same_content;
    };
    // The image names differ because the discs share one folder with a.cue, which is probed again
    // after the loop. The longer SYSTEM.CNF text still fits in one 2048-byte sector, so the TOC
    // stays equal while the content differs.
    const Case cases[] = {
        {"another game of the same size", "b.cue", with_program(0x5A, "BOOT = cdrom:\\TEST.EXE;1\r\n"), false},
        {"the same game as a cooked image", "c.iso", with_program(0, "BOOT = cdrom:\\TEST.EXE;1\r\n"), true},
        {"another SYSTEM.CNF", "d.cue", with_program(0, "BOOT = cdrom:\\TEST.EXE;1\r\nTCB = 8\r\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const DiscIdentity id = identify_disc(disc_fixtures::make(dir, c.name, c.spec), "", 0, false, false, &expect);
        EXPECT_EQ(id.toc_fingerprint, base.toc_fingerprint);
        EXPECT_EQ(id.content_fingerprint == base.content_fingerprint, c.same_content);
    }
    // Without netplay expectations nothing is read for it.
    EXPECT_EQ(identify(dir / "a.cue").content_fingerprint, "");
    // A program file alone opens as a one-track "disc" but holds no volume: refused for netplay.
    testsupport::write_file(dir / "GAME.EXE", disc_fixtures::exe_image(8192));
    const DiscIdentity bare = identify_disc(dir / "GAME.EXE", "", 0, false, false, &expect);
    EXPECT_EQ(bare.content_fingerprint, "");
    EXPECT_FALSE(bare.netplay_ok);
    EXPECT_NE(bare.netplay_message.find("a bare program file"), std::string::npos) << bare.netplay_message;
}

TEST(DiscIdentityErrors, LastFailureWins) {
    testsupport::TempDir dir;
    DiscIdentity id = identify(dir / "gone.bin");
    EXPECT_FALSE(id.toc_readable);
    EXPECT_FALSE(id.image_opened);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.");
    // Unlike an image without a volume, an image that cannot be opened is refused for netplay even
    // when no expectations are given.
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.track_count, 0);
    EXPECT_EQ(id.toc_fingerprint, "");

    // The missing sheet gets its own sentence, the same one resolve_disc_path gives in its note,
    // in place of the general open error above.
    id = identify(dir / "gone.cue");
    EXPECT_EQ(id.error, "The cue sheet \"gone.cue\" is not where it was: it has been moved or deleted.");

    // The path exists and has an image extension, but a folder must not count as an opened image.
    fs::create_directories(dir / "folder.iso");
    id = identify(dir / "folder.iso");
    EXPECT_FALSE(id.image_opened);
}

TEST(DiscIdentityNetplay, ExpectationSentences) {
    // A state that passes with default expectations; each row then changes what it needs to reach
    // one sentence.
    DiscIdentity base;
    base.toc_readable = true;
    base.uses_cue = true;
    base.track_count = 2;
    base.sector_count = 550;
    base.toc_fingerprint = "abc";
    base.content_fingerprint = "def";
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*tweak)(DiscIdentity&, NetplayDiscExpect&);
        const char* message;
    };
    // Checks are off until the expectation asks for them: the CHD row sets no track count and
    // still passes. A fallback is refused although uses_cue stays true, and a CHD satisfies
    // require_cue without a sheet. The lead-out is compared with sector_count, 550 against 551.
    const Case cases[] = {
        {"all fine", [](DiscIdentity&, NetplayDiscExpect& e) { e.required_tracks = 2; }, ""},
        {"no TOC", [](DiscIdentity& d, NetplayDiscExpect&) { d.toc_readable = false; },
         "Disc TOC could not be opened for netplay."},
        {"no game on it", [](DiscIdentity& d, NetplayDiscExpect&) { d.content_fingerprint.clear(); },
         "Netplay needs a PlayStation disc image with SYSTEM.CNF and the program it boots; this file has none (a "
         "bare program file cannot be compared with the other player's disc)."},
        {"bare bin", [](DiscIdentity& d, NetplayDiscExpect& e) { e.require_cue = true, d.uses_cue = false; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"fallback", [](DiscIdentity& d, NetplayDiscExpect& e) { e.require_cue = true, d.cue_fallback = true; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"chd passes the cue test",
         [](DiscIdentity& d, NetplayDiscExpect& e) { e.require_cue = true, d.uses_cue = false, d.is_chd = true; }, ""},
        {"tracks", [](DiscIdentity&, NetplayDiscExpect& e) { e.required_tracks = 3; },
         "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {"lead-out", [](DiscIdentity&, NetplayDiscExpect& e) { e.check_leadout = true, e.required_leadout_lba = 551; },
         "Disc lead-out LBA 550 != required 551."},
        {"fingerprint", [](DiscIdentity&, NetplayDiscExpect& e) { e.required_disc_fp = "abd"; },
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DiscIdentity id = base;
        // Stale values show that both fields are rewritten: a passing row must clear the message
        // and set netplay_ok, not just leave them alone.
        id.netplay_ok = false;
        id.netplay_message = "stale";
        NetplayDiscExpect e;
        c.tweak(id, e);
        KestrivelV4::apply_netplay_disc_expect(id, e);
        EXPECT_EQ(id.netplay_message, c.message);
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty());
    }
}

}  // namespace
