// Our DEFLATE decoder on arbitrary bytes, with zlib as a one-way oracle: our decoder refuses some
// streams zlib takes and takes some zlib refuses, but where both succeed the bytes must agree.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/mod_packages/deflate_decoder.h"

namespace {

// At most 1 MiB of output, so that one input cannot ask for a huge reservation.
constexpr size_t kMaxExpected = 1 << 20;

bool zlib_inflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expected + 1, 0);  // one byte more shows a stream that is too long
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END && out.size() == expected;
}

std::vector<uint8_t> zlib_deflate(const uint8_t* data, size_t size, int level, int strategy) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&z, uLong(size)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t expected = (size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16) % (kMaxExpected + 1);
    const int mode = data[3];
    data += 4;
    size -= 4;

    std::vector<uint8_t> ours;
    const bool ok = KestrivelV4::inflate_deflate(data, size, expected, ours);
    if (ours.size() > expected) std::abort();
    std::vector<uint8_t> theirs;
    if (ok && zlib_inflate(data, size, expected, theirs) && theirs != ours) std::abort();

    // The same bytes as plain data: what zlib makes of them must come back unchanged.
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const std::vector<uint8_t> packed = zlib_deflate(data, size, mode % 10, kStrategies[(mode / 10) % 5]);
    std::vector<uint8_t> back;
    if (!KestrivelV4::inflate_deflate(packed.data(), packed.size(), size, back) ||
        back != std::vector<uint8_t>(data, data + size))
        std::abort();
    return 0;
}
