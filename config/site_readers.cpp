/*
 * Turns TOML text and tables into checked C++ values for the game's configuration. File text
 * passes a size guard and a UTF-8 check before it reaches the parser, and the readers then work on
 * the resulting table. Optional tables and lists that are absent give an empty result, while a
 * value that is present but out of range ends the read with an exception. Range checks come before
 * the narrowing casts they protect, and the site lists go through the instruction-word checks of
 * config/site_tables.cpp. No state outlives a call, so the readers can run in whatever order the
 * caller likes.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "config/config_values.h"
#include "config/toml_readers.h"
#include "platform/input_file.h"
#include "platform/toml_guard.h"
#include "platform/utf8.h"

namespace KestrivelV4 {

namespace {

// Throws instead of returning a status, so a list parser that meets one bad entry gives its caller
// no partial list.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Plain comparisons also accept a negative char, for which std::isxdigit would be undefined.
bool is_hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

toml::value parse_toml_file(const std::filesystem::path& path, size_t max_bytes) {
    std::string text, error;
    bool more = false;
    // One byte past the limit is enough for the guard to refuse a long file by its size.
    if (!platform::read_input_file(path.string(), max_bytes + 1, text, error, &more)) fail("cannot read " + error);
    // An empty refusal means the guard accepts the text. This runs before the UTF-8 scan, so text
    // that breaks both rules is reported with the guard's reason.
    const std::string refusal = platform::toml_text_refusal(text, path.string(), max_bytes);
    if (!refusal.empty()) fail(refusal);
    // toml11 3.7 reads out of bounds when it reports some invalid UTF-8, so such text is
    // refused here, as the syntax error it is, before the parser sees it.
    const size_t bad_at = platform::utf8_first_invalid(text);
    if (bad_at != std::string::npos) {
        const size_t line = size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(bad_at), '\n')) + 1;
        // Has the parser's own exception type, so a handler for syntax errors catches this case
        // too. The source_location is empty, which is why the message text carries the file and
        // line.
        throw toml::syntax_error(fmt::format("invalid UTF-8 sequence in {} at line {}", path.string(), line),
                                 toml::source_location());
    }
    return parse_toml_text(text, path.string());
}

toml::value parse_toml_text(const std::string& text, const std::string& name) {
    // toml::parse takes a lone string as a file name, so the text has to reach it as a stream.
    std::istringstream in(text);
    return toml::parse(in, name);
}

double toml_number(const toml::value& table, const std::string& key) {
    const toml::value& v = toml::find(table, key);
    // as_floating throws on an integer, so a value written as 2 is converted here and gives 2.0,
    // the same as one written as 2.0.
    if (v.is_integer()) return double(v.as_integer());
    return v.as_floating();
}

// An empty result means the key is absent, because a list that is present but empty throws. Order
// and duplicates are kept as written.
std::vector<std::string> read_sha256_list(const toml::value& main_table, const std::string& key) {
    std::vector<std::string> out;
    if (!main_table.contains(key)) return out;
    std::vector<std::string> list = toml::find<std::vector<std::string>>(main_table, key);
    if (list.empty()) fail("game." + key + " must not be empty");
    for (std::string& entry : list) {
        bool ok = entry.size() == 64;
        for (char c : entry) ok = ok && is_hex_char(c);
        if (!ok) fail("game." + key + " requires 64 hexadecimal characters per hash");
        // Folds to lower case, so two spellings of one hash that differ in case come out equal.
        for (char& c : entry)
            if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        out.push_back(std::move(entry));
    }
    return out;
}

// Appends to list without clearing it, so entries already there stay in front.
void read_cull_site_list(const toml::value& cull_table, const std::string& key, std::vector<uint32_t>& list) {
    if (!cull_table.contains(key)) return;
    for (const std::string& s : toml::find<std::vector<std::string>>(cull_table, key))
        list.push_back(parse_hex(s, "widescreen.cull." + key));
}

void read_aspect_cone_hex_triple(const toml::value& cone_table, const std::string& path, const std::string& key,
                                 uint32_t (&out)[3]) {
    const auto list = toml::find<std::vector<std::string>>(cone_table, key);
    if (list.size() != 3)
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key));
    for (size_t i = 0; i < 3; ++i) out[i] = parse_hex(list[i], "widescreen.cull.aspect_cone." + key);
}

// Writes out after the size and sign checks have passed, so a refused list leaves the caller's
// array unchanged.
void read_aspect_cone_count_triple(const toml::value& cone_table, const std::string& path, const std::string& key,
                                   uint32_t (&out)[3]) {
    const auto list = toml::find<std::vector<int64_t>>(cone_table, key);
    if (list.size() != 3)
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key));
    for (int64_t v : list)
        if (v < 0) fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, key));
    for (size_t i = 0; i < 3; ++i) out[i] = uint32_t(list[i]);
}

// The fallback goes through the same range check as a written value, so a bad table default is
// reported under this key. Register 0 is accepted here.
int32_t read_aspect_cone_site_reg(const toml::value& site_table, const std::string& path, const std::string& key,
                                  int32_t fallback) {
    const int64_t v = site_table.contains(key) ? toml::find<int64_t>(site_table, key) : int64_t(fallback);
    if (v < 0 || v > 31)
        fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key));
    return int32_t(v);
}

// The fallback is returned unchecked, so it may be 0 even though a written value may not.
uint32_t read_bg2d_count(const toml::value& bg2d_table, const std::string& key, uint32_t fallback) {
    if (!bg2d_table.contains(key)) return fallback;
    const int64_t v = toml::find<int64_t>(bg2d_table, key);
    if (v < 1 || v > 4294967295LL) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return uint32_t(v);
}

// An absent key reads as address 0, without an error.
uint32_t read_bg2d_address(const toml::value& bg2d_table, const std::string& key) {
    if (!bg2d_table.contains(key)) return 0;
    return parse_hex(toml::find<std::string>(bg2d_table, key), "widescreen.bg2d." + key);
}

std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value& root, const std::string& path) {
    std::vector<DrawDistanceClampSite> out;
    if (!root.contains("draw_distance")) return out;
    const toml::value& table = toml::find(root, "draw_distance");
    if (!table.contains("clamp")) return out;
    // Holds addresses without their top three bits: 0x80012340 and 0xA0012340 both become
    // 0x00012340, so the second one is refused as a duplicate.
    std::set<uint32_t> seen;
    for (const toml::value& entry : toml::find(table, "clamp").as_array()) {
        const uint32_t address = parse_hex(toml::find<std::string>(entry, "address"), "draw_distance.clamp.address");
        const uint32_t expected = parse_hex(toml::find<std::string>(entry, "expected"), "draw_distance.clamp.expected");
        const int64_t reg = toml::find<int64_t>(entry, "reg");
        const int64_t max = toml::find<int64_t>(entry, "max");
        // MIPS instructions are four bytes long and aligned, so either low bit being set, as in
        // 0x80012342, means no instruction starts there.
        if (address & 3)
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path, address));
        if (!seen.insert(address & 0x1FFFFFFFu).second)
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, address));
        // Must come before the cast to uint32_t below, which would turn 4294967297 into 1.
        if (reg < 1 || reg > 31)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, address));
        if (max < INT32_MIN || max > INT32_MAX)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path, address));
        if (!draw_distance_clamp_reads(expected, uint32_t(reg)))
            fail(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                            "reads reg {}",
                            path, address, expected, reg));
        out.push_back({address, expected, uint32_t(reg), int32_t(max)});
    }
    return out;
}

std::vector<TitleHookSite> parse_title_hook_sites(const toml::value& widescreen, const std::string& path) {
    std::vector<TitleHookSite> out;
    if (!widescreen.contains("hook_sites")) return out;
    std::set<std::pair<uint32_t, int>> seen;
    for (const toml::value& entry : toml::find(widescreen, "hook_sites").as_array()) {
        TitleHookSite site;
        site.address = parse_hex(toml::find<std::string>(entry, "address"), "widescreen.hook_sites.address");
        site.expected = parse_hex(toml::find<std::string>(entry, "expected"), "widescreen.hook_sites.expected");
        const std::string hook = toml::find<std::string>(entry, "hook");
        // The key word is resolved first because the rules for reg, expected and period below
        // depend on which hook it names.
        if (!title_hook_from_name(hook, &site.hook))
            fail(fmt::format(
                "{}: widescreen hook site 0x{:08X}: unknown hook \"{}\" (view_layer_begin, "
                "view_layer_end, background_tag, black_reveal_tag, repeat_tag, sibling_ot_hint, nclip_zero, "
                "nclip or nclip_previous)",
                path, site.address, hook));
        const bool nclip = title_hook_is_nclip(site.hook);
        // An NCLIP hook must not have a reg key at all: its presence becomes -1, which the check
        // below refuses, so even reg = 0 is an error. The other hooks need the key, and toml::find
        // throws when it is missing.
        const int64_t reg = nclip ? (entry.contains("reg") ? -1 : 0) : toml::find<int64_t>(entry, "reg");
        const int64_t layer = entry.contains("layer") ? toml::find<int64_t>(entry, "layer") : 0;
        const int64_t mask = entry.contains("mask") ? toml::find<int64_t>(entry, "mask") : 0;
        const int64_t period = entry.contains("period") ? toml::find<int64_t>(entry, "period") : 0;
        if (site.address & 3)
            fail(fmt::format("{}: widescreen hook site 0x{:08X} is not instruction-aligned", path, site.address));
        if (nclip ? reg != 0 : (reg < 1 || reg > 31))
            fail(fmt::format("{}: widescreen hook site 0x{:08X}: {}", path, site.address,
                             nclip ? "an NCLIP branch takes no reg" : "reg must be 1..31"));
        // Splits the word into its MIPS fields: 0x18400003 gives op 6, rs 2 and rt 0, a BLEZ on
        // register 2 that nclip_zero accepts.
        const uint32_t op = site.expected >> 26, rs = (site.expected >> 21) & 31, rt = (site.expected >> 16) & 31;
        if (site.hook == TitleHook::nclip_zero && (op != 6 || rt != 0 || rs == 0))
            fail(fmt::format("{}: widescreen hook site 0x{:08X}: expected 0x{:08X} is not a BLEZ on a register", path,
                             site.address, site.expected));
        // Op 1 covers several branches told apart by rt, where 0 is BLTZ and 1 is BGEZ; the
        // linking forms have a larger rt and are refused. BLEZ is op 6 and BGTZ op 7, both with rt
        // 0.
        if (nclip && site.hook != TitleHook::nclip_zero && !(op == 1 ? rt <= 1 : (op == 6 || op == 7) && rt == 0))
            fail(fmt::format("{}: widescreen hook site 0x{:08X}: expected 0x{:08X} is not a BLTZ, BGEZ, BLEZ or BGTZ",
                             path, site.address, site.expected));
        if (layer < 0 || layer > 7)
            fail(fmt::format("{}: widescreen hook site 0x{:08X}: layer must be 0..7", path, site.address));
        if (mask < 0 || mask > 255)
            fail(fmt::format("{}: widescreen hook site 0x{:08X}: mask must be 0..255", path, site.address));
        // A repeat_tag entry without a period has the default 0 and fails here, which makes the
        // key mandatory for that hook. For the others a written 0 passes, being the same as no
        // key.
        if (site.hook == TitleHook::repeat_tag ? (period < 1 || period > 4096) : period != 0)
            fail(
                fmt::format("{}: widescreen hook site 0x{:08X}: period must be 1..4096 for repeat_tag and is "
                            "given for no other hook",
                            path, site.address));
        // The hook is part of the key, so one instruction can carry several different hooks but
        // not the same one twice.
        if (!seen.insert({site.address & 0x1FFFFFFFu, int(site.hook)}).second)
            fail(fmt::format("{}: duplicate widescreen hook site 0x{:08X} ({})", path, site.address, hook));
        site.reg = uint32_t(reg);
        site.layer = uint32_t(layer);
        site.mask = uint32_t(mask);
        site.period = int32_t(period);
        out.push_back(site);
        if (nclip) {
            const bool zero = site.hook == TitleHook::nclip_zero;
            // nclip and nclip_previous are counted together and nclip_zero on its own, so 256 of
            // each group can stand side by side.
            const auto same_table = [&](const TitleHookSite& o) {
                return title_hook_is_nclip(o.hook) && (o.hook == TitleHook::nclip_zero) == zero;
            };
            // The new site is already in out, so the 257th of its group is the one that throws.
            if (std::count_if(out.begin(), out.end(), same_table) > 256)
                fail(fmt::format("{}: more than 256 widescreen {} sites", path, zero ? "nclip_zero" : "nclip"));
        }
    }
    return out;
}

std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value& root, const std::string& path) {
    std::vector<ModImmediateSite> out;
    if (!root.contains("mod_immediate")) return out;
    const toml::value& table = toml::find(root, "mod_immediate");
    if (!table.contains("sites")) return out;
    // Pairs the address with the expected word, so two entries may name one address as long as
    // their expected words differ.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const toml::value& entry : toml::find(table, "sites").as_array()) {
        ModImmediateSite site;
        site.address = parse_hex(toml::find<std::string>(entry, "address"), "mod_immediate.sites.address");
        site.expected = parse_hex(toml::find<std::string>(entry, "expected"), "mod_immediate.sites.expected");
        site.group = uint32_t(toml::find<int64_t>(entry, "group"));
        const toml::array& values = toml::find(entry, "values").as_array();
        for (const toml::value& v : values) {
            const int64_t n = v.as_integer();
            // Takes both the signed and the unsigned spelling of a 16-bit operand: -1 and 65535
            // are both stored as -1, and 32768 is stored as -32768.
            if (n < -32768 || n > 65535)
                fail(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", path, site.address,
                                 n));
            site.values.push_back(int16_t(uint16_t(n)));
        }
        // Runs once the values are filled in, because their number is among the things it checks.
        const std::string reason = mod_immediate_site_error(site);
        if (!reason.empty()) fail(fmt::format("{}: mod_immediate site 0x{:08X}: {}", path, site.address, reason));
        if (!seen.insert({site.address & 0x1FFFFFFFu, site.expected}).second)
            fail(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", path, site.address));
        out.push_back(std::move(site));
    }
    return out;
}

}  // namespace KestrivelV4
