// The reference model's random tape: the words a reference emulator drew from its random source,
// replayed in the same order so that the drive's jitter matches the recording.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "psx/checksum.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// Loads a tape of 32-bit words from a file, checks it, and hands out bounded random numbers from
// it in strict order. The file is this 16-byte magic, a little-endian word count and then the
// words. One shared tape and its call counter serve the source clock: a load starts both afresh, a
// draw moves them on, and an extension swaps in a longer tape without losing the place.
constexpr char kTapeMagic[16] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
constexpr size_t kTapeHeader = 20;

CdTape s_source_clock_tape;
uint32_t s_source_clock_calls = 0;

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Hashes the header and the first n words exactly as a file of n words would hold them, so a
// prefix of a long tape has the same identity as the shorter tape it began as.
void identity_of(const std::vector<uint32_t>& words, uint32_t n, uint8_t out[32]) {
    unsigned char header[kTapeHeader];
    std::memcpy(header, kTapeMagic, 16);
    for (int i = 0; i < 4; ++i) header[16 + i] = uint8_t(n >> (8 * i));
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, header, sizeof header);
    unsigned char w[4];
    for (uint32_t i = 0; i < n; ++i) {
        for (int b = 0; b < 4; ++b) w[b] = uint8_t(words[i] >> (8 * b));
        psx_sha256_update(&ctx, w, 4);
    }
    psx_sha256_final(&ctx, out);
}

}  // namespace

// The caller's tape is written only after every check has passed; a refused file leaves it as it
// was.
int cd_tape_load(CdTape& tape, const char* path) {
    std::string bytes, error;
    // One byte past the largest tape tells a file with trailing bytes from a full one.
    const size_t limit = kTapeHeader + 4 * size_t(kTapeMaxWords) + 1;
    bool more = false;
    if (!path || !platform::read_input_file(path, limit, bytes, error, &more) || more) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kTapeHeader || std::memcmp(p, kTapeMagic, 16) != 0) return 0;
    const uint32_t n = le32(p + 16);
    // The size must fit the count exactly: 3 words need 20 + 12 = 32 bytes.
    if (n == 0 || n > kTapeMaxWords || bytes.size() != kTapeHeader + 4 * size_t(n)) return 0;
    std::vector<uint32_t> words(n);
    for (uint32_t i = 0; i < n; ++i) words[i] = le32(p + kTapeHeader + 4 * size_t(i));
    tape.words = std::move(words);
    tape.count = n;
    tape.cursor = 0;
    identity_of(tape.words, n, tape.identity);
    return 1;
}

int cd_tape_identity_matches(const CdTape& tape, const uint8_t identity[32], uint32_t n, uint32_t minimum) {
    if (n == 0 || tape.count == 0 || tape.count < n || n < minimum) return 0;
    // The full length was hashed at load; a shorter prefix has to be hashed anew.
    if (n == tape.count) return std::memcmp(tape.identity, identity, 32) == 0;
    uint8_t digest[32];
    identity_of(tape.words, n, digest);
    return std::memcmp(digest, identity, 32) == 0;
}

CdTape& source_clock_tape() { return s_source_clock_tape; }
uint32_t source_clock_calls() { return s_source_clock_calls; }

void source_clock_set_calls(uint32_t calls) { s_source_clock_calls = calls; }

uint32_t source_clock_random(uint32_t max) {
    uint32_t mask = max;
    // Copies the top set bit into every lower one: 5 (101) becomes 7 (111), and 0 stays 0.
    for (int shift = 1; shift < 32; shift <<= 1) mask |= mask >> shift;
    CdTape& t = s_source_clock_tape;
    for (;;) {
        if (t.cursor >= t.count) {
            std::fprintf(stderr, "[CDROM] Source clock random tape exhausted at word %u\n", t.cursor);
            std::fflush(stderr);
            std::exit(2);
        }
        // A word above max is still used up: with max 5, masked values 6 and 7 are skipped, so the
        // cursor can run ahead of the call count.
        const uint32_t v = t.words[t.cursor++] & mask;
        if (v <= max) {
            ++s_source_clock_calls;
            return v;
        }
    }
}

bool source_clock_load(const char* path) {
    CdTape first;
    if (!cd_tape_load(first, path)) return false;
    s_source_clock_tape = std::move(first);
    s_source_clock_calls = 0;
    return true;
}

bool source_clock_extend(const char* path) {
    CdTape ext;
    const CdTape& t = s_source_clock_tape;
    // The new tape must be longer and begin with all the current words; an empty current tape is
    // refused.
    if (!cd_tape_load(ext, path) || t.count >= ext.count || !cd_tape_identity_matches(ext, t.identity, t.count, t.cursor))
        return false;
    // Must come before the move, since t refers to the tape being replaced.
    ext.cursor = t.cursor;
    s_source_clock_tape = std::move(ext);
    return true;
}

}  // namespace cdrom
