/*
 * Checks whether a text value is acceptable for an option, and whether an option's numeric range
 * fits the unsigned width it will be encoded in. valid_option_value chooses the rule by option
 * type; integers, decimals and bindings go to helpers that must consume the whole text, so
 * trailing characters make a value invalid. The option is read and never changed, and the one
 * thing kept between calls is the cached locale for decimals.
 */
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

constexpr size_t kMaxDecimalBytes = 32;
constexpr size_t kMaxBindingItems = 3;
constexpr size_t kMaxBindingItemBytes = 23;
constexpr int kMaxKeyCode = 511;
constexpr int kMaxMouseButton = 5;

bool valid_integer_value(const ModOption& o, const std::string& text) {
    int64_t v = 0;
    // The step test must come before the modulo below, which would otherwise divide by zero.
    if (!parse_canonical_int64(text, v) || v < o.min || v > o.max || o.step <= 0) return false;
    // The distance from min is taken in unsigned arithmetic because it can exceed the signed
    // range. With min -5 and step 5, the value 10 is 15 away and passes, while 11 is 16 away and
    // fails.
    return (uint64_t(v) - uint64_t(o.min)) % uint64_t(o.step) == 0;
}

// Decimal values are read the same way on every machine: strtod in the "C" locale.
bool valid_decimal_value(const ModOption& o, const std::string& text) {
    if (text == "default") return o.default_value == "default";
    // Requiring a leading digit shuts out forms strtod itself would accept: signs, leading blanks,
    // ".5", "inf" and "nan".
    if (text.empty() || text.size() > kMaxDecimalBytes || text[0] < '0' || text[0] > '9') return false;
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    const double v = strtod_l(text.c_str(), &end, c_locale);
    // "1e999" starts with a digit but overflows to infinity, so finiteness is tested separately.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    return v >= double(o.min) && v <= double(o.max);
}

// One to three decimal digits, the first not zero, within 1..limit.
bool binding_number(const std::string& digits, int limit) {
    if (digits.empty() || digits.size() > 3 || digits[0] < '1' || digits[0] > '9') return false;
    int v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v <= limit;
}

bool valid_binding_item(const std::string& item, bool allow_wheel) {
    if (item.empty() || item.size() > kMaxBindingItemBytes) return false;
    if (item == "none") return true;
    if (item == "wheel:up" || item == "wheel:down") return allow_wheel;
    if (item.rfind("key:", 0) == 0) return binding_number(item.substr(4), kMaxKeyCode);
    if (item.rfind("mouse:", 0) == 0) return binding_number(item.substr(6), kMaxMouseButton);
    return false;
}

bool valid_binding_value(const ModOption& o, const std::string& text) {
    size_t items = 0, start = 0;
    while (true) {
        // "key:30,mouse:1" yields two items. Empty text or a trailing comma yields an empty item,
        // which valid_binding_item refuses.
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (++items > kMaxBindingItems || !valid_binding_item(item, o.allow_wheel)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

bool valid_option_value(const ModOption& option, const std::string& value) {
    switch (option.type) {
        case ModOptionType::boolean: return value == "true" || value == "false";
        case ModOptionType::choice:
            for (const ModChoice& c : option.choice)
                if (c.value == value) return true;
            return false;
        case ModOptionType::integer: return valid_integer_value(option, value);
        case ModOptionType::decimal: return valid_decimal_value(option, value);
        case ModOptionType::binding: return valid_binding_value(option, value);
    }
    return false;
}

bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    // Overflow is tested by moving the addend to the other side, so the sums further down cannot
    // overflow.
    if (addend > 0 && (option.min > kMax - addend || option.max > kMax - addend)) return false;
    if (addend < 0 && (option.min < kMin - addend || option.max < kMin - addend)) return false;
    if (option.min + addend < 0) return false;
    // With max 250 and addend 10 the largest encoded number is 260: too big for u8, fine for
    // u16le. An encoding that is neither of those two gets the 32-bit limit.
    const int64_t largest = encoding == ModValueEncoding::u8      ? 255
                            : encoding == ModValueEncoding::u16le ? 65535
                                                                  : 4294967295;
    return option.max + addend <= largest;
}

}  // namespace KestrivelV4
