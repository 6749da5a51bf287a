// XA-ADPCM decoding on hand-built sectors and CD-DA playback from a cue disc with audio tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "psx/cycle_clock.h"
#include "psx/iso_handle.h"
#include "runtime/cdrom/cdrom_internal.h"
#include "tests/runtime/cdrom/cdrom_harness.h"
#include "tests/runtime/cdrom/cdrom_xa.h"
#include "tests/support/switch_env.h"
#include "tools/mkdisc.h"

namespace {

using namespace cdrom_harness;
using cdrom_xa::xa_sector;

constexpr uint8_t kAudioRt = 0x64;  // real-time, audio, form 2
// Each byte is one sound parameter: filter in the high nibble, range in the low one. The eight
// together use all four filters, and 0x3D adds a range above 12.
const Bytes kParams = {0x00, 0x13, 0x25, 0x31, 0x0C, 0x2A, 0x17, 0x3D};

// Returns a reference to the fake's live buffer, so tests that want only the output of their own
// step must clear it first.
const std::vector<int16_t>& pushed() { return cd_fake().pushed; }

// ---- XA decoding ----

class CdromXa : public Cdrom {
protected:
    // Setmode 0x40 turns XA playback on. Tests in this fixture start from that mode unless they
    // send their own.
    void SetUp() override {
        Cdrom::SetUp();
        run(0x0E, {0x40});
    }
    // Hands one raw sector straight to the XA path, without a read running. Bytes 0..14 are sync
    // and address, 15 is the mode, and 16..19 are the subheader's file, channel, submode and
    // coding. The result is 1 when the sector was taken as audio and 0 when it was refused.
    static int deliver(const Bytes& s) {
        CdromSectorInfo info{};
        info.raw_mode = s[15];
        info.xa_file = s[16];
        info.xa_channel = s[17];
        info.xa_submode = s[18];
        info.xa_coding = s[19];
        return maybe_deliver_xa_audio(s.data(), 100, &info);
    }
};

// A 4-bit sector holds 18 groups of 8 units of 28 samples, 4032 in all. At 37800 Hz the output
// grows by 7/6 to reach 44100 Hz: 4704 frames in mono, 2352 in stereo. At 18900 Hz it grows by
// 7/3, which gives 9408 and 4704.
TEST_F(CdromXa, FormatsGiveTheirFrameCountsAndGoldenFrames) {
    struct Case {
        uint8_t coding;
        size_t frames;
    } cases[] = {{0x04, 9408}, {0x01, 2352}, {0x05, 4704}, {0x00, 4704}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding);
        cd_fake().pushed.clear();
        cdrom_xa_reset_stream();
        const bool stereo = c.coding & 1;
        const int rate = (c.coding & 4) ? 18900 : 37800;
        // The golden decoder lives outside the sector loop because its filter history must run on
        // into the second sector, as the stream's does. It starts fresh for each coding, matching
        // cdrom_xa_reset_stream above.
        cdrom_xa::Decoder golden;
        std::vector<int16_t> expect;
        for (uint32_t n = 0; n < 2; ++n) {  // the second sector continues the history
            const Bytes s = xa_sector(100, 1, 2, kAudioRt, c.coding, kParams, n + c.coding);
            ASSERT_EQ(deliver(s), 1);
            const auto out = cdrom_xa::resample(golden.decode(s, stereo), rate);
            // Output is interleaved left and right even for mono, hence two values per frame.
            ASSERT_EQ(out.size(), 2 * c.frames);
            expect.insert(expect.end(), out.begin(), out.end());
        }
        ASSERT_EQ(pushed().size(), expect.size());
        for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(pushed()[i], expect[i]) << i;
    }
}

TEST_F(CdromXa, RangeThirteenToFifteenShiftsByZero) {
    for (uint8_t range : {0, 12, 13, 14, 15}) {
        cd_fake().pushed.clear();
        cdrom_xa_reset_stream();
        Bytes s = xa_sector(100, 0, 0, kAudioRt, 0x00, {range}, 1);
        // Offset 24 skips sync, header and subheader, and 16 more skip the group's parameters. The
        // low nibble of the first data byte belongs to unit 0. Filter 0 is in use, so no history
        // mixes into the sample.
        s[24 + 16] = 0x07;  // first sample of unit 0: +7
        ASSERT_EQ(deliver(s), 1);
        // A sample is scaled by 12 - range bits: range 0 gives 7 << 12 = 28672 and range 12 gives
        // 7. From 13 up the shift would turn negative, and the expected value stays 7.
        EXPECT_EQ(pushed()[0], range >= 13 ? 7 : 7 << (12 - range)) << int(range);
    }
}

