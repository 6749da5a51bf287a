// The [widescreen] tables of game.toml: option keys, cull sites, SXY folds, aspect cone, bg2d.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "tests/support/test_support.h"

using namespace KestrivelV4;
using U32s = std::vector<uint32_t>;

namespace {

// Each test here writes a small game.toml per row, loads it with load_game_config and compares
// either the record it yields or the exact text of the exception. The rows are built from text
// helpers: a constant header, entry builders that fill in addresses, and replace_all, which
// changes one field of an entry that is known to load. run_cases is the single path that all rows
// take. Many rows hold two faults at once, so the expected message also fixes the order in which
// the loader makes its checks.
const char* const kGame =
    "[game]\nname = \"Demo\"\nexe = \"GAME.EXE\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

// The quotes are part of the result, so it can be pasted as a TOML string value: 0x80030008 gives
// "80030008" in quotes. Digits are upper case and padded to eight, which the exact-text
// replacements further down rely on.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"%08X\"", v);
    return buf;
}

// The index passed to entry starts at 0, and the builders turn it into distinct addresses so that
// a row testing a count limit does not trip a duplicate check instead.
std::string repeat(int n, const std::function<std::string(int)>& entry) {
    std::string out;
    for (int i = 0; i < n; ++i) out += entry(i);
    return out;
}

// AND $8,$2,$11 / AND $8,$8,$3 / AND $8,$8,$4 at base, +8, +16 and BNE $8,$0 at +20.
std::string sxy_entry(uint32_t base, uint32_t first_fold = 0) {
    // A first_fold of 0 means "use base", so address 0 cannot be asked for this way. Only the
    // first fold moves; the others still follow base. For example sxy_entry(0x80030100,
    // 0x80030014) gives folds 80030014, 80030108 and 80030110 with the consumer at 80030114.
    return "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [2, 3, 4]\nfold_addresses = [" +
           hex(first_fold ? first_fold : base) + ", " + hex(base + 8) + ", " + hex(base + 16) +
           "]\nfold_expected = [\"004B4024\", \"01034024\", \"01044024\"]\nconsumer_address = " + hex(base + 20) +
           "\nconsumer_expected = \"15000005\"\n";
}

// The text ends while the aspect_cone table is still open. Keys appended straight after it belong
// to that table, while keys appended after kConeSite belong to the site entry, so the order of
// concatenation decides what a row is testing.
const char* const kCone =
    "[widescreen.cull.aspect_cone]\nforward_addr = \"80100000\"\nobject_type_offset = 4\nobject_reg = 16\n"
    "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"80100010\", \"80100012\", \"80100014\"]\n"
    "queue_capacities = [32, 32, 32]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n";
// SLTI $2,$8,0x0200
const char* const kConeSite =
    "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80040000\"\nexpected = \"29020200\"\n";

// Changes every occurrence, and a text without from comes back unchanged. from must not be empty,
// since an empty string is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains from is
    // not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The file is kGame and the tables; error is the whole message ("{path}" = the file) or, when
// empty, check inspects the record.
struct Case {
    // Serves as the trace label and as the stem of the file written for the row, so it must be
    // valid in a file name and distinct within one table. Separate tests may reuse a name because
    // each run_cases call makes its own directory.
    const char* name;
    // Appended to kGame, which ends inside [recompiler]. Non-empty text must therefore open with
    // its own table header, or its keys would land in that table.
    std::string tables;
    std::string error;
    // Called only when the load returns. The default lets a row that expects an error, or merely
    // expects to load, leave it out.
    std::function<void(const GameConfig&)> check = nullptr;
};

// The checks in the loop do not throw or return from it, so one failing row leaves the later rows
// to run. A fatal ASSERT inside a check lambda ends that lambda alone.
void run_cases(const std::vector<Case>& cases) {
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".toml")).string();
        testsupport::write_text(path, std::string(kGame) + c.tables);
        try {
            const GameConfig cfg = load_game_config(path);
            // Reached only if nothing was thrown. For a row that expects an error this fails and
            // prints the message that should have come.
            EXPECT_EQ(c.error, "") << "loaded";
            if (c.check) c.check(cfg);
        } catch (const std::exception& e) {
            // Also covers the opposite surprise: if a row with an empty error throws, the message
            // is compared with "" and shown in the failure. The path is known only at run time,
            // hence the placeholder in the rows.
            EXPECT_EQ(std::string(e.what()), replace_all(c.error, "{path}", path));
        }
    }
}

