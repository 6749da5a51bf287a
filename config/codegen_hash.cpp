/*
 * Reduces a GameConfig to one number by feeding its settings, in a fixed sequence, through a
 * running hash. Word sets and record lists are sorted on the way in, while single settings go in
 * at fixed places. Some sections are fed only when they are in use and others even when empty, and
 * that choice is part of the result. Moving a section, renaming its label or changing its
 * condition therefore gives configurations a different hash and a different cache folder.
 */
#include "config/codegen_hash.h"

#include <algorithm>
#include <tuple>

#include "config/game_config.h"

namespace KestrivelV4 {

// The XOR comes before the multiply, which is what makes this FNV-1a, and the product wraps modulo
// 2^32 by unsigned arithmetic. The recording takes the byte as it was fed, not the state.
void ConfigHash::byte(uint8_t b) {
    state = (state ^ b) * 0x01000193u;
    if (recorded) recorded->push_back(b);
}

// The closing zero byte marks where the name ends, so a label cannot run into the bytes that
// follow it and look like a longer name.
void ConfigHash::label(const char* name) {
    for (const char* p = name; *p; ++p) byte(uint8_t(*p));
    byte(0);
}

// 0x80010000 is fed as 00 00 01 80 whatever the host's byte order, because the bytes come from
// shifts and not from memory.
void ConfigHash::word(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
}

// The list is taken by value, so sorting it leaves the caller's copy in file order. {8, 4, 8}
// feeds the label, the count 2, then 4 and 8. Values go in unmasked, so 0x80010000 and 0x00010000
// count as two different entries.
void ConfigHash::words(const char* name, std::vector<uint32_t> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    label(name);
    count(list.size());
    for (uint32_t v : list) word(v);
}

namespace {

// Drops the top three address bits, as address_word does, so sorting sees the same address that is
// fed: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;

// A record list: the label, the count, then each record in ascending key order. Sorting acts on
// pointers so the configuration itself is left as it is.
template <typename T, typename Key, typename Feed>
void record_list(ConfigHash& h, const char* name, const std::vector<T>& list, Key key, Feed feed) {
    // The pointers refer into the caller's list, which must not change until the last record is
    // fed. Repeated records stay and are counted, unlike in ConfigHash::words.
    std::vector<const T*> order;
    for (const T& r : list) order.push_back(&r);
    std::sort(order.begin(), order.end(), [&](const T* a, const T* b) { return key(*a) < key(*b); });
    h.label(name);
    h.count(order.size());
    for (const T* r : order) feed(*r);
}

}  // namespace

void feed_codegen_config(ConfigHash& h, const GameConfig& c) {
    // Goes in first, so a change to this text changes the hash of every configuration.
    h.label("kestrivel-overlay-config-v1");
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    // A section behind an emptiness test feeds nothing at all when unused, not even its label, so
    // a configuration without such sites hashes as if the section did not exist. The sections
    // without a test feed their label and a zero count.
    if (!c.cull_packed_x.empty())
        record_list(
            h, "cull_packed_x", c.cull_packed_x, [](const auto& s) { return s.address & kPhysical; },
            [&](const auto& s) {
                h.address_word(s.address);
                h.word(s.expected);
            });
    if (!c.cull_masked_reject.empty())
        record_list(
            h, "cull_masked_reject", c.cull_masked_reject, [](const auto& s) { return s.address & kPhysical; },
            [&](const auto& s) {
                h.address_word(s.address);
                h.word(s.expected);
                h.word(s.reject_mask);
            });
    if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty())
        record_list(
            h, "mod_immediate_sites", c.mod_immediate_sites,
            [](const auto& s) { return std::make_tuple(s.address & kPhysical, s.expected); },
            [&](const auto& s) {
                h.address_word(s.address);
                h.word(s.expected);
                h.word(s.group);
                // The count goes before the values because their number varies by site; without it
                // the end of one record could not be told from the start of the next.
                h.count(s.values.size());
                // The step through uint16_t stops sign extension: -1 is fed as 0x0000FFFF, not as
                // 0xFFFFFFFF.
                for (int16_t v : s.values) h.word(uint32_t(uint16_t(v)));
            });
    if (!c.draw_distance_clamps.empty())
        record_list(
            h, "draw_distance_clamps", c.draw_distance_clamps,
            [](const auto& s) { return std::make_tuple(s.address & kPhysical, s.expected); },
            [&](const auto& s) {
                h.address_word(s.address);
                h.word(s.expected);
                h.word(s.reg);
            });
    // The hook kind is the second part of the key, so two hooks at one address go in by kind and
    // not by their order in the file.
    if (!c.title_hook_sites.empty())
        record_list(
            h, "title_hook_sites", c.title_hook_sites,
            [](const auto& s) { return std::make_tuple(s.address & kPhysical, int(s.hook)); },
            [&](const auto& s) {
                h.address_word(s.address);
                h.word(s.expected);
                h.word(uint32_t(s.hook));
                h.word(s.reg);
                h.word(s.layer);
                h.word(s.mask);
                h.word(uint32_t(s.period));
            });
    h.words("cull_bias", c.cull_bias);
    if (!c.cull_bias_lower.empty()) h.words("cull_bias_lower", c.cull_bias_lower);
    // The array order is the stream order, and each of these is fed even when empty, so moving a
    // row changes the hash of every configuration.
    const std::pair<const char*, const std::vector<uint32_t>*> always[] = {
        {"cull_range", &c.cull_range},
        {"cull_a1", &c.cull_a1},
        {"cull_screen_x", &c.cull_screen_x},
        {"cull_slti", &c.cull_slti},
        {"cull_slti_lower", &c.cull_slti_lower},
        {"cull_bltz", &c.cull_bltz},
        {"cull_negsub", &c.cull_negsub},
        {"cull_vxrange", &c.cull_vxrange},
        {"cull_depth", &c.cull_depth},
        {"cull_plane_nx", &c.cull_plane_nx},
        {"cull_xclip_load", &c.cull_xclip_load},
        {"cull_nclip_keep", &c.cull_nclip_keep},
        {"cull_nclip_exact", &c.cull_nclip_exact},
        {"cull_branch_keep", &c.cull_branch_keep},
        {"cull_w_imms", &c.cull_w_imms},
        {"cull_h_imms", &c.cull_h_imms},
        {"backdrop_x", &c.backdrop_x},
        {"backdrop_unsquash", &c.backdrop_unsquash},
    };
    for (const auto& [name, list] : always) h.words(name, *list);
    if (!c.cull_bgez.empty()) h.words("cull_bgez", c.cull_bgez);
    // The width matters only together with these sites, so it is fed only when there are some. A
    // non-zero setting wins, then the first entry of cull_w_imms, then 320. That list is still in
    // file order here because ConfigHash::words sorted its own copy.
    if (!c.cull_clip_edge_x_load.empty()) {
        h.words("cull_clip_edge_x_load", c.cull_clip_edge_x_load);
        // The first width immediate in file order, not the smallest.
        const uint32_t width = c.cull_clip_edge_width != 0 ? c.cull_clip_edge_width
                               : !c.cull_w_imms.empty()    ? c.cull_w_imms.front()
                                                           : 320u;
        h.word(width);
    }
    if (!c.local_viewport_width_sites.empty()) h.words("local_viewport_width", c.local_viewport_width_sites);

