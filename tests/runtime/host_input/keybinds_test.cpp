/*
 * Checks the keyboard and mouse binds: the ini file, the lookup of key names, the rules for
 * rebinding, and the turning of held keys into pad words and stick bytes. Binds are shared state
 * behind free functions, so the fixture puts back the defaults and clears session rows before a
 * test runs. Key state goes in as a byte array indexed by key code, and buttons come back as an
 * active-low word. Slots are plain numbers here: 4 is cross, 5 circle, 6 square.
 */
#include "host/input/keybinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Codes are used as an unchecked index, so they must stay below 512. The mouse codes in these
// tests start at 513 and cannot be pressed through this array.
std::vector<uint8_t> keys_down(std::initializer_list<int> codes) {
    std::vector<uint8_t> k(512, 0);
    for (int c : codes) k[c] = 1;
    return k;
}

class Keybinds : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        for (int p = 1; p <= kKeybindPlayers; ++p) psx_keybinds_reset_player(p);
        psx_keybinds_clear_session_players();
    }
    std::string init(const std::string& anchor) {
        ::testing::internal::CaptureStdout();
        psx_keybinds_init(anchor.c_str());
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Keybinds, DefaultFileIsWrittenThenLoaded) {
    const std::string path = (dir / "keybinds.ini").string();
    EXPECT_EQ(init(dir.path().string()), "[Keybinds] Wrote " + path + "\n");
    const std::string text = testsupport::read_text(path);
    size_t lines = 0, pos = 0;
    // The count limit also keeps the loop finite: without a newline find gives npos, and npos + 1
    // wraps to 0, back to the first line.
    while (lines < 16 && text[pos] == '#') {
        pos = text.find('\n', pos) + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 16u);
    EXPECT_EQ(text.compare(pos, 10, "\n[player1]"), 0);
    EXPECT_NE(text.find("# assert the input:  cross = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = X\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);
    EXPECT_NE(text.find("[player5]"), std::string::npos);
    EXPECT_NE(text.find("[guncon]\n# GunCon light gun"), std::string::npos);
    EXPECT_NE(text.find("a              = Mouse3, A\n"), std::string::npos);
    EXPECT_NE(text.find("offscreen_shot = W\n\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The anchor may be a file beside which the binds live.
    EXPECT_EQ(init((dir / "kestrivel").string()), "[Keybinds] Loaded " + path + "\n");
    // Without a separator there is no directory to keep, so the bare file name comes back. A
    // backslash counts as a separator too.
    EXPECT_STREQ(derive_ini_path(""), "keybinds.ini");
    EXPECT_STREQ(derive_ini_path("relative"), "keybinds.ini");
    EXPECT_STREQ(derive_ini_path("data\\"), "data\\keybinds.ini");
}

TEST_F(Keybinds, KeyNames) {
    // Names match whatever their case, and aliases such as LMB share a code. Mouse buttons are 512
    // plus their number, so Mouse5 is 517; a sixth button or an unknown name gives 0, the same
    // value as unbound.
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"X", 27},     {"Right Shift", 229}, {"Keypad +", 87},     {"Mouse1", 513}, {"mouse5", 517}, {"LMB", 513},
        {"esc", 41},   {"mouse x2", 517},    {"Mouse Right", 515}, {"rctrl", 228},  {"None", 0},     {"", 0},
        {"mouse6", 0}, {"nosuchkey", 0}};
    for (const Case& k : cases) EXPECT_EQ(keybinds_code_from_name(k.name), k.code) << k.name;
}

TEST_F(Keybinds, FileSectionsAndDefaultsForEmptyPlayers) {
    testsupport::write_text(dir / "keybinds.ini",
                            "[player1]\n"
                            "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\n"
                            "square = None\ntriangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\nl3 = None\n"
                            "r3 = None\nstart = None\nselect = None\nls_up = None\nls_down = None\nls_left = None\n"
                            "ls_right = None\nrs_up = None\nrs_down = None\nrs_left = None\nrs_right = none, Mouse1\n"
                            "[player2]\n"
                            "Cross = J\n"
                            "[Player2]\n"
                            "circle = K\n"
                            "[player9]\n"
                            "square = K\n"
                            "[guncon]\n"
                            "trigger = Space, lmb\n");
    init(dir.path().string());
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);  // all None: defaults again
    // The lone alternate in the file survives the return to defaults, so it does not count as a
    // bind when player 1 is judged empty.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 23), 513);
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 13);  // J
    // Button names ignore case but section names do not: the K under [Player2] does not reach
    // player 2's circle.
    EXPECT_EQ(psx_keybinds_get_button(2, 5), 22);  // untouched: S
    EXPECT_EQ(psx_keybinds_guncon_get(0, false), 44);
    EXPECT_EQ(psx_keybinds_guncon_get(0, true), 513);
    EXPECT_EQ(psx_keybinds_guncon_get(1, false), 515);  // slots not in the file go back to defaults
    const auto j = keys_down({13});
    // Cross is bit 14, so pressing it turns 0xFFFFFFFF into 0xFFFFFFFF - 0x4000 = 0xFFFFBFFF.
    EXPECT_EQ(psx_keybinds_pad_word(j.data(), 2), 0xFFFFBFFFu);
    const auto x = keys_down({27});
    EXPECT_EQ(psx_keybinds_pad_word(x.data(), 2), 0xFFFFFFFFu);
    EXPECT_EQ(psx_keybinds_pad_word(x.data(), 1), 0xFFFFBFFFu);
    // Player 6 is out of range and reads as nothing pressed; falling back to player 1, as the
    // alternate setter does with player 9, would show cross here.
    EXPECT_EQ(psx_keybinds_pad_word(x.data(), 6), 0xFFFFFFFFu);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFFFFFFu);
}

