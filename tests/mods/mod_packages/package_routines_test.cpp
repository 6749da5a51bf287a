// The id rule, canonical integers, the bounded whole-file read, archive names and text digests.
#include "mods/mod_packages/package_routines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "mods/mod_packages/mod_packages.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

TEST(PackageRoutines, ValidId) {
    // 96 characters is the longest id allowed. The refused list adds one more to reach 97.
    const std::string longest(96, 'a');
    for (const std::string& ok :
         {longest, std::string("a.b_c-d"), std::string("-"), std::string("_x"), std::string("a..b"), std::string("0")})
        EXPECT_TRUE(valid_id(ok)) << ok;
    // Dots are refused only at the ends, so "a..b" is a valid id while ".a" and "a." are not.
    // Capitals, blanks and bytes outside ASCII are refused as well.
    for (const std::string& bad : {longest + "a", std::string(""), std::string(".a"), std::string("a."),
                                   std::string("Abc"), std::string("a b"), std::string("caf\xc3\xa9")})
        EXPECT_FALSE(valid_id(bad)) << bad;
}

// Only the one standard spelling of a number is accepted, so equal numbers have equal texts.
TEST(PackageRoutines, ParseCanonicalInt64) {
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    const struct {
        std::string text;
        int64_t value;
    } accepted[] = {{"0", 0}, {"42", 42}, {"-7", -7}, {std::to_string(hi), hi}, {std::to_string(lo), lo}};
    for (const auto& c : accepted) {
        // Starting at 1, which is none of the expected values, shows that even "0" is really
        // written to the output.
        int64_t v = 1;
        EXPECT_TRUE(parse_canonical_int64(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // The two long numbers lie one past each end of the 64-bit range, so they must be refused and
    // must not wrap or clamp.
    for (const char* refused :
         {"", "+1", "01", "-0", " 1", "1 ", "1.0", "1e3", "0x10", "9223372036854775808", "-9223372036854775809", "-"}) {
        int64_t v = 0;
        EXPECT_FALSE(parse_canonical_int64(refused, v)) << refused;
    }
}

// A ".." is allowed while the path stays below its starting folder: "a/../b" goes down one and up
// one, and ends at b.
TEST(PackageRoutines, SafeArchiveName) {
    for (const char* ok : {"a/../b", "a", "a/b/c.bin", "./a", "a/./b"}) EXPECT_TRUE(safe_archive_name(ok)) << ok;
    // "a/../../b" climbs one level above the start. "a/..", "." and "a/" are refused because they
    // end at a folder and name no file.
    for (const char* bad : {"../b", "a/..", "a/b/..", "a/../../b", "C:x", "\\x", "/x", ".", "", "a/"})
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));
    EXPECT_FALSE(safe_archive_name(std::string(513, 'a')));
}

TEST(PackageRoutines, ReadFileLimits) {
    testsupport::TempDir dir;
    // The buffer starts with content, so reading the empty file shows that old bytes are cleared
    // and not kept.
    std::vector<uint8_t> bytes{1, 2};
    std::string error;
    testsupport::write_text(dir / "empty", "");
    EXPECT_TRUE(read_file(dir / "empty", bytes, error)) << error;
    EXPECT_TRUE(bytes.empty());
    testsupport::write_text(dir / "small", "abc");
    EXPECT_TRUE(read_file(dir / "small", bytes, error));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    // Sparse: the refusal must come from the size alone, before a byte is read or allocated.
    testsupport::write_text(dir / "huge", "");
    // The size is one byte over 268435456.
    std::filesystem::resize_file(dir / "huge", 268435457);
    bytes = {9};
    EXPECT_FALSE(read_file(dir / "huge", bytes, error));
    EXPECT_EQ(error, "archive is too large");
    // A refused read leaves the caller's buffer as it was, here the single 9.
    EXPECT_EQ(bytes.size(), 1u);
    EXPECT_FALSE(read_file(dir / "missing", bytes, error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing").string());
    // Neither a FIFO nor an endless device is waited on or read.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_file(dir / "fifo", bytes, error));
    EXPECT_EQ(error, "cannot open " + (dir / "fifo").string() + ": is a FIFO, not a regular file");
    EXPECT_FALSE(read_file("/dev/zero", bytes, error));
    EXPECT_EQ(error, "cannot open /dev/zero: is a character device, not a regular file");
}

TEST(PackageRoutines, FingerprintText) {
    // Empty text gets a full digest and not an empty result. The fixed values also pin the form:
    // 64 lowercase hex digits.
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace KestrivelV4
