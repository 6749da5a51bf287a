// Option values against their declarations, and integer ranges against byte encodings.
#include <gtest/gtest.h>

#include <limits>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

// Tests two rules on option declarations built in memory: which text is a valid value, and whether
// an integer range still fits a byte encoding after an addend. option_of fills in only type, range
// and step, and the tests add choices, a default or wheel support where a rule depends on them.
// Most cases sit in tables just inside or just outside a limit.
ModOption option_of(ModOptionType type, int64_t min, int64_t max, int64_t step = 1) {
    ModOption o;
    o.type = type;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

TEST(OptionValues, PerType) {
    const ModOption integer = option_of(ModOptionType::integer, 0, 100, 5);
    const ModOption decimal = option_of(ModOptionType::decimal, 0, 2);
    // Not const, because wheel support is switched on later. The table holds a pointer to this
    // object, so the switch must wait until the loop has run.
    ModOption binding = option_of(ModOptionType::binding, 0, 0);
    ModOption choice = option_of(ModOptionType::choice, 0, 0);
    choice.choice = {{"serif", "Serif"}};
    // With range 0 to 100 and step 5, 35 passes as 7 steps and 36 falls between two. Numbers must
    // be in plain form, so "035" and "key:013" fail on the leading zero. A binding takes up to
    // three entries, with no empty one after a trailing comma.
    const struct {
        const ModOption* option;
        const char* value;
        bool valid;
    } cases[] = {
        {&integer, "0", true},
        {&integer, "35", true},
        {&integer, "100", true},
        {&integer, "36", false},
        {&integer, "101", false},
        {&integer, "-5", false},
        {&integer, "035", false},
        {&decimal, "1.5", true},
        {&decimal, "2", true},
        {&decimal, "2.5", false},
        {&decimal, ".5", false},
        {&decimal, "-1", false},
        {&decimal, "1.5x", false},
        {&decimal, "default", false},
        {&decimal, "inf", false},
        {&binding, "key:13,mouse:2", true},
        {&binding, "none,none,none", true},
        {&binding, "key:0", false},
        {&binding, "key:512", false},
        {&binding, "key:013", false},
        {&binding, "mouse:6", false},
        {&binding, "key:1,", false},
        {&binding, "none,none,none,none", false},
        {&binding, "", false},
        {&binding, "wheel:up", false},
        {&choice, "serif", true},
        {&choice, "Serif", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_option_value(*c.option, c.value), c.valid) << c.value;
    binding.allow_wheel = true;
    EXPECT_TRUE(valid_option_value(binding, "wheel:up,wheel:down"));
    ModOption follows = decimal;
    // The word "default" is a value only when the declaration itself uses it as its default; the
    // same decimal range refused it in the table.
    follows.default_value = "default";
    EXPECT_TRUE(valid_option_value(follows, "default"));
    // With a step of 0 not even the minimum is accepted.
    EXPECT_FALSE(valid_option_value(option_of(ModOptionType::integer, 0, 10, 0), "0"));
    // The width of this range is 2^64 - 1, more than int64_t can hold, so the check must not
    // depend on a signed max - min.
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(valid_option_value(option_of(ModOptionType::integer, lo, hi), std::to_string(hi)));
}

TEST(OptionValues, RangeFitsEncoding) {
    const int64_t hi = std::numeric_limits<int64_t>::max();
    // Both ends must fit after the addend. 0..255 plus 1 reaches 256, too much for u8, while
    // -1..254 plus 1 becomes 0..255 and fits. 5..10 minus 6 starts at -1, which unsigned bytes
    // cannot hold. hi + 1 overflows int64_t and must count as not fitting, not wrap round.
    const struct {
        int64_t min, max;
        ModValueEncoding encoding;
        int64_t addend;
        bool fits;
    } cases[] = {
        {0, 255, ModValueEncoding::u8, 0, true},      {0, 255, ModValueEncoding::u8, 1, false},
        {-1, 254, ModValueEncoding::u8, 1, true},     {0, 65536, ModValueEncoding::u16le, 0, false},
        {0, 65535, ModValueEncoding::u16le, 0, true}, {5, 10, ModValueEncoding::u32le, -6, false},
        {0, hi, ModValueEncoding::u32le, 1, false},   {0, 4294967295, ModValueEncoding::mips_lui_ori_u32, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(option_range_fits_encoding(option_of(ModOptionType::integer, c.min, c.max), c.encoding, c.addend),
                  c.fits)
            << c.min << ".." << c.max << " + " << c.addend;
}

}  // namespace
}  // namespace KestrivelV4
