// XA-ADPCM sectors of the read stream: decoded, resampled to 44,100 Hz, mixed through the CD
// volume matrix and handed to the sound processor.
#include "psx/cdrom.h"
#include "psx/spu.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// Predictor weights in 64ths: filter 2 adds 115/64 of the last sample and subtracts 52/64 of the
// one before it.
constexpr int32_t kXaK0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kXaK1[5] = {0, 0, -52, -55, -60};
// Frames in a mono sector: 18 groups of 8 units of 28 samples. Stereo yields half as many.
constexpr int kXaMaxDecoded = 4032;
// The longest output, a mono sector at 18,900 Hz: 4032 * 44100 / 18900 = 9408.
constexpr int kXaMaxOut = 9408;

// Shifting up to bit 31 and back sign-extends the nibble, so 9 becomes -7; with range 0 it is then
// scaled by 4096 to -28672. Ranges 13 to 15 use no shift. The clamped result, not the raw sum,
// enters the history, so samples must be decoded in stream order.
int16_t xa_sample(int nibble, uint8_t param, int32_t* hist) {
    const int r = param & 15;
    const int shift = r < 13 ? 12 - r : 0;
    const int f = (param >> 4) & 3;
    const int32_t n = int32_t(uint32_t(nibble) << 28) >> 28;
    // Adding 32 rounds the division by 64: with filter 1 and a last sample of 100, (6000 + 32) >>
    // 6 gives 94.
    const int32_t s = (n << shift) + ((hist[0] * kXaK0[f] + hist[1] * kXaK1[f] + 32) >> 6);
    const int16_t c = clamp16(s);
    hist[1] = hist[0];
    hist[0] = c;
    return c;
}

// Skips the 24 bytes of sync, header and subheader, then reads 18 groups of 128 bytes: 16 of
// parameters and 28 rows of four data bytes. Mono is written to both output channels, so the
// result is interleaved stereo either way.
int xa_decode_sector(const uint8_t* raw, bool stereo, int16_t* out) {
    CdromController& c = cdrom_ctl();
    int frames = 0;
    int32_t chain[2] = {c.xa_hist_l[0], c.xa_hist_l[1]};
    for (int g = 0; g < 18; ++g) {
        const uint8_t* grp = raw + 24 + g * 128;
        if (stereo) {
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 28; ++j) {
                    const uint8_t b = grp[16 + k + 4 * j];
                    out[2 * frames] = xa_sample(b & 15, grp[4 + 2 * k], c.xa_hist_l);
                    out[2 * frames + 1] = xa_sample(b >> 4, grp[5 + 2 * k], c.xa_hist_r);
                    ++frames;
                }
        } else {
            for (int u = 0; u < 8; ++u)
                for (int j = 0; j < 28; ++j) {
                    // Two units share a byte column: unit 5 takes the high nibble of column 2 and
                    // its parameter from grp[9].
                    const uint8_t b = grp[16 + u / 2 + 4 * j];
                    const int16_t v = xa_sample((u & 1) ? b >> 4 : b & 15, grp[4 + u], chain);
                    out[2 * frames] = out[2 * frames + 1] = v;
                    ++frames;
                }
        }
    }
    // Both channels take the mono chain's end state, so the next sector of the stream continues
    // from it.
    if (!stereo) {
        c.xa_hist_l[0] = c.xa_hist_r[0] = chain[0];
        c.xa_hist_l[1] = c.xa_hist_r[1] = chain[1];
    }
    return frames;
}

// Linear interpolation with phase counted in 44100ths of an input frame; at 37,800 Hz six frames
// become seven. The rate must stay below 44100, since a step advances the input by at most one
// frame. The last frame is blended with itself, so no sector waits for the next.
int xa_resample(const int16_t* in, int count, int rate, int16_t* out) {
    int produced = 0;
    int i = 0;
    int32_t phase = 0;
    while (i < count && produced < kXaMaxOut) {
        const int nb = i + 1 < count ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const int32_t a = in[2 * i + c];
            const int32_t b = in[2 * nb + c];
            // The product needs 64 bits: a full-scale step of 65535 times a phase near 44100
            // overflows 32.
            out[2 * produced + c] = int16_t(a + int64_t(b - a) * phase / 44100);
        }
        ++produced;
        phase += rate;
        if (phase >= 44100) {
            ++i;
            phase -= 44100;
        }
    }
    return produced;
}

