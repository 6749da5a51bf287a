/*
 * Builds a CHD v5 image in memory from raw CD tracks and saves it in one write. write() joins
 * every sector with zeroed subcode, cuts the frames into hunks, and either stores them or packs
 * them through cd_block(), which picks among the deflate, LZMA, Zstandard and FLAC helpers. The
 * file is one growing byte vector: append_be() extends its end while put_be() patches fields
 * reserved earlier, so the order of appends is the layout on disk. In a compressed image the map
 * comes last, because it needs every hunk's length, CRC and self reference.
 */
#include "tests/runtime/disc/chd_writer.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "runtime/disc/chd_reader.h"

namespace chd_writer {
namespace {

// 2352 sector bytes followed by 96 subcode bytes; cd_block() splits frames at that boundary.
constexpr uint32_t kFrame = 2448;

// Overwrites n bytes in place, most significant first, so at + n must not pass the end of v. With
// x = 0x1234 and n = 3 it stores 00 12 34.
void put_be(std::vector<uint8_t>& v, std::size_t at, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v[at + std::size_t(i)] = uint8_t(x >> (8 * (n - 1 - i)));
}
void append_be(std::vector<uint8_t>& v, uint64_t x, int n) {
    v.resize(v.size() + std::size_t(n));
    put_be(v, v.size() - std::size_t(n), x, n);
}

std::vector<uint8_t> deflate_raw(const uint8_t* p, std::size_t n) {
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or checksum trailer.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() leaves room for the worst case, so the single Z_FINISH call below can
    // complete the stream.
    std::vector<uint8_t> out(deflateBound(&z, uLong(n)));
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw LZMA1 carries no header, so a decoder has to know the preset properties and dictionary size
// by itself. An empty vector means the encoder could not be set up.
std::vector<uint8_t> lzma_raw(const uint8_t* p, std::size_t n) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 9);
    // The dictionary covers the whole input; 4096 is the smallest size liblzma accepts.
    opt.dict_size = uint32_t(std::max<std::size_t>(n, 4096));
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, f) != LZMA_OK) return {};
    std::vector<uint8_t> out(n + n / 2 + 1024);
    s.next_in = p;
    s.avail_in = n;
    s.next_out = out.data();
    s.avail_out = out.size();
    // LZMA_OK means more work is left. The loop ends on LZMA_STREAM_END, or on an error code,
    // which is not told apart.
    while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
    }
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

std::vector<uint8_t> zstd(const uint8_t* p, std::size_t n) {
    std::vector<uint8_t> out(ZSTD_compressBound(n));
    out.resize(ZSTD_compress(out.data(), out.size(), p, n, 19));
    return out;
}

