// The texture bank table and the texture packet blocks (see texture_banks.h, texture_packets.h).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mods/texture_banks.h"
#include "mods/texture_packets.h"

namespace {

// Keeps caller-supplied images in a table indexed by bank number, and a list of packet memory
// blocks, all in file-wide state. A lookup that finds an empty bank may run the installed
// resolver, which can fill it through psx_mod_define_texture_bank before the entry is read. Packet
// queries first require the packet to lie in a recorded block, then decode its bank number or its
// trailer.
constexpr uint32_t kBanks = 65536, kMaxBankBytes = 268435456u, kMaxBlocks = 16;
constexpr uint32_t kTrailerTag = 0x48545031u;

// Owns a malloc copy of the texels; null pixels marks the bank as undefined.
struct Bank {
    uint16_t* pixels;
    uint32_t width, height;
};

struct Block {
    uint32_t physical, length;
};

Bank s_banks[kBanks];
// Sum of width * height * 2 over the defined banks. It stays at or below kMaxBankBytes, so the
// subtraction in the define check cannot wrap.
uint32_t s_bank_bytes = 0;
Block s_blocks[kMaxBlocks];
uint32_t s_block_count = 0;
int s_batching = 0;
void (*s_resolver)(uint32_t) = nullptr;
int s_resolving = 0;
void (*s_renderer_forget)(unsigned, unsigned) = nullptr;
uint32_t (*s_read_word)(uint32_t) = nullptr;

void free_bank(Bank& b) {
    if (!b.pixels) return;
    // Must precede the reset below, which zeroes the width and height used here.
    s_bank_bytes -= b.width * b.height * 2;
    std::free(b.pixels);
    b = Bank{};
}

// The block holding at least need bytes from the packet's physical address.
const Block* block_for(uint32_t address, uint32_t need, uint32_t min_length) {
    // Drops the segment bits, so 0x80100000 and 0xA0100000 both become 0x00100000.
    const uint32_t physical = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_block_count; ++i) {
        const Block& b = s_blocks[i];
        if (b.length < min_length || physical < b.physical) continue;
        // With need 36, a 40-byte block accepts a packet at offset 4 (4 + 36 = 40) but not at
        // offset 8.
        if (uint64_t(physical - b.physical) + need <= b.length) return &b;
    }
    return nullptr;
}

float float_at(uint32_t address) {
    const uint32_t word = s_read_word(address);
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

}  // namespace

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
    bank &= 0xFFFFu;
    if (bank == 0 || !pixels || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    Bank& b = s_banks[bank];
    const uint32_t bytes = width * height * 2;
    if (b.pixels) return b.width == width && b.height == height && std::memcmp(b.pixels, pixels, bytes) == 0;
    if (kMaxBankBytes - s_bank_bytes < bytes) return 0;
    uint16_t* copy = static_cast<uint16_t*>(std::malloc(bytes));
    if (!copy) return 0;
    std::memcpy(copy, pixels, bytes);
    b = Bank{copy, width, height};
    s_bank_bytes += bytes;
    return 1;
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
    first &= 0xFFFFu;
    // The range may not run past bank 65535: from first 65530 the largest count accepted is 6.
    if (first == 0 || count == 0 || count > kBanks - first || s_resolving) return 0;
    if (s_renderer_forget) s_renderer_forget(first, count);
    for (uint32_t n = first; n < first + count; ++n) free_bank(s_banks[n]);
    return 1;
}

void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t)) { s_resolver = resolver; }
void psx_mod_set_texture_bank_batching(int on) { s_batching = on; }
void mod_texture_banks_set_renderer_forget(void (*forget)(unsigned, unsigned)) { s_renderer_forget = forget; }
int mod_texture_banks_resolving() { return s_resolving; }

// The renderer callback and the word reader stay installed across a clear.
void mod_texture_banks_clear() {
    if (s_renderer_forget) s_renderer_forget(1, kBanks - 1);
    for (Bank& b : s_banks) free_bank(b);
    s_block_count = 0;
    s_resolver = nullptr;
    s_batching = 0;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi) {
    return s_batching && bank_selected && !mask_check && (semi == 0 || semi == 1 || semi == 3) ? 1 : 0;
}

int mod_texture_bank_pixels(int bank, const uint16_t** pixels, int* width, int* height) {
    const uint32_t n = uint32_t(bank) & 0xFFFFu;
    if (pixels) *pixels = nullptr;
    if (!pixels || !width || !height || n == 0) return 0;
    // The flag prevents recursion: a resolver that looks up a missing bank itself gets 0, not a
    // nested resolver call.
    if (!s_banks[n].pixels && s_resolver && !s_resolving) {
        s_resolving = 1;
        s_resolver(n);
        s_resolving = 0;
    }
    const Bank& b = s_banks[n];
    *width = int(b.width);
    *height = int(b.height);
    *pixels = b.pixels;
    return b.pixels ? 1 : 0;
}

int mod_texture_packet_add_block(uint32_t physical, uint32_t length) {
    if (s_block_count == kMaxBlocks) return 0;
    s_blocks[s_block_count++] = Block{physical, length};
    return 1;
}

int mod_texture_packet_block_count() { return int(s_block_count); }
void mod_texture_packets_set_reader(uint32_t (*read_word)(uint32_t)) { s_read_word = read_word; }

int mod_texture_packet_bank(uint32_t guest_addr, const uint32_t* words, int word_count) {
    // The shift drops the command byte's low two bits, so 0x34 to 0x37 all give 13.
    if (!words || word_count != 9 || (words[0] >> 26) != 13) return 0;
    if (!block_for(guest_addr, 36, 0)) return 0;
    // Word 6 holds the high byte and word 3 the low one: 0x01 and 0x02 make bank 0x0102, or 258.
    return int((words[6] >> 24) << 8 | words[3] >> 24);
}

int mod_texture_packet_precision(uint32_t guest_addr, float weights[3], float coordinates[6]) {
    // The 36-byte packet, a 4-byte tag and nine 4-byte floats make the 76 bytes needed.
    if (!weights || !coordinates || !s_read_word || !block_for(guest_addr, 76, 80)) return 0;
    if (s_read_word(guest_addr + 36) != kTrailerTag) return 0;
    for (int i = 0; i < 9; ++i) {
        const float v = float_at(guest_addr + 40 + 4 * i);
        if (!std::isfinite(v)) return 0;
        if (i < 3) {
            if (!(v > 0.0f && v <= 1.0f)) return 0;
            // Values are stored as they are checked, so after a return of 0 the arrays may be
            // partly overwritten.
            weights[i] = v;
        } else {
            if (!(v >= -2048.0f && v <= 2048.0f)) return 0;
            coordinates[i - 3] = v;
        }
    }
    return 1;
}
