// The HD movie index: which files a pack may hold, written here byte by byte.
#include "render/fmv_hd_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds small movie indexes byte by byte in memory and checks which ones fmv_hd_parse_index
// accepts. make_index lays out a well-formed header and its tables through put32, which stores
// values low byte first whatever the host's byte order. The tests then parse that buffer as it
// stands, or overwrite one field and expect a refusal.
void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An index of n frames on a 2x2 grid; version 3 adds sectors 100, 110, ...
std::vector<uint8_t> make_index(const char* magic, uint32_t n) {
    // The magic must have at least 8 characters, since exactly 8 are compared here and copied
    // below, without a terminator.
    const bool v3 = std::memcmp(magic, "FMVHD003", 8) == 0;
    const size_t header = v3 ? 64 : 56;
    std::vector<uint8_t> b(header + n * 4 + (v3 ? n * 4 : 0), 0);
    std::memcpy(b.data(), magic, 8);
    put32(&b, 8, n);
    put32(&b, 12, 2);
    put32(&b, 16, 2);
    put32(&b, 20, 1);
    put32(&b, 24, 15);
    put32(&b, 28, 1);
    put32(&b, 48, uint32_t(-1));
    put32(&b, 52, uint32_t(-1));
    if (v3) {
        put32(&b, 56, 100);
        put32(&b, 60, 100 + 10 * n);
        // Sectors follow the thumbnails, which take 4 bytes a frame on the 2x2 grid: with n = 3
        // they start at 64 + 12 = 76.
        for (uint32_t i = 0; i < n; i++) put32(&b, header + n * 4 + 4 * i, 100 + 10 * i);
    }
    for (uint32_t i = 0; i < n * 4; i++) b[header + i] = uint8_t(i);
    return b;
}

bool parse(const std::vector<uint8_t>& b, bool legacy, FmvHdIndex* out = nullptr, uint64_t budget = 1ull << 26) {
    FmvHdIndex idx;
    std::string error;
    return fmv_hd_parse_index(b.data(), b.size(), legacy, budget, out ? out : &idx, &error);
}

TEST(FmvHdIndex, VersionsAndTheirHeaders) {
    FmvHdIndex idx;
    ASSERT_TRUE(parse(make_index("FMVHD003", 3), false, &idx));
    EXPECT_EQ(idx.version, 3);
    EXPECT_EQ(idx.thumbnails.size(), 12u);
    EXPECT_EQ(idx.thumbnails[5], 5);
    EXPECT_EQ(idx.sectors, (std::vector<int32_t>{100, 110, 120}));
    EXPECT_EQ(idx.header.content_x, -1);

    // A 60-byte version 3 file is shorter than its header.
    std::vector<uint8_t> short3(60, 0);
    std::memcpy(short3.data(), "FMVHD003", 8);
    EXPECT_FALSE(parse(short3, true));

    const auto v2 = make_index("FMVHD002", 3);
    EXPECT_FALSE(parse(v2, false));
    // idx still holds three sectors from the version 3 parse, so the empty check below also
    // catches leftovers.
    ASSERT_TRUE(parse(v2, true, &idx));
    EXPECT_EQ(idx.version, 2);
    EXPECT_TRUE(idx.sectors.empty());
}

TEST(FmvHdIndex, RejectedTables) {
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"no frames", 8, 0},
        {"grid too wide", 12, 65},
        {"no HD frames", 20, 0},
        {"content too wide", 32, 8193},
        {"area left of the picture", 48, uint32_t(-2)},
        {"sector range reversed", 60, 99},
        {"sectors not increasing", 64 + 12 + 4, 100},
        {"thumbnails beyond the file", 8, 4},
    };
    // Each case patches a fresh index, so one refusal cannot hide another. Four frames, for
    // instance, need 64 + 16 + 16 = 96 bytes, but the buffer has 88.
    for (const Case& c : cases) {
        auto b = make_index("FMVHD003", 3);
        put32(&b, c.at, c.value);
        EXPECT_FALSE(parse(b, false)) << c.what;
    }
    auto b = make_index("FMVHD003", 3);
    // Three frames take 12 thumbnail bytes and 12 sector bytes, so 24 is the exact limit; the
    // 64-byte header does not count.
    EXPECT_FALSE(parse(b, false, nullptr, 23)) << "over the index budget";
    EXPECT_TRUE(parse(b, false, nullptr, 24));
}

}  // namespace
