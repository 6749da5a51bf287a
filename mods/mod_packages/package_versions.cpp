/*
 * Reads, orders and matches version texts, from the folder-name rule up to a package's
 * requirement. For the range operators version_satisfies strips the operator and leaves the
 * ordering to compare_semver, which parses both texts and falls back to their bytes when either is
 * no version. parse_semver asks version_folder_refusal first, so a text that cannot name a folder
 * is not a version for any of them.
 */
#include <cstdlib>

#include "mods/mod_packages/package_routines.h"
#include "platform/path_rules.h"

namespace KestrivelV4 {

namespace {

// Digits only, without a sign. The limit is tested before the multiplication, so value never
// overflows: after 922337203685477580 a digit 7 still passes and gives INT64_MAX, while an 8 is
// refused. out is written only on success.
bool parse_version_number(const std::string& part, int64_t& out) {
    if (part.empty()) return false;
    uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (uint64_t(INT64_MAX) - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = int64_t(value);
    return true;
}

int sign_of(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

}  // namespace

std::string version_folder_refusal(const std::string& text) {
    std::string why = host_path_component_refusal(text);
    if (why.empty() && text.find("..") != std::string::npos) why = "holds \"..\"";
    return why;
}

SemanticVersion parse_semver(const std::string& text) {
    SemanticVersion v;
    // A version becomes its package's folder name: text that could climb out of it is no version.
    if (!version_folder_refusal(text).empty()) return v;
    // Split at the first dash before the dots are counted, so "1.2.3-rc.1" gives the core "1.2.3"
    // and the pre-release "rc.1".
    const size_t dash = text.find('-');
    const std::string core = dash == std::string::npos ? text : text.substr(0, dash);
    if (dash != std::string::npos) v.prerelease = text.substr(dash + 1);
    const size_t first = core.find('.');
    if (first == std::string::npos) return v;
    const size_t second = core.find('.', first + 1);
    if (second == std::string::npos) return v;
    // A third dot means a fourth part, even an empty one ("1.2.3." is refused).
    if (core.find('.', second + 1) != std::string::npos) return v;
    if (!parse_version_number(core.substr(0, first), v.major) ||
        !parse_version_number(core.substr(first + 1, second - first - 1), v.minor) ||
        !parse_version_number(core.substr(second + 1), v.patch))
        return v;
    v.valid = true;
    return v;
}

int compare_semver(const std::string& a, const std::string& b) {
    const SemanticVersion x = parse_semver(a), y = parse_semver(b);
    if (!x.valid || !y.valid) return sign_of(a.compare(b));
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    // With equal numbers a release ranks above its pre-releases: "1.0.0-rc" comes before "1.0.0".
    if (x.prerelease.empty() != y.prerelease.empty()) return x.prerelease.empty() ? 1 : -1;
    return sign_of(x.prerelease.compare(y.prerelease));
}

bool version_satisfies(const std::string& version, const std::string& requirement) {
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators must be tested first, or ">=1.0.0" would be read as ">" followed
    // by "=1.0.0".
    if (requirement.rfind(">=", 0) == 0) return compare_semver(version, requirement.substr(2)) >= 0;
    if (requirement.rfind("<=", 0) == 0) return compare_semver(version, requirement.substr(2)) <= 0;
    if (requirement[0] == '>') return compare_semver(version, requirement.substr(1)) > 0;
    if (requirement[0] == '<') return compare_semver(version, requirement.substr(1)) < 0;
    // Same major number and not below the base: "^1.2.0" accepts 1.9.3 but neither 1.1.9 nor
    // 2.0.0.
    if (requirement[0] == '^') {
        const std::string base = requirement.substr(1);
        const SemanticVersion b = parse_semver(base), v = parse_semver(version);
        return b.valid && v.valid && b.major == v.major && compare_semver(version, base) >= 0;
    }
    return version == requirement;
}

}  // namespace KestrivelV4