TEST_F(Keybinds, KeyBoundOncePerPlayer) {
    psx_keybinds_set_button_alt(1, 5, 13);  // J as circle's alternate
    psx_keybinds_set_button(1, 4, 13);      // then cross's primary
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 13);
    psx_keybinds_set_button_alt(1, 6, 13);  // then square's alternate
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 13);
    psx_keybinds_set_button(2, 4, 13);  // another player is independent
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 13);
    psx_keybinds_set_button_alt(9, 7, 14);  // out of range: player 1, no removal
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 7), 14);
    psx_keybinds_set_button(1, 24, 13);
    EXPECT_EQ(psx_keybinds_button_name(24), std::string("?"));
    // The X is part of the label and not a key: cross has no primary bind left at this point.
    EXPECT_EQ(psx_keybinds_button_label(4), std::string("Cross (X)"));
}

TEST_F(Keybinds, SuppressionLastsUntilRelease) {
    const auto held = keys_down({27});
    const auto none = keys_down({});
    psx_keybinds_suppress_control(1, 27);
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, 27));
    uint8_t host[512];
    psx_keybinds_host_keys(held.data(), host);
    EXPECT_EQ(host[27], 0);
    EXPECT_EQ(psx_keybinds_pad_word(held.data(), 1), 0xFFFFFFFFu);
    EXPECT_EQ(psx_keybinds_pad_word(held.data(), 1), 0xFFFFFFFFu);  // still held: still hidden
    // Suppression ends because this call sees the key up. Without a poll in between, the next
    // press would still be hidden.
    EXPECT_EQ(psx_keybinds_pad_word(none.data(), 1), 0xFFFFFFFFu);  // released: suppression ends
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 27));
    EXPECT_EQ(psx_keybinds_pad_word(held.data(), 1), 0xFFFFBFFFu);
    psx_keybinds_suppress_control(1, 27);
    psx_keybinds_release_control(1, 27);
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 27));
}

TEST_F(Keybinds, SticksDpadAndSessionRows) {
    // With opposite keys held, 79 beats 80 and 81 beats 82, so both pairs give 255 and not the
    // centre.
    struct Case {
        std::initializer_list<int> keys;
        uint8_t s0, s1;
    } cases[] = {{{80}, 0, 128}, {{79}, 255, 128}, {{80, 79}, 255, 128}, {{82, 81}, 128, 255}, {{}, 128, 128}};
    for (const Case& k : cases) {
        const auto keys = keys_down(k.keys);
        uint8_t s[4] = {128, 128, 128, 128};
        psx_keybinds_sticks(keys.data(), 1, s);
        EXPECT_EQ(s[0], k.s0);
        EXPECT_EQ(s[1], k.s1);
        EXPECT_EQ(s[2], 128);
        EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 1), k.keys.size() > 0);
    }
    int32_t session[24] = {};
    session[4] = 14;  // K presses cross
    EXPECT_EQ(psx_keybinds_set_session_player(3, session), 1);
    EXPECT_EQ(psx_keybinds_set_session_player(0, session), 0);
    const auto k = keys_down({14, 27});
    EXPECT_EQ(psx_keybinds_pad_word(k.data(), 3), 0xFFFFBFFFu);
    const auto x = keys_down({27});
    // A session row replaces the player's stored binds outright: its zero slots are unbound, and X
    // no longer presses cross until the row is cleared.
    EXPECT_EQ(psx_keybinds_pad_word(x.data(), 3), 0xFFFFFFFFu);
    psx_keybinds_clear_session_players();
    EXPECT_EQ(psx_keybinds_pad_word(x.data(), 3), 0xFFFFBFFFu);
}

}  // namespace
