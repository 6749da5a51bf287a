// The [widescreen] table of game.toml and its sub-tables. Values are checked against the
// instruction they expect and stored as written; nothing is masked, sorted or deduplicated.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "config/config_values.h"
#include "config/game_config.h"
#include "config/toml_readers.h"

namespace KestrivelV4 {

namespace {

// Stops the whole read by throwing. Fields already written to the GameConfig keep their new
// values, so a caller that catches this must not take the record as complete.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Keeps the low 29 bits of an address. On MIPS the cached and uncached views of memory differ only
// in the top three bits, so 0x80012340 and 0xA0012340 both reduce to 0x00012340 and the duplicate
// checks treat them as one place.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;

// This and the next four helpers cut the fields out of a MIPS instruction word. For 0x24020140,
// addiu $2,$zero,320, they give op 9, rs 0 and rt 2, with 0x140 left in the low 16 bits.
uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
// Meaningful only when op_of is 0; in other formats these bits belong to the immediate or the jump
// target.
uint32_t funct_of(uint32_t w) { return w & 63; }

// The key is required: toml::find throws when it is missing or is not a string. The label is
// passed along for parse_hex to name the value.
uint32_t hex_key(const toml::value& t, const std::string& key, const std::string& label) {
    return parse_hex(toml::find<std::string>(t, key), label);
}

// Keeps the order of the file, which matters to parse_sxy_cull_site, where element i of several
// arrays describes the same AND.
std::vector<uint32_t> hex_array(const toml::value& t, const std::string& key, const std::string& label) {
    std::vector<uint32_t> out;
    for (const std::string& s : toml::find<std::vector<std::string>>(t, key)) out.push_back(parse_hex(s, label));
    return out;
}

// An absent key leaves out as it was, so the GameConfig default applies; a value of another type
// makes toml::find throw.
void read_bool(const toml::value& t, const char* key, bool& out) {
    if (t.contains(key)) out = toml::find<bool>(t, key);
}

// An integer kept in a 32-bit field: the low 32 bits of the TOML value.
int32_t low32(const toml::value& t, const std::string& key) {
    // The range checks of the callers see the signed result, so 4294967295 arrives as -1 and is
    // refused wherever negatives are.
    return int32_t(uint32_t(uint64_t(toml::find<int64_t>(t, key))));
}

// Keys that take their default on a wrong type as well as when absent.
int32_t lenient_int(const toml::value& t, const char* key, int32_t fallback) {
    if (!t.contains(key)) return fallback;
    const toml::value& v = t.at(key);
    return v.is_integer() ? int32_t(uint32_t(uint64_t(v.as_integer()))) : fallback;
}

// Each entry names an instruction address and the word expected there, which has to load a
// constant: LUI, or ADDIU/ORI from $zero. For example 0x24020140 is accepted, since rs is 0, rt is
// 2 and the immediate is 320.
void read_signed_x_bound(const toml::value& w, const std::string& path, GameConfig& cfg) {
    std::set<uint32_t> seen;
    for (const toml::value& e : toml::find(w, "signed_x_bound").as_array()) {
        WidescreenSignedBoundSite site;
        site.address = hex_key(e, "address", "widescreen.signed_x_bound.address");
        site.expected = hex_key(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = op_of(site.expected);
        if (op == 9 || op == 13) {
            // With rs = $zero the result is the immediate alone; any other source register would
            // make it a sum or a bitwise OR with an unknown value.
            if (rs_of(site.expected) != 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", path));
            if (rt_of(site.expected) == 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", path));
            if ((site.expected & 0xFFFF) == 0)
                fail(fmt::format(
                    "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    path));
        } else if (op != 15) {
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", path));
        }
        // insert reports false when the masked address is already in the set, so the same word
        // listed through two segments is caught as well.
        if (!seen.insert(site.address & kPhysical).second)
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, site.address));
        cfg.signed_x_bound.push_back(site);
    }
}

// Reads the keys that sit directly in [widescreen]. Optional keys overwrite their field only when
// present, and keys that depend on each other are checked once both have been looked at.
void read_own_keys(const toml::value& w, const std::string& path, GameConfig& cfg) {
    if (w.contains("sprite_tag_funcs"))
        cfg.sprite_tag_funcs = hex_array(w, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    if (w.contains("sprite_anchor_addr"))
        cfg.sprite_anchor_addr = hex_key(w, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // The test looks at the stored values, so an anchor written as 0 counts as missing too.
    if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));
    read_bool(w, "hud_sprt_squash", cfg.hud_sprt_squash);
    read_bool(w, "auto_ui_squash", cfg.auto_ui_squash);
    if (w.contains("auto_ui_anchor")) {
        const std::string v = toml::find<std::string>(w, "auto_ui_anchor");
        // Only the two spellings pass, so the comparison that follows can store the choice as a
        // single boolean.
        if (v != "edges" && v != "in_place")
            fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", path, v));
        cfg.auto_ui_anchor_in_place = v == "in_place";
    }
    if (w.contains("auto_ui_size")) {
        const std::string v = toml::find<std::string>(w, "auto_ui_size");
        if (v != "original" && v != "proportional")
            fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", path,
                             v));
        cfg.auto_ui_size_proportional = v == "proportional";
    }
    read_bool(w, "full_2d", cfg.full_2d);
    read_bool(w, "gte_game_mode", cfg.gte_game_mode);
    read_bool(w, "precise_nclip", cfg.precise_nclip);

    const bool has_state_addr = w.contains("gameplay_state_addr");
    // Comparing the two presence flags catches either key standing alone; after this
    // has_state_addr answers for both.
    if (has_state_addr != w.contains("gameplay_state_values"))
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
    if (has_state_addr) {
        cfg.gameplay_state_addr = hex_key(w, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        cfg.gameplay_state_values = hex_array(w, "gameplay_state_values", "widescreen.gameplay_state_values");
        if (cfg.gameplay_state_values.empty())
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));
    }
    read_bool(w, "native_wide", cfg.native_wide);
    read_bool(w, "nw_hud_corners", cfg.nw_hud_corners);

    const bool has_lo = w.contains("nw_left_hud_packet_lo");
    // The same pairing rule as for the gameplay state: one bound without the other is refused.
    if (has_lo != w.contains("nw_left_hud_packet_hi"))
        fail(
            fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path));
    if (has_lo) {
        cfg.nw_left_hud_packet_lo = hex_key(w, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = hex_key(w, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal bounds are refused as an empty range, so lo is strictly below hi once this passes.
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
    }
    read_bool(w, "nw_backdrop", cfg.nw_backdrop);
    read_bool(w, "clear_reveal", cfg.clear_reveal);
    read_bool(w, "nw_flat_backdrop", cfg.nw_flat_backdrop);
    read_bool(w, "nw_phase_backdrop", cfg.nw_phase_backdrop);
    read_bool(w, "nw_textured_edges", cfg.nw_textured_edges);
    if (w.contains("nw_textured_edge_scale")) {
        const int32_t scale = low32(w, "nw_textured_edge_scale");
        // Tested while still signed, so a negative scale is refused here and cannot turn into a
        // huge unsigned number below.
        if (scale != 0 && (scale < 100 || scale > 400))
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
        cfg.nw_textured_edge_scale = uint32_t(scale);
    }
    read_bool(w, "nw_full_mirror", cfg.nw_full_mirror);
    if (w.contains("signed_x_bound")) read_signed_x_bound(w, path, cfg);
    read_bool(w, "offer", cfg.widescreen_offer);
    read_bool(w, "offer_ultrawide", cfg.offer_ultrawide);
    read_bool(w, "adaptive_view", cfg.adaptive_view);
}

// The structured arrays of [widescreen.cull]; each visits its entries in file order.
template <typename Fn>
void each_entry(const toml::value& cull, const char* key, Fn&& fn) {
    // An absent array simply means no entries. A key that holds something other than an array
    // makes as_array throw.
    if (!cull.contains(key)) return;
    for (const toml::value& e : toml::find(cull, key).as_array()) fn(e);
}

// Addresses must be unique within one array, but seen is cleared between arrays, so the same
// instruction may appear in, say, both keep and scale. The sxy entries use a set of their own.
void read_cull_arrays(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    std::set<uint32_t> seen;
    each_entry(cull, "masked_reject", [&](const toml::value& e) {
        WidescreenMaskedRejectSite s;
        s.address = hex_key(e, "address", "widescreen.cull.masked_reject.address");
        s.expected = hex_key(e, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = hex_key(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // Masking with 0x3B clears bit 2 of the opcode, so 1 (the REGIMM group) and 5 (BNE) both
        // compare equal to 1. With rt = 0 the first is BLTZ and the second compares against $zero;
        // rs must name a real register in either case.
        const bool branch = (op_of(s.expected) & 0x3B) == 1 && rt_of(s.expected) == 0 && rs_of(s.expected) != 0;
        if (!branch || (s.address & 3) != 0 || s.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        if (!seen.insert(s.address & kPhysical).second) fail("duplicate masked_reject address");
        cfg.cull_masked_reject.push_back(s);
        // Checked after the push, so 256 entries pass and the 257th throws.
        if (cfg.cull_masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
    });

    seen.clear();
    each_entry(cull, "packed_x", [&](const toml::value& e) {
        WidescreenPackedXSite s;
        s.address = hex_key(e, "address", "widescreen.cull.packed_x.address");
        s.expected = hex_key(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = s.expected;
        // The low 11 bits hold the shift amount and the function code, so comparing them all with
        // 0x2B demands SLTU with a zero shift field. 0x0064102B, sltu $2,$3,$4, passes.
        if ((s.address & 3) != 0 || op_of(w) != 0 || (w & 0x7FF) != 0x2B || rs_of(w) == 0 || rt_of(w) == 0 ||
            rd_of(w) == 0)
            fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(s.address & kPhysical).second) fail("duplicate packed_x address");
        cfg.cull_packed_x.push_back(s);
        if (cfg.cull_packed_x.size() > 256) fail("packed_x supports at most 256 sites");
    });

    seen.clear();
    each_entry(cull, "keep", [&](const toml::value& e) {
        WidescreenCullKeepSite s;
        s.address = hex_key(e, "address", "widescreen.cull.keep.address");
        s.expected = hex_key(e, "expected", "widescreen.cull.keep.expected");
        s.result = low32(e, "result");
        const uint32_t op = op_of(s.expected), fn = funct_of(s.expected);
        // Opcodes 10 and 11 are SLTI and SLTIU; under opcode 0 the function codes 0x2A and 0x2B
        // are SLT and SLTU.
        if (!(op == 10 || op == 11 || (op == 0 && (fn == 0x2A || fn == 0x2B))))
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path));
        // These compare instructions can only produce 0 or 1, so no other result is accepted.
        if (s.result != 0 && s.result != 1)
            fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", path));
        if (!seen.insert(s.address & kPhysical).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, s.address));
        cfg.cull_keep.push_back(s);
    });

    std::set<uint32_t> sxy_used;  // one set for every sxy entry, consumers included
    each_entry(cull, "sxy", [&](const toml::value& e) {
        // The set is shared by all the entries, so two sites cannot claim the same AND or the same
        // consumer branch.
        cfg.cull_sxy.push_back(parse_sxy_cull_site(e, path, sxy_used));
        if (cfg.cull_sxy.size() > 64) fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", path));
    });

    seen.clear();
    each_entry(cull, "scale", [&](const toml::value& e) {
        WidescreenCullScaleSite s;
        s.address = hex_key(e, "address", "widescreen.cull.scale.address");
        s.expected = hex_key(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = toml::find<std::string>(e, "operand");
        s.half_extent = low32(e, "half_extent");
        if (operand != "rs" && operand != "rt")
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", path));
        // Stored as a number: 0 selects rs and 1 selects rt. The check above has already excluded
        // other words.
        s.operand = operand == "rt" ? 1 : 0;
        if (s.half_extent < 1 || s.half_extent > 1024)
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", path));
        if (op_of(s.expected) != 0 || (funct_of(s.expected) != 0x2A && funct_of(s.expected) != 0x2B))
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", path));
        if (!seen.insert(s.address & kPhysical).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", path, s.address));
        cfg.cull_scale.push_back(s);
    });

    seen.clear();
    each_entry(cull, "angle", [&](const toml::value& e) {
        WidescreenAngleSite s;
        s.address = hex_key(e, "address", "widescreen.cull.angle.address");
        s.expected = hex_key(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = op_of(s.expected), imm = s.expected & 0xFFFF;
        // Opcodes 8 and 9 are ADDI and ADDIU, and rs = 0 turns them into a constant load.
        // 0x24020200, which loads 512, passes; an immediate of 0 or 1024 does not.
        if ((op != 8 && op != 9) || rs_of(s.expected) != 0 || imm < 1 || imm > 1023)
            fail(fmt::format(
                "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", path));
        if (s.address & 3)
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(s.address & kPhysical).second)
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", path, s.address));
        cfg.cull_angle.push_back(s);
    });
}

// Reads the cone's common values first, since the sites below take registers from them and the
// queue checks use the reserve. The three queue arrays are parallel: index i is the same queue in
// the counts, the capacities and the type masks.
void read_aspect_cone(const toml::value& cone, const std::string& path, GameConfig& cfg) {
    const std::string table = fmt::format("{}: [widescreen.cull.aspect_cone] ", path);
    cfg.aspect_cone_forward_addr = hex_key(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    // The offset, hysteresis and reserve stay in signed locals until their ranges are checked, and
    // only then go into the unsigned fields. Casting first would hide a negative value.
    const int32_t type_offset = low32(cone, "object_type_offset");
    cfg.aspect_cone_object_reg = low32(cone, "object_reg");
    cfg.aspect_cone_x_reg = low32(cone, "x_reg");
    cfg.aspect_cone_z_reg = low32(cone, "z_reg");
    cfg.aspect_cone_y_reg = low32(cone, "y_reg");
    // These two are optional and fall back to 0 even when the value has the wrong type, unlike the
    // required keys above, which throw.
    const int32_t hysteresis = lenient_int(cone, "hysteresis_pixels", 0);
    const int32_t reserve = lenient_int(cone, "queue_reserve", 0);
    if (type_offset < 0 || type_offset > 65535) fail(table + "object_type_offset must be in [0, 65535]");
    for (int32_t reg :
         {cfg.aspect_cone_object_reg, cfg.aspect_cone_x_reg, cfg.aspect_cone_z_reg, cfg.aspect_cone_y_reg})
        if (reg < 0 || reg > 31) fail(table + "register indices must be in [0, 31]");
    if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
        fail(table + "hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (cfg.aspect_cone_forward_addr & 1) fail(table + "forward_addr must be halfword-aligned");
    cfg.aspect_cone_object_type_offset = uint32_t(type_offset);
    cfg.aspect_cone_hysteresis_pixels = uint32_t(hysteresis);
    cfg.aspect_cone_queue_reserve = uint32_t(reserve);

    if (cone.contains("forward_offsets")) {
        read_aspect_cone_count_triple(cone, path, "forward_offsets", cfg.aspect_cone_forward_offsets);
        // Sorts a copy so that the stored triple keeps the order of the file. [0, 4, 2] is
        // accepted and puts X at offset 0, Z at 4 and Y at 2, while [0, 2, 2] is refused because
        // the sorted copy is not 0, 2, 4.
        uint32_t sorted[3] = {cfg.aspect_cone_forward_offsets[0], cfg.aspect_cone_forward_offsets[1],
                              cfg.aspect_cone_forward_offsets[2]};
        std::sort(sorted, sorted + 3);
        if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4)
            fail(table + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
    }
    read_aspect_cone_hex_triple(cone, path, "queue_count_addrs", cfg.aspect_cone_queue_count_addrs);
    read_aspect_cone_count_triple(cone, path, "queue_capacities", cfg.aspect_cone_queue_capacities);
    read_aspect_cone_hex_triple(cone, path, "queue_type_masks", cfg.aspect_cone_queue_type_masks);
    for (int i = 0; i < 3; ++i) {
        if (cfg.aspect_cone_queue_count_addrs[i] & 1) fail(table + "queue_count_addrs values must be halfword-aligned");
        const uint32_t capacity = cfg.aspect_cone_queue_capacities[i];
        if (capacity < 1 || capacity > 32767) fail(table + "queue_capacities values must be in [1, 32767]");
        // The reserve has to leave room for at least one item: a capacity of 8 allows a reserve of
        // 7 but not 8.
        if (cfg.aspect_cone_queue_reserve >= capacity)
            fail(table + "queue_reserve must be smaller than every queue capacity");
        // Compares each queue with the ones before it, which covers every pair once. Masks 0x3 and
        // 0x4 can stand together; 0x3 and 0x6 share bit 1 and are refused.
        for (int j = 0; j < i; ++j)
            if (cfg.aspect_cone_queue_type_masks[i] & cfg.aspect_cone_queue_type_masks[j])
                fail(table + "queue_type_masks must not overlap");
    }
    // A cone without sites is an error, so a missing array and an empty one get the same message.
    if (!cone.contains("sites") || toml::find(cone, "sites").as_array().empty())
        fail(table + "requires at least one [[...sites]] entry");

    const std::string sites = fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] ", path);
    std::set<uint32_t> seen;
    for (const toml::value& e : toml::find(cone, "sites").as_array()) {
        WidescreenAspectConeSite s;
        s.address = hex_key(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex_key(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        bool has_default = false;
        int32_t threshold = 0;
        // SLTI carries its limit in the instruction, so that immediate becomes the default
        // threshold; 0x28420200 gives 512. SLT compares two registers and has no such number, so
        // has_default stays false until the file supplies one.
        if (op_of(s.expected) == 10) {
            has_default = true;
            // The immediate is taken without sign extension. A negative one such as 0xFFFF becomes
            // 65535 and fails the 1..1023 check.
            threshold = int32_t(s.expected & 0xFFFF);
        } else if (op_of(s.expected) != 0 || (s.expected & 0x7FF) != 0x2A) {
            fail(sites + "expected must be signed SLTI or SLT");
        }
        // An integer here replaces the SLTI default. A value of another type is passed over, which
        // leaves SLTI with its immediate and makes SLT fail the check below.
        if (e.contains("cosine_threshold") && e.at("cosine_threshold").is_integer()) {
            threshold = lenient_int(e, "cosine_threshold", 0);
            has_default = true;
        }
        if (!has_default || threshold < 1 || threshold > 1023)
            fail(sites + "cosine_threshold must be in [1, 1023] (and is required for SLT)");
        s.cosine_threshold = threshold;
        // The cone's own registers are handed over as the last argument, so they must have been
        // read and range-checked before this loop.
        s.object_reg = read_aspect_cone_site_reg(e, path, "object_reg", cfg.aspect_cone_object_reg);
        s.x_reg = read_aspect_cone_site_reg(e, path, "x_reg", cfg.aspect_cone_x_reg);
        s.z_reg = read_aspect_cone_site_reg(e, path, "z_reg", cfg.aspect_cone_z_reg);
        s.y_reg = read_aspect_cone_site_reg(e, path, "y_reg", cfg.aspect_cone_y_reg);
        // On unless the file says false outright: an absent key or a value that is not a boolean
        // gives true.
        s.queue_guard =
            !(e.contains("queue_guard") && e.at("queue_guard").is_boolean()) || e.at("queue_guard").as_boolean();
        if (s.address & 3)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(s.address & kPhysical).second)
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, s.address));
        cfg.aspect_cone_sites.push_back(s);
    }
}

// Handles [widescreen.cull]: first the plain site lists, then the structured arrays and the aspect
// cone, and last the single values.
void read_cull(const toml::value& cull, const std::string& path, GameConfig& cfg) {
    // Pairs each key with the GameConfig vector it fills. The pointers lead straight into cfg, so
    // a new list needs only a row here and its member.
    const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
        {"bias_sites", &cfg.cull_bias},
        {"bias_lower_sites", &cfg.cull_bias_lower},
        {"range_sites", &cfg.cull_range},
        {"a1_sites", &cfg.cull_a1},
        {"screen_x_sites", &cfg.cull_screen_x},
        {"slti_sites", &cfg.cull_slti},
        {"slti_lower_sites", &cfg.cull_slti_lower},
        {"bltz_sites", &cfg.cull_bltz},
        {"negsub_sites", &cfg.cull_negsub},
        {"vxrange_sites", &cfg.cull_vxrange},
        {"depth_sites", &cfg.cull_depth},
        {"plane_nx_sites", &cfg.cull_plane_nx},
        {"xclip_load_sites", &cfg.cull_xclip_load},
        {"nclip_keep_sites", &cfg.cull_nclip_keep},
        {"nclip_exact_sites", &cfg.cull_nclip_exact},
        {"branch_keep_sites", &cfg.cull_branch_keep},
        {"bgez_sites", &cfg.cull_bgez},
        {"clip_edge_x_load_sites", &cfg.cull_clip_edge_x_load},
    };
    for (const auto& [key, list] : lists) read_cull_site_list(cull, key, *list);
    if (cull.contains("clip_edge_width")) {
        // Read as the full 64-bit value, so the range check sees the number exactly as written.
        const int64_t width = toml::find<int64_t>(cull, "clip_edge_width");
        if (width < 1 || width > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", path));
        cfg.cull_clip_edge_width = uint32_t(width);
    }
    read_cull_arrays(cull, path, cfg);
    if (cull.contains("aspect_cone")) read_aspect_cone(toml::find(cull, "aspect_cone"), path, cfg);
    // Both keys have the same range and differ only in their target, which is chosen by the first
    // letter: 'g' for guard_pixels, 'a' for activation_guard_pixels. A further key in this list
    // would need another way to choose.
    for (const char* key : {"guard_pixels", "activation_guard_pixels"}) {
        if (!cull.contains(key)) continue;
        const int32_t v = low32(cull, key);
        if (v < 0 || v > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
        (key[0] == 'g' ? cfg.cull_guard_pixels : cfg.cull_activation_guard_pixels) = uint32_t(v);
    }
    if (cull.contains("screen_w_imms")) {
        // Emptied only when the key is present, so the file's list replaces what cfg held, while a
        // file without the key keeps it. The height list below works the same way.
        cfg.cull_w_imms.clear();
        read_cull_site_list(cull, "screen_w_imms", cfg.cull_w_imms);
    }
    if (cull.contains("screen_h_imms")) {
        cfg.cull_h_imms.clear();
        read_cull_site_list(cull, "screen_h_imms", cfg.cull_h_imms);
    }
    read_bool(cull, "auto_screen_x", cfg.auto_screen_x);
    read_bool(cull, "auto_backdrop", cfg.auto_backdrop);
}

// The site addresses are read without testing for the key first, while the four layer and map
// addresses keep their value from cfg when absent.
void read_bg2d(const toml::value& t, GameConfig& cfg) {
    cfg.bg2d_count_site = read_bg2d_address(t, "count_site");
    cfg.bg2d_startcol_site = read_bg2d_address(t, "startcol_site");
    cfg.bg2d_startx_site = read_bg2d_address(t, "startx_site");
    cfg.bg2d_stream_left_site = read_bg2d_address(t, "stream_left_site");
    cfg.bg2d_stream_right_site = read_bg2d_address(t, "stream_right_site");
    cfg.bg2d_bufbase_site = read_bg2d_address(t, "bufbase_site");
    cfg.bg2d_cap_site = read_bg2d_address(t, "cap_site");
    const std::pair<const char*, uint32_t*> with_defaults[] = {
        {"layer_base", &cfg.bg2d_layer_base},
        {"ring_base", &cfg.bg2d_ring_base},
        {"map_size_addr", &cfg.bg2d_map_size_addr},
        {"layer_stride_addr", &cfg.bg2d_layer_stride_addr},
    };
    for (const auto& [key, member] : with_defaults)
        if (t.contains(key)) *member = read_bg2d_address(t, key);
    // The current field value is handed over as the last argument for each of the four counts, so
    // cfg must hold its defaults before this runs.
    cfg.bg2d_ring_cols = read_bg2d_count(t, "ring_cols", cfg.bg2d_ring_cols);
    cfg.bg2d_layer_count = read_bg2d_count(t, "layer_count", cfg.bg2d_layer_count);
    cfg.bg2d_layer_struct_stride = read_bg2d_count(t, "layer_struct_stride", cfg.bg2d_layer_struct_stride);
    cfg.bg2d_packet_cap = read_bg2d_count(t, "packet_cap", cfg.bg2d_packet_cap);
    // A power of two has a single bit set, so ANDing it with itself minus one gives 0: 64 & 63 is
    // 0, but 48 & 47 is 32 and is refused.
    if (cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) fail("widescreen.bg2d.ring_cols must be a power of two");
    cfg.bg2d_init_func = read_bg2d_address(t, "init_func");
}

}  // namespace

// Checks that an entry describes one complete chain: an AND per vertex register, gathered in a
// single fold register, then a beq/bne of that register against $zero. A triangle with registers
// 8, 9, 10, mask 11 and fold 2 reads: and 2,8,11; and 2,2,9; and 2,2,10; bne 2,$zero. The
// addresses are added to used_addresses as they are checked, so the caller passes the same set for
// all entries.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path_text,
                                          std::set<uint32_t>& used_addresses) {
    // fail throws, so nothing after a call to bad runs for that entry; the later steps rely on
    // this.
    auto bad = [&](const std::string& detail) {
        fail(fmt::format("{}: [[widescreen.cull.sxy]] {}", path_text, detail));
    };
    WidescreenSxyCullSite site;
    const std::string kind = toml::find<std::string>(entry, "kind");
    if (kind == "tri")
        site.vertex_count = 3;
    else if (kind == "quad")
        site.vertex_count = 4;
    else
        bad("kind must be \"tri\" or \"quad\"");
    for (int64_t reg : toml::find<std::vector<int64_t>>(entry, "vertex_regs")) {
        // Register 0 is excluded because $zero always reads as 0 and cannot carry a vertex value.
        if (reg < 1 || reg > 31) bad(fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
        site.vertex_regs.push_back(uint32_t(reg));
    }
    site.fold_addresses = hex_array(entry, "fold_addresses", "widescreen.cull.sxy.fold_addresses");
    site.fold_expected = hex_array(entry, "fold_expected", "widescreen.cull.sxy.fold_expected");
    site.consumer_address = hex_key(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
    site.consumer_expected = hex_key(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");

    const size_t n = site.vertex_count;
    // The loops below index all three arrays up to n, so the lengths must agree before anything
    // else is examined.
    if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
        bad(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (site.vertex_regs[i] == site.vertex_regs[j]) bad("vertex_regs must be distinct");

    // Puts the ANDs and the consumer in one list so that alignment, segment, order and reuse are
    // checked in the same way for all of them.
    std::vector<uint32_t> walk = site.fold_addresses;
    walk.push_back(site.consumer_address);
    const uint32_t first = walk[0];
    for (size_t k = 0; k < walk.size(); ++k) {
        const uint32_t a = walk[k];
        // The XOR with the first address exceeds the mask exactly when one of the top three bits
        // differs, which means another segment.
        if ((a & 3) != 0 || (a ^ first) > kPhysical)
            bad(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
        if (k > 0 && a <= walk[k - 1]) bad(fmt::format("0x{:08X} must follow 0x{:08X}", a, walk[k - 1]));
        // Addresses within one entry are already strictly rising in one segment, so a clash here
        // comes from an address that was in the set before this entry.
        if (!used_addresses.insert(a & kPhysical).second)
            bad(fmt::format("address 0x{:08X} is already used by another sxy site", a));
    }
    const uint32_t last = site.fold_addresses[n - 1];
    // 60 bytes is 15 steps of one word, so first and last lie within 16 instructions: a fold
    // starting at 0x80010000 may end at 0x8001003C but not at 0x80010040. The ascending order
    // checked above keeps both subtractions from wrapping.
    if (last - first > 60) bad("the AND fold spans more than 16 instructions");
    if (site.consumer_address - last > 16) bad("consumer_address must be within 4 instructions of the last AND");

    // The first AND sets the fold register, and the remaining ANDs and the consumer are all held
    // to it.
    const uint32_t fold = rd_of(site.fold_expected[0]);
    if (fold == 0) bad("the AND fold must not write $zero");
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = site.fold_expected[i], v = site.vertex_regs[i];
        // Comparing all 11 low bits with 0x24 demands AND with a zero shift field.
        if (op_of(w) != 0 || (w & 0x7FF) != 0x24 || rd_of(w) != fold)
            bad(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND",
                            w));
        // A vertex register equal to the fold register would be overwritten by the fold itself.
        if (v == fold) bad(fmt::format("vertex register {} is the fold register", fold));
        // Finds the operand that is not the vertex register, whichever side it is on. vertex_regs
        // must follow the order of the ANDs, since entry i is looked for in AND i. An AND of a
        // vertex register with itself leaves that same register here and is refused by the checks
        // below.
        uint32_t other = 0;
        if (rs_of(w) == v)
            other = rt_of(w);
        else if (rt_of(w) == v)
            other = rs_of(w);
        else
            bad(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
        // The first AND brings in the mask, so its other operand must be a register that is not
        // $zero, the fold or a vertex. Each later AND must read the fold register instead,
        // otherwise the earlier results would be lost.
        if (i == 0) {
            const bool is_vertex =
                std::find(site.vertex_regs.begin(), site.vertex_regs.end(), other) != site.vertex_regs.end();
            if (other == 0 || other == fold || is_vertex)
                bad(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", w,
                                v));
        } else if (other != fold) {
            bad(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w, v,
                            fold));
        }
    }
    const uint32_t c = site.consumer_expected;
    // Opcodes 4 and 5 are beq and bne. The fold register may be on either side, as the comparison
    // with $zero is symmetric.
    const bool against_zero = (rs_of(c) == fold && rt_of(c) == 0) || (rs_of(c) == 0 && rt_of(c) == fold);
    if ((op_of(c) != 4 && op_of(c) != 5) || !against_zero)
        bad(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold));
    return site;
}

// Entry point for the whole [widescreen] table. Without that table cfg is left as it was; with it,
// the nested tables are optional and a bad value throws part-way through.
void read_widescreen_tables(const toml::value& root, const std::string& path, GameConfig& cfg) {
    if (!root.contains("widescreen")) return;
    const toml::value& w = toml::find(root, "widescreen");
    read_own_keys(w, path, cfg);
    if (w.contains("cull")) read_cull(toml::find(w, "cull"), path, cfg);
    if (w.contains("bg2d")) read_bg2d(toml::find(w, "bg2d"), cfg);
    if (w.contains("backdrop")) {
        const toml::value& b = toml::find(w, "backdrop");
        // The backdrop and dome lists replace the vectors in cfg only when their key is present.
        if (b.contains("x_sites")) cfg.backdrop_x = hex_array(b, "x_sites", "widescreen.backdrop.x_sites");
        if (b.contains("unsquash_funcs"))
            cfg.backdrop_unsquash = hex_array(b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (w.contains("dome")) {
        const toml::value& d = toml::find(w, "dome");
        if (d.contains("call_sites")) cfg.dome_call_sites = hex_array(d, "call_sites", "widescreen.dome.call_sites");
    }
    // Assigned whenever [widescreen] exists, so any earlier list in cfg is replaced. The parser
    // gets the whole table and looks for its own entries.
    cfg.title_hook_sites = parse_title_hook_sites(w, path);
}

}  // namespace KestrivelV4
