// Hand-built XA-ADPCM sectors and an independent decoder for golden frames.
#pragma once

#include <cstdint>
#include <vector>

namespace cdrom_xa {

using Bytes = std::vector<uint8_t>;

inline uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// A raw Mode 2 sector at lba with the given subheader; sound-unit parameters cycle through
// params and the sample nibbles come from seed (all zero when silent).
inline Bytes xa_sector(int lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding, const Bytes& params,
                       uint32_t seed, bool silent = false) {
    Bytes s(2352, 0);
    for (int i = 1; i < 11; ++i) s[i] = 0xFF;
    const int a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = 2;
    const uint8_t sub[4] = {file, channel, submode, coding};
    for (int i = 0; i < 4; ++i) s[16 + i] = s[20 + i] = sub[i];
    uint32_t x = seed * 2654435761u + 1;
    for (int g = 0; g < 18; ++g) {
        uint8_t* grp = &s[24 + g * 128];
        for (int u = 0; u < 8; ++u) {
            const uint8_t p = params[(g * 8 + u) % params.size()];
            grp[4 + u] = p;
            grp[u < 4 ? u : u + 4] = p;  // the redundant copies
        }
        for (int b = 16; b < 128; ++b) {
            x = x * 1103515245u + 12345u;
            grp[b] = silent ? 0 : uint8_t(x >> 16);
        }
    }
    return s;
}

// Decoder written per sound unit: 28 samples of unit u of group g.
struct Decoder {
    int hl[2] = {0, 0}, hr[2] = {0, 0};
    static int step(int nib, int param, int* h) {
        static const int k0[4] = {0, 60, 115, 98}, k1[4] = {0, 0, -52, -55};
        int range = param & 15;
        int shift = range >= 13 ? 0 : 12 - range;
        int f = (param >> 4) & 3;
        int n = nib >= 8 ? nib - 16 : nib;
        int pred = (h[0] * k0[f] + h[1] * k1[f] + 32);
        pred = pred >= 0 ? pred / 64 : -((-pred + 63) / 64);  // floor division
        int s = n * (1 << shift) + pred;
        if (s > 32767) s = 32767;
        if (s < -32768) s = -32768;
        h[1] = h[0];
        h[0] = s;
        return s;
    }
    // Returns interleaved stereo frames of the sector.
    std::vector<int> decode(const Bytes& sec, bool stereo) {
        std::vector<int> out;
        int mono[2] = {hl[0], hl[1]};
        for (int g = 0; g < 18; ++g) {
            const uint8_t* grp = &sec[24 + g * 128];
            auto nib = [&](int u, int j) { return (grp[16 + u / 2 + 4 * j] >> ((u % 2) * 4)) & 15; };
            if (stereo) {
                for (int pair = 0; pair < 4; ++pair)
                    for (int j = 0; j < 28; ++j) {
                        out.push_back(step(nib(2 * pair, j), grp[4 + 2 * pair], hl));
                        out.push_back(step(nib(2 * pair + 1, j), grp[5 + 2 * pair], hr));
                    }
            } else {
                for (int u = 0; u < 8; ++u)
                    for (int j = 0; j < 28; ++j) {
                        const int v = step(nib(u, j), grp[4 + u], mono);
                        out.push_back(v);
                        out.push_back(v);
                    }
            }
        }
        if (!stereo) {
            hl[0] = hr[0] = mono[0];
            hl[1] = hr[1] = mono[1];
        }
        return out;
    }
};

// Linear resampling to 44,100 Hz, truncating toward zero.
inline std::vector<int16_t> resample(const std::vector<int>& in, int rate) {
    std::vector<int16_t> out;
    const long n = long(in.size() / 2);
    long pos = 0;  // output index times rate, in units of 1/44100 input frames
    for (long k = 0; k < 9408; ++k, pos += rate) {
        const long i = pos / 44100, phase = pos % 44100;
        if (i >= n) break;
        const long j = i + 1 < n ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const long a = in[size_t(2 * i + c)], b = in[size_t(2 * j + c)];
            out.push_back(int16_t(a + (b - a) * phase / 44100));
        }
    }
    return out;
}

}  // namespace cdrom_xa
