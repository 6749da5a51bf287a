// [[patch]] entries: guarded byte writes into the main executable or the disc image.
#include <cctype>
#include <initializer_list>
#include <utility>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

// Turns the [[patch]] tables of a manifest into ModPatch records and throws at the first broken
// rule; no target is written here. read_manifest_patches takes an entry through its feature,
// target, position and guard bytes, then passes the new value to one of three forms: literal
// bytes, replace_from or sparse fields. The helpers fill the same ModPatch and measure offsets
// against patch.expected, so the guard must be parsed before they run. Options and features are
// looked up in the package, so both must have been read already. Finished records are appended in
// document order.
constexpr int64_t kGuestSpace = 4294967296;
constexpr int64_t kRawSectorBytes = 2352;
constexpr int64_t kUserSectorBytes = 2048;

// The manifest spellings. The match is exact and case-sensitive, so "U8" is refused.
constexpr std::pair<const char*, ModValueEncoding> kEncodings[] = {
    {"u8", ModValueEncoding::u8},
    {"u16le", ModValueEncoding::u16le},
    {"u32le", ModValueEncoding::u32le},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
};
constexpr std::pair<const char*, ModIntegerPredicateOp> kPredicateOps[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
    {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

// Leaves out alone when no name matches, and lets the caller choose the sentence to fail with.
bool parse_value_encoding(const std::string& name, ModValueEncoding& out) {
    for (const auto& [text, value] : kEncodings)
        if (name == text) {
            out = value;
            return true;
        }
    return false;
}

bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& out) {
    for (const auto& [text, value] : kPredicateOps)
        if (name == text) {
            out = value;
            return true;
        }
    return false;
}

// Bytes the encoding covers in the guard, which is not always the size of the value:
// mips_lui_ori_u32 carries 32 bits but spans two 4-byte instructions, hence 8.
int64_t encoding_width(ModValueEncoding e) {
    switch (e) {
        case ModValueEncoding::u8: return 1;
        case ModValueEncoding::u16le: return 2;
        case ModValueEncoding::u32le: return 4;
        case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 1;
}

// Optional keys are read with lenient, so without this check a misspelt "adend" would silently
// mean an addend of 0. A value that is not a table makes as_table throw.
void refuse_unknown_keys(const toml::value& table, std::initializer_list<const char*> allowed,
                         const std::string& what) {
    for (const auto& [key, value] : table.as_table()) {
        bool known = false;
        for (const char* k : allowed) known = known || key == k;
        if (!known) manifest_fail(what + " has unknown field: " + key);
    }
}

// Builds a little-endian word whatever the byte order of the host: 34 12 02 3C becomes 0x3C021234.
// There is no bounds check, so the caller must guarantee that four bytes exist from at. Casting
// before shifting keeps the top byte out of the sign bit of an int.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// LUI rt, imm then ORI rt, rt, imm: the value goes into the two immediates.
bool linked_lui_ori(const std::vector<uint8_t>& bytes, size_t at) {
    const uint32_t lui = word_at(bytes, at), ori = word_at(bytes, at + 4);
    const uint32_t rt = (lui >> 16) & 31;
    // Opcode 0x0F is LUI and 0x0D is ORI. The pair 0x3C021234, 0x34425678 passes: register 2
    // stands in all three places, and together they load 0x12345678. Another register in the ORI
    // would mean the two halves do not form one value, and register 0 is refused because it cannot
    // hold one.
    return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && rt != 0 && (ori >> 26) == 0x0D &&
           ((ori >> 21) & 31) == rt && ((ori >> 16) & 31) == rt;
}

// Null covers both an id the feature does not have and an option of another type, so callers
// report the two with one sentence.
const ModOption* same_feature_integer(const ModPackage& p, const ModPatch& patch, const std::string& id) {
    const ModOption* o = find_option(p, patch.feature, id);
    return o && o->type == ModOptionType::integer ? o : nullptr;
}

void read_replace_from(const toml::value& entry, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 2) manifest_fail("replace_from requires format_version 2");
    const toml::value& table = toml::find(entry, "replace_from");
    refuse_unknown_keys(table, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from");
    ModReplaceFrom& r = patch.replace_from;
    r.option = required_string(table, "option");
    const std::string encoding = required_string(table, "encoding");
    r.offset = lenient<toml::integer>(table, "offset", 0);
    if (r.offset < 0) manifest_fail("replace_from offset must not be negative");
    r.addend = lenient<toml::integer>(table, "addend", 0);
    r.omit_when_default = lenient(table, "omit_when_default", false);
    if (!parse_value_encoding(encoding, r.encoding)) manifest_fail("replace_from encoding is unsupported");
    const bool mips = r.encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((mips || r.omit_when_default) && p.format_version < 3)
        manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* o = same_feature_integer(p, patch, r.option);
    if (!o) manifest_fail("replace_from must reference a same-feature integer option");
    // Subtracting on the signed side avoids overflow for a huge offset and also handles a guard
    // shorter than the value: one expected byte with u32le gives 1 - 4 = -3, which any offset
    // exceeds.
    if (r.offset > int64_t(patch.expected.size()) - encoding_width(r.encoding))
        manifest_fail("replace_from value exceeds expected byte range");
    // No chosen value is known while a manifest is read, so the option's whole range is tested
    // rather than one number.
    if (!option_range_fits_encoding(*o, r.encoding, r.addend))
        manifest_fail("replace_from option range/addend does not fit encoding");
    // The guard must be exactly the two instructions. The size test also comes before
    // linked_lui_ori, which reads eight bytes unchecked.
    if (mips) {
        if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || r.offset != 0 || r.addend != 0 ||
            patch.offset % 4 != 0)
            manifest_fail(
                "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                "offset zero without an addend");
        if (!linked_lui_ori(patch.expected, 0))
            manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Reads one sparse field. taken holds the half-open byte ranges claimed by the earlier fields of
// the same patch, and this field's ranges are added to it.
void read_field(const toml::value& table, const ModPackage& p, ModPatch& patch,
                std::vector<std::pair<int64_t, int64_t>>& taken) {
    refuse_unknown_keys(table, {"offset", "replace", "option", "encoding", "addend"}, "sparse patch field");
    ModPatchField f;
    f.offset = lenient<toml::integer>(table, "offset", 0);
    if (f.offset < 0) manifest_fail("sparse patch field offset must not be negative");
    const bool option = table.contains("option"), encoding = table.contains("encoding"),
               replace = table.contains("replace"), addend = table.contains("addend");
    const char* either = "sparse patch field requires exactly one of literal replace or option encoding";
    const char* both = "sparse dynamic field requires option and encoding";
    // A field is either dynamic (option and encoding, addend optional) or literal (replace alone).
    // Any other mix is refused, even an addend beside replace, where it would have no effect.
    const bool dynamic = option && encoding && !replace;
    const bool literal = !option && !encoding && replace && !addend;
    // With replace present, or with none of the four keys, the general sentence is used. An
    // option, encoding or addend without its partners gets the one that names the missing pair.
    if (!dynamic && !literal) manifest_fail(replace || (!option && !encoding && !addend) ? either : both);
    int64_t width = 0;
    if (literal) {
        if (!parse_hex_bytes(required_string(table, "replace"), f.replace) || f.replace.empty())
            manifest_fail("sparse patch literal field must be non-empty hex");
        width = int64_t(f.replace.size());
    } else {
        f.option = required_string(table, "option");
        if (!parse_value_encoding(required_string(table, "encoding"), f.encoding))
            manifest_fail("sparse dynamic field encoding is unsupported");
        f.addend = lenient<toml::integer>(table, "addend", 0);
        const ModOption* o = same_feature_integer(p, patch, f.option);
        if (!o) manifest_fail("sparse dynamic field must reference a same-feature integer option");
        if (!option_range_fits_encoding(*o, f.encoding, f.addend))
            manifest_fail("sparse dynamic field option range/addend does not fit encoding");
        if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The address that must be aligned is the patch's plus the field's: address 0x1002
            // with field offset 2 gives 0x1004 and passes. The bound on f.offset has to stand
            // before linked_lui_ori, which would otherwise read past the guard.
            const bool ok = patch.target == ModPatchTarget::main_exe && f.addend == 0 &&
                            (patch.offset + f.offset) % 4 == 0 && f.offset <= int64_t(patch.expected.size()) - 8 &&
                            linked_lui_ori(patch.expected, size_t(f.offset));
            if (!ok)
                manifest_fail(
                    "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
        }
        width = encoding_width(f.encoding);
    }
    if (f.offset > int64_t(patch.expected.size()) - width) manifest_fail("sparse patch field exceeds expected guard");
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // Only the immediates change, and they are the low two bytes of each little-endian
    // instruction. A pair at offset 8 therefore claims 8 to 10 and 12 to 14, leaving bytes 10 and
    // 11 free for another field.
    if (f.encoding == ModValueEncoding::mips_lui_ori_u32 && !literal)
        ranges = {{f.offset, f.offset + 2}, {f.offset + 4, f.offset + 6}};
    else
        ranges = {{f.offset, f.offset + width}};
    // Ranges exclude their end, so neighbours may touch: 0 to 4 and 4 to 8 pass, while 0 to 4 and
    // 2 to 6 overlap.
    for (const auto& r : ranges)
        for (const auto& t : taken)
            if (r.first < t.second && t.first < r.second) manifest_fail("sparse patch fields overlap");
    taken.insert(taken.end(), ranges.begin(), ranges.end());
    patch.fields.push_back(std::move(f));
}

void read_fields(const toml::value& entry, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 4) manifest_fail("sparse patch fields require format_version 4");
    const toml::array& fields = toml::find(entry, "fields").as_array();
    if (fields.empty()) manifest_fail("sparse patch fields must not be empty");
    // Lives for one entry only, so overlap is judged among the fields of one patch and not between
    // patches.
    std::vector<std::pair<int64_t, int64_t>> taken;
    for (const toml::value& field : fields) read_field(field, p, patch, taken);
}

void read_when_integer(const toml::value& entry, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 4) manifest_fail("when_integer requires format_version 4");
    const toml::value& table = toml::find(entry, "when_integer");
    refuse_unknown_keys(table, {"option", "op", "value"}, "when_integer");
    ModWhenInteger& w = patch.when_integer;
    w.present = true;
    w.option = required_string(table, "option");
    if (!parse_integer_predicate_op(required_string(table, "op"), w.op))
        manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    w.value = required_integer(table, "value");
    const ModOption* o = same_feature_integer(p, patch, w.option);
    if (!o) manifest_fail("when_integer must reference a same-feature integer option");
    if (w.value < o->min || w.value > o->max) manifest_fail("when_integer value is outside option bounds");
    const bool equality = w.op == ModIntegerPredicateOp::eq || w.op == ModIntegerPredicateOp::ne;
    // An equality test on a value the option can never take would be constant, so the value must
    // lie on a step: with min -10 and step 5, 0 passes (10 % 5 = 0) and 3 fails (13 % 5 = 3).
    // Ordering tests may fall between steps. The step test guards the division, and the unsigned
    // difference stays right where a signed one could overflow.
    if (equality && (o->step < 1 || (uint64_t(w.value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
        manifest_fail("when_integer equality value is not selectable");
}

void check_target_range(const ModPatch& patch) {
    const int64_t length = int64_t(patch.expected.size());
    if (patch.target == ModPatchTarget::main_exe) {
        // The last byte may be the last address: four bytes at 4294967292 pass, five do not.
        if (patch.offset >= kGuestSpace || patch.offset > kGuestSpace - length)
            manifest_fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    const int64_t sector = patch.target == ModPatchTarget::disc_user ? kUserSectorBytes : kRawSectorBytes;
    // Position within the sector plus length: at raw offset 2350 two bytes end exactly at 2352 and
    // pass, three are refused. For disc_user the offset is counted in 2048-byte sectors.
    if (patch.offset % sector + length > sector) manifest_fail("disc patch may not cross a sector boundary");
    if (patch.offset / sector >= kGuestSpace) manifest_fail("disc patch LBA exceeds runtime index range");
}

}  // namespace

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string kept;
    // The cast is needed because isspace is undefined for negative char values, which non-ASCII
    // text can produce.
    for (const char c : text)
        if (c != '_' && !std::isspace(static_cast<unsigned char>(c))) kept += c;
    // An odd digit count is refused before out is cleared, so in that case the old content of out
    // remains.
    if (kept.size() % 2 != 0) return false;
    out.clear();
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < kept.size(); i += 2) {
        const int hi = nibble(kept[i]), lo = nibble(kept[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    // Empty text succeeds with no bytes; callers that need content test for that themselves.
    return true;
}

void read_manifest_patches(const ManifestContext& context) {
    const toml::value& doc = context.document;
    ModPackage& p = context.package;
    if (!doc.contains("patch")) return;
    int64_t position = 0;
    for (const toml::value& entry : toml::find(doc, "patch").as_array()) {
        ModPatch patch;
        // Without [[feature]] tables the entry belongs to the implicit feature that read_features
        // adds.
        patch.feature = context.feature_style ? required_string(entry, "feature") : "legacy";
        if (!find_feature(p, patch.feature)) manifest_fail("patch references unknown feature");
        // "disc" is accepted as a second spelling of disc_raw.
        const std::string target = required_string(entry, "target");
        if (target == "main_exe")
            patch.target = ModPatchTarget::main_exe;
        else if (target == "disc_raw" || target == "disc")
            patch.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            patch.target = ModPatchTarget::disc_user;
        else
            manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
        // The key differs by target, but both numbers land in patch.offset: a guest address for
        // main_exe, a byte offset into the image otherwise.
        if (patch.target == ModPatchTarget::main_exe) {
            patch.offset = required_integer(entry, "address");
            if (patch.offset < 0) manifest_fail("patch address is negative");
        } else {
            patch.offset = required_integer(entry, "offset");
            if (patch.offset < 0) manifest_fail("patch offset is negative");
        }
        if (!parse_hex_bytes(required_string(entry, "expected"), patch.expected) || patch.expected.empty())
            manifest_fail("patch expected must be non-empty hex");
        const int kinds =
            int(entry.contains("replace")) + int(entry.contains("replace_from")) + int(entry.contains("fields"));
        if (kinds != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (entry.contains("replace")) {
            // Equal length also rules out an empty replace, since expected is known to hold at
            // least one byte.
            if (!parse_hex_bytes(required_string(entry, "replace"), patch.replace) ||
                patch.replace.size() != patch.expected.size())
                manifest_fail("patch expected/replace must be equal-length non-empty hex");
        } else if (entry.contains("replace_from")) {
            read_replace_from(entry, p, patch);
        } else {
            read_fields(entry, p, patch);
        }
        check_target_range(patch);
        // position counts every entry, including those with an order of their own: three entries
        // where only the second says order = 10 get 0, 10 and 2.
        patch.order = lenient<toml::integer>(entry, "order", position);
        read_conditions(entry, p.option, patch.feature, patch.conditions, "patch");
        // when_option and when_value repeat just the first condition in byte order of the option
        // ids; conditions holds the full set.
        if (!patch.conditions.empty()) {
            patch.when_option = patch.conditions.begin()->first;
            patch.when_value = patch.conditions.begin()->second;
        }
        if (entry.contains("when_integer")) read_when_integer(entry, p, patch);
        p.patch.push_back(std::move(patch));
        ++position;
    }
}

}  // namespace KestrivelV4
