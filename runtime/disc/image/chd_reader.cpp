/*
 * Opens version 5 CHD disc images and unpacks single hunks on request. Opening checks the header
 * against fixed limits, then builds a map with one entry per hunk: type, length, position and CRC.
 * A read looks up that entry, follows references to earlier hunks, and either copies stored bytes
 * or unpacks a sector stream and a subcode stream and interleaves them frame by frame. Nothing can
 * be read until opening has succeeded, because the header and map are filled there. Decoding
 * reuses one scratch buffer per object, so reads on the same object must not overlap.
 */
#include "runtime/disc/chd_reader.h"

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace chd {
namespace {

// One frame inside a hunk is 2352 sector bytes followed by 96 subcode bytes, so this must stay the
// sum of the next two constants.
constexpr uint32_t kFrame = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubBytes = 96;
constexpr uint32_t kHeaderBytes = 124;
// Refuse hunks a hostile header sizes beyond anything a CD image uses.
constexpr uint32_t kMaxHunkBytes = 16u << 20;
// 4194304 hunks; at 12 bytes each, the expanded map records in read_map() then take at most 48
// MiB.
constexpr uint64_t kMaxHunks = uint64_t(1) << 22;

// Shared by all open images, hence atomic. It goes up once per read() that reaches decode(),
// whether or not decoding succeeds.
std::atomic<uint64_t> g_decodes{0};

// Big-endian integer of n bytes, at most 8: the bytes 01 02 give 258.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Takes bits from the highest down: for the byte 0xA5, read(4) gives 10 and the next read(4) gives
// 5. The low have_ bits of acc_ are those loaded but not yet handed out.
class BitReader {
public:
    // Keeps only the pointer, so the buffer must outlive the reader.
    BitReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads past the end give zero bits; overflowed() tells afterwards.
    uint32_t read(int bits) {
        if (bits == 0) return 0;
        while (have_ < bits) {
            const uint8_t b = pos_ < size_ ? data_[pos_] : 0;
            // Advances even past the end, because overflowed() measures the overrun from it.
            ++pos_;
            // A read leaves at most 7 bits over, so a 32-bit read never needs more than 39 live
            // bits. Older ones drift up and are masked away.
            acc_ = acc_ << 8 | b;
            have_ += 8;
        }
        have_ -= bits;
        return uint32_t((acc_ >> have_) & ((uint64_t(1) << bits) - 1));
    }
    // Does a real read and then restores the state. Looking past the end therefore does not count
    // as an overflow, which the last short code in the stream relies on.
    uint32_t peek(int bits) {
        const uint64_t acc = acc_;
        const int have = have_;
        const std::size_t pos = pos_;
        const uint32_t v = read(bits);
        acc_ = acc;
        have_ = have;
        pos_ = pos;
        return v;
    }
    // Padding bytes count only once some of their bits were used. With 2 bytes of data, pos_ 3 and
    // have_ 8 is fine, while have_ 5 means three padding bits were consumed.
    bool overflowed() const { return pos_ > size_ && (pos_ - size_) * 8 > std::size_t(have_); }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    uint64_t acc_ = 0;
    int have_ = 0;
};

// The 16-symbol Huffman code of the compressed hunk map (lengths up to 8 bits).
class TypeCode {
public:
    // Reads sixteen 4-bit code lengths in which 1 is an escape: 1,1 stands for a single length of
    // 1, and 1,w,r for r + 3 copies of w. So 1,0,5 marks eight symbols as unused.
    bool load(BitReader& br) {
        int lengths[16] = {0};
        int n = 0;
        while (n < 16) {
            const uint32_t v = br.read(4);
            if (v != 1) {
                lengths[n++] = int(v);
                continue;
            }
            const uint32_t w = br.read(4);
            if (w == 1) {
                lengths[n++] = 1;
                continue;
            }
            const uint32_t r = br.read(4) + 3;
            // A run may not go past symbol 15; this also keeps the writes inside lengths.
            if (n + int(r) > 16) return false;
            for (uint32_t k = 0; k < r; ++k) lengths[n++] = int(w);
        }
        int count[33] = {0};
        for (int l : lengths) {
            if (l > 8) return false;
            ++count[l];
        }
        uint32_t start[33] = {0};
        uint32_t c = 0;
        // Gives out first codes from the longest length to the shortest, so long codes get the low
        // values. Lengths 1,2,2 yield start[2] = 0 and start[1] = 1, that is the codes 1, 00 and
        // 01.
        for (int len = 32; len >= 1; --len) {
            start[len] = c;
            const uint32_t sum = c + uint32_t(count[len]);
            // An odd sum leaves a code without its sibling, so the lengths form no proper tree.
            // Length 1 is exempt, which lets a code with one symbol through.
            if (len != 1 && (sum & 1)) return false;
            c = sum / 2;
        }
        for (auto& e : table_) e = {0, 0};
        for (int s = 0; s < 16; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            const uint32_t code = start[len]++;
            const uint32_t shift = uint32_t(8 - len);
            // Too many codes of one length run past the 8-bit space; without this test the fill
            // below would leave the table.
            if ((code << shift) >= 256) return false;
            // Every 8-bit pattern that begins with the code maps to its symbol: the 3-bit code 101
            // fills slots 160 to 191.
            for (uint32_t k = 0; k < (1u << shift); ++k) table_[(code << shift) | k] = {uint8_t(s), uint8_t(len)};
        }
        return true;
    }
    // -1 on a bit pattern no code covers.
    int decode(BitReader& br) {
        // Looks at eight bits but consumes only the length of the code found.
        const auto e = table_[br.peek(8)];
        if (e.len == 0) return -1;
        br.read(e.len);
        return e.sym;
    }

private:
    struct Slot {
        uint8_t sym, len;
    };
    Slot table_[256] = {};
};

bool inflate_raw(const uint8_t* src, std::size_t n, uint8_t* dst, std::size_t want) {
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum; the hunk CRC in
    // decode() covers integrity.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(n);
    z.next_out = dst;
    z.avail_out = uInt(want);
    const int r = inflate(&z, Z_FINISH);
    // A full output buffer decides success. zlib may fill it before it has processed the end of
    // the stream, so the other two codes are accepted as well.
    const bool ok = (r == Z_STREAM_END || (r == Z_OK || r == Z_BUF_ERROR)) && z.avail_out == 0;
    inflateEnd(&z);
    return ok;
}

bool lzma_raw(const uint8_t* src, std::size_t n, uint8_t* dst, std::size_t want) {
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, 9)) return false;
    // A raw stream carries no properties, so they must be set here to match the data. A dictionary
    // as large as the output lets back-references reach its first byte; 4096 is the smallest size
    // liblzma takes.
    opt.dict_size = uint32_t(std::max<std::size_t>(want, 4096));
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
    s.next_in = src;
    s.avail_in = n;
    s.next_out = dst;
    s.avail_out = want;
    // No end marker: the expected length ends the stream.
    lzma_ret r = LZMA_OK;
    while (s.avail_out > 0 && r == LZMA_OK) r = lzma_code(&s, s.avail_in ? LZMA_RUN : LZMA_FINISH);
    const bool ok = s.avail_out == 0 && (r == LZMA_OK || r == LZMA_STREAM_END);
    lzma_end(&s);
    return ok;
}