// ctx is the output vector that flac() hands to the encoder; libFLAC passes samples == 0 for
// anything that is not an audio frame.
FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t samples, uint32_t, void* ctx) {
    // Only frames: the stream marker and metadata are left out, as in a CHD.
    if (samples > 0)
        static_cast<std::vector<uint8_t>*>(ctx)->insert(static_cast<std::vector<uint8_t>*>(ctx)->end(), buffer,
                                                        buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// samples counts stereo pairs, so be_samples must hold samples * 4 bytes.
std::vector<uint8_t> flac(const uint8_t* be_samples, uint32_t samples) {
    std::vector<FLAC__int32> pcm(std::size_t(samples) * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(uint16_t(be_samples[2 * i] << 8 | be_samples[2 * i + 1]));
    // Halves the block until it is at most 2352 samples: an 8-frame hunk has 8 * 588 = 4704 pairs
    // and gets blocks of 2352.
    uint32_t block = samples;
    while (block > 2352) block /= 2;
    std::vector<uint8_t> out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    FLAC__stream_encoder_set_blocksize(e, block);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_set_blocksize(e, block);
    FLAC__stream_encoder_init_stream(e, flac_write, nullptr, nullptr, nullptr, &out);
    FLAC__stream_encoder_process_interleaved(e, pcm.data(), samples);
    // finish() flushes the last block through flac_write(), so out is complete only after this
    // call.
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return out;
}

// A CD codec block of one hunk; ecc_stripped counts frames left for the reader to rebuild.
std::vector<uint8_t> cd_block(uint32_t codec, const std::vector<uint8_t>& hunk, uint32_t frames, int* ecc_stripped) {
    // Sectors and subcode are gathered into separate runs because each is compressed as its own
    // stream.
    std::vector<uint8_t> sectors(std::size_t(frames) * 2352), sub(std::size_t(frames) * 96);
    std::vector<uint8_t> bits((frames + 7) / 8, 0);
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* s = &sectors[std::size_t(f) * 2352];
        std::memcpy(s, &hunk[std::size_t(f) * kFrame], 2352);
        std::memcpy(&sub[std::size_t(f) * 96], &hunk[std::size_t(f) * kFrame + 2352], 96);
        // FLAC blocks have no bitmap to mark stripped frames, and a frame without the sync pattern
        // is not a data sector, so both keep all their bytes.
        if (codec == chd::kCdfl || std::memcmp(s, kSync, 12) != 0) continue;
        uint8_t check[2352];
        std::memcpy(check, s, 2352);
        chd::ecc_regenerate(check);
        // Strip only when regeneration gives back exactly the same bytes; a sector with odd parity
        // must be kept whole or it would not survive the round trip.
        if (std::memcmp(check, s, 2352) != 0) continue;
        // One bit per frame, lowest bit first: frame 10 sets bit 2 of byte 1.
        bits[f / 8] |= uint8_t(1 << (f % 8));
        std::memset(s, 0, 12);
        // P and Q parity fill 0x81C up to the sector end at 0x930, 276 bytes; zeros compress to
        // almost nothing.
        std::memset(s + 0x81C, 0, 0x930 - 0x81C);
        ++*ecc_stripped;
    }
    std::vector<uint8_t> out;
    // FLAC layout is just the audio frames followed by the deflated subcode, with no bitmap and no
    // length.
    if (codec == chd::kCdfl) {
        out = flac(sectors.data(), frames * 588);
        const auto c = deflate_raw(sub.data(), sub.size());
        out.insert(out.end(), c.begin(), c.end());
        return out;
    }
    std::vector<uint8_t> a, b;
    if (codec == chd::kCdzl) {
        a = deflate_raw(sectors.data(), sectors.size());
        b = deflate_raw(sub.data(), sub.size());
    } else if (codec == chd::kCdlz) {
        a = lzma_raw(sectors.data(), sectors.size());
        b = deflate_raw(sub.data(), sub.size());
    } else {
        a = zstd(sectors.data(), sectors.size());
        b = zstd(sub.data(), sub.size());
    }
    out = bits;
    // The other codecs store the bitmap, the packed sector length, the sectors, then the subcode.
    // The length takes 2 bytes while the hunk is under 65536 bytes: 26 frames are 63648 bytes and
    // use 2, 27 frames are 66096 and use 3.
    append_be(out, a.size(), frames * kFrame < 65536 ? 2 : 3);
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Packs values most significant bit first. put(5, 4) then put(1, 4) gives the byte 0x51; unused
// low bits of the last byte stay zero.
class BitWriter {
public:
    void put(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((v >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Smallest width that can hold v, capped at 32: 0 needs 0 bits, 1 needs 1, 5 needs 3.
int bits_for(uint64_t v) {
    int b = 0;
    while (b < 32 && (uint64_t(1) << b) <= v) ++b;
    return b;
}

}  // namespace

// Returns false and sets error only when the file cannot be written. o.hunk_frames must not be
// zero, and in a compressed image each schedule entry must be 4 or the index of a slot present in
// o.compressors.
bool write(const std::string& path, const std::vector<Track>& tracks, const Options& o, Result* result,
           std::string& error) {
    Result res;
    // Frames: each track padded to a multiple of 4, audio stored big-endian.
    std::vector<uint8_t> frames;
    std::vector<std::pair<uint32_t, std::string>> meta = o.meta;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const Track& tr = tracks[t];
        // Whole sectors only; a trailing partial sector is dropped.
        const uint32_t n = uint32_t(tr.sectors.size() / 2352);
        for (uint32_t i = 0; i < n; ++i) {
            const std::size_t at = frames.size();
            frames.resize(at + kFrame, 0);
            std::memcpy(&frames[at], &tr.sectors[std::size_t(i) * 2352], 2352);
            if (tr.type == "AUDIO")
                for (int k = 0; k < 2352; k += 2)
                    std::swap(frames[at + std::size_t(k)], frames[at + std::size_t(k) + 1]);
        }
        // Five sectors get three zero frames, eight get none. The metadata line still reports the
        // unpadded count n.
        frames.resize(frames.size() + std::size_t((4 - n % 4) % 4) * kFrame, 0);
        if (o.meta.empty()) {
            char line[256];
            if (o.chtr)
                std::snprintf(line, sizeof line, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u", int(t + 1), tr.type.c_str(),
                              n);
            else
                std::snprintf(line, sizeof line,
                              "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:NONE POSTGAP:0",
                              int(t + 1), tr.type.c_str(), n, tr.pregap,
                              tr.pgtype.empty() ? "MODE1" : tr.pgtype.c_str());
            meta.push_back({o.chtr ? chd::kChtr : chd::kCht2, line});
        }
    }
    const uint32_t hunk_bytes = o.hunk_frames * kFrame;
    // Taken before the last hunk is filled up, so the header states the padded tracks' size and
    // not the hunk padding. Twelve frames in 8-frame hunks give 29376 logical bytes but two hunks.
    const uint64_t logical = frames.size();
    const uint32_t hunks = uint32_t((logical + hunk_bytes - 1) / hunk_bytes);
    frames.resize(std::size_t(hunks) * hunk_bytes, 0);

    // The 124-byte header is reserved first. The map offset at 40 and metadata offset at 48 are
    // patched once known, and bytes from 64 on, the digest fields, stay zero.
    std::vector<uint8_t> file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    for (std::size_t i = 0; i < o.compressors.size() && i < 4; ++i) put_be(file, 16 + 4 * i, o.compressors[i], 4);
    put_be(file, 32, logical, 8);
    put_be(file, 56, hunk_bytes, 4);
    put_be(file, 60, kFrame, 4);

    // Appends the metadata as a linked list at the current end of the file. Each entry has a
    // 16-byte head: tag, a flag byte with a 24-bit length that counts the closing NUL, and the
    // offset of the next entry.
    auto write_meta = [&]() {
        put_be(file, 48, file.size(), 8);
        for (std::size_t i = 0; i < meta.size(); ++i) {
            const std::string& text = meta[i].second;
            const std::size_t at = file.size();
            append_be(file, meta[i].first, 4);
            append_be(file, 0x01000000u | uint32_t(text.size() + 1), 4);
            append_be(file, 0, 8);
            file.insert(file.end(), text.begin(), text.end());
            file.push_back(0);
            // The next offset is known only after this text is appended; in the last entry it
            // stays 0 and ends the list.
            if (i + 1 < meta.size()) put_be(file, at + 8, file.size(), 8);
        }
    };

    if (o.compressors.empty()) {
        // Uncompressed: header, map of 4-byte entries, metadata, hunks aligned to the hunk size.
        put_be(file, 40, file.size(), 8);
        const std::size_t map_at = file.size();
        file.resize(file.size() + std::size_t(hunks) * 4, 0);
        write_meta();
        // Map entries count in whole hunks, so the data has to start on a multiple of hunk_bytes.
        file.resize((file.size() + hunk_bytes - 1) / hunk_bytes * hunk_bytes, 0);
        for (uint32_t h = 0; h < hunks; ++h) {
            put_be(file, map_at + std::size_t(h) * 4, file.size() / hunk_bytes, 4);
            file.insert(file.end(), frames.begin() + std::ptrdiff_t(h) * hunk_bytes,
                        frames.begin() + std::ptrdiff_t(h + 1) * hunk_bytes);
            res.hunk_types.push_back(4);
        }
    } else {
        write_meta();
        // The map records this offset once and then only lengths, so packed hunks must follow each
        // other without gaps.
        const uint64_t first_data = file.size();
        struct Entry {
            int type;  // map type 0..5 as written in pass 1 (9/10 for self shortcuts)
            uint32_t length = 0;
            uint16_t crc = 0;
            uint32_t ref = 0;
        };
        std::vector<Entry> entries;
        // Keyed by the full hunk contents, with the index of the first hunk that had them, so a
        // match is a true duplicate and refers backwards.
        std::map<std::vector<uint8_t>, uint32_t> seen;
        // Mirrors the reference a reader tracks while expanding the map. For hunks A B A B, hunk 2
        // refers to 0 and becomes type 9, hunk 3 refers to 1 and becomes type 10.
        uint32_t last_self = 0;
        // The map in its unpacked form, 12 bytes per hunk: type, 3-byte length, 6-byte offset or
        // referenced hunk, CRC-16. It is not written out; only its CRC is stored.
        std::vector<uint8_t> expanded;
        uint64_t cur = first_data;
        for (uint32_t h = 0; h < hunks; ++h) {
            const std::vector<uint8_t> hunk(frames.begin() + std::ptrdiff_t(h) * hunk_bytes,
                                            frames.begin() + std::ptrdiff_t(h + 1) * hunk_bytes);
            Entry e;
            e.crc = chd::crc16(hunk.data(), hunk.size());
            // Has no effect on a duplicate hunk, whose CRC is cleared below.
            if (int(h) == o.corrupt_crc_hunk) e.crc ^= 0x5555;
            const auto dup = seen.find(hunk);
            uint64_t offset = 0;
            if (dup != seen.end()) {
                e.ref = dup->second;
                e.type = e.ref == last_self ? 9 : (e.ref == last_self + 1 ? 10 : 5);
                last_self = e.ref;
                e.crc = 0;
                res.hunk_types.push_back(5);
            } else {
                seen[hunk] = h;
                e.type = o.schedule[h % o.schedule.size()];
                std::vector<uint8_t> block;
                // An empty codec slot falls back to storing the hunk.
                if (e.type == 4 || o.compressors[std::size_t(e.type)] == 0) {
                    e.type = 4;
                    block = hunk;
                } else {
                    block = cd_block(o.compressors[std::size_t(e.type)], hunk, o.hunk_frames, &res.ecc_stripped);
                }
                e.length = uint32_t(block.size());
                offset = cur;
                cur += block.size();
                file.insert(file.end(), block.begin(), block.end());
                res.hunk_types.push_back(e.type);
            }
            // The shortcuts 9 and 10 exist only in the packed map; unpacked they are plain self
            // references.
            const int mt = e.type >= 9 || e.type == 5 ? 5 : e.type;
            expanded.push_back(uint8_t(mt));
            for (int i = 0; i < 3; ++i) expanded.push_back(uint8_t((mt == 5 ? 0 : e.length) >> (8 * (2 - i))));
            const uint64_t off = mt == 5 ? e.ref : offset;
            for (int i = 0; i < 6; ++i) expanded.push_back(uint8_t(off >> (8 * (5 - i))));
            expanded.push_back(uint8_t(e.crc >> 8));
            expanded.push_back(uint8_t(e.crc));
            entries.push_back(e);
        }
        // Stored hunks count towards max_len too, although their length is never put in the bit
        // stream.
        uint32_t max_len = 0, max_ref = 0;
        for (const Entry& e : entries) {
            max_len = std::max(max_len, e.length);
            max_ref = std::max(max_ref, e.ref);
        }
        const int lengthbits = bits_for(max_len), selfbits = bits_for(max_ref);
        BitWriter bw;
        for (int s = 0; s < 16; ++s) bw.put(4, 4);  // every symbol 4 bits long: symbol s is code s
        int last = 0;
        // First pass: one type per hunk, with runs of the last type shortened. Symbol 7 covers 3
        // to 18 repeats, symbol 8 covers 19 to 274. Five hunks of type 4 at the start give symbol
        // 4, then 7 with the value 1 for the other four.
        for (std::size_t h = 0; h < entries.size();) {
            const int t = entries[h].type;
            std::size_t run = 1;
            while (h + run < entries.size() && entries[h + run].type == t && run < 274) ++run;
            if (t == last && run >= 19) {
                const std::size_t k = run - 19;
                bw.put(8, 4);
                bw.put(uint32_t(k / 16), 4);
                bw.put(uint32_t(k % 16), 4);
                res.symbols.push_back(8);
                h += run;
            } else if (t == last && run >= 3) {
                const std::size_t n = std::min<std::size_t>(run, 18);
                bw.put(7, 4);
                bw.put(uint32_t(n - 3), 4);
                res.symbols.push_back(7);
                h += n;
            } else {
                bw.put(uint32_t(t), 4);
                res.symbols.push_back(t);
                last = t;
                ++h;
            }
        }
        // Second pass, in hunk order. Stored hunks need no length since it is the hunk size, and
        // types 9 and 10 write nothing because the reference follows from the previous one.
        for (const Entry& e : entries) {
            if (e.type <= 3) {
                bw.put(e.length, lengthbits);
                bw.put(e.crc, 16);
            } else if (e.type == 4) {
                bw.put(e.crc, 16);
            } else if (e.type == 5) {
                bw.put(e.ref, selfbits);
            }
        }
        put_be(file, 40, file.size(), 8);
        // The 16-byte map head: packed size, first data offset, CRC of the unpacked map, the two
        // field widths, and two zero bytes, as no parent references are used.
        append_be(file, bw.bytes().size(), 4);
        append_be(file, first_data, 6);
        append_be(file, chd::crc16(expanded.data(), expanded.size()), 2);
        file.push_back(uint8_t(lengthbits));
        file.push_back(uint8_t(selfbits));
        file.push_back(0);
        file.push_back(0);
        file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    // Stream errors persist, so this one check after close() covers opening, writing and the final
    // flush.
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    if (result) *result = res;
    return true;
}

}  // namespace chd_writer
