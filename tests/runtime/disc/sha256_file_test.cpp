/*
 * Checks the file hash against a known digest and the in-memory hash. The suite runs twice, once
 * with the platform's choice of code and once with the built-in code forced. Both runs must give
 * equal digests and the same open failures.
 */
#include "psx/sha256_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "psx/checksum.h"
#include "tests/support/test_support.h"

namespace {

// Reads exactly 32 bytes and writes the high half of each first, so 0xE3 becomes e3.
std::string hex(const uint8_t* d) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s.push_back(k[d[i] >> 4]);
        s.push_back(k[d[i] & 15]);
    }
    return s;
}

class Sha256File : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { psx_sha256_file_force_builtin(GetParam()); }
    // The switch outlives the test object, so it is put back for later tests.
    void TearDown() override { psx_sha256_file_force_builtin(false); }
};

TEST_P(Sha256File, DigestsMatchTheBuiltInHash) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "empty", {});
    uint8_t d[32];
    ASSERT_EQ(psx_sha256_file((dir / "empty").string(), d), kPsxFileHashOk);
    EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    if (GetParam()) {
        EXPECT_FALSE(psx_sha256_file_last_used_native());
    }

    // Exactly two 1 MiB pieces, and one byte more.
    for (std::size_t size : {std::size_t(2) << 20, (std::size_t(2) << 20) + 1}) {
        std::vector<uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 31 + (i >> 9));
        testsupport::write_file(dir / "big", data);
        uint8_t want[32];
        psx_sha256_compute(data.data(), data.size(), want);
        ASSERT_EQ(psx_sha256_file((dir / "big").string(), d), kPsxFileHashOk);
        EXPECT_EQ(hex(d), hex(want)) << size;
    }
}

TEST_P(Sha256File, OpenFailuresLeaveTheOutputAlone) {
    testsupport::TempDir dir;
    uint8_t d[32];
    std::memset(d, 0x77, sizeof d);
    EXPECT_EQ(psx_sha256_file((dir / "missing").string(), d), kPsxFileHashOpenFailed);
    // A directory is reported like a missing file.
    EXPECT_EQ(psx_sha256_file(dir.path().string(), d), kPsxFileHashOpenFailed);
    for (uint8_t b : d) EXPECT_EQ(b, 0x77);
}

INSTANTIATE_TEST_SUITE_P(PlatformAndBuiltIn, Sha256File, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BuiltIn" : "Platform"; });

}  // namespace
