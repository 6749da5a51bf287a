// The code-generation configuration hash: its byte stream is the shard cache format.
#include "config/codegen_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "tests/support/test_support.h"

using namespace KestrivelV4;
using Bytes = std::vector<uint8_t>;

namespace {

// The load address and text size are given here, so loading does not depend on a GAME.EXE in the
// temporary folder. The text ends inside [recompiler], so appended text has to open with its own
// table header.
const char* const kGame =
    "[game]\nname = \"Demo\"\nexe = \"GAME.EXE\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

// One queue per position across the three queue lists. The text stops while the aspect_cone table
// is still open, so a caller can append further cone keys, such as forward_offsets, directly after
// it.
const char* const kCone =
    "[widescreen.cull.aspect_cone]\nforward_addr = \"80100000\"\nobject_type_offset = 4\nobject_reg = 16\n"
    "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"80100010\", \"80100012\", \"80100014\"]\n"
    "queue_capacities = [32, 32, 32]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n";
// This opens an array-of-tables entry, so it must be appended last: a key written after it would
// belong to the site instead of the cone.
const char* const kConeSite =
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80040000\"\nexpected = \"29020200\"\n";

// Feeds the config into a hash that also records its bytes, then checks that the recorded run ends
// in the same state as the public function. Tests that compare these bytes are therefore also
// comparing what the real hash consumed.
Bytes stream_of(const GameConfig& c) {
    Bytes bytes;
    ConfigHash h;
    h.recorded = &bytes;
    feed_codegen_config(h, c);
    EXPECT_EQ(h.state, overlay_codegen_config_hash(c));
    return bytes;
}

// The caller's name becomes the file name, so several configs can sit side by side in one
// temporary folder.
GameConfig load_text(const testsupport::TempDir& dir, const std::string& name, const std::string& tables) {
    const auto path = dir / (name + ".toml");
    testsupport::write_text(path, std::string(kGame) + tables);
    return load_game_config(path);
}

// The documented stream written out by hand, independent of the hashing code.
struct Stream {
    Bytes b;
    // The terminating zero byte separates a label from the word that follows it, so the text of
    // one cannot run into the other.
    void label(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // Words are little-endian whatever the host: 320 (0x140) becomes the bytes 40 01 00 00.
    void word(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // An empty list still writes its label and a zero count, so it adds the length of the name
    // plus 5 bytes.
    void empty(const std::string& s) {
        label(s);
        word(0);
    }
};

// 32-bit FNV-1a, where the xor comes before the multiplication. The product wraps modulo 2^32,
// which unsigned arithmetic guarantees.
uint32_t fnv1a(const Bytes& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// Order is part of the format: moving, renaming or adding an entry changes the hash of existing
// configs. Lists such as cull_clip_edge_x_load have no label here, so their blocks appear only
// when the list has entries.
Stream empty_config_stream() {
    Stream s;
    s.label("kestrivel-overlay-config-v1");
    s.empty("sprite_tag_funcs");
    s.empty("mod_function_entry_funcs");
    s.empty("cull_bias");
    for (const char* name : {"cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz",
                             "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
                             "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"})
        s.empty(name);
    // The width and height lists are not empty in an empty config: their declared defaults, 320
    // and 321, then 224 and 241, are part of the stream.
    s.label("cull_w_imms");
    s.word(2);
    s.word(320);
    s.word(321);
    s.label("cull_h_imms");
    s.word(2);
    s.word(224);
    s.word(241);
    s.empty("backdrop_x");
    s.empty("backdrop_unsquash");
    s.label("flags");
    for (int i = 0; i < 5; ++i) s.word(0);
    for (const char* name : {"signed_x_bounds", "cull_keep", "cull_angle", "aspect_cone"}) s.empty(name);
    for (int i = 0; i < 17; ++i) s.word(0);
    s.empty("instruction_patches");
    s.label("load_charge_batch");
    s.word(0);
    s.word(0);
    return s;
}

TEST(CodegenHash, EmptyConfigFeedsTheDocumentedStream) {
    testsupport::TempDir dir;
    const GameConfig c = load_text(dir, "empty", "");
    const Bytes bytes = stream_of(c);
    // The size is checked before the content, so a missing or extra field shows up as a byte
    // count. A 4-byte word too many would give 631.
    EXPECT_EQ(bytes.size(), 627u);
    const Stream expected = empty_config_stream();
    EXPECT_EQ(bytes, expected.b);
    EXPECT_EQ(overlay_codegen_config_hash(c), fnv1a(expected.b));
    // A literal pins the value itself. The line above would still pass if the hashing code and the
    // handwritten stream were changed together.
    EXPECT_EQ(overlay_codegen_config_hash(c), 0xCC50361Cu);  // the cache tag of a title without these tables
}

TEST(CodegenHash, WordSetsAreSortedAndDistinct) {
    testsupport::TempDir dir;
    const GameConfig a =
        load_text(dir, "a", "[widescreen.cull]\nbias_sites = [\"80012340\", \"80012340\", \"80010000\"]\n");
    const Bytes bytes = stream_of(a);
    // The empty stream has 627 bytes. The three listed sites hold two distinct addresses, and two
    // words add 8 bytes; the count word was already there as zero.
    EXPECT_EQ(bytes.size(), 635u);
    Stream bias;
    bias.label("cull_bias");
    bias.word(2);
    bias.word(0x80010000);
    bias.word(0x80012340);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), bias.b.begin(), bias.b.end()), bytes.end());

