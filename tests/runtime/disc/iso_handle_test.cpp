/*
 * Exercises the C-style disc handle in front of the sector reader, and the way an optional mod
 * layer alters what it reports. The fixture opens one 300-sector disc per test, and the tests
 * steer the layer through the shared object that disc_layer_fake() returns. With the layer off,
 * both the data view and the CDDA view follow the disc. With it on, an extent lengthens the data
 * view, while extra CDDA tracks change the other view. Data reads also pass through the layer's
 * patch step.
 */
#include "psx/iso_handle.h"

#include <gtest/gtest.h>

#include <cstring>

#include "psx/iso_reader.h"
#include "tests/runtime/disc/disc_fixtures.h"
#include "tests/runtime/disc/disc_layer_fake.h"

namespace {

// A one-track raw disc of 300 sectors, with the mod layer fake reset around each test.
class IsoHandleTest : public ::testing::Test {
protected:
    // The fake is shared state, so it is reset before the disc opens; an enabled layer from
    // another test would change the results. If the assertion fails, TearDown still runs with a
    // null handle, which iso_close accepts.
    void SetUp() override {
        disc_layer_fake() = DiscLayerFake{};
        path = disc_fixtures::make(dir, "d.cue", disc_fixtures::standard_spec());
        handle = iso_open(path.string().c_str());
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        iso_close(handle);
        disc_layer_fake() = DiscLayerFake{};
    }
    testsupport::TempDir dir;
    std::filesystem::path path;
    IsoHandle handle = nullptr;
};

TEST_F(IsoHandleTest, WithoutModLayerViewsFollowTheReader) {
    EXPECT_EQ(iso_track_count(handle), 1);
    EXPECT_EQ(iso_cdda_track_count(handle), 1);
    EXPECT_EQ(iso_sector_count(handle), 300);
    EXPECT_EQ(iso_cdda_sector_count(handle), 300);
    uint8_t raw[2352], cooked[2048];
    ASSERT_EQ(iso_read_raw_sector(handle, 16, raw, sizeof raw), 1);
    ASSERT_EQ(iso_read_sector(handle, 16, cooked, sizeof cooked), 1);
    // In a Mode 2 Form 1 raw sector, user data follows 12 sync, 4 header and 8 subheader bytes,
    // hence offset 24. Sector 16 holds the volume descriptor, with CD001 from byte 1.
    EXPECT_EQ(0, std::memcmp(raw + 24, cooked, 2048));
    EXPECT_EQ(std::memcmp(cooked + 1, "CD001", 5), 0);
    EXPECT_EQ(iso_read_cdda_sector(handle, 16, raw, sizeof raw), 1);
    EXPECT_EQ(iso_read_sector(handle, 300, cooked, sizeof cooked), 0);
    EXPECT_EQ(disc_layer_fake().patch_calls, 0);
}

TEST_F(IsoHandleTest, BadArgumentsLeaveBuffersAlone) {
    uint8_t buf[2352];
    std::memset(buf, 0x5A, sizeof buf);
    int flag = 0;
    // Each size here is one byte short of a full sector or of the 12-byte Q frame, so the call
    // must refuse before writing.
    EXPECT_EQ(iso_read_sector(handle, 0, buf, 2047), 0);
    EXPECT_EQ(iso_read_raw_sector(handle, 0, buf, 2351), 0);
    EXPECT_EQ(iso_read_cdda_sector(handle, 0, buf, 2351), 0);
    EXPECT_EQ(iso_read_subq(handle, 0, buf, 11, &flag), 0);
    EXPECT_EQ(iso_read_subq(handle, 0, buf, 12, nullptr), 0);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0);
    iso_close(nullptr);
    EXPECT_EQ(iso_open((dir / "none.cue").string().c_str()), nullptr);

    const std::string bin = (dir / "d.bin").string();
    // The buffer holds the path but not its terminating zero, so the call fails and leaves the x
    // in place. One byte more is enough.
    std::vector<char> text(bin.size(), 'x');
    EXPECT_EQ(iso_source_bin_path(handle, text.data(), uint32_t(text.size())), 0);
    EXPECT_EQ(text[0], 'x');
    text.resize(bin.size() + 1);
    ASSERT_EQ(iso_source_bin_path(handle, text.data(), uint32_t(text.size())), 1);
    EXPECT_EQ(std::string(text.data()), bin);
}

