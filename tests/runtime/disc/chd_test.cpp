/*
 * Checks the CHD reader by writing a known cue/bin disc as a CHD and comparing what comes back,
 * sector by sector, with the same disc read through its cue sheet. SourceDisc builds the disc,
 * cuts its sectors into tracks and hands them to the test writer; the tests then vary the writer's
 * options or damage the finished file. Known answers for the checksum and parity code, a CHD
 * assembled by hand and images made by chdman keep the reader from being tested against the test
 * writer alone. Hunk caching is observed through the reader's cached hunk number and a decode
 * counter.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "psx/disc_identity.h"
#include "psx/iso_reader.h"
#include "runtime/disc/chd_reader.h"
#include "runtime/disc/chd_state.h"
#include "chd_fixture.h"
#include "tests/runtime/disc/chd_writer.h"
#include "tests/runtime/disc/disc_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The cue/bin disc every CHD here is made from: a Mode 2 data track of 300 sectors, an audio track
// whose 150-sector pregap is stored (INDEX 00), and a silent audio track behind an unstored PREGAP.
struct SourceDisc {
    // Declared first so that it is destroyed last, after the reader that has the disc's files
    // open.
    testsupport::TempDir dir;
    fs::path cue;
    PS1::ISOReader reader;
    std::vector<chd_writer::Track> tracks;

    // Builds the cue disc and copies its sectors into CHD tracks. On the disc the tracks cover LBA
    // 0 to 299, 300 to 549 (150 of pregap and 100 of sound) and 700 to 759; 550 to 699 is the
    // unstored pregap.
    SourceDisc() {
        mkdisc::DiscSpec spec = disc_fixtures::standard_spec("BOOT = cdrom:\\SLUS_012.34;1\r\n");
        spec.audio.push_back({mkdisc::pattern_pcm(100, 1), 150, 0, 0});
        spec.audio.push_back({std::vector<uint8_t>(60 * 2352, 0), 0, 150, 0});
        cue = disc_fixtures::make(dir, "src.cue", spec);
        EXPECT_TRUE(reader.Open(cue.string()));
        // Half-open range: to is not read, so sectors(0, 300) gives 300 sectors of 2352 bytes.
        auto sectors = [&](uint32_t from, uint32_t to) {
            std::vector<uint8_t> out(std::size_t(to - from) * 2352);
            for (uint32_t l = from; l < to; ++l)
                EXPECT_TRUE(reader.ReadRawSector(l, &out[std::size_t(l - from) * 2352]));
            return out;
        };
        tracks.push_back({"MODE2_RAW", "", 0, sectors(0, 300)});
        // The V in VAUDIO says the 150 pregap frames are part of the track's data, so the copy
        // starts at 300. The next track has no V and its copy starts after the pregap, at 700.
        tracks.push_back({"AUDIO", "VAUDIO", 150, sectors(300, 550)});
        tracks.push_back({"AUDIO", "MODE1", 150, sectors(700, 760)});
    }

    // Writes the current tracks, so a test may change them first. A failed write is reported but
    // the path is still returned, and the Open that follows then fails too.
    fs::path write(const std::string& name, const chd_writer::Options& o, chd_writer::Result* r = nullptr) {
        std::string error;
        const fs::path p = dir / name;
        EXPECT_TRUE(chd_writer::write(p.string(), tracks, o, r, error)) << error;
        return p;
    }
};

chd_writer::Options all_codecs() {
    chd_writer::Options o;
    o.compressors = {chd::kCdzl, chd::kCdlz, chd::kCdfl, chd::kCdzs};
    // 0 to 3 index the compressors above; 4 stands for a hunk stored as it is.
    o.schedule = {0, 1, 2, 3, 4};
    return o;
}

TEST(ChdFormat, Crc16KnownAnswer) {
    const char* text = "123456789";
    // The published check value of CRC-16 with polynomial 0x1021 and start value 0xFFFF.
    EXPECT_EQ(chd::crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x29B1);
}

// Parity bytes from a separate implementation of ECMA-130's P/Q (CRC-32 of bytes 0x81C..0x92F).
TEST(ChdFormat, EccKnownAnswer) {
    const std::pair<uint8_t, uint32_t> cases[] = {{1, 0x78758c7bu}, {2, 0x1c2a3f72u}};
    for (const auto& [mode, want] : cases) {
        SCOPED_TRACE(int(mode));
        std::vector<uint8_t> s(2352, 0);
        // Only the mode byte differs between the two cases, yet each has its own parity, so the
        // mode must be set before the call.
        s[13] = 2;
        s[14] = 5;
        s[15] = mode;
        for (std::size_t k = 16; k < 2072; ++k) s[k] = uint8_t(k * 7 + 1);
        chd::ecc_regenerate(s.data());
        // The sector started out as zeros, so an 0xFF here shows that the sync pattern is written
        // along with the parity.
        EXPECT_EQ(s[1], 0xFF);
        // 276 bytes: 172 of P parity followed by 104 of Q.
        EXPECT_EQ(uint32_t(crc32(0, s.data() + 0x81C, 0x930 - 0x81C)), want);
    }
}

TEST(ChdImage, TrackTableFollowsTheMetadata) {
    SourceDisc src;
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(src.write("d.chd", all_codecs()).string()));
    ASSERT_EQ(chd.TrackCount(), 3);
    // Stored pregap (PGTYPE V): pregap at the end of track 1, INDEX 01 150 later.
    EXPECT_EQ(chd.TrackPregapLBA(2), 300u);
    EXPECT_EQ(chd.TrackStartLBA(2), 450u);
    // Unstored pregap: 150 zero sectors, then the track's data.
    EXPECT_EQ(chd.TrackPregapLBA(3), 550u);
    EXPECT_EQ(chd.TrackStartLBA(3), 700u);
    // 300 + 250 + 150 + 60: the unstored pregap counts towards the disc's length though it has no
    // frames in the file.
    EXPECT_EQ(chd.GetSectorCount(), 760u);
    // Track 3's frames start after track 2's 250 frames padded to 252.
    const auto& spans = chd.Chd()->spans;
    // Three tracks make four spans, because the unstored pregap of track 3 gets a span of its own,
    // the one at index 2.
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[1].chd_frame, 300u);
    EXPECT_FALSE(spans[2].stored);
    EXPECT_EQ(spans[3].chd_frame, 552u);
    for (std::size_t i = 0; i < src.reader.Tracks().size(); ++i) {
        EXPECT_EQ(chd.Tracks()[i].start_lba, src.reader.Tracks()[i].start_lba);
        EXPECT_EQ(chd.Tracks()[i].pregap_lba, src.reader.Tracks()[i].pregap_lba);
        EXPECT_EQ(chd.Tracks()[i].audio, src.reader.Tracks()[i].audio);
    }
    EXPECT_EQ(KestrivelV4::disc_toc_fingerprint(chd), KestrivelV4::disc_toc_fingerprint(src.reader));
    EXPECT_EQ(chd.GetVolumeID(), "TESTDISC");
}

// The older metadata has no pregap fields. Track 2's stored pregap is then taken as ordinary track
// data, so INDEX 01 falls at 300 instead of 450, and track 3 follows at 300 + 250 = 550 without
// its 150 unstored sectors.
TEST(ChdImage, ChtrOnlyHasNoPregaps) {
    SourceDisc src;
    chd_writer::Options o = all_codecs();
    o.chtr = true;
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(src.write("d.chd", o).string()));
    ASSERT_EQ(chd.TrackCount(), 3);
    EXPECT_EQ(chd.TrackStartLBA(2), 300u);
    EXPECT_EQ(chd.TrackPregapLBA(2), 300u);
    EXPECT_EQ(chd.TrackStartLBA(3), 550u);
}

struct RoundTrip {
    const char* label;
    chd_writer::Options options;
    bool every_kind;  // the writer must have used every hunk kind and the run/self shortcuts
};

TEST(ChdImage, EveryHunkKindReadsBackTheCueDisc) {
    // Left at the defaults: no compressors are listed.
    chd_writer::Options uncompressed;
    chd_writer::Options big_hunks = all_codecs();
    // 32 frames of 2448 bytes make 78336, more than a 16-bit length can hold.
    big_hunks.hunk_frames = 32;  // over 64 KiB: three-byte base lengths
    const RoundTrip cases[] = {
        {"all codecs, stored and self hunks", all_codecs(), true},
        {"hunks of 78336 bytes", big_hunks, false},
        {"uncompressed file", uncompressed, false},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        SourceDisc src;
        chd_writer::Result written;
        const fs::path path = src.write("d.chd", c.options, &written);
        if (c.every_kind) {
            // 0 to 3 are the compressor slots, 4 a stored hunk and 5 a copy of another hunk.
            // Without this check a writer that never chose one of them would leave its decoder
            // untested.
            for (int kind : {0, 1, 2, 3, 4, 5})
                EXPECT_NE(std::count(written.hunk_types.begin(), written.hunk_types.end(), kind), 0) << kind;
            // The shortcuts exist only as symbols in the map's bit stream and are gone from the
            // decoded types, so they are looked for separately.
            for (int symbol : {7, 9})
                EXPECT_NE(std::count(written.symbols.begin(), written.symbols.end(), symbol), 0) << symbol;
        }
        PS1::ISOReader chd;
        ASSERT_TRUE(chd.Open(path.string()));
        ASSERT_EQ(chd.GetSectorCount(), src.reader.GetSectorCount());
        uint8_t a[2352], b[2352], ca[2048], cb[2048];
        // The raw and the cooked read are both compared, since each picks its bytes from the frame
        // in its own way.
        for (uint32_t lba = 0; lba < chd.GetSectorCount(); ++lba) {
            ASSERT_TRUE(src.reader.ReadRawSector(lba, a));
            ASSERT_TRUE(chd.ReadRawSector(lba, b)) << lba;
            ASSERT_EQ(0, std::memcmp(a, b, 2352)) << lba;
            ASSERT_TRUE(src.reader.ReadSector(lba, ca));
            ASSERT_TRUE(chd.ReadSector(lba, cb));
            ASSERT_EQ(0, std::memcmp(ca, cb, 2048)) << lba;
        }
        // The sector count is the first LBA past the end and must be refused.
        EXPECT_FALSE(chd.ReadRawSector(chd.GetSectorCount(), b));
    }
}

TEST(ChdImage, Mode1SectorsWithValidParityAreRebuilt) {
    // Mode 1 sectors with correct EDC-independent P/Q parity: the writer strips sync and parity.
    SourceDisc src;
    std::vector<uint8_t> data(16 * 2352, 0);
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t* s = &data[std::size_t(i) * 2352];
        s[12] = 0x00;
        s[13] = 0x02;
        s[14] = uint8_t(i);
        s[15] = 1;
        // Fills the 2048 user bytes, 16 to 2063. The bytes from there up to the parity stay zero,
        // and the parity is computed over them as they are.
        for (int k = 16; k < 2064; ++k) s[k] = uint8_t(k * i + 3);
        chd::ecc_regenerate(s);
    }
    // Replaces the tracks copied from the cue disc; the comparison below is against data, not
    // src.reader.
    src.tracks = {{"MODE1_RAW", "", 0, data}};
    chd_writer::Result written;
    chd_writer::Options o = all_codecs();
    // Slot 2 and stored hunks are left out, so that all 16 sectors go through a codec that strips
    // parity and the count below comes out at 16.
    o.schedule = {0, 1, 3};
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(src.write("m1.chd", o, &written).string()));
    EXPECT_EQ(written.ecc_stripped, 16);
    uint8_t raw[2352], cooked[2048];
    for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_TRUE(chd.ReadRawSector(i, raw));
        EXPECT_EQ(0, std::memcmp(raw, &data[std::size_t(i) * 2352], 2352)) << i;
        // Mode 1 user data starts at byte 16.
        ASSERT_TRUE(chd.ReadSector(i, cooked));
        EXPECT_EQ(0, std::memcmp(cooked, &data[std::size_t(i) * 2352 + 16], 2048)) << i;
    }
}

TEST(ChdImage, IdentityMatchesTheCueDisc) {
    SourceDisc src;
    const fs::path path = src.write("d.chd", all_codecs());
    // The disc's BOOT line names SLUS_012.34;1; the serial is compared in its SLUS-01234 form.
    const auto chd = KestrivelV4::identify_disc(path, "SLUS-01234", 0, false, true, nullptr);
    const auto cue = KestrivelV4::identify_disc(src.cue, "", 0, false, false, nullptr);
    EXPECT_TRUE(chd.is_chd);
    EXPECT_TRUE(chd.image_opened);
    EXPECT_TRUE(chd.iso_found);
    EXPECT_EQ(chd.boot_serial, "SLUS-01234");
    EXPECT_EQ(chd.boot_serial, cue.boot_serial);
    EXPECT_EQ(chd.region, "NTSC-U");
    EXPECT_TRUE(chd.serial_matches);
    EXPECT_TRUE(chd.crc_valid);
    EXPECT_EQ(chd.toc_fingerprint, cue.toc_fingerprint);
    EXPECT_EQ(chd.track_count, 3);
    EXPECT_EQ(chd.error, "");
}

// A failed decode has to empty the cache. If hunk 0 stayed marked as cached after hunk 2 failed, a
// later read of hunk 0 could be served from a buffer that the failed decode had overwritten.
TEST(ChdImage, BadHunkCrcFailsThatHunkOnly) {
    SourceDisc src;
    chd_writer::Options o = all_codecs();
    o.corrupt_crc_hunk = 2;  // frames 16..23
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(src.write("d.chd", o).string()));
    uint8_t raw[2352];
    ASSERT_TRUE(chd.ReadRawSector(0, raw));
    EXPECT_EQ(chd.Chd()->cached_hunk, 0);
    EXPECT_FALSE(chd.ReadRawSector(17, raw));
    EXPECT_EQ(chd.Chd()->cached_hunk, -1);
    // Frame 24 is the first of hunk 3 (24 / 8), right after the damaged one.
    EXPECT_TRUE(chd.ReadRawSector(24, raw));
    EXPECT_EQ(chd.Chd()->cached_hunk, 3);
}

TEST(ChdImage, SequentialReadsInOneHunkDecodeItOnce) {
    SourceDisc src;
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(src.write("d.chd", all_codecs()).string()));
    uint8_t raw[2352];
    // Taken after Open, which may decode hunks itself. The count is shared between readers, so
    // only differences mean anything.
    const uint64_t before = chd::hunk_decode_count();
    // LBA 8 to 15 are the eight frames of hunk 1, and LBA 16 starts hunk 2. One decode is expected
    // for the whole loop, so hunk 1 must not already be in the cache when it begins.
    for (uint32_t lba = 8; lba < 16; ++lba) ASSERT_TRUE(chd.ReadRawSector(lba, raw));
    EXPECT_EQ(chd::hunk_decode_count() - before, 1u);
    ASSERT_TRUE(chd.ReadRawSector(16, raw));
    EXPECT_EQ(chd::hunk_decode_count() - before, 2u);
}

// Overwrites bytes in place and rewrites the file. The copy does not grow it, so at plus the
// number of bytes has to stay within the file.
void patch(const fs::path& p, std::size_t at, std::vector<uint8_t> bytes) {
    auto file = testsupport::read_file(p);
    std::copy(bytes.begin(), bytes.end(), file.begin() + std::ptrdiff_t(at));
    testsupport::write_file(p, file);
}

TEST(ChdImage, RefusalsLeaveNothingOpen) {
    struct Case {
        const char* label;
        // Passed to the writer in place of its own metadata; the header cases leave it empty.
        std::vector<std::pair<uint32_t, std::string>> meta;
        // A file offset, used only when patch_bytes is not empty.
        std::size_t patch_at;
        std::vector<uint8_t> patch_bytes;
    };
    // Metadata that matches the single track; substr(7) cuts off "TRACK:1" so that another number
    // can be put in front.
    const std::string good =
        "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:300 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    // The header cases patch big-endian fields: the magic at 0, the version at 12 and the hunk
    // size at 56. 0x4C81 is 19585, one more than 8 frames of 2448. Offset 110 lies inside the
    // parent's SHA-1, and one nonzero byte there makes the file depend on a parent.
    const Case cases[] = {
        {"hunk size 0", {}, 56, {0, 0, 0, 0}},
        {"hunk size not a multiple of 2448", {}, 56, {0, 0, 0x4C, 0x81}},
        {"needs a parent", {}, 110, {1}},
        {"version 4", {}, 12, {0, 0, 0, 4}},
        {"bad magic", {}, 0, {'X'}},
        {"track out of order", {{chd::kCht2, "TRACK:2" + good.substr(7)}}, 0, {}},
        {"FRAMES 0",
         {{chd::kCht2, "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"}},
         0,
         {}},
        {"unknown TYPE",
         {{chd::kCht2, "TRACK:1 TYPE:MODE3 SUBTYPE:NONE FRAMES:300 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"}},
         0,
         {}},
        {"too few fields", {{chd::kCht2, "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:300"}}, 0, {}},
        {"no tracks", {{chd::tag('X', 'X', 'X', 'X'), "x"}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SourceDisc src;
        // One track is left, to go with the single metadata entry of the cases.
        src.tracks.resize(1);
        chd_writer::Options o = all_codecs();
        o.meta = c.meta;
        const fs::path p = src.write("d.chd", o);
        if (!c.patch_bytes.empty()) patch(p, c.patch_at, c.patch_bytes);
        PS1::ISOReader chd;
        EXPECT_FALSE(chd.Open(p.string()));
        // A refused file must leave the reader as if nothing had been opened: no CHD state, no
        // tracks and no readable sector.
        EXPECT_FALSE(chd.IsOpen());
        EXPECT_EQ(chd.Chd(), nullptr);
        EXPECT_EQ(chd.TrackCount(), 0);
        uint8_t raw[2352];
        EXPECT_FALSE(chd.ReadRawSector(0, raw));
    }
}

// chdman's own images of every track type: each reads back the user data of the Mode 2 disc it was
// made from, and a raw sector is rebuilt around what the type stores (none for MODE1, which keeps
// user data only, like the cooked image it usually comes from).
TEST(ChdImage, ChdmanTrackTypesReadBackTheSourceDisc) {
    const std::string missing = testsupport::chdman_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Expect {
        bool raw;           // a raw sector can be read
        bool raw_identical; // and it equals the source sector byte for byte
        uint8_t mode, submode;
    };
    // Indexed by track type, in the same order as kChdDataTypes and CHDTrackMode; the loop uses t
    // for all three. Mode and submode are compared only where a raw sector is readable but not
    // identical.
    const Expect expect[7] = {
        {false, false, 0, 0},    // MODE1
        {true, false, 1, 0},     // MODE1_RAW: Mode 1 sectors, user data at 16
        {true, true, 2, 0x08},   // MODE2: header rebuilt, 2336 bytes stored
        {true, false, 2, 0x08},  // MODE2_FORM1: subheader, EDC and ECC rebuilt
        {true, false, 2, 0x20},  // MODE2_FORM2
        {true, true, 2, 0x08},   // MODE2_FORM_MIX
        {true, true, 2, 0x08},   // MODE2_RAW
    };
    mkdisc::DiscSpec spec = disc_fixtures::standard_spec();
    spec.audio.push_back({mkdisc::pattern_pcm(40, 1), 150, 0, 0});
    testsupport::TempDir dir;
    PS1::ISOReader src;
    ASSERT_TRUE(src.Open(disc_fixtures::make(dir, "src.cue", spec).string()));
    for (int t = 0; t < 7; ++t) {
        const testsupport::ChdTrackType& type = testsupport::kChdDataTypes[t];
        SCOPED_TRACE(type.type);
        std::string error;
        const fs::path path = testsupport::make_chd(dir.path(), type.type, spec, type, error);
        ASSERT_FALSE(path.empty()) << error;
        PS1::ISOReader chd;
        ASSERT_TRUE(chd.Open(path.string()));
        ASSERT_EQ(chd.TrackCount(), 2);
        EXPECT_EQ(chd.Chd()->spans[0].mode, PS1::CHDTrackMode(t));
        EXPECT_EQ(chd.GetVolumeID(), src.GetVolumeID());
        ASSERT_EQ(chd.GetSectorCount(), src.GetSectorCount());
        // The data track ends where track 2's pregap begins, not at its INDEX 01, because the 150
        // pregap sectors are audio as well.
        const uint32_t audio = chd.TrackPregapLBA(2);
        EXPECT_EQ(audio, src.TrackPregapLBA(2));
        uint8_t a[2352], b[2352], ua[2048], ub[2048];
        for (uint32_t lba = 0; lba < chd.GetSectorCount(); ++lba) {
            ASSERT_TRUE(src.ReadSector(lba, ua));
            ASSERT_TRUE(chd.ReadSector(lba, ub)) << lba;
            ASSERT_EQ(0, std::memcmp(ua, ub, 2048)) << lba;
            ASSERT_TRUE(src.ReadRawSector(lba, a));
            const bool data = lba < audio;
            const Expect& e = expect[t];
            // Audio sectors can always be read raw; data sectors only when the track type allows
            // it.
            ASSERT_EQ(chd.ReadRawSector(lba, b), !data || e.raw) << lba;
            if (!data || e.raw_identical) {
                ASSERT_EQ(0, std::memcmp(a, b, 2352)) << lba;
            } else if (e.raw) {
                ASSERT_EQ(0, std::memcmp(a, b, 15)) << lba;  // sync and address
                ASSERT_EQ(b[15], e.mode) << lba;
                // User data follows the 16 bytes of sync and header in Mode 1, and another 8 bytes
                // of subheader in Mode 2.
                ASSERT_EQ(0, std::memcmp(b + (e.mode == 1 ? 16 : 24), ua, 2048)) << lba;
                if (e.mode == 2) {
                    ASSERT_EQ(b[18], e.submode) << lba;
                }
            }
        }
        // The disc's identity reads the same data; MODE1 sectors count with their user data.
        const auto id = KestrivelV4::identify_disc(path, "", 0, false, true, nullptr);
        EXPECT_TRUE(id.iso_found) << id.error;
        EXPECT_TRUE(id.crc_valid) << id.error;
    }
}

TEST(ChdImage, CorruptMapIsRefused) {
    SourceDisc src;
    const fs::path p = src.write("d.chd", all_codecs());
    // Relies on the writer putting the map at the end of the file, so that the last byte belongs
    // to it.
    auto file = testsupport::read_file(p);
    file.back() ^= 0x40;  // a bit in the map's bit stream: the map CRC catches it
    testsupport::write_file(p, file);
    PS1::ISOReader chd;
    EXPECT_FALSE(chd.Open(p.string()));
}

}  // namespace

namespace {

// A CHD built bit by bit from the format description, independent of the test writer: a compressed
// map whose Huffman code has unequal lengths (symbol 4 "1", symbol 5 "01", symbol 0 "00": the longest
// codes take the smallest values), a run-length escape in the code lengths, stored and self hunks.
TEST(ChdFormat, HandBuiltCompressedMapKnownAnswer) {
    // Two frames of 2448 bytes, a 2352-byte sector and 96 bytes of subcode each, with different
    // patterns so that a mixed-up hunk shows.
    std::vector<uint8_t> a(2448), b(2448);
    for (std::size_t i = 0; i < 2448; ++i) {
        a[i] = uint8_t(i * 3);
        b[i] = uint8_t(i * 5 + 1);
    }
    const uint16_t crc_a = chd::crc16(a.data(), a.size()), crc_b = chd::crc16(b.data(), b.size());
    const std::string meta = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:3 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";

    // The 124-byte header starts as zeros, and fields not set below stay zero, among them the
    // parent's SHA-1 and the three unused codec slots.
    std::vector<uint8_t> f(124, 0);
    // Writes v as n big-endian bytes at the given offset and grows the file when they reach past
    // its end. The metadata and map headers are appended that way, while the map offset at 40 is
    // filled in once it is known.
    auto be = [&](std::size_t at, uint64_t v, int n) {
        if (f.size() < at + std::size_t(n)) f.resize(at + std::size_t(n), 0);
        for (int i = 0; i < n; ++i) f[at + std::size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
    };
    std::memcpy(f.data(), "MComprHD", 8);
    be(8, 124, 4);
    be(12, 5, 4);
    be(16, chd::kCdzl, 4);
    be(32, 3 * 2448, 8);
    be(48, 124, 8);
    be(56, 2448, 4);
    be(60, 2448, 4);
    be(124, chd::kCht2, 4);
    // Flags in the top byte and the length in the lower 24 bits, counting the closing zero byte.
    // The 8 zero bytes after it say that no further entry follows.
    be(128, 0x01000000u | uint32_t(meta.size() + 1), 4);
    be(132, 0, 8);
    f.insert(f.end(), meta.begin(), meta.end());
    f.push_back(0);
    const uint64_t first_data = f.size();
    f.insert(f.end(), a.begin(), a.end());
    f.insert(f.end(), b.begin(), b.end());
    const uint64_t map_at = f.size();
    be(40, map_at, 8);

    // Sixteen code lengths of 4 bits come first. 1 is the escape value, so a length of 1 has to be
    // escaped itself. The symbols add up as 1 + 3 + 1 + 1 + 10 = 16, and the three hunk types
    // follow at once.
    std::string bits =
        "0010"
        "0000"
        "0000"
        "0000"
        "0001"
        "0001"  // symbol 4: escape 1, then 1 = one length of 1
        "0010"
        "0001"
        "0000"
        "0111"  // escape 1, length 0, 7 + 3 = 10 zero lengths
        "1"
        "01"
        "1";  // types: stored, self, stored
    // Appends the low n bits of v, highest first. The fields come after all the types, in hunk
    // order: a stored hunk has just its CRC, a self hunk the number of the hunk it repeats.
    auto append = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1 ? '1' : '0');
    };
    append(crc_a, 16);
    append(0, 1);  // self reference to hunk 0 (selfbits 1)
    append(crc_b, 16);
    // Packs from the top bit of each byte down. 44 + 16 + 1 + 16 = 77 bits take 10 bytes, with the
    // last 3 bits zero.
    std::vector<uint8_t> stream((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') stream[i / 8] |= uint8_t(0x80 >> (i % 8));

    // The map as the reader should expand it, 12 bytes per hunk: type, 3 bytes of length, 6 of
    // offset, 2 of CRC. It is not written to the file; it is needed because the map's checksum
    // covers this form and not the bit stream.
    std::vector<uint8_t> expanded(36, 0);
    auto entry = [&](std::size_t h, uint8_t type, uint32_t length, uint64_t offset, uint16_t crc) {
        uint8_t* x = &expanded[h * 12];
        x[0] = type;
        for (int i = 0; i < 3; ++i) x[1 + i] = uint8_t(length >> (8 * (2 - i)));
        for (int i = 0; i < 6; ++i) x[4 + i] = uint8_t(offset >> (8 * (5 - i)));
        x[10] = uint8_t(crc >> 8);
        x[11] = uint8_t(crc);
    };
    entry(0, 4, 2448, first_data, crc_a);
    // For a self hunk the offset is a hunk number, here 0, and length and CRC are zero. It takes
    // no file data, so the next stored hunk lies just 2448 bytes after the first.
    entry(1, 5, 0, 0, 0);
    entry(2, 4, 2448, first_data + 2448, crc_b);

    be(map_at, stream.size(), 4);
    // The stream holds no offsets for stored hunks; they are counted up from this one.
    be(map_at + 4, first_data, 6);
    be(map_at + 10, chd::crc16(expanded.data(), expanded.size()), 2);
    // No hunk here is compressed, so no length field is needed in the stream.
    be(map_at + 12, 0, 1);  // lengthbits
    be(map_at + 13, 1, 1);  // selfbits
    be(map_at + 14, 0, 2);
    // The fields above fill the 16 bytes of the map header, so the stream lands directly behind
    // it.
    f.insert(f.end(), stream.begin(), stream.end());

    testsupport::TempDir dir;
    testsupport::write_file(dir / "hand.chd", f);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "hand.chd").string()));
    ASSERT_EQ(r.GetSectorCount(), 3u);
    uint8_t raw[2352];
    // Hunk 1 repeats hunk 0, so a is expected twice. Only the first 2352 bytes of a frame are
    // compared, as a raw read returns no subcode.
    const std::vector<uint8_t>* want[] = {&a, &a, &b};
    for (uint32_t lba = 0; lba < 3; ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
        EXPECT_EQ(0, std::memcmp(raw, want[lba]->data(), 2352)) << lba;
    }
}

}  // namespace
