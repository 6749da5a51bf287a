/*
 * Runs the config parsers and checks over tables of input, from hex numbers, resolutions and
 * aspect ratios to pad modes, player settings, output names and MIPS instruction words. Refusal
 * takes several forms, and the tests pin each one: parse_hex and one pad mode word throw, the
 * resolution and aspect parsers return false and leave their outputs alone, and other unknown pad
 * words give back the caller's fallback. Outputs and fallbacks therefore start from values no
 * accepted row produces, so an untouched one can be told from a written one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "config/config_values.h"
#include "config/project_paths.h"
#include "config/site_tables.h"

using namespace KestrivelV4;

namespace {

// Returns the error text, or an empty string when the text was accepted. Another exception type is
// not caught here and fails the test.
std::string hex_error(const std::string& text) {
    try {
        parse_hex(text, "draw_distance.clamp.address");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ParseHex, ReadsLikeA32BitStrtoul) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    // Reading stops at the first character that is not a hex digit, so 80010000zz keeps its
    // number, and in 0xg the leading 0 alone counts, giving 0. A minus sign wraps modulo 2^32, so
    // -1 becomes 0xFFFFFFFF. Leading zeros do not count towards overflow.
    const Case cases[] = {
        {"80010000", 0x80010000u},
        {" 0x80010000", 0x80010000u},
        {"\t0X80010000", 0x80010000u},
        {"80010000zz", 0x80010000u},
        {"ffffffff", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},
        {"+10", 0x10u},
        {"0x", 0u},
        {"0xg", 0u},
        {"00000000000001", 1u},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
}

TEST(ParseHex, RefusesNoDigitsAndOverflowWithTheFieldAndTextAndKeepsErrno) {
    // 100000000 is 2^32, one more than fits. With a minus sign it is refused as well, so the size
    // is judged before the sign is applied.
    for (const char* text : {"xyz", "100000000", "", " ", "-", "-100000000", "0x1ffffffff"}) {
        // An arbitrary value: the strtoul family reports overflow through errno, and that must not
        // leak to the caller.
        errno = 1234;
        EXPECT_EQ(
            hex_error(text),
            std::string("config field 'draw_distance.clamp.address': expected hex string, got '") + text + "' (stoul)");
        EXPECT_EQ(errno, 1234);
    }
    errno = 77;
    parse_hex("12", "f");
    EXPECT_EQ(errno, 77);
}

TEST(InternalResolution, TokensAndLineCounts) {
    struct Case {
        const char* text;
        bool ok;
        int32_t code;
    };
    // Line counts from 2 to 8640 stand for themselves, and a multiplier n becomes -(100 + n), so
    // 32x gives -132. The words have codes of their own: native 1, display -1, auto -2. A bare 1
    // is refused, which keeps it apart from native.
    const Case cases[] = {
        {"4K", true, 2160},  {"NATIVE", true, 1},       {"1X", true, -101}, {"32x", true, -132}, {"0720", true, 720},
        {"720p", true, 720}, {"display", true, -1},     {"Auto", true, -2}, {"12", true, 12},    {"8640", true, 8640},
        {"2", true, 2},      {"1", false, 0},           {"8641", false, 0}, {"720q", false, 0},  {"", false, 0},
        {"33x", false, 0},   {"99999999999", false, 0}, {"-5", false, 0},
    };
    for (const Case& c : cases) {
        int32_t code = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, code), c.ok) << c.text;
        EXPECT_EQ(code, c.ok ? c.code : 12345) << c.text;
    }
    int32_t code = 0;
    // The cast gives the null pointer the same type as the table's texts, so both calls use the
    // same overload.
    EXPECT_FALSE(psx_ir_parse(static_cast<const char*>(nullptr), code));
}

TEST(AspectRatio, AcceptsFrom4By3To32By9AsWritten) {
    struct Case {
        const char* text;
        bool ok;
        int32_t w, h;
    };
    // 5:4 is 1.25, below 4:3, and 33:9 is about 3.67, above 32:9. 32:18 comes back unreduced.
    // 100:75 equals 4:3 and is still refused, so the ratio alone does not decide.
    const Case cases[] = {
        {"16:9", true, 16, 9},   {"4:3", true, 4, 3},     {"21:9", true, 21, 9},   {"32:9", true, 32, 9},
        {"32:18", true, 32, 18}, {"16:10", true, 16, 10}, {" 16:9", true, 16, 9},  {"5:4", false, 0, 0},
        {"1:1", false, 0, 0},    {"33:9", false, 0, 0},   {"100:75", false, 0, 0}, {"16:0", false, 0, 0},
        {":9", false, 0, 0},     {"16:", false, 0, 0},    {"16:9x", false, 0, 0},  {"16/9", false, 0, 0},
        {"169", false, 0, 0},    {"16:x", false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t w = -1, h = -1;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.w : -1) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -1) << c.text;
    }
}

TEST(PadModes, GameAndSettingsWordsDiffer) {
    // The fallback 9 is no mode number, so getting it back means the word was not recognised. That
    // happens to negcon here, while the settings parser below reads it as 3.
    EXPECT_EQ(pad_mode_from_string("Analog", 9), 1);
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 9), 2);
    EXPECT_EQ(pad_mode_from_string("negcon", 9), 9);
    try {
        pad_mode_from_string("HyBrid", 1);
        FAIL() << "hybrid accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                     "game.toml value. Use \"analog\" or \"digital\" here.");
    }
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 9), 1);
    EXPECT_EQ(pad_mode_from_settings_string("NeGcon", 9), 3);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 9), 2);
    EXPECT_EQ(pad_mode_from_settings_string("joystick", 9), 9);
    // Numbers without a word of their own, such as 0 and 7, are written as analog.
    for (int32_t m : {0, 1, 7}) EXPECT_STREQ(pad_mode_to_string(m), "analog");
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(3), "negcon");
}

// Finds a table row by its id. An unknown id throws, so a mistyped case fails with its name
// instead of testing the wrong row.
const PlayerSettingSpec& spec(const std::string& id) {
    for (const PlayerSettingSpec& s : kExtraPlayerSettings)
        if (player_setting_id(s) == id) return s;
    throw std::runtime_error("no spec " + id);
}

TEST(PlayerSettings, ValidatorByKind) {
    struct Case {
        const char* id;
        std::string text;
        bool ok;
    };
    // The rows sit at the edges of each kind. Words must match in full and in case, so of and ON
    // fail. Free text may have 255 characters but no line break. Line limits take 0 or at least
    // 240, with nothing between.
    const Case cases[] = {
        {"video.pgxp_position_fallback", "true", true},
        {"video.pgxp_position_fallback", "True", false},
        {"video.post_shader", "any text", true},
        {"video.post_shader", "a\nb", false},
        {"video.post_shader", std::string(256, 'a'), false},
        {"video.post_shader", std::string(255, 'a'), true},
        {"video.dithering", "fine", true},
        {"video.dithering", "ON", false},
        {"video.dithering", "", false},
        {"video.dithering", "of", false},
        {"video.dynamic_resolution_min", "4K", true},
        {"video.dynamic_resolution_min", "AUTO", false},
        {"video.dynamic_resolution_min", "540", true},
        {"video.dynamic_resolution_min", "1", false},
        {"audio.buffer_ms", "64", true},
        {"audio.buffer_ms", "29", false},
        {"audio.buffer_ms", "64.5", false},
        {"audio.buffer_ms", "64x", false},
        {"video.bloom", "1.5", true},
        {"video.bloom", "2.0001", false},
        {"video.bloom", "nan", false},
        {"video.pgxp_tolerance", "1e12", true},
        {"video.match_display_max_lines", "0", true},
        {"video.match_display_max_lines", "100", false},
        {"video.match_display_max_lines", "240", true},
        {"video.supersample_disable_at_lines", "239", false},
    };
    for (const Case& c : cases) EXPECT_EQ(player_setting_valid(spec(c.id), c.text), c.ok) << c.id << " " << c.text;
}

TEST(PlayerSettings, TableShape) {
    // Stops the test on a wrong size, since index 29 below is valid only with 30 rows. The first
    // and last ids pin both ends of the table.
    ASSERT_EQ(kExtraPlayerSettings.size(), 30u);
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[0]), "video.antialiasing_mode");
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[29]), "runtime.gpu_draw_timing");
    EXPECT_EQ(spec("video.pgxp_depth_threshold").max, 1e12);
}

TEST(OutStem, StripsOnlyBinAndExe) {
    // One suffix is removed, in any case, so x.bin.bin keeps its first .bin. A name that is only
    // .bin leaves an empty stem.
    const std::pair<const char*, const char*> cases[] = {
        {"GAME.BIN", "GAME"}, {"game.exe", "game"}, {"game.iso", "game.iso"}, {".bin", ""},
        {"bin", "bin"},       {"a.Exe", "a"},       {"x.bin.bin", "x.bin"},   {"MAIN.PSX", "MAIN.PSX"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(derive_out_stem(in), out) << in;
}

TEST(ClampReads, AluOperandsOnly) {
    // Packs the MIPS fields: opcode from bit 26, rs from 21, rt from 16, then a fixed immediate.
    // itype(9, 5, 2) gives 0x24A20010.
    auto itype = [](uint32_t op, uint32_t rs, uint32_t rt) { return op << 26 | rs << 21 | rt << 16 | 0x10; };
    auto rtype = [](uint32_t rs, uint32_t rt, uint32_t funct) { return rs << 21 | rt << 16 | 3u << 11 | funct; };
    struct Case {
        uint32_t word, reg;
        bool reads;
    };
    // Only operands of arithmetic, logic and shift instructions count as reads, so the base
    // register of a load does not. Register 0 and numbers above 31 never match.
    const Case cases[] = {
        {itype(9, 5, 2), 5, true},     // ADDIU reads rs
        {itype(9, 2, 5), 5, false},    // ADDIU writes rt
        {itype(15, 0, 5), 5, false},   // LUI
        {itype(35, 5, 2), 5, false},   // LW base register
        {rtype(0, 5, 0), 5, true},     // SLL reads rt
        {rtype(5, 0, 0), 5, false},    // SLL ignores rs
        {rtype(2, 5, 33), 5, true},    // ADDU rt
        {rtype(5, 2, 42), 5, true},    // SLT rs
        {rtype(5, 2, 40), 5, false},   // funct 40
        {rtype(5, 2, 8), 5, false},    // JR
        {itype(9, 0, 2), 0, false},    // reg 0
        {itype(9, 31, 2), 32, false},  // reg 32
    };
    for (const Case& c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.word, c.reg), c.reads) << std::hex << c.word;
}

TEST(ModImmediateSite, ReasonsInOrder) {
    auto site = [](uint32_t address, uint32_t op, uint32_t group, size_t values) {
        ModImmediateSite s;
        s.address = address;
        // Only the opcode bits are filled in, which is enough for the check on the instruction
        // kind.
        s.expected = op << 26;
        s.group = group;
        s.values.assign(values, 1);
        return s;
    };
    struct Case {
        ModImmediateSite s;
        const char* reason;
    };
    // Each refused row breaks a single rule. The second row passes with the highest group, 63, and
    // the most values, 15, at the uncached mirror of the first address. A group of 0xFFFFFFFF is
    // what -1 becomes when stored unsigned.
    const Case cases[] = {
        {site(0x80012340, 9, 0, 1), ""},
        {site(0xA0012340, 43, 63, 15), ""},
        {site(0x80012342, 9, 0, 1), "address is not instruction-aligned"},
        {site(0x00800000, 9, 0, 1), "address is not main RAM"},
        {site(0xC0000000, 9, 0, 1), "address is not main RAM"},
        {site(0x80012340, 39, 0, 1), "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {site(0x80012340, 2, 0, 1), "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {site(0x80012340, 15, 64, 1), "group must be 0..63"},
        {site(0x80012340, 15, 0xFFFFFFFF, 1), "group must be 0..63"},
        {site(0x80012340, 15, 0, 0), "values must list at least one immediate"},
        {site(0x80012340, 15, 0, 16), "at most 15 values"},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_immediate_site_error(c.s), c.reason) << std::hex << c.s.address;
}

}  // namespace