TEST_F(CdromXa, HistoryCarriesOnlyWithinOneStreamIdentity) {
    const Bytes a = xa_sector(100, 1, 1, kAudioRt, 0x00, {0x34}, 7);  // filter 3: history matters
    // Resets the stream, optionally decodes a lead sector, then returns the first 64 output values
    // of s. An empty lead gives the baseline with no history, so comparing the two calls shows
    // whether the lead influenced s.
    auto first_frames = [&](const Bytes& lead, const Bytes& s) {
        cdrom_xa_reset_stream();
        if (!lead.empty()) deliver(lead);
        cd_fake().pushed.clear();
        deliver(s);
        return std::vector<int16_t>(pushed().begin(), pushed().begin() + 64);
    };
    const Bytes other_coding = xa_sector(100, 1, 1, kAudioRt, 0x04, {0x34}, 8);
    EXPECT_EQ(first_frames(a, other_coding), first_frames({}, other_coding)) << "a new coding restarts";
    // File, channel and coding all equal those of the lead, so the decoder must keep its history.
    // The sector above differs from the lead's identity in its coding only.
    const Bytes same = xa_sector(100, 1, 1, kAudioRt, 0x00, {0x34}, 8);
    EXPECT_NE(first_frames(a, same), first_frames({}, same)) << "the same identity carries on";
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
}

// Each row breaks one condition for playback. Submode 0x24 lacks the real-time bit 0x40, and 0x60
// lacks the audio bit 0x04. Coding 0x08 puts 2 in the rate bits, and 0x11 sets the sample width
// bits to 1.
TEST_F(CdromXa, RefusedSectors) {
    struct Case {
        const char* what;
        uint8_t mode, submode, coding;
        bool mute;
    } cases[] = {
        {"XA off", 0x00, kAudioRt, 0x01, false},       {"muted", 0x40, kAudioRt, 0x01, true},
        {"not real-time", 0x40, 0x24, 0x01, false},    {"not audio", 0x40, 0x60, 0x01, false},
        {"rate bits 2", 0x40, kAudioRt, 0x08, false},  {"8-bit samples", 0x40, kAudioRt, 0x11, false},
        {"filtered out", 0x48, kAudioRt, 0x01, false},
    };
    for (const Case& c : cases) {
        cdrom_init(discs().raw.c_str());
        run(0x0E, {c.mode});
        // The filter is programmed for every row but takes effect only with mode bit 0x08, which
        // the last row alone sets. A refusal in the other rows therefore comes from the condition
        // they name.
        run(0x0D, {1, 0});  // filter file 1 channel 0; the sector is channel 2
        if (c.mute) run(0x0B);
        cd_fake().pushed.clear();
        EXPECT_EQ(deliver(xa_sector(100, 1, 2, c.submode, c.coding, kParams, 3)), 0) << c.what;
        EXPECT_TRUE(pushed().empty()) << c.what;
    }
}

TEST_F(CdromXa, VolumeMatrixAppliesToXaOutput) {
    // The four writes set left to left 0, left to right 0x80, right to left 0x80 and right to
    // right 0. 0x80 is unity gain, so the channels change places at full level. The write of 0x20
    // that follows puts the staged values into effect.
    reg(2, 2, 0x00);
    reg(3, 2, 0x80);
    reg(2, 3, 0x80);
    reg(1, 3, 0x00);
    reg(3, 3, 0x20);  // swap left and right
    ASSERT_EQ(deliver(xa_sector(100, 0, 0, kAudioRt, 0x01, kParams, 5)), 1);
    cdrom_xa::Decoder golden;
    const auto g = cdrom_xa::resample(golden.decode(xa_sector(100, 0, 0, kAudioRt, 0x01, kParams, 5), true), 37800);
    ASSERT_EQ(pushed().size(), g.size());
    for (size_t i = 0; i < g.size(); i += 2) {
        ASSERT_EQ(pushed()[i], g[i + 1]) << i;
        ASSERT_EQ(pushed()[i + 1], g[i]) << i;
    }
}