    // Sorting first makes next_permutation visit every distinct ordering, here three because one
    // address is repeated. The configs are default-built rather than loaded, so equal bytes also
    // show that the name, exe and addresses in kGame do not reach the stream.
    std::vector<uint32_t> order = {0x80012340, 0x80012340, 0x80010000};
    std::sort(order.begin(), order.end());
    do {
        GameConfig b;
        b.cull_bias = order;
        EXPECT_EQ(stream_of(b), bytes);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(CodegenHash, ForwardOffsetsOnlyWhenNotTheDefault) {
    testsupport::TempDir dir;
    const std::string cone = std::string(kCone), site = kConeSite;
    const Bytes absent = stream_of(load_text(dir, "absent", cone + site));
    // The offsets go between the cone text and the site, while the cone table is still the open
    // one.
    const Bytes same = stream_of(load_text(dir, "same", cone + "forward_offsets = [0, 2, 4]\n" + site));
    const Bytes moved = stream_of(load_text(dir, "moved", cone + "forward_offsets = [0, 4, 2]\n" + site));
    EXPECT_EQ(same, absent);
    // Sixteen bytes are the 4-byte marker plus three offset words. This is an ASSERT because the
    // search below means little if the block has another size.
    ASSERT_EQ(moved.size(), absent.size() + 16);
    Stream extra;
    extra.word(0x80100000);  // forward_addr, just before the marker
    // The marker is four raw characters without the zero byte that ends a label. The offsets
    // follow as listed, 0, 4, 2, and are not sorted.
    extra.b.insert(extra.b.end(), {'S', 'I', 'X', 'A'});
    extra.word(0);
    extra.word(4);
    extra.word(2);
    EXPECT_NE(std::search(moved.begin(), moved.end(), extra.b.begin(), extra.b.end()), moved.end());
}

TEST(CodegenHash, SegmentBitsAndOrderWhereTheStreamSaysSo) {
    // Each edit starts from a fresh default config, so two hashes can differ only through what the
    // edits set.
    auto hash = [](auto&& edit) {
        GameConfig c;
        edit(c);
        return overlay_codegen_config_hash(c);
    };
    // Masked record lists: packed_x, masked_reject, mod immediates, patches.
    EXPECT_EQ(hash([](GameConfig& c) {
                  c.cull_packed_x = {{0x80012340, 0x0043202B}};
              }),
              hash([](GameConfig& c) {
                  c.cull_packed_x = {{0x00012340, 0x0043202B}};
              }));
    EXPECT_EQ(hash([](GameConfig& c) {
                  c.cull_masked_reject = {{0xA0012340, 0x14400003, 1}};
              }),
              hash([](GameConfig& c) {
                  c.cull_masked_reject = {{0x00012340, 0x14400003, 1}};
              }));
    // The two patches also differ in their first and last strings, so equal hashes show that
    // neither string is fed, while the address counts without its segment bits.
    EXPECT_EQ(hash([](GameConfig& c) {
                  c.patches = {{"a", 0x80012340, 1, 2, "x"}};
              }),
              hash([](GameConfig& c) {
                  c.patches = {{"b", 0x00012340, 1, 2, "y"}};
              }));
    // Unmasked ones and word sets.
    EXPECT_NE(hash([](GameConfig& c) {
                  c.cull_keep = {{0x80012340, 0x0043202A, 1}};
              }),
              hash([](GameConfig& c) {
                  c.cull_keep = {{0x00012340, 0x0043202A, 1}};
              }));
    EXPECT_NE(hash([](GameConfig& c) { c.cull_bias = {0x80012340}; }),
              hash([](GameConfig& c) { c.cull_bias = {0x00012340}; }));

    // Record order in the file does not matter.
    const WidescreenCullKeepSite k1{0x80012340, 0x0043202A, 1}, k2{0x80012344, 0x0043202A, 0};
    EXPECT_EQ(hash([&](GameConfig& c) {
                  c.cull_keep = {k1, k2};
              }),
              hash([&](GameConfig& c) {
                  c.cull_keep = {k2, k1};
              }));
    const RecompilerPatch p1{"a", 0x80012340, 1, 2, ""}, p2{"b", 0x00012000, 1, 2, ""};
    EXPECT_EQ(hash([&](GameConfig& c) { c.patches = {p1, p2}; }), hash([&](GameConfig& c) { c.patches = {p2, p1}; }));
    // Both sites share the count, registers and expected words and differ only in their fold
    // addresses, so the addresses alone must settle their order.
    WidescreenSxyCullSite s1, s2;
    s1.vertex_count = s2.vertex_count = 3;
    s1.vertex_regs = s2.vertex_regs = {2, 3, 4};
    s1.fold_expected = s2.fold_expected = {0x004B4024, 0x01034024, 0x01044024};
    s1.fold_addresses = {0x80030000, 0x80030008, 0x80030010};
    s2.fold_addresses = {0x80030100, 0x80030108, 0x80030110};
    EXPECT_EQ(hash([&](GameConfig& c) { c.cull_sxy = {s1, s2}; }), hash([&](GameConfig& c) { c.cull_sxy = {s2, s1}; }));
    WidescreenAspectConeSite a1, a2;
    a1.address = 0x80040000;
    a2.address = 0x80040004;
    EXPECT_EQ(hash([&](GameConfig& c) {
                  c.aspect_cone_sites = {a1, a2};
              }),
              hash([&](GameConfig& c) {
                  c.aspect_cone_sites = {a2, a1};
              }));

    // Repeats count in load_charge_batch_funcs, not in a word set.
    EXPECT_NE(hash([](GameConfig& c) {
                  c.load_charge_batch_funcs = {0x80010000, 0x80010000};
              }),
              hash([](GameConfig& c) { c.load_charge_batch_funcs = {0x80010000}; }));
    // A list that is not fed leaves the hash of the empty config unchanged, so editing hot_funcs
    // alone keeps existing shards valid.
    EXPECT_EQ(hash([](GameConfig& c) { c.hot_funcs = {1, 2}; }), hash([](GameConfig&) {}));
    // Shards with the lockstep comparison's calls are kept apart; data-shard functions are not.
    EXPECT_NE(hash([](GameConfig& c) { c.lockstep_hooks = true; }), hash([](GameConfig&) {}));
    EXPECT_EQ(hash([](GameConfig& c) { c.data_shard_funcs = {0x80010000}; }), hash([](GameConfig&) {}));
    EXPECT_EQ(hash([](GameConfig& c) {
                  c.sprite_tag_funcs = {0x80010000, 0x80010000};
              }),
              hash([](GameConfig& c) { c.sprite_tag_funcs = {0x80010000}; }));
}

TEST(CodegenHash, ClipEdgeWordFallsBackToTheFirstWidthInFileOrder) {
    // Finds the one-entry block by its label, count and address, then decodes the little-endian
    // word right behind it.
    auto tail_word = [](auto&& edit) {
        GameConfig c;
        c.cull_clip_edge_x_load = {0x80012340};
        edit(c);
        const Bytes b = stream_of(c);
        Stream marker;
        marker.label("cull_clip_edge_x_load");
        marker.word(1);
        marker.word(0x80012340);
        auto at = std::search(b.begin(), b.end(), marker.b.begin(), marker.b.end());
        EXPECT_NE(at, b.end());
        at += std::ptrdiff_t(marker.b.size());
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    };
    EXPECT_EQ(tail_word([](GameConfig& c) { c.cull_w_imms.clear(); }), 320u);
    // The first width as listed wins, 336, although the width list itself is hashed as a sorted
    // set that would begin with 320.
    EXPECT_EQ(tail_word([](GameConfig& c) { c.cull_w_imms = {336, 320}; }), 336u);
    // An explicit width takes precedence over the list, which still holds its default 320 and 321
    // here.
    EXPECT_EQ(tail_word([](GameConfig& c) { c.cull_clip_edge_width = 512; }), 512u);
}

}  // namespace
