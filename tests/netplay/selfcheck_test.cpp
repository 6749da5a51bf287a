// The self-check's settings, button masher and frame comparison.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "netplay/driver/netplay_selfcheck.h"

namespace {

// This map stands in for the environment. Each case replaces it whole, so a variable set by one
// case cannot reach the next.
std::map<std::string, std::string> g_vars;
const char* read_var(const char* name) {
    // A missing name gives null, while a name set to nothing gives a pointer to an empty string.
    // The parser must treat both as unset. The pointer lasts only until the map is next changed.
    const auto it = g_vars.find(name);
    return it == g_vars.end() ? nullptr : it->second.c_str();
}

TEST(Selfcheck, SettingsAreClampedAndEmptyValuesAreUnset) {
    struct Case {
        std::map<std::string, std::string> vars;
        int enabled;
        uint32_t interval, span, prime, rate, seed;
        int fault, mash;
    };
    // Each row lists the variables, then the settings wanted from them in the order of the fields
    // above. An interval of 50 and a span of 200 both end at 120. A span of 1 rises to 4, a prime
    // of 9 falls to 4, and a rate or seed of 0 becomes 1. An empty span keeps the default of 32.
    const Case cases[] = {
        {{}, 0, 600, 32, 1, 75, 12648430, 0, 0},
        {{{"PSX_RB_SELFCHECK", "0"}}, 0, 600, 32, 1, 75, 12648430, 0, 0},
        {{{"PSX_RB_SELFCHECK", ""}}, 0, 600, 32, 1, 75, 12648430, 0, 0},
        {{{"PSX_RB_SELFCHECK", "yes"}, {"PSX_RB_SELFCHECK_SPAN", "200"}, {"PSX_RB_SELFCHECK_INTERVAL", "50"}},
         1, 120, 120, 1, 75, 12648430, 0, 0},
        {{{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "1"}, {"PSX_RB_SELFCHECK_PRIME", "9"},
          {"PSX_RB_SELFCHECK_MASH_RATE", "0"}, {"PSX_RB_SELFCHECK_MASH_SEED", "0"}, {"PSX_RB_SELFCHECK_FAULT", "2"},
          {"PSX_RB_SELFCHECK_MASH", "1"}},
         1, 600, 4, 4, 1, 1, 1, 1},
        {{{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_MASH_RATE", "150"},
          {"PSX_RB_SELFCHECK_INTERVAL", "2000000"}, {"PSX_RB_SELFCHECK_SPAN", ""}},
         1, 1000000, 32, 0, 100, 12648430, 0, 0},
    };
    for (const Case& c : cases) {
        g_vars = c.vars;
        const SelfcheckSettings s = selfcheck_settings_from(read_var);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.interval, c.interval);
        EXPECT_EQ(s.span, c.span);
        EXPECT_EQ(s.prime, c.prime);
        EXPECT_EQ(s.mash_rate, c.rate);
        EXPECT_EQ(s.mash_seed, c.seed);
        EXPECT_EQ(s.fault, c.fault);
        EXPECT_EQ(s.mash, c.mash);
    }
    g_vars.clear();
}

TEST(Selfcheck, TheGeneratorIsXorshiftAndNeverStaysAtZero) {
    uint32_t state = 1;
    // From 1 the shifts by 13, 17 and 5 give 0x2001, 0x2001 again and 0x42021, which is 270369.
    EXPECT_EQ(selfcheck_xorshift(&state), 270369u);
    EXPECT_EQ(state, 270369u);
    // Shifts and exclusive-ors turn zero into zero again, so this state needs a constant put in
    // its place.
    state = 0;
    EXPECT_EQ(selfcheck_xorshift(&state), 0xA5A5A5A5u);
    EXPECT_EQ(state, 0xA5A5A5A5u);
}

TEST(Selfcheck, TheMasherDecidesOncePerBoundary) {
    SelfcheckMasher m;
    selfcheck_masher_reset(&m, 1, 100, 0);
    EXPECT_EQ(m.state, 1u);
    uint32_t decisions = 0;
    for (uint32_t b = 0; b < 200; ++b) {
        // Both values are read before the call, because a hold of 0 here is what marks this
        // boundary as one where a new decision falls.
        const uint32_t hold = m.hold;
        const uint32_t edges = m.edges;
        const uint16_t w = selfcheck_masher_word(&m, b);
        // Asking again for the same boundary must repeat the word, and the two calls together may
        // add one edge at most.
        EXPECT_EQ(selfcheck_masher_word(&m, b), w);
        EXPECT_LE(m.edges, edges + 1);
        if (hold == 0) {
            ++decisions;
            // Rate 100: every decision presses something and holds it 1 to 3 frames.
            EXPECT_NE(w, 0xFFFF);
            EXPECT_GE(m.hold, 1u);
            EXPECT_LE(m.hold, 3u);
        }
    }
    // Even if every decision took up four boundaries, 200 boundaries would hold 50 of them.
    EXPECT_GT(decisions, 40u);
    selfcheck_masher_reset(&m, 1, 1, 7);
    for (uint32_t b = 0; b < 50; ++b) selfcheck_masher_word(&m, b);
    EXPECT_LE(m.edges, 4u);
}

TEST(Selfcheck, FramesCompareByNamedParts) {
    SelfcheckFrame a{}, b{};
    char parts[128];
    // The text buffer starts uninitialised, so an empty string shows that the comparison writes
    // its terminator even when nothing differs.
    EXPECT_EQ(selfcheck_compare(a, b, parts, sizeof parts), 0);
    EXPECT_STREQ(parts, "");
    // The core digest, the module part and the SIO tail are not compared.
    b.core.core = b.core.mod = b.sio.part[4] = 9;
    // Pad buttons are left out of the comparison as well.
    b.pads[0].buttons = 1;
    EXPECT_EQ(selfcheck_compare(a, b, parts, sizeof parts), 0);
    b.core.tim = b.core.ram = b.dma = b.sio.part[3] = 1;
    EXPECT_EQ(selfcheck_compare(a, b, parts, sizeof parts), 4);
    EXPECT_STREQ(parts, "tim,ram,dma,sioT");
}

TEST(Selfcheck, RegisterDifferencesStopAfterTwelve) {
    uint32_t ref[32] = {}, cur[32] = {};
    char text[512];
    EXPECT_EQ(selfcheck_gpr_diff_text(ref, cur, text, sizeof text), 0);
    EXPECT_STREQ(text, "(none)");
    cur[2] = 0x10;
    cur[31] = 0x80010000u;
    EXPECT_EQ(selfcheck_gpr_diff_text(ref, cur, text, sizeof text), 2);
    EXPECT_STREQ(text, "r2=00000000/00000010 r31=00000000/80010000");
    // This leaves r1 to r19 and r31 different, 20 registers in all. The count and the text both
    // end at the twelfth, r12, and the dots tell that more follow.
    for (int r = 1; r < 20; ++r) cur[r] = uint32_t(r);
    EXPECT_EQ(selfcheck_gpr_diff_text(ref, cur, text, sizeof text), 12);
    EXPECT_NE(std::string(text).find("r12=00000000/0000000c ..."), std::string::npos) << text;
}

}  // namespace