TEST_F(IsoHandleTest, AppendedExtentIsOneMoreDataTrack) {
    DiscLayerFake& fake = disc_layer_fake();
    fake.enabled = true;
    fake.extent_start = 300;
    fake.extent_count = 20;
    fake.extent_fill = 0xC3;
    EXPECT_EQ(iso_track_count(handle), 2);
    EXPECT_EQ(iso_track_start_lba(handle, 2), 300);
    EXPECT_EQ(iso_track_pregap_lba(handle, 2), 300);
    EXPECT_EQ(iso_track_is_audio(handle, 2), 0);
    EXPECT_EQ(iso_sector_count(handle), 320);

    uint8_t q[12];
    int flag = 0;
    ASSERT_EQ(iso_read_subq(handle, 300, q, sizeof q, &flag), 1);
    EXPECT_EQ(flag, 1);
    // 0x41 marks a data track, followed by track 2, index 1 and relative time zero. Absolute time
    // includes the 150-sector lead: 300 + 150 = 450 sectors, or 00:06:00. The last two bytes are
    // the checksum.
    const uint8_t want[12] = {0x41, 0x02, 0x01, 0, 0, 0, 0, 0x00, 0x06, 0x00, 0xC9, 0xB2};
    EXPECT_EQ(0, std::memcmp(q, want, 12));
    ASSERT_EQ(iso_read_subq(handle, 299, q, sizeof q, &flag), 1);
    EXPECT_EQ(q[1], 0x01);      // the stock disc's own Q
    EXPECT_EQ(q[3 + 2], 0x74);  // 299 = 00:03:74 into track 1

    uint8_t cooked[2048];
    ASSERT_EQ(iso_read_sector(handle, 305, cooked, sizeof cooked), 1);
    EXPECT_EQ(cooked[100], 0xC3);

    // Patches apply after every successful read, extent or stock, and never after a failure.
    fake.patch_xor = 0xFF;
    ASSERT_EQ(iso_read_sector(handle, 305, cooked, sizeof cooked), 1);
    EXPECT_EQ(cooked[0], 0xC3 ^ 0xFF);
    const int calls = fake.patch_calls;
    // The extent covers 300 to 319, so 320 is the first sector past the end and must not reach the
    // patch step.
    EXPECT_EQ(iso_read_sector(handle, 320, cooked, sizeof cooked), 0);
    EXPECT_EQ(fake.patch_calls, calls);

    // The layer is asked at every call: turning it off restores the stock view at once.
    fake.enabled = false;
    EXPECT_EQ(iso_track_count(handle), 1);
    EXPECT_EQ(iso_sector_count(handle), 300);
}

TEST_F(IsoHandleTest, ModCddaTracksReplaceTheCddaView) {
    DiscLayerFake& fake = disc_layer_fake();
    fake.enabled = true;
    fake.cdda.push_back({1000, 100, false, 0, 0x11});
    // Sectors of the first added track read as fill 0x11, while this one takes its data from stock
    // sector 16 onward.
    fake.cdda.push_back({1100, 50, true, 16, 0});
    EXPECT_EQ(iso_cdda_track_count(handle), 3);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 1), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 3), 1100);
    EXPECT_EQ(iso_cdda_track_pregap_lba(handle, 2), 1000);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 3), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 4), 0);
    // The count is the end of the last track, 1100 + 50, so the hole between the stock disc and
    // sector 1000 is included.
    EXPECT_EQ(iso_cdda_sector_count(handle), 1150);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 3);
    EXPECT_EQ(iso_track_count(handle), 1);  // the data view is unchanged

    uint8_t raw[2352], stock[2352];
    // The same sector was readable without the layer; now it lies outside both added tracks.
    EXPECT_EQ(iso_read_cdda_sector(handle, 16, raw, sizeof raw), 0);
    ASSERT_EQ(iso_read_cdda_sector(handle, 1005, raw, sizeof raw), 1);
    EXPECT_EQ(raw[0], 0x11);
    ASSERT_EQ(iso_read_cdda_sector(handle, 1100, raw, sizeof raw), 1);
    ASSERT_EQ(iso_read_raw_sector(handle, 16, stock, sizeof stock), 1);
    EXPECT_EQ(0, std::memcmp(raw, stock, 2352));

    uint8_t q[12];
    int flag = 0;
    ASSERT_EQ(iso_read_cdda_subq(handle, 1110, q, sizeof q, &flag), 1);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x03);
    EXPECT_EQ(q[2], 0x01);
    EXPECT_EQ(q[5], 0x10);  // 10 frames into track 3
    // Q data is still produced for sector 5, described as part of data track 1.
    ASSERT_EQ(iso_read_cdda_subq(handle, 5, q, sizeof q, &flag), 1);
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
}

}  // namespace