// ---- XA in the read stream ----

// The raw fixture disc with XA sectors at 100..103: channel 0, 1, 0, then 1 with end-of-file.
const std::string& xa_disc() {
    // The image is built once, on first use, and shared by later calls. The folder is static as
    // well, since the file must outlive this lambda for as long as tests open the returned path.
    static const std::string path = [] {
        static testsupport::TempDir dir;
        Bytes bytes = discs().raw_bytes;
        const uint8_t ch[4] = {0, 1, 0, 1};
        for (int i = 0; i < 4; ++i) {
            // 0xE4 is kAudioRt with the end-of-file bit 0x80 added, so only sector 103 can trigger
            // the auto-pause.
            const Bytes s = xa_sector(100 + i, 1, ch[i], i == 3 ? 0xE4 : kAudioRt, 0x01, kParams, uint32_t(i));
            std::copy(s.begin(), s.end(), bytes.begin() + (100 + i) * 2352);
        }
        const auto p = dir / "xa.bin";
        testsupport::write_file(p, bytes);
        return p.string();
    }();
    return path;
}

class CdromXaStream : public Cdrom {
protected:
    // Whether sectors 99..105 went on the data path.
    static Bytes data_flags() {
        // 0xEE marks a sector with no history entry, which keeps "never read" apart from a
        // recorded 0, "read but not delivered as data".
        Bytes out(7, 0xEE);
        const CdromSectorRecord* h = nullptr;
        const uint64_t n = cdrom_debug_get_sector_history(&h);
        // The returned count may exceed the number of entries kept, so the scan also stops at the
        // history's capacity.
        for (uint64_t i = 0; i < n && i < kCdromSectorHistoryEntries; ++i)
            if (h[i].lba >= 99 && h[i].lba < 106) out[size_t(h[i].lba - 99)] = h[i].info.data_delivered;
        return out;
    }
    // Reads from LBA 100 for seven sector times, acknowledging every interrupt; returns the types.
    std::vector<int> stream(uint8_t mode, uint8_t channel) {
        cdrom_init(xa_disc().c_str());
        // Mode and filter must be in place before the read begins. Setloc points at 99, a plain
        // data sector just ahead of the XA run, which gives the tests one certain data delivery
        // before the audio.
        run(0x0E, {mode});
        run(0x0D, {1, channel});
        run(0x02, msf(99));
        run(0x06);
        std::vector<int> types;
        for (uint64_t end = psx_cycle_count + 20 * kSingle; psx_cycle_count < end;) {
            // Steps of 4000 cycles are far shorter than a sector time, so an interrupt is noticed
            // and acknowledged well before the next sector is due.
            advance(4000);
            if (const uint8_t f = flag()) {
                types.push_back(f);
                response();
                ack();
            }
        }
        return types;
    }
};

TEST_F(CdromXaStream, FilterDecidesBetweenAudioDataAndNothing) {
    std::vector<int> types = stream(0x48, 0);  // XA on, filter channel 0
    EXPECT_EQ(cd_fake().push_counts.size(), 2u) << "sectors 100 and 102";
    EXPECT_EQ(data_flags(), (Bytes{1, 0, 0, 0, 0, 1, 1})) << "XA sectors of either channel are not data";
    EXPECT_GE(std::count(types.begin(), types.end(), 1), 2);

    cd_fake().push_counts.clear();
    types = stream(0x00, 0);  // XA off, filter off
    EXPECT_TRUE(cd_fake().push_counts.empty());
    EXPECT_EQ(data_flags(), (Bytes{1, 1, 1, 1, 1, 1, 1})) << "every sector is data";
}

