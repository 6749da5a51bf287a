// Game options bound to guest RAM: the values file read at start, the answer given when the game
// stores an option's default, and the file written back at exit.
#include "psx/game_options_ram.h"

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "test_support.h"

namespace {

// The score sits two bytes on, so that its halfword is aligned and does not overlap the byte at
// kLives.
constexpr uint32_t kLives = 0x800F0100u, kScore = 0x800F0102u;

class GameOptions : public CpuFixture {
protected:
    // Must stay declared before file: members are initialised in this order, and file is built
    // from dir.
    testsupport::TempDir dir;
    std::filesystem::path file = dir / "game.options";

    // "lives" (1 byte, 0..20) and "score" (2 bytes, no range).
    void configure() {
        // Parallel arrays: index i of all five describes one option, and the count of 2 passed
        // below has to match their length. The full int32_t limits are how score says it has no
        // range.
        const uint32_t addrs[] = {kLives, kScore}, sizes[] = {1, 2};
        const char* names[] = {"lives", "score"};
        const int32_t mins[] = {0, INT32_MIN}, maxs[] = {20, INT32_MAX};
        game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 2);
    }
    // Host writes put the values straight into RAM without asking psx_game_option_store, so a save
    // finds exactly these fields.
    void set_ram(uint32_t lives, uint32_t score) {
        psx_host_write_byte(kLives, lives);
        psx_host_write_half(kScore, score);
    }
};

// Compared as part of the whole file, so a changed word or line break in the header fails every
// case that expects a file.
const char* const kHead = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

// Each case gives the store a default of 3 or 100 and expects either that number back or the one
// from the file. The file's numbers follow C prefixes: 0x10 is 16 and 010 is 8. The version line
// counts wherever it stands: in the last case score=9 comes before format_version=2 and is still
// not used.
TEST_F(GameOptions, SavedValuesReplaceTheDefaultsTheGameStores) {
    struct Case {
        const char* label;
        const char* file;  // null: no file
        uint32_t lives, score;
    } cases[] = {
        {"no file", nullptr, 3, 100},
        {"hexadecimal, octal and decimal", "format_version=1\nlives=0x10\nscore=010\n", 16, 8},
        {"out of range keeps the default", "lives=21\nscore=7\n", 3, 7},
        {"a later line wins", "lives=2\n# comment\n\nlives=4\n", 4, 100},
        {"names are exact", "Lives=5\nlives =5\nscore\n", 3, 100},
        {"a newer format loads nothing", "score=9\nformat_version=2\nlives=5\n", 3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The directory is shared by all cases of this test, so a file left by the case before
        // would be loaded by one that wants none.
        std::filesystem::remove(file);
        if (c.file) testsupport::write_text(file, c.file);
        // Comes after the write, because the file is read when the options are configured.
        // Configuring again also has to drop the values loaded for the previous case.
        configure();
        EXPECT_EQ(psx_game_option_store(kLives, 3), c.lives);
        EXPECT_EQ(psx_game_option_store(kScore & 0x1FFFFFFFu, 100), c.score);  // any segment of the address
        EXPECT_EQ(psx_game_option_store(0x800F0200u, 55), 55u);               // not an option
    }
}

// Zeros in RAM are saved only if a file gave values before: with none loaded and both fields 0 no
// file appears, while lives=5 on disk and zeros in RAM gives lives=0. Numbers are written in
// decimal, so 0x1234 comes out as 4660.
TEST_F(GameOptions, TheFileIsWrittenAtExitWithTheFieldsInRam) {
    struct Case {
        const char* label;
        const char* before;  // null: no file
        uint32_t lives, score;
        const char* after;  // null: no file
    } cases[] = {
        {"nothing set, nothing loaded: no file", nullptr, 0, 0, nullptr},
        {"a run that changed the values", "lives=5\nscore=1\n", 7, 0x1234, "lives=7\nscore=4660\n"},
        {"loaded values are saved even as zeros", "lives=5\n", 0, 0, "lives=0\nscore=0\n"},
        {"first values of a game", nullptr, 9, 0, "lives=9\nscore=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(file);
        if (c.before) testsupport::write_text(file, c.before);
        configure();
        set_ram(c.lives, c.score);
        game_options_save_now();
        ASSERT_EQ(std::filesystem::exists(file), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(testsupport::read_text(file), std::string(kHead) + c.after);
        }
    }
}

// The RAM values differ from the file's, so a save that did go through would show in the
// comparison. Both the version and the unknown key have to survive byte for byte.
TEST_F(GameOptions, ANewerProgramsFileIsLeftAlone) {
    const std::string newer = "format_version=3\nlives=5\nextra=1\n";
    testsupport::write_text(file, newer);
    configure();
    set_ram(8, 8);
    testing::internal::CaptureStderr();
    game_options_save_now();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testsupport::read_text(file), newer);
    EXPECT_NE(err.find("game options not saved: " + file.string() + " was written in a newer format"),
              std::string::npos)
        << err;
}

TEST_F(GameOptions, AtMostThirtyTwoOptionsAreBound) {
    std::vector<uint32_t> addrs, sizes(40, 1);
    std::vector<std::string> text;
    std::vector<const char*> names;
    for (uint32_t i = 0; i < 40; ++i) {
        addrs.push_back(0x800F0100u + i);
        text.push_back("o" + std::to_string(i));
        // A nonzero byte in each field makes the save write a file at all, and gives every bound
        // option the same line ending, "=1".
        psx_host_write_byte(addrs.back(), 1);
    }
    // Taken in a second loop, once text has stopped growing: a push_back that reallocates would
    // move the strings and leave earlier c_str() pointers dangling.
    for (const auto& t : text) names.push_back(t.c_str());
    // Null range arrays mean no limits for any option. All 40 are offered, so the cut has to be
    // made by the callee.
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 40);
    game_options_save_now();
    const std::string saved = testsupport::read_text(file);
    // Indexes start at 0, so o31 is the thirty-second option and the last one kept, and o32 is the
    // first one left out.
    EXPECT_NE(saved.find("o31=1\n"), std::string::npos);
    EXPECT_EQ(saved.find("o32="), std::string::npos);
}

// The debug view is JSON whatever the path and names hold: control characters are escaped, not
// dropped (a dropped one would name a different file).
TEST_F(GameOptions, TheDebugViewEscapesControlCharacters) {
    const std::filesystem::path odd = dir / "a\tb\"c.options";
    const uint32_t addrs[] = {kLives}, sizes[] = {1};
    // A name of control characters only: each becomes six characters in the reply.
    const std::string name(31, '\x01');
    const char* names[] = {name.c_str()};
    game_options_configure(odd.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    char buf[2048];
    // The returned count is taken as the length of the text, so a wrong count shows up in the
    // check of the last three characters.
    const std::string json(buf, size_t(game_options_debug_json(buf, sizeof buf)));
    EXPECT_NE(json.find("a\\u0009b\\\"c.options\","), std::string::npos) << json;
    std::string escaped;
    for (int i = 0; i < 31; ++i) escaped += "\\u0001";
    EXPECT_NE(json.find("{\"name\":\"" + escaped + "\",\"addr\":\"0x800F0100\","), std::string::npos) << json;
    // The closing brackets show that the reply was not cut short, although the name alone grows
    // from 31 to 186 characters.
    EXPECT_EQ(json.substr(json.size() - 3), "}]}") << json;
}

}  // namespace
