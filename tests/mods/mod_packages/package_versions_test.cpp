// Version texts: parsing, ordering and requirements.
#include <gtest/gtest.h>

#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

TEST(PackageVersions, ParseSemver) {
    // Leading zeros are accepted here and dropped from the numbers, unlike in
    // parse_canonical_int64. The text after the first dash is kept as it stands.
    const SemanticVersion v = parse_semver("01.002.3-rc.1");
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 3);
    EXPECT_EQ(v.prerelease, "rc.1");
    // A dash with nothing after it is valid. A plus sign is accepted only inside the pre-release,
    // so "1.2.3-a+b" parses while "1.2.3+b" does not.
    for (const char* ok : {"1.2.3", "1.2.3-", "1.2.3-a+b", "9223372036854775807.0.0"})
        EXPECT_TRUE(parse_semver(ok).valid) << ok;
    for (const char* bad :
         {"1.2", "1.2.3.4", "1.2.3+b", "9223372036854775808.0.0", "v1.2.3", "1..3", "1.2.3.", "", " 1.2.3", "1.2.-3"})
        EXPECT_FALSE(parse_semver(bad).valid) << bad;
    // The version names its package's folder: a pre-release that could climb out of it is refused.
    const struct {
        // An empty reason marks a version that is accepted, so one row drives both checks below.
        std::string text, why;
    } folders[] = {{"1.0.0-x/../../evil", "holds a path separator"},
                   {"1.0.0-a\\b", "holds a path separator"},
                   {"1.0.0-..", "holds \"..\""},
                   {"1.0.0-rc..1", "holds \"..\""},
                   {"1.0.0-a\tb", "holds a control character"},
                   {"1.0.0-" + std::string(250, 'a'), "is longer than 255 bytes"},
                   {"1.0.0-rc.1", ""}};
    // The long row has 6 characters before its 250 letters, 256 in all, one over the limit.
    // parse_semver has to refuse exactly the rows that have a reason.
    for (const auto& f : folders) {
        EXPECT_EQ(version_folder_refusal(f.text), f.why) << f.text;
        EXPECT_EQ(parse_semver(f.text).valid, f.why.empty()) << f.text;
    }
}

TEST(PackageVersions, CompareSemver) {
    // A pre-release sorts before its release. Pre-releases compare as plain text, so "rc.10" comes
    // before "rc.9" because '1' is below '9'. Texts that are not versions compare as text too.
    const struct {
        const char* low;
        const char* high;
    } ordered[] = {{"1.9.0", "1.10.0"},           {"1.0.0-rc", "1.0.0"}, {"1.0.0-rc.10", "1.0.0-rc.9"},
                   {"1.0.0-alpha", "1.0.0-beta"}, {"abc", "abd"},        {"ab", "abc"}};
    for (const auto& c : ordered) {
        EXPECT_LT(compare_semver(c.low, c.high), 0) << c.low << " < " << c.high;
        EXPECT_GT(compare_semver(c.high, c.low), 0) << c.high << " > " << c.low;
    }
    // An empty pre-release equals none, and leading zeros do not count, so two different texts can
    // compare as equal.
    EXPECT_EQ(compare_semver("1.2.3-", "1.2.3"), 0);
    EXPECT_EQ(compare_semver("01.2.3", "1.2.3"), 0);
}

TEST(PackageVersions, VersionSatisfies) {
    // "^1.2.0" accepts the same major number from 1.2.0 upwards: 1.9.3 passes, while 1.1.9 is too
    // low and 2.0.0 has another major.
    const struct {
        const char* version;
        const char* requirement;
        bool met;
    } cases[] = {
        {"0.0.1", "", true},
        {"0.0.1", "*", true},
        {"1.2.0", "^1.2.0", true},
        {"1.9.3", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.9", "^1.2.0", false},
        {"1.0.0", ">=1.0.0", true},
        {"0.9.0", ">=1.0.0", false},
        {"1.0.0", "<=1.0.0", true},
        {"1.0.1", ">1.0.0", true},
        {"1.0.0", ">1.0.0", false},
        {"0.9.9", "<1.0.0", true},
        {"1.0.0", "1.0.0", true},
        {"1.0.0", "=1.0.0", false},
        // The rest after the operator is used as written: a blank makes it plain text.
        {"1.0.0", ">= 1.0.0", true},
        {"1.0.0", "^x", false},
    };
    // For ">= 1.0.0" the rest is " 1.0.0", which is no version, so text order decides: '1' sorts
    // after a blank and the row passes. "=" is not an operator, so "=1.0.0" is compared whole and
    // fails.
    for (const auto& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.met) << c.version << " vs " << c.requirement;
}

}  // namespace
}  // namespace KestrivelV4