TEST_F(CdromXaStream, EndOfFileWithAutoPauseStopsAndRaisesDataEnd) {
    // Mode 0x4A is XA 0x40, filter 0x08 and auto-pause 0x02. Sector 103 passes the filter and
    // carries end-of-file, so its own audio is still pushed before the read stops.
    const std::vector<int> types = stream(0x4A, 1);  // XA, filter channel 1, auto-pause
    EXPECT_EQ(cd_fake().push_counts.size(), 2u) << "sectors 101 and 103";
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), 4);
    EXPECT_EQ(std::count(types.begin(), types.end(), 1), 1) << "sector 99 only";
    EXPECT_EQ(data_flags(), (Bytes{1, 0, 0, 0, 0, 0xEE, 0xEE})) << "the read stopped at the end of file";
}

// ---- CD-DA ----

constexpr int kTrack2Sectors = 160;

// Left sample of frame i in sector s: a per-sector peak at frame 100, small elsewhere.
int16_t left_sample(int s, int i) {
    // These values run from -100 to 99. The 588 frames cover the cycle of 200 more than twice, so
    // -100 turns up in every sector and no peak falls below 100.
    if (i != 100) return int16_t((i * 7 + s) % 200 - 100);
    if (s == 0) return -32768;
    // The sign alternates by sector, so a peak meter has to take magnitudes: sector 1 peaks at
    // -997, sector 2 at +1994.
    return int16_t((s * 997) % 32000 * ((s & 1) ? -1 : 1));
}

struct CddaDisc {
    testsupport::TempDir dir;
    std::string cue;
    Bytes pcm2;
    int track2 = 0, track3 = 0, pregap3 = 0, end = 0;
};

const CddaDisc& cdda_disc() {
    static CddaDisc* d = [] {
        static CddaDisc built;  // removed with its folder when the test binary ends
        auto* x = &built;
        mkdisc::DiscSpec spec;
        spec.files.push_back({"A.BIN", Bytes(4096, 1)});
        spec.iso.min_sectors = 300;
        for (int s = 0; s < kTrack2Sectors; ++s)
            for (int i = 0; i < 588; ++i) {
                // One sector is 588 stereo frames of 4 bytes, 2352 in all, stored left first and
                // low byte first.
                const int16_t l = left_sample(s, i), r = int16_t(-3 * i + s);
                for (int16_t v : {l, r}) {
                    x->pcm2.push_back(uint8_t(v));
                    x->pcm2.push_back(uint8_t(uint16_t(v) >> 8));
                }
            }
        spec.audio.push_back({x->pcm2, 0, 0, 0});
        spec.audio.push_back({mkdisc::pattern_pcm(50, 3), 30, 0, 0});
        x->cue = (x->dir / "cdda.cue").string();
        std::string error;
        EXPECT_TRUE(mkdisc::write_disc(spec, x->cue, error)) << error;
        // The track positions are read back from the finished image, so the tests follow the
        // layout that was really written. Track 1 is the data track, and audio starts at track 2.
        IsoHandle h = iso_open(x->cue.c_str());
        EXPECT_NE(h, nullptr);
        x->track2 = iso_cdda_track_start_lba(h, 2);
        x->track3 = iso_cdda_track_start_lba(h, 3);
        x->pregap3 = iso_cdda_track_pregap_lba(h, 3);
        x->end = iso_cdda_sector_count(h);
        iso_close(h);
        return x;
    }();
    return *d;
}

struct Report {
    int lba;
    Bytes bytes;
};

class CdromCdda : public Cdrom {
protected:
    // Plays n sectors of track 2 with position reports on, acknowledging each report.
    static std::vector<Report> collect_reports(int n, int& pushes) {
        std::vector<Report> out;
        // Playback is taken to start at the track's first sector and to move one sector per
        // kSingle, so step s stands for sector start + s. Each report has to be acknowledged here,
        // or it would hold up the later ones.
        const int start = cdda_disc().track2;
        for (int s = 0; s < n; ++s) {
            advance(kSingle);
            if (flag()) {
                out.push_back({start + s, response()});
                ack();
            }
        }
        pushes = int(cd_fake().push_counts.size());
        return out;
    }
    void SetUp() override {
        Cdrom::SetUp();
        cdrom_init(cdda_disc().cue.c_str());
    }
    // Setmode goes first so that the mode already applies when Play starts. The track number is
    // sent in BCD. The fake is cleared last, so the counts begin with this Play.
    static void play(int track, uint8_t mode = 0) {
        run(0x0E, {mode});
        run(0x03, {cdrom_discs::bcd(track)});
        cd_fake().pushed.clear();
        cd_fake().push_counts.clear();
    }
};