bool zstd_stream(const uint8_t* src, std::size_t n, uint8_t* dst, std::size_t want) {
    ZSTD_DStream* d = ZSTD_createDStream();
    if (!d) return false;
    ZSTD_initDStream(d);
    ZSTD_inBuffer in{src, n, 0};
    ZSTD_outBuffer out{dst, want, 0};
    bool ok = true;
    while (out.pos < want) {
        const std::size_t before_in = in.pos, before_out = out.pos;
        const std::size_t r = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(r)) {
            ok = false;
            break;
        }
        // Stops at the end of a frame, or when a call neither read nor wrote anything; truncated
        // input would otherwise loop forever.
        if (r == 0 || (in.pos == before_in && out.pos == before_out)) break;
    }
    ZSTD_freeDStream(d);
    return ok && out.pos == want;
}

// State shared by the libFLAC callbacks through ctx: a read cursor over the input and a count of
// stereo samples written to out.
struct FlacInput {
    const uint8_t* data;
    std::size_t size;
    std::size_t pos;
    uint8_t* out;
    uint32_t samples_wanted;
    uint32_t samples_done;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* ctx) {
    auto* in = static_cast<FlacInput*>(ctx);
    const std::size_t n = std::min(*bytes, in->size - in->pos);
    if (n == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to work out the decode position, which flac_frames() uses to find
// where the audio ends.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* ctx) {
    *offset = static_cast<FlacInput*>(ctx)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* ctx) {
    auto* in = static_cast<FlacInput*>(ctx);
    // The output layout is fixed at two 16-bit channels, four bytes per sample, so other formats
    // are refused.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
        // Keeps a block that holds more samples than asked for from writing past out.
        if (in->samples_done >= in->samples_wanted) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        uint8_t* p = in->out + std::size_t(in->samples_done) * 4;
        for (int c = 0; c < 2; ++c) {
            const uint16_t v = uint16_t(buffer[c][i]);
            p[2 * c] = uint8_t(v >> 8);  // big-endian, as CD audio is stored in a CHD
            p[2 * c + 1] = uint8_t(v);
        }
        ++in->samples_done;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC does not start without an error callback. Damage is caught by the sample count or by the
// hunk CRC.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Header-less FLAC frames into samples*4 big-endian bytes; *consumed = block bytes used.
bool flac_frames(const uint8_t* src, std::size_t n, uint8_t* dst, uint32_t samples, std::size_t* consumed) {
    // libFLAC expects a stream header, which the data in a hunk lacks, so this fixed one goes in
    // front of a copy of it.
    static const uint8_t kHead[42] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0x09, 0x30, 0x09, 0x30, 0, 0,
                                      0,   0,   0,   0,   0x0A, 0xC4, 0x42, 0xF0, 0,    0,    0,    0,    0, 0,
                                      0,   0,   0,   0,   0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
    std::vector<uint8_t> stream(sizeof kHead + n);
    std::memcpy(stream.data(), kHead, sizeof kHead);
    std::memcpy(stream.data() + sizeof kHead, src, n);
    FlacInput in{stream.data(), stream.size(), 0, dst, samples, 0};
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    if (!d) return false;
    bool ok = FLAC__stream_decoder_set_md5_checking(d, false) &&
              FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                               flac_error, &in) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok) ok = FLAC__stream_decoder_process_until_end_of_metadata(d);
    // Decodes one FLAC frame at a time and stops at the wanted sample count, because the bytes
    // after it belong to the subcode stream.
    while (ok && in.samples_done < samples) {
        if (!FLAC__stream_decoder_process_single(d)) ok = false;
        const auto st = FLAC__stream_decoder_get_state(d);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 pos = 0;
    ok = ok && in.samples_done == samples && FLAC__stream_decoder_get_decode_position(d, &pos) && pos >= sizeof kHead;
    // The position includes the added 42-byte header: at position 5042 the audio took 5000 bytes.
    if (ok) *consumed = std::size_t(pos - sizeof kHead);
    FLAC__stream_decoder_delete(d);
    return ok;
}

// Doubles a value in the 256-element field used by CD parity: 0x80 becomes 0x1D.
uint8_t gf_m2(uint8_t y) { return uint8_t((y << 1) ^ ((y & 0x80) ? 0x11D : 0)); }

}  // namespace