void report_silence(const int16_t* frames, int count, int32_t lba, uint32_t tag) {
    int start = -1;
    // Runs one step past the end so that a silent run reaching the last frame is closed and
    // reported too.
    for (int i = 0; i <= count; ++i) {
        const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero && start < 0) start = i;
        if (!zero && start >= 0) {
            const int len = i - start;
            // Only runs of 64 frames or more are reported, with the length in the low 14 bits and
            // the start above: start 100, length 200 gives 1638600.
            if (len > 63)
                audio_trace_event(9, lba, tag + uint32_t(len < 16383 ? len : 16383) + uint32_t(start) * 16384u);
            start = -1;
        }
    }
}

}  // namespace

int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// 0x80 is unity gain. Entries 0 and 1 send left to left and right, entries 2 and 3 send right to
// left and right. Gains near 2 can exceed 16 bits, hence the clamp.
void apply_volume(int16_t* frames, int count) {
    const uint8_t* v = cdrom_ctl().cd_decode_vol;
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int i = 0; i < count; ++i) {
        const int32_t l = frames[2 * i];
        const int32_t r = frames[2 * i + 1];
        frames[2 * i] = clamp16(((v[0] * l) >> 7) + ((v[2] * r) >> 7));
        frames[2 * i + 1] = clamp16(((v[1] * l) >> 7) + ((v[3] * r) >> 7));
    }
}

void reset_xa() { cdrom_xa_reset_stream(); }

}  // namespace cdrom

using namespace cdrom;

void cdrom_xa_reset_stream() {
    CdromController& c = cdrom_ctl();
    c.xa_stream_active = 0;
    c.xa_stream_file = c.xa_stream_channel = c.xa_stream_coding = 0xFF;
    c.xa_hist_l[0] = c.xa_hist_l[1] = c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
}

void cd_apply_decode_volume(int16_t* frames) { apply_volume(frames, kCddaFrames); }

// Returns 1 only when the sector's audio was pushed to the sound processor, and 0 when it was
// skipped.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const CdromSectorInfo* info) {
    if (!raw || !info) return 0;
    CdromController& c = cdrom_ctl();
    if (!(c.mode_reg & 0x40) || c.cd_muted || info->raw_mode != 2 || (info->xa_submode & 0x44) != 0x44) return 0;
    const uint8_t file = info->xa_file, channel = info->xa_channel, coding = info->xa_coding;
    const uint32_t arg = uint32_t(file) * 65536u + uint32_t(channel) * 256u + coding;
    if ((c.mode_reg & 0x08) && (file != c.filter_file || channel != c.filter_channel)) {
        trace_cdrom('a', 0, arg, 0);
        return 0;
    }
    const int rate_bits = (coding >> 2) & 3;
    // Rejects the reserved rates and sample widths other than the 4 bits the decoder reads.
    if (rate_bits > 1 || (coding & 0x30)) {
        trace_cdrom('X', 0, arg, 0);
        return 0;
    }
    const int rate = rate_bits ? 18900 : 37800;
    const bool stereo = (coding & 1) != 0;
    // The predictor history carries over only between sectors with the same file, channel and
    // coding; any change starts from zero, as old samples would distort the new stream.
    if (!(c.xa_stream_active && file == c.xa_stream_file && channel == c.xa_stream_channel &&
          coding == c.xa_stream_coding)) {
        c.xa_hist_l[0] = c.xa_hist_l[1] = c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
        c.xa_stream_file = file;
        c.xa_stream_channel = channel;
        c.xa_stream_coding = coding;
        c.xa_stream_active = 1;
    }
    int16_t decoded[2 * kXaMaxDecoded];
    int16_t out[2 * kXaMaxOut];
    const int n = xa_decode_sector(raw, stereo, decoded);
    report_silence(decoded, n, lba, 0);
    const int count = xa_resample(decoded, n, rate, out);
    apply_volume(out, count);
    // The second report, told apart by its tag, shows silence after resampling and volume, so a
    // muted matrix can be distinguished from a silent disc.
    report_silence(out, count, lba, 0x10000000u);
    spu_cd_audio_push(out, count);
    trace_cdrom('A', 0,
                uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | (uint32_t(count >> 5) & 255),
                0);
    return 1;
}