TEST_F(CdromCdda, IdentityMatrixPushesTheTrackPcm) {
    play(2);
    advance(kSingle - 1);
    EXPECT_TRUE(pushed().empty()) << "the first sector is due one sector time after Play";
    // With the kSingle - 1 cycles already spent, the total is 6 * kSingle - 1: five sectors are
    // out and the sixth is one cycle away.
    for (int i = 0; i < 5; ++i) advance(kSingle);
    const Bytes& pcm = cdda_disc().pcm2;
    ASSERT_EQ(pushed().size(), 5u * 588 * 2);
    for (size_t i = 0; i < pushed().size(); ++i) ASSERT_EQ(pushed()[i], int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8)) << i;
}

// Left out is (v0 * L + v2 * R) and right out is (v1 * L + v3 * R), each product shifted down by 7
// before the sum. With 0x40 and inputs 1, 1 each product is 64 >> 7 = 0, while shifting the sum
// 128 would give 1. With input -1 the arithmetic shift gives -64 >> 7 = -1.
TEST_F(CdromCdda, VolumeMatrixShiftsEachProductAndClamps) {
    struct Case {
        uint8_t v[4];
        int16_t in[2];
        int16_t out[2];
    } cases[] = {
        {{0xFF, 0, 0xFF, 0}, {32767, 32767}, {32767, 0}}, {{0xFF, 0, 0xFF, 0}, {-32768, -32768}, {-32768, 0}},
        {{0x40, 0x40, 0x40, 0x40}, {1, 1}, {0, 0}},  // each product shifts on its own
        {{0x40, 0x40, 0x40, 0x40}, {-1, 0}, {-1, -1}},    {{0x80, 0, 0, 0x80}, {-32768, 123}, {-32768, 123}},
    };
    for (const Case& c : cases) {
        reg(2, 2, c.v[0]);
        reg(3, 2, c.v[1]);
        reg(2, 3, c.v[2]);
        reg(1, 3, c.v[3]);
        std::vector<int16_t> frames(2 * 588);
        for (size_t i = 0; i < frames.size(); i += 2) frames[i] = c.in[0], frames[i + 1] = c.in[1];
        std::vector<int16_t> before = frames;
        reg(3, 3, 0x00);
        cd_apply_decode_volume(before.data());
        reg(3, 3, 0x20);
        cd_apply_decode_volume(frames.data());
        // Frame 586 lies near the end of the 588-frame buffer, so the matrix must have been
        // applied across the sector and not just at its start.
        EXPECT_EQ(frames[586 * 2], c.out[0]) << int(c.v[0]) << " " << c.in[0];
        EXPECT_EQ(frames[586 * 2 + 1], c.out[1]) << int(c.v[0]) << " " << c.in[0];
        // Puts the identity matrix back and applies it, so that no row's volumes stay in force
        // after it.
        reg(2, 2, 0x80), reg(3, 2, 0), reg(2, 3, 0), reg(1, 3, 0x80), reg(3, 3, 0x20);
    }
}