// CRC-16 with polynomial 0x1021, highest bit first. Passing one result in as crc continues the
// checksum over the next piece of data.
uint16_t crc16(const uint8_t* data, std::size_t n, uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Rebuilds the sync pattern and the P and Q parity of a raw sector in place. s must hold 2352
// bytes, as the last parity byte lands at offset 2351.
void ecc_regenerate(uint8_t* s) {
    static uint8_t d3[256];
    static bool ready = false;
    if (!ready) {
        // Division by 3 in the same field: x ^ 2x is 3x, so the entry at 3 is 1.
        for (int x = 0; x < 256; ++x) d3[uint8_t(x ^ gf_m2(uint8_t(x)))] = uint8_t(x);
        ready = true;
    }
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(s, kSync, 12);
    const bool mode2 = s[15] == 2;
    // Position 0 is the sector header at byte 12. In mode 2 its four bytes count as zero for the
    // parity.
    auto v = [&](uint32_t k) -> uint8_t { return (mode2 && k < 4) ? 0 : s[12 + k]; };
    // Finds two parity bytes for one codeword. b is the plain sum and a the sum weighted by powers
    // of two; both checks come out zero when 3 * r0 equals 2a ^ b and r1 equals r0 ^ b.
    auto pair = [&](auto&& seq, uint32_t count, uint8_t* r0, uint8_t* r1) {
        uint8_t a = 0, b = 0;
        for (uint32_t j = 0; j < count; ++j) {
            const uint8_t x = seq(j);
            a = gf_m2(uint8_t(a ^ x));
            b ^= x;
        }
        *r0 = d3[uint8_t(gf_m2(a) ^ b)];
        *r1 = uint8_t(*r0 ^ b);
    };
    // P parity covers 86 columns of 24 bytes, 2064 in total. It must be written before Q, whose
    // range includes it.
    for (uint32_t c = 0; c < 86; ++c)
        pair([&](uint32_t j) { return v(c + 86 * j); }, 24, &s[0x81C + c], &s[0x81C + 86 + c]);
    for (uint32_t c = 0; c < 52; ++c) {
        // Q runs along 52 diagonals of 43 bytes in steps of 88, wrapping at 2236. Diagonal 3
        // starts at 87 and goes on to 175.
        const uint32_t st = 86 * (c >> 1) + (c & 1);
        pair([&](uint32_t j) { return v((st + 88 * j) % 2236); }, 43, &s[0x8C8 + c], &s[0x8C8 + 52 + c]);
    }
}

uint64_t hunk_decode_count() { return g_decodes.load(); }

File::~File() {
    if (fd_ >= 0) close(fd_);
}

bool File::read_at(uint64_t offset, void* dst, std::size_t n) const {
    // Compares n with what is left instead of adding it to offset, since that sum could wrap.
    if (offset > file_size_ || n > file_size_ - offset) return false;
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const ssize_t r = pread(fd_, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the file ended earlier than the size noted in open().
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

// out stays empty unless every step succeeds; on an early return the destructor of f closes the
// descriptor.
Error File::open(const std::string& path, std::unique_ptr<File>& out) {
    out.reset();
    std::unique_ptr<File> f(new File());
    // Non-blocking, so that a FIFO in the image's place is refused at once instead of waited on.
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f->fd_ < 0) return kFileNotFound;
    struct stat st;
    if (fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return kInvalidFile;
    f->file_size_ = uint64_t(st.st_size);

    uint8_t h[kHeaderBytes];
    // The first 16 bytes hold signature, header length and version. Reading them alone lets a
    // short file of another version be reported as unsupported instead of invalid.
    if (!f->read_at(0, h, 16)) return kInvalidFile;
    if (std::memcmp(h, "MComprHD", 8) != 0) return kInvalidFile;
    Header& hd = f->header_;
    hd.version = uint32_t(be(h + 12, 4));
    // Only v5 is read: every current tool writes it.
    if (hd.version != 5 || be(h + 8, 4) != kHeaderBytes) return kUnsupportedVersion;
    if (!f->read_at(0, h, kHeaderBytes)) return kInvalidFile;
    for (int i = 0; i < 4; ++i) hd.compressors[i] = uint32_t(be(h + 16 + 4 * i, 4));
    hd.logical_bytes = be(h + 32, 8);
    hd.map_offset = be(h + 40, 8);
    hd.meta_offset = be(h + 48, 8);
    hd.hunk_bytes = uint32_t(be(h + 56, 4));
    hd.unit_bytes = uint32_t(be(h + 60, 4));
    // These 20 bytes hold the parent's SHA-1; a nonzero byte means the image stores only
    // differences from that parent.
    for (int i = 104; i < 124; ++i)
        if (h[i] != 0) return kRequiresParent;
    if (hd.hunk_bytes == 0 || hd.hunk_bytes > kMaxHunkBytes || hd.unit_bytes == 0) return kInvalidData;
    // Rounds up, so a partial last hunk counts: 5000 bytes in hunks of 2448 make 3.
    const uint64_t hunks = (hd.logical_bytes + hd.hunk_bytes - 1) / hd.hunk_bytes;
    // A CD needs far fewer hunks (even at one frame per hunk); the cap bounds the map a hostile header asks for.
    if (hunks > kMaxHunks) return kInvalidData;
    hd.hunk_count = uint32_t(hunks);
    const Error e = f->read_map();
    if (e != kNone) return e;
    f->scratch_.reserve(hd.hunk_bytes);
    out = std::move(f);
    return kNone;
}

Error File::read_map() {
    const Header& hd = header_;
    map_.assign(hd.hunk_count, MapEntry{});
    // No first codec means an uncompressed image, whose map is a plain list of 4-byte positions
    // counted in hunks. With 19584-byte hunks, entry 3 points to byte 58752.
    if (hd.compressors[0] == 0) {
        if (uint64_t(hd.hunk_count) * 4 > file_size_) return kInvalidData;
        std::vector<uint8_t> raw(std::size_t(hd.hunk_count) * 4);
        if (!read_at(hd.map_offset, raw.data(), raw.size())) return kReadError;
        for (uint32_t i = 0; i < hd.hunk_count; ++i) {
            const uint64_t v = be(&raw[std::size_t(i) * 4], 4);
            // 0: not stored; without a parent that reads as zeros (length 0 marks it).
            map_[i] = MapEntry{4, v ? hd.hunk_bytes : 0, v * hd.hunk_bytes, 0};
        }
        return kNone;
    }
    // The packed map starts with 16 bytes: packed size, position of the first hunk's data, CRC of
    // the expanded map and three field widths in bits.
    uint8_t mh[16];
    if (!read_at(hd.map_offset, mh, sizeof mh)) return kReadError;
    const uint64_t bytes = be(mh, 4);
    uint64_t cur = be(mh + 4, 6);
    const uint16_t want_crc = uint16_t(be(mh + 10, 2));
    const int lengthbits = mh[12], selfbits = mh[13], parentbits = mh[14];
    // BitReader returns 32 bits at most, so wider fields cannot be read.
    if (lengthbits > 32 || selfbits > 32 || parentbits > 32) return kInvalidData;
    // Sizes come from the file: check them against it before allocating anything.
    if (hd.map_offset > file_size_ || bytes > file_size_ - hd.map_offset) return kInvalidData;
    std::vector<uint8_t> stream(bytes);
    if (!read_at(hd.map_offset + 16, stream.data(), stream.size())) return kReadError;
    BitReader br(stream.data(), stream.size());
    TypeCode code;
    if (!code.load(br)) return kInvalidData;

    // First pass: the types of all hunks come before their fields in the bit stream, so the two
    // loops cannot be merged.
    int last = 0, repeat = 0;
    for (uint32_t h = 0; h < hd.hunk_count; ++h) {
        if (repeat > 0) {
            map_[h].type = uint8_t(last);
            --repeat;
            continue;
        }
        const int s = code.decode(br);
        if (s < 0) return kInvalidData;
        if (s == 7) {
            const int n = code.decode(br);
            if (n < 0) return kInvalidData;
            // Short run: this hunk plus 2 + n more take the last type, so n = 4 covers seven
            // hunks.
            repeat = 2 + n;
        } else if (s == 8) {
            const int a = code.decode(br), b = code.decode(br);
            if (a < 0 || b < 0) return kInvalidData;
            // Long run: a = 1 and b = 2 give 36 more hunks after this one.
            repeat = 18 + 16 * a + b;
        } else {
            last = s;
        }
        map_[h].type = uint8_t(last);
    }
    // Second pass: reads the fields and turns the shorthand types 9 to 13 into plain 5 or 6. Both
    // the map CRC and read() depend on that form.
    uint64_t last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = hd.hunk_bytes / hd.unit_bytes;
    std::vector<uint8_t> expanded(std::size_t(hd.hunk_count) * 12, 0);
    for (uint32_t h = 0; h < hd.hunk_count; ++h) {
        MapEntry& e = map_[h];
        switch (e.type) {
            case 0:
            case 1:
            case 2:
            case 3:
                e.length = br.read(lengthbits);
                e.crc = uint16_t(br.read(16));
                // Positions of stored hunks are not in the map but add up: from 1000, lengths 300
                // and 200 give offsets 1000 and 1300.
                e.offset = cur;
                cur += e.length;
                break;
            case 4:
                e.length = hd.hunk_bytes;
                e.crc = uint16_t(br.read(16));
                e.offset = cur;
                cur += hd.hunk_bytes;
                break;
            // Here offset is a hunk number, not a byte position.
            case 5: e.offset = last_self = br.read(selfbits); break;
            case 6: e.offset = last_parent = br.read(parentbits); break;
            case 9:
                e.type = 5;
                e.offset = last_self;
                break;
            case 10:
                e.type = 5;
                e.offset = ++last_self;
                break;
            case 11:
                e.type = 6;
                // The same place in the parent, counted in units: hunk 10 with 19584-byte hunks
                // and 2448-byte units is unit 80.
                e.offset = last_parent = uint64_t(h) * hd.hunk_bytes / hd.unit_bytes;
                break;
            case 12:
                e.type = 6;
                e.offset = last_parent;
                break;
            case 13:
                e.type = 6;
                e.offset = last_parent += units_per_hunk;
                break;
            default: return kInvalidData;
        }
        // The map CRC is taken over this 12-byte big-endian record: type, 3 bytes of length, 6 of
        // offset, 2 of CRC. Its layout must not change.
        uint8_t* x = &expanded[std::size_t(h) * 12];
        x[0] = e.type;
        for (int i = 0; i < 3; ++i) x[1 + i] = uint8_t(e.length >> (8 * (2 - i)));
        for (int i = 0; i < 6; ++i) x[4 + i] = uint8_t(e.offset >> (8 * (5 - i)));
        x[10] = uint8_t(e.crc >> 8);
        x[11] = uint8_t(e.crc);
    }
    if (br.overflowed()) return kInvalidData;
    if (crc16(expanded.data(), expanded.size()) != want_crc) return kInvalidData;
    return kNone;
}

// Walks a linked list of entries, each headed by a 4-byte tag, a flag byte, a 3-byte length and
// the 8-byte position of the next. Index counts only entries with the wanted tag, from 0.
Error File::metadata(uint32_t want, uint32_t index, std::string& text) const {
    uint64_t at = header_.meta_offset;
    uint32_t seen = 0;
    // A chain longer than the file has entries is a cycle.
    for (uint64_t steps = 0; at != 0 && steps <= file_size_ / 16; ++steps) {
        uint8_t e[16];
        if (!read_at(at, e, sizeof e)) return kInvalidData;
        const uint32_t t = uint32_t(be(e, 4));
        const uint32_t length = uint32_t(be(e + 5, 3));
        if (t == want && seen++ == index) {
            // Takes at most 255 bytes and ends the text at the first NUL, if there is one.
            std::vector<uint8_t> data(std::min<uint32_t>(length, 255));
            if (!read_at(at + 16, data.data(), data.size())) return kInvalidData;
            const auto nul = std::find(data.begin(), data.end(), 0);
            text.assign(data.begin(), nul);
            return kNone;
        }
        at = be(e + 8, 8);
    }
    return kMetadataNotFound;
}

// out must have room for a full hunk.
Error File::read(uint32_t hunk, uint8_t* out) {
    if (!out) return kInvalidParameter;
    if (hunk >= header_.hunk_count) return kHunkOutOfRange;
    // Self references always point back; follow them to the stored hunk.
    while (map_[hunk].type == 5) {
        // Each step must go to a lower hunk number, which guarantees that the loop ends.
        if (map_[hunk].offset >= hunk) return kInvalidData;
        hunk = uint32_t(map_[hunk].offset);
    }
    const MapEntry& e = map_[hunk];
    if (e.type == 6) return kRequiresParent;
    ++g_decodes;
    return decode(e, out);
}

Error File::decode(const MapEntry& e, uint8_t* out) {
    const uint32_t hb = header_.hunk_bytes;
    if (e.type == 4) {
        if (e.length == 0) {
            std::memset(out, 0, hb);
            return kNone;
        }
        if (!read_at(e.offset, out, hb)) return kReadError;
        // Uncompressed files carry no CRC in their map.
        if (header_.compressors[0] != 0 && crc16(out, hb) != e.crc) return kDecompressionError;
        return kNone;
    }
    // Bounds the scratch buffer by the file size before it grows.
    if (e.length > file_size_) return kReadError;
    scratch_.resize(e.length);
    if (!read_at(e.offset, scratch_.data(), e.length)) return kReadError;
    const uint8_t* src = scratch_.data();
    const std::size_t n = e.length;
    const uint32_t codec = header_.compressors[e.type];
    const uint32_t frames = hb / kFrame;
    // The codecs below work on whole CD frames; a hunk of 19584 bytes holds 8.
    if (frames == 0 || hb % kFrame != 0) return kNotSupported;
    std::vector<uint8_t> sectors(std::size_t(frames) * kSectorBytes), sub(std::size_t(frames) * kSubBytes);
    std::vector<uint8_t> ecc_bits;
    if (codec == kCdfl) {
        std::size_t used = 0;
        // 588 stereo samples of 4 bytes fill one 2352-byte sector. The deflated subcode follows
        // the audio directly with no length field, hence used.
        if (!flac_frames(src, n, sectors.data(), frames * 588, &used)) return kDecompressionError;
        if (!inflate_raw(src + used, n - used, sub.data(), sub.size())) return kDecompressionError;
    } else if (codec == kCdzl || codec == kCdlz || codec == kCdzs) {
        // Layout: one parity flag bit per frame, rounded up to bytes, then the size of the sector
        // stream, that stream, and the subcode stream. Eight frames in a 19584-byte hunk give 1
        // flag byte and a 2-byte size.
        const std::size_t ecc_bytes = (frames + 7) / 8;
        const std::size_t len_bytes = hb < 65536 ? 2 : 3;
        if (n < ecc_bytes + len_bytes) return kDecompressionError;
        ecc_bits.assign(src, src + ecc_bytes);
        const std::size_t base = std::size_t(be(src + ecc_bytes, int(len_bytes)));
        const std::size_t from = ecc_bytes + len_bytes;
        if (base > n - from) return kDecompressionError;
        const uint8_t* sp = src + from;
        const uint8_t* cp = sp + base;
        const std::size_t cn = n - from - base;
        bool ok = false;
        if (codec == kCdzl)
            ok = inflate_raw(sp, base, sectors.data(), sectors.size()) && inflate_raw(cp, cn, sub.data(), sub.size());
        else if (codec == kCdlz)
            ok = lzma_raw(sp, base, sectors.data(), sectors.size()) && inflate_raw(cp, cn, sub.data(), sub.size());
        else
            ok = zstd_stream(sp, base, sectors.data(), sectors.size()) && zstd_stream(cp, cn, sub.data(), sub.size());
        if (!ok) return kDecompressionError;
    } else {
        return kNotSupported;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = out + std::size_t(f) * kFrame;
        std::memcpy(frame, &sectors[std::size_t(f) * kSectorBytes], kSectorBytes);
        std::memcpy(frame + kSectorBytes, &sub[std::size_t(f) * kSubBytes], kSubBytes);
        // Flags count from the lowest bit: frame 10 is bit 2 of byte 1. FLAC hunks have no flags,
        // so their sectors stay as decoded.
        if (!ecc_bits.empty() && (ecc_bits[f / 8] >> (f % 8)) & 1) ecc_regenerate(frame);
    }
    // The CRC covers the finished hunk with its parity restored, so it can only be checked here.
    if (crc16(out, hb) != e.crc) return kDecompressionError;
    return kNone;
}

}  // namespace chd