// Some rows pin subtle rules. state_values_alone holds the non-hex "zz" yet expects the pairing
// message, so pairing is checked before the values are parsed. hud_range_unsigned runs from
// 80000000 to 10, which is reversed only as unsigned numbers; as signed ones the first would be
// negative and the range valid. bound_alias gives 00012340 and 80012340, which count as one
// address although the text differs, and the message names the second.
TEST(WidescreenOptions, KeysAndSignedBounds) {
    run_cases({
        {"absent", "", "",
         [](const GameConfig& c) {
             EXPECT_TRUE(c.native_wide);
             EXPECT_TRUE(c.widescreen_offer);
             EXPECT_FALSE(c.full_2d);
             EXPECT_EQ(c.sprite_anchor_addr, 0u);
             EXPECT_TRUE(c.signed_x_bound.empty());
         }},
        {"stored_as_written",
         "[widescreen]\nsprite_tag_funcs = [\"80012344\", \"00012340\"]\nsprite_anchor_addr = \"800F0000\"\n"
         "auto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\nnative_wide = false\noffer = false\n"
         "gameplay_state_addr = \"800A0000\"\ngameplay_state_values = [\"3\", \"1\"]\n"
         "nw_left_hud_packet_lo = \"80100000\"\nnw_left_hud_packet_hi = \"80100100\"\nnw_textured_edge_scale = 400\n"
         "offer_ultrawide = true\n"
         "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = \"3C05FFFF\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"80012344\"\nexpected = \"24050140\"\n",
         "",
         [](const GameConfig& c) {
             // Both the order and the upper address bits are kept: 00012340 is not turned into
             // 80012340, even though the duplicate checks treat such a pair as equal.
             EXPECT_EQ(c.sprite_tag_funcs, (U32s{0x80012344, 0x00012340}));
             EXPECT_TRUE(c.auto_ui_anchor_in_place);
             EXPECT_TRUE(c.auto_ui_size_proportional);
             EXPECT_FALSE(c.native_wide);
             EXPECT_FALSE(c.widescreen_offer);
             EXPECT_TRUE(c.offer_ultrawide);
             // The values stay in file order, neither sorted nor merged.
             EXPECT_EQ(c.gameplay_state_values, (U32s{3, 1}));
             EXPECT_EQ(c.nw_left_hud_packet_hi, 0x80100100u);
             // 400 is the upper end of the allowed range, and the rows below try 99 and 401 just
             // outside it.
             EXPECT_EQ(c.nw_textured_edge_scale, 400u);
             ASSERT_EQ(c.signed_x_bound.size(), 2u);
             EXPECT_EQ(c.signed_x_bound[1].expected, 0x24050140u);
         }},
        {"anchor_zero", "[widescreen]\nsprite_tag_funcs = [\"1\"]\nsprite_anchor_addr = \"0\"\n",
         "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"anchor_case", "[widescreen]\nauto_ui_anchor = \"Edges\"\n",
         "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {"state_values_alone", "[widescreen]\ngameplay_state_values = [\"zz\"]\n",
         "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"hud_range_unsigned", "[widescreen]\nnw_left_hud_packet_lo = \"80000000\"\nnw_left_hud_packet_hi = \"10\"\n",
         "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge_scale_99", "[widescreen]\nnw_textured_edge_scale = 99\n",
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge_scale_401", "[widescreen]\nnw_textured_edge_scale = 401\n",
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"ori_writes_zero", "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = \"34000140\"\n",
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"addiu_zero_edge", "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = \"24050000\"\n",
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"opcode_zero", "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = \"00000000\"\n",
         "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"bound_alias",
         "[[widescreen.signed_x_bound]]\naddress = \"00012340\"\nexpected = \"3C050000\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"80012340\"\nexpected = \"3C050000\"\n",
         "{path}: duplicate [[widescreen.signed_x_bound]] address 0x80012340"},
    });
}

// The defaults make an entry that loads: 14400003 is BNE $2,$0. Each failing row changes one
// thing: 10400003 is BEQ, 04410003 is BGEZ and 14430003 compares with $3 instead of $zero.
// 04400003, BLTZ $2, is the other accepted form.
std::string masked(uint32_t address, const char* expected = "14400003", const char* mask = "1") {
    return "[[widescreen.cull.masked_reject]]\naddress = " + hex(address) + "\nexpected = \"" + expected +
           "\"\nreject_mask = \"" + mask + "\"\n";
}

// Limits are tested on both sides, with 256 and 257 masked sites and 64 and 65 sxy sites. The sxy
// step of 0x20 keeps entries apart, as one reaches from base to base + 0x14. clip_edge_wide is
// 2^32 + 1, which would shrink to a valid 1 if cut to 32 bits before the range check. The three
// scale rows mend one fault at a time and so fix the order operand, half_extent, instruction.
// angle_instruction_first likewise puts the instruction check ahead of alignment.
TEST(WidescreenCull, TablesAndTheirMessages) {
    // There is no {path} in this text because these messages come without the file name, unlike
    // most others in the table.
    const std::string kMasked = "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask";
    run_cases({
        {"no_table", "", "",
         [](const GameConfig& c) {
             EXPECT_EQ(c.cull_w_imms, (U32s{320, 321}));
             EXPECT_EQ(c.cull_h_imms, (U32s{224, 241}));
             // 0 is what the record holds when the key is absent. Writing 0 in the file is an
             // error, as clip_edge_0 shows.
             EXPECT_EQ(c.cull_clip_edge_width, 0u);
         }},
        {"plain_lists_as_written",
         "[widescreen.cull]\nbias_lower_sites = [\"80012342\", \"80010000\", \"80012342\"]\nbgez_sites = [\"4\"]\n"
         "screen_w_imms = []\nscreen_h_imms = [\"F0\"]\nclip_edge_width = 1024\nguard_pixels = 256\n"
         "auto_backdrop = true\n" +
             masked(0x80012340) + masked(0x80012344, "04400003", "FF"),
         "",
         [](const GameConfig& c) {
             // This list is taken as it stands: the repeated 80012342 stays, and so does its
             // address that is not a multiple of 4.
             EXPECT_EQ(c.cull_bias_lower, (U32s{0x80012342, 0x80010000, 0x80012342}));
             EXPECT_EQ(c.cull_bgez, (U32s{4}));
             // An empty list replaces the defaults 320 and 321 instead of falling back to them.
             EXPECT_TRUE(c.cull_w_imms.empty());
             EXPECT_EQ(c.cull_h_imms, (U32s{0xF0}));
             EXPECT_EQ(c.cull_clip_edge_width, 1024u);
             EXPECT_EQ(c.cull_guard_pixels, 256u);
             EXPECT_TRUE(c.auto_backdrop);
             ASSERT_EQ(c.cull_masked_reject.size(), 2u);
             EXPECT_EQ(c.cull_masked_reject[1].reject_mask, 0xFFu);
         }},
        {"clip_edge_0", "[widescreen.cull]\nclip_edge_width = 0\n",
         "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip_edge_1025", "[widescreen.cull]\nclip_edge_width = 1025\n",
         "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip_edge_wide", "[widescreen.cull]\nclip_edge_width = 4294967297\n",
         "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"masked_beq", masked(0x80012340, "10400003"), kMasked},
        {"masked_bgez", masked(0x80012340, "04410003"), kMasked},
        {"masked_bne_reg", masked(0x80012340, "14430003"), kMasked},
        {"masked_unaligned", masked(0x80012342), kMasked},
        {"masked_zero_mask", masked(0x80012340, "14400003", "0"), kMasked},
        {"masked_alias", masked(0x80012340) + masked(0xA0012340), "duplicate masked_reject address"},
        {"masked_256", repeat(256, [](int i) { return masked(0x80010000 + 4 * uint32_t(i)); }), ""},
        {"masked_257", repeat(257, [](int i) { return masked(0x80010000 + 4 * uint32_t(i)); }),
         "masked_reject supports at most 256 sites"},
        {"packed_x_shift",
         "[[widescreen.cull.packed_x]]\naddress = \"80012340\"\nexpected = \"0043206B\"\n",  // SLTU, shamt 1
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed_x_rd_zero", "[[widescreen.cull.packed_x]]\naddress = \"80012340\"\nexpected = \"0043002B\"\n",
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"keep_result_2", "[[widescreen.cull.keep]]\naddress = \"80012342\"\nexpected = \"2842FFFF\"\nresult = 2\n",
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep_alias",
         "[[widescreen.cull.keep]]\naddress = \"80012342\"\nexpected = \"0043202A\"\nresult = 1\n"
         "[[widescreen.cull.keep]]\naddress = \"00012342\"\nexpected = \"0043202A\"\nresult = 0\n",
         "{path}: duplicate [[widescreen.cull.keep]] address 0x00012342"},
        {"scale_operand_first",
         "[[widescreen.cull.scale]]\naddress = \"80012340\"\nexpected = \"0\"\noperand = \"RS\"\nhalf_extent = 0\n",
         "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale_half_extent",
         "[[widescreen.cull.scale]]\naddress = \"80012340\"\nexpected = \"0\"\noperand = \"rt\"\nhalf_extent = 1025\n",
         "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale_instruction",
         "[[widescreen.cull.scale]]\naddress = \"80012340\"\nexpected = \"0\"\noperand = \"rt\"\nhalf_extent = 1\n",
         "{path}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"angle_instruction_first", "[[widescreen.cull.angle]]\naddress = \"80012342\"\nexpected = \"24020000\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle_unaligned", "[[widescreen.cull.angle]]\naddress = \"80012342\"\nexpected = \"240203FF\"\n",
         "{path}: cull-angle address 0x80012342 is not instruction-aligned"},
        {"guard_257", "[widescreen.cull]\nactivation_guard_pixels = 257\n",
         "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"sxy_64", repeat(64, [](int i) { return sxy_entry(0x80030000 + 0x20 * uint32_t(i)); }), ""},
        {"sxy_65", repeat(65, [](int i) { return sxy_entry(0x80030000 + 0x20 * uint32_t(i)); }),
         "{path}: [[widescreen.cull.sxy]] supports at most 64 sites"},
    });
}

// One sxy entry with the fields of the passing example replaced as given.
std::string sxy_with(const std::string& from, const std::string& to) {
    // from should include the quotes or brackets around a value so that it matches one field only.
    // If it matches nothing the entry stays valid, and a row that expects an error then fails as
    // "loaded".
    return replace_all(sxy_entry(0x80030000), from, to);
}

// Distances are in 4-byte instructions. span_64 puts the last AND 0x40 bytes after the first,
// already too far; consumer_16 is 4 instructions past the last AND and loads, while consumer_20 is
// 5 and fails. consumer_reused also has folds 0xFC bytes apart, yet the reuse message wins over
// the span message. beq_zero_first shows that $zero may be either operand of the branch.
TEST(WidescreenSxy, PassingExampleAndEachCheck) {
    const std::string p = "{path}: [[widescreen.cull.sxy]] ";
    run_cases({
        {"passes", sxy_entry(0x80030000), "",
         [](const GameConfig& c) {
             ASSERT_EQ(c.cull_sxy.size(), 1u);
             const WidescreenSxyCullSite& s = c.cull_sxy[0];
             // The file gives no count; it follows from kind, and "tri" requires three items in
             // each of the lists.
             EXPECT_EQ(s.vertex_count, 3u);
             EXPECT_EQ(s.vertex_regs, (U32s{2, 3, 4}));
             EXPECT_EQ(s.fold_addresses, (U32s{0x80030000, 0x80030008, 0x80030010}));
             EXPECT_EQ(s.consumer_address, 0x80030014u);
             EXPECT_EQ(s.consumer_expected, 0x15000005u);
         }},
        {"fold_reused_across_segments", sxy_entry(0x80030000) + sxy_entry(0x00030000),
         p + "address 0x00030000 is already used by another sxy site"},
        {"consumer_reused", sxy_entry(0x80030000) + sxy_entry(0x80030100, 0x80030014),
         p + "address 0x80030014 is already used by another sxy site"},
        {"kind", sxy_with("\"tri\"", "\"Tri\""), p + "kind must be \"tri\" or \"quad\""},
        {"gpr", sxy_with("[2, 3, 4]", "[2, 32, 4]"), p + "vertex_regs: 32 is not a GPR 1..31"},
        {"count", sxy_with("[2, 3, 4]", "[2, 3, 4, 5]"),
         p + "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected"},
        {"distinct", sxy_with("[2, 3, 4]", "[2, 3, 2]"), p + "vertex_regs must be distinct"},
        {"order", sxy_with("\"80030008\"", "\"80030020\""), p + "0x80030010 must follow 0x80030020"},
        {"segment", sxy_with("\"80030008\"", "\"A0030008\""),
         p + "0xA0030008 must be word-aligned and in the segment of the first AND"},
        {"span_64",
         replace_all(replace_all(sxy_entry(0x80030000), "\"80030010\"", "\"80030040\""), "\"80030014\"",
                     "\"80030044\""),
         p + "the AND fold spans more than 16 instructions"},
        {"consumer_20", sxy_with("\"80030014\"", "\"80030024\""),
         p + "consumer_address must be within 4 instructions of the last AND"},
        {"consumer_16", sxy_with("\"80030014\"", "\"80030020\""), ""},
        {"fold_zero", sxy_with("\"004B4024\"", "\"004B0024\""), p + "the AND fold must not write $zero"},
        {"not_and", sxy_with("\"01034024\"", "\"01034025\""),
         p + "fold_expected 0x01034025 must be `and r, ...` with the same destination as the first AND"},
        {"mask_is_vertex", sxy_with("\"004B4024\"", "\"00434024\""),
         p + "first AND 0x00434024 must combine vertex register 2 with a separate mask register"},
        {"later_not_fold", sxy_with("\"01034024\"", "\"01634024\""),
         p + "fold_expected 0x01634024 must combine vertex register 3 with the fold register 8"},
        {"beq_zero_first", sxy_with("\"15000005\"", "\"10080005\""), ""},
        {"consumer_other_reg", sxy_with("\"15000005\"", "\"15090005\""),
         p + "consumer_expected 0x15090005 must be beq/bne of the fold register 8 against $zero"},
    });
}

TEST(WidescreenAspectCone, TableSitesAndDefaults) {
    // Copied into std::string because two C string pointers cannot be joined with +.
    const std::string cone = kCone, site = kConeSite;
    // t prefixes messages about the shared table and s those about one site entry, so a row also
    // checks which level reports the fault.
    const std::string t = "{path}: [widescreen.cull.aspect_cone] ";
    const std::string s = "{path}: [[widescreen.cull.aspect_cone.sites]] ";
    run_cases({
        {"absent", "", "",
         [](const GameConfig& c) {
             // The offsets are a plain array in the record, so three elements are copied into a
             // vector to compare them at once.
             EXPECT_EQ(U32s(c.aspect_cone_forward_offsets, c.aspect_cone_forward_offsets + 3), (U32s{0, 2, 4}));
             EXPECT_TRUE(c.aspect_cone_sites.empty());
             EXPECT_EQ(c.aspect_cone_object_reg, 0);
         }},
        {"slti_default_threshold_and_lenient_keys",
         cone + "hysteresis_pixels = \"x\"\nqueue_reserve = 1.5\nforward_offsets = [4, 0, 2]\n" + site +
             "queue_guard = \"no\"\nx_reg = 12\n",
         "",
         [](const GameConfig& c) {
             // A value of the wrong type, here the string "x", leaves this key at its default
             // instead of raising an error. The fractional queue_reserve and the string
             // queue_guard behave the same way.
             EXPECT_EQ(c.aspect_cone_hysteresis_pixels, 0u);
             EXPECT_EQ(c.aspect_cone_queue_reserve, 0u);
             EXPECT_EQ(U32s(c.aspect_cone_forward_offsets, c.aspect_cone_forward_offsets + 3), (U32s{4, 0, 2}));
             ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
             const WidescreenAspectConeSite& a = c.aspect_cone_sites[0];
             // With no threshold key, the value comes from the SLTI immediate: 29020200 carries
             // 0x0200, which is 512. An SLT has no immediate, so slt_needs_threshold fails until
             // the key is added, and FFF0 reads as -16, outside 1 to 1023.
             EXPECT_EQ(a.cosine_threshold, 512);
             EXPECT_TRUE(a.queue_guard);
             // Taken from the table, since the site does not set it. x_reg below shows a site
             // overriding the table's 8 with its own 12.
             EXPECT_EQ(a.object_reg, 16);
             EXPECT_EQ(a.x_reg, 12);
         }},
        {"negative_immediate", cone + replace_all(site, "29020200", "2902FFF0"),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"slt_needs_threshold", cone + replace_all(site, "29020200", "0102102A"),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"slt_with_threshold", cone + replace_all(site, "29020200", "0102102A") + "cosine_threshold = 700\n", ""},
        {"masks_overlap", replace_all(cone, "\"4\"]", "\"3\"]") + site, t + "queue_type_masks must not overlap"},
        {"capacity_32768", replace_all(cone, "[32, 32, 32]", "[32, 32768, 32]") + site,
         t + "queue_capacities values must be in [1, 32767]"},
        {"reserve_equals_capacity", cone + "queue_reserve = 32\n" + site,
         t + "queue_reserve must be smaller than every queue capacity"},
        {"offsets_not_permutation", cone + "forward_offsets = [0, 2, 2]\n" + site,
         t + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
        {"offsets_two", cone + "forward_offsets = [0, 2]\n" + site,
         t + "forward_offsets must contain exactly three values"},
        {"no_sites", cone, t + "requires at least one [[...sites]] entry"},
        {"site_x_reg", cone + site + "x_reg = 32\n", s + "x_reg must be in [0, 31]"},
        {"site_alias", cone + site + replace_all(site, "80040000", "00040000"),
         "{path}: duplicate aspect-cone address 0x00040000"},
    });
}

// ring_cols_48 also carries a bad init_func, so its message shows that ring_cols is checked first;
// the last row shows that "zz" is refused once the ring is valid. 4294967296 is 2^32, which would
// become 0 if cut to 32 bits. These messages name the field by its dotted path and have no file
// prefix.
TEST(WidescreenBackgrounds, Bg2dBackdropAndDome) {
    run_cases({
        {"defaults", "", "",
         [](const GameConfig& c) {
             EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
             EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
             EXPECT_EQ(c.bg2d_map_size_addr, 0x800CD338u);
             EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
             EXPECT_EQ(c.bg2d_ring_cols, 64u);
             EXPECT_EQ(c.bg2d_layer_count, 3u);
             EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
             EXPECT_EQ(c.bg2d_packet_cap, 1000u);
             EXPECT_EQ(c.bg2d_count_site, 0u);
         }},
        {"given",
         "[widescreen.bg2d]\ncount_site = \"80012340\"\nring_base = \"80100000\"\nring_cols = 1\ninit_func = "
         "\"80020000\"\n"
         "[widescreen.backdrop]\nx_sites = [\"3\", \"1\"]\n[widescreen.dome]\n",
         "",
         [](const GameConfig& c) {
             EXPECT_EQ(c.bg2d_count_site, 0x80012340u);
             EXPECT_EQ(c.bg2d_ring_base, 0x80100000u);
             // A partly filled table keeps the default of each key it omits: ring_base changes
             // here while layer_base does not.
             EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
             // 1 is the smallest power of two and is accepted; 48 has two bits set and is refused
             // below.
             EXPECT_EQ(c.bg2d_ring_cols, 1u);
             EXPECT_EQ(c.bg2d_init_func, 0x80020000u);
             EXPECT_EQ(c.backdrop_x, (U32s{3, 1}));
             // An empty [widescreen.dome] table is allowed and yields no call sites.
             EXPECT_TRUE(c.dome_call_sites.empty());
         }},
        {"ring_cols_48", "[widescreen.bg2d]\nring_cols = 48\ninit_func = \"zz\"\n",
         "widescreen.bg2d.ring_cols must be a power of two"},
        {"layer_count_wide", "[widescreen.bg2d]\nlayer_count = 4294967296\n",
         "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
        {"packet_cap_negative", "[widescreen.bg2d]\npacket_cap = -5\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"init_func_after_ring", "[widescreen.bg2d]\ninit_func = \"zz\"\n",
         "config field 'widescreen.bg2d.init_func': expected hex string, got 'zz' (stoul)"},
    });
}

}  // namespace