TEST_F(CdromCdda, ReportsEveryTenthFrameAlternatingAbsoluteAndRelativeWithThePeak) {
    for (bool muted : {false, true}) {
        SCOPED_TRACE(muted);
        cdrom_init(cdda_disc().cue.c_str());
        if (muted) run(0x0B);
        play(2, 0x04);
        int pushes = 0;
        const std::vector<Report> reports = collect_reports(80, pushes);
        EXPECT_EQ(pushes, 80) << "muted CD-DA keeps its pace";
        const int start = cdda_disc().track2;
        size_t k = 0;
        for (int s = 0; s < 80; ++s) {
            // Absolute disc time runs 150 sectors ahead of the LBA, and f is the frame within the
            // second. Reports are expected only where f is a multiple of 10.
            const int lba = start + s, abs = lba + 150, f = abs % 75;
            if (f % 10) continue;
            ASSERT_LT(k, reports.size());
            const Report& r = reports[k++];
            ASSERT_EQ(r.lba, lba);
            ASSERT_EQ(r.bytes.size(), 8u);
            EXPECT_EQ(r.bytes[1], 0x02);
            EXPECT_EQ(r.bytes[2], 0x01);
            // Even tens (0, 20, 40, 60) carry absolute time, odd tens (10, 30, 50, 70) time within
            // the track. Since msf adds 150, subtracting it first encodes s itself: s = 75 becomes
            // 00:01:00, and the flag bit turns the seconds byte into 0x81.
            Bytes t = (f / 10) % 2 == 0 ? msf(lba) : msf(s - 150);
            if ((f / 10) % 2) t[1] |= 0x80;
            EXPECT_EQ(Bytes(r.bytes.begin() + 3, r.bytes.begin() + 6), t) << "frame " << f;
            const int l = left_sample(s, 100);
            // The expected peak is the largest magnitude in the left channel. In sector 0 that is
            // 32768, which does not fit in 15 bits and is reported as 32767.
            const int peak = s == 0 ? 32767 : std::max(l < 0 ? -l : l, 100);
            EXPECT_EQ(r.bytes[6] | r.bytes[7] << 8, peak) << s;
        }
        EXPECT_EQ(k, reports.size());
        if (muted) {
            // Mute silences the samples but does not stop the pushes, so the buffers still arrive
            // and hold zeros.
            for (int16_t v : pushed()) ASSERT_EQ(v, 0);
        }
    }
}

TEST_F(CdromCdda, EndOfLastTrackWhileReportIsUpOwesDataEnd) {
    play(3, 0x04);
    const int sectors = cdda_disc().end - cdda_disc().track3;
    // No report is acknowledged during this loop, so the first one stays up and the end of the
    // disc is reached with an interrupt pending. The data end can only be raised once that report
    // is out of the way.
    for (int s = 0; s < sectors; ++s) advance(kSingle);
    EXPECT_EQ(flag(), 1) << "a report stays unacknowledged";
    EXPECT_EQ(cd_fake().push_counts.size(), size_t(sectors));
    EXPECT_EQ(status() & 0x20, 0x20);
    advance(kSingle);
    EXPECT_EQ(cd_fake().push_counts.size(), size_t(sectors)) << "playback stopped at the disc end";
    response();
    ack();
    advance(1);
    advance(5000);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response().size(), 1u);
}

TEST_F(CdromCdda, EndOfTrackContinuesIntoTheNextAudioTrackUnlessAutoPause) {
    play(2);
    // Two sectors more than the track holds, so playback has to run on past its end. Mode 0 has
    // neither reports nor auto-pause, hence no interrupt at all.
    for (int s = 0; s < kTrack2Sectors + 2; ++s) advance(kSingle);
    EXPECT_EQ(cd_fake().push_counts.size(), size_t(kTrack2Sectors + 2));
    EXPECT_EQ(flag(), 0);

    cdrom_init(cdda_disc().cue.c_str());
    play(2, 0x02);
    for (int s = 0; s < kTrack2Sectors + 2; ++s) advance(kSingle);
    EXPECT_EQ(cd_fake().push_counts.size(), size_t(cdda_disc().pregap3 - cdda_disc().track2))
        << "a track ends where the next one's pregap begins";
    advance(5000);
    EXPECT_EQ(flag(), 4);
}

TEST_F(CdromCdda, PlayFromAPregapTargetReportsIndexZeroAndACountdown) {
    const int start = cdda_disc().track3, from = cdda_disc().pregap3 + 2;
    ASSERT_LT(from, start);
    run(0x0E, {0x04});
    // Play without a parameter starts from the Setloc target, here two sectors into the pregap of
    // track 3.
    run(0x02, msf(from));
    run(0x03);
    int seen = 0;
    for (int lba = from; lba < start + 5; ++lba) {
        advance(kSingle);
        if (!flag()) continue;
        const Bytes r = response();
        ack();
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[1], 0x03);
        EXPECT_EQ(r[2], lba >= start ? 1 : 0) << lba;
        const int f = (lba + 150) % 75;
        if (lba < start && (f / 10) % 2) {
            // Before the track start the relative time counts down. Twenty sectors ahead it is
            // 00:00:20, sent as 00, 80, 20 with the flag in the seconds byte.
            Bytes t = msf(start - lba - 150);
            t[1] |= 0x80;
            EXPECT_EQ(Bytes(r.begin() + 3, r.begin() + 6), t) << "the distance to the track start";
            ++seen;
        }
    }
    // Guards against a pass in which no relative report fell inside the pregap and the countdown
    // was never compared.
    EXPECT_GT(seen, 0);
}