    // From here single settings are fed as bare words with no name of their own, so only their
    // position tells them apart.
    h.label("flags");
    h.flag(c.auto_screen_x);
    h.flag(c.auto_backdrop);
    h.word(c.bg2d_init_func);
    h.word(c.cull_guard_pixels);
    h.word(c.cull_activation_guard_pixels);

    // This list and the ones down to "aspect_cone" feed the address as written, not masked, so two
    // spellings of one physical address give different hashes.
    record_list(
        h, "signed_x_bounds", c.signed_x_bound, [](const auto& s) { return std::make_tuple(s.address, s.expected); },
        [&](const auto& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    record_list(
        h, "cull_keep", c.cull_keep,
        [](const auto& s) { return std::make_tuple(s.address, s.expected, uint32_t(s.result)); },
        [&](const auto& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(uint32_t(s.result));
        });
    // The key is the first fold address, and a site without one sorts as 0, ahead of the others.
    if (!c.cull_sxy.empty())
        record_list(
            h, "cull_sxy", c.cull_sxy,
            [](const auto& s) { return s.fold_addresses.empty() ? 0u : s.fold_addresses[0]; },
            [&](const WidescreenSxyCullSite& s) {
                h.word(s.vertex_count);
                // The loop stops at the shorter of vertex_count and fold_addresses. The expected
                // words and the registers are read with the same index, so they need an entry for
                // each address that is visited.
                for (size_t i = 0; i < s.vertex_count && i < s.fold_addresses.size(); ++i) {
                    h.word(s.fold_addresses[i]);
                    h.word(s.fold_expected[i]);
                    h.word(s.vertex_regs[i]);
                }
                h.word(s.consumer_address);
                h.word(s.consumer_expected);
            });
    if (!c.cull_scale.empty())
        record_list(
            h, "cull_scale", c.cull_scale, [](const auto& s) { return s.address; },
            [&](const auto& s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(uint32_t(s.operand));
                h.word(uint32_t(s.half_extent));
            });
    record_list(
        h, "cull_angle", c.cull_angle, [](const auto& s) { return std::make_tuple(s.address, s.expected); },
        [&](const auto& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    record_list(
        h, "aspect_cone", c.aspect_cone_sites, [](const auto& s) { return std::make_tuple(s.address, s.expected); },
        [&](const auto& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(uint32_t(s.cosine_threshold));
            h.word(uint32_t(s.object_reg));
            h.word(uint32_t(s.x_reg));
            h.word(uint32_t(s.z_reg));
            h.word(uint32_t(s.y_reg));
            h.flag(s.queue_guard);
        });

    h.word(c.aspect_cone_forward_addr);
    const uint32_t* fo = c.aspect_cone_forward_offsets;
    // The usual offsets 0, 2 and 4 feed nothing. Any other set feeds four marker bytes and then
    // the three offsets, so it cannot hash as the usual one by leaving the stream unchanged.
    if (fo[0] != 0 || fo[1] != 2 || fo[2] != 4) {
        for (uint8_t b : {0x53, 0x49, 0x58, 0x41}) h.byte(b);
        for (int i = 0; i < 3; ++i) h.word(fo[i]);
    }
    h.word(c.aspect_cone_object_type_offset);
    h.word(uint32_t(c.aspect_cone_object_reg));
    h.word(uint32_t(c.aspect_cone_x_reg));
    h.word(uint32_t(c.aspect_cone_z_reg));
    h.word(uint32_t(c.aspect_cone_y_reg));
    h.word(c.aspect_cone_hysteresis_pixels);
    h.word(c.aspect_cone_queue_reserve);
    // These three lists go in with no label or count and in their stored order, so here the order
    // does matter.
    for (uint32_t v : c.aspect_cone_queue_count_addrs) h.word(v);
    for (uint32_t v : c.aspect_cone_queue_capacities) h.word(v);
    for (uint32_t v : c.aspect_cone_queue_type_masks) h.word(v);

    // Each field that is fed is also in the key, so patches that tie feed equal bytes and file
    // order cannot show. A patch's id and note are left out: editing them keeps the hash.
    record_list(
        h, "instruction_patches", c.patches,
        [](const auto& p) { return std::make_tuple(p.address & kPhysical, p.expected, p.replacement); },
        [&](const auto& p) {
            h.address_word(p.address);
            h.word(p.expected);
            h.word(p.replacement);
        });

    // Unlike a word set, repeats stay and are counted.
    h.label("load_charge_batch");
    h.flag(c.load_charge_batch);
    // Sorts a copy. {8, 4, 8} feeds the count 3, then 4, 8 and 8.
    std::vector<uint32_t> funcs = c.load_charge_batch_funcs;
    std::sort(funcs.begin(), funcs.end());
    h.count(funcs.size());
    for (uint32_t f : funcs) h.word(f);

    // Shards built with the comparison's calls are kept apart from the others.
    if (c.lockstep_hooks) {
        h.label("lockstep_hooks");
        h.flag(true);
    }
}

uint32_t overlay_codegen_config_hash(const GameConfig& config) {
    ConfigHash h;
    feed_codegen_config(h, config);
    return h.state;
}

}  // namespace KestrivelV4