TEST_F(CdromXa, SilenceRunsAreReportedBeforeAndAfterResampling) {
    cd_fake().audio_events.clear();
    ASSERT_EQ(deliver(xa_sector(100, 0, 0, kAudioRt, 0x00, {0x00}, 0, true)), 1);
    ASSERT_EQ(cd_fake().audio_events.size(), 2u);
    EXPECT_EQ(cd_fake().audio_events[0].type, 9u);
    EXPECT_EQ(cd_fake().audio_events[0].a, 100);
    // 4032 is the sector's mono sample count before resampling. The second event carries
    // 0x10000000 plus the 4704 frames that remain after the 7/6 step.
    EXPECT_EQ(cd_fake().audio_events[0].b, 4032u);
    EXPECT_EQ(cd_fake().audio_events[1].b, 0x10000000u + 4704u);
}

TEST_F(CdromCdda, BacklogBeyondSixteenSectorsIsDropped) {
    play(2);
    // One jump of twenty sector times leaves twenty sectors due at once: sixteen are pushed and
    // four are lost. The next push then comes exactly one sector time later, so the drop does not
    // disturb the pace.
    advance(20 * kSingle);
    EXPECT_EQ(cd_fake().push_counts.size(), 16u);
    advance(kSingle - 1);
    EXPECT_EQ(cd_fake().push_counts.size(), 16u);
    advance(1);
    EXPECT_EQ(cd_fake().push_counts.size(), 17u);
}

// ---- the reference CD-DA model ----

class ReferenceCdda : public Cdrom {
protected:
    testsupport::TempDir tapes;
    void SetUp() override {
        Cdrom::SetUp();
        // Every entry on the tape is 0x100, which makes each random draw known in advance. The
        // Play test relies on this for its jitter.
        const std::string tape = (tapes.path() / "t.rng").string();
        std::string error;
        ASSERT_TRUE(mkdisc::write_cd_random_tape(std::vector<uint32_t>(4096, 0x100), tape, error)) << error;
        for (const auto& [k, v] : switches(tape)) testsupport::set_switch(k.c_str(), v.c_str());
        cdrom_init(cdda_disc().cue.c_str());
        cd_fake().pushed.clear();
    }
    void TearDown() override {
        // Only the names matter here, so the tape path is left empty. The switches are cleared
        // before the final cdrom_init, which then runs without the reference models.
        for (const auto& kv : switches("")) testsupport::set_switch(kv.first.c_str(), nullptr);
        // The subchannel record outlives cdrom_init; the tests after these expect none.
        cdrom::cdrom_ctl().s_last_subq_valid = 0;
        std::memset(cdrom::cdrom_ctl().s_last_subq, 0, sizeof cdrom::cdrom_ctl().s_last_subq);
        cdrom_init(nullptr);
    }
    static std::vector<std::pair<std::string, std::string>> switches(const std::string& tape) {
        return {{"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
                {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
                {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
                {"PSX_CD_SOURCE_CLOCK_TAPE", tape},
                {"PSX_CD_CDDA_MODEL", "octoshock-2.3"}};
    }
    // Service steps until a flag shows or `limit` cycles passed.
    static void until_flag(uint64_t limit = 2000000) {
        const uint64_t end = psx_cycle_count + limit;
        while (!flag() && psx_cycle_count < end) {
            // Jumps straight to the next expected interrupt. If none is forecast, or it lies
            // beyond the limit, the step is the remaining time, at most one sector, so the clock
            // never passes end.
            uint32_t c = cdrom_cycles_to_irq(0xFF);
            if (c == 0 || c > end - psx_cycle_count) c = uint32_t(std::min<uint64_t>(end - psx_cycle_count, kSingle));
            advance(c);
        }
    }
    // A command through the sequencer; its first response, acknowledged.
    static Bytes exec(uint8_t c, const Bytes& params = {}) {
        // If no flag comes within the limit, the response is read all the same, so callers that
        // depend on an answer should check its size as play does.
        command(c, params);
        until_flag();
        Bytes r = response();
        ack();
        return r;
    }
    static void play(int track, uint8_t mode) {
        exec(0x0E, {mode});
        EXPECT_EQ(exec(0x03, {cdrom_discs::bcd(track)}).size(), 1u);
    }
};

TEST_F(ReferenceCdda, PlaysTheTrackThroughTheDelayLine) {
    play(2, 0);
    // The Play's record in the command history: its seek and the one draw it made.
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const CdromCommandRecord* record = nullptr;
    for (uint64_t seq = 0; seq < total; ++seq)
        if (ring[seq].kind == 'C' && ring[seq].cmd == 0x03) record = &ring[seq];
    ASSERT_NE(record, nullptr);
    const SourceCddaPlayDebug& p = record->source_cdda_play;
    EXPECT_EQ(p.recorded, 1);
    EXPECT_EQ(p.new_seek, 1);
    EXPECT_EQ(p.requested_track, 2);
    EXPECT_EQ(p.target_lba, cdda_disc().track2);
    EXPECT_EQ(p.jitter_cycles, 0x100u);
    EXPECT_EQ(p.delay_cycles, uint32_t(p.lower_bound_cycles) + p.jitter_cycles);
    // The seek costs exactly one draw from the tape. A second one would shift every later random
    // value.
    EXPECT_EQ(p.random_calls_after, p.random_calls_before + 1);
    EXPECT_EQ(record->random_calls, p.random_calls_after);
    // The loop allows up to 60 sector times because seek and delay line come before the first
    // output. Comparison starts at index 0, so silence pushed ahead of the track would fail the
    // test.
    for (int i = 0; i < 60 && pushed().size() < 5u * 588 * 2; ++i) advance(kSingle);
    const Bytes& pcm = cdda_disc().pcm2;
    ASSERT_GE(pushed().size(), 5u * 588 * 2);
    for (size_t i = 0; i < 5u * 588 * 2; ++i) ASSERT_EQ(pushed()[i], int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8)) << i;
}

TEST_F(ReferenceCdda, AutoPauseAtATrackChangeKeepsThePlayingBitTheLeadOutDoesNot) {
    struct Case {
        int track;
        uint8_t playing;
    } cases[] = {{2, 0x80}, {3, 0x00}};
    // Track 2 ends at another audio track and track 3 at the lead-out. The response is read before
    // the acknowledge, and bit 0x80 of its status byte tells whether the drive still counts as
    // playing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        play(c.track, 0x02);
        Bytes end;
        for (int i = 0; i < 400 && end.empty(); ++i) {
            advance(kSingle);
            if (flag() == 4) end = response();
            if (flag()) ack();
        }
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(end[0] & 0x80, c.playing);
    }
}

// A report comes when the tens digit of the absolute frame changes: every ten sectors, and five
// after frame 70 when the frame wraps to 0.
TEST_F(ReferenceCdda, ReportsOnlyWhenTheTensDigitChanges) {
    play(2, 0x04);
    std::vector<int> at;
    for (int i = 0; i < 150; ++i) {
        advance(kSingle);
        if (flag() == 1) {
            EXPECT_EQ(response().size(), 8u);
            at.push_back(i);
        }
        if (flag()) ack();
    }
    // Each second of 75 sectors has 8 tens digits, so 150 sectors give about 16 reports. Asking
    // for 10 leaves room for the initial seek.
    ASSERT_GE(at.size(), 10u);
    // Starting at 2 leaves the gap between the first two reports unchecked.
    for (size_t k = 2; k < at.size(); ++k) {
        const int gap = at[k] - at[k - 1];
        EXPECT_TRUE(gap == 10 || gap == 5) << "report " << k << " after " << gap << " sectors";
    }
}

using ReferenceCddaDeathTest = ReferenceCdda;

// EXPECT_EXIT runs its block in a child process, so both the Play and the Setmode with the
// double-speed bit 0x80 happen there, and the exit with code 2 does not end the test run.
TEST_F(ReferenceCddaDeathTest, DoubleSpeedWhilePlayingIsUnqualified) {
    EXPECT_EXIT(
        {
            play(2, 0);
            exec(0x0E, {0x80});
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source CDDA double speed unqualified");
}

}  // namespace
