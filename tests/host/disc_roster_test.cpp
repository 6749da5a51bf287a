// Roster positions, serial keys and the program's own discs of a multi-disc title.
#include "host/disc_roster.h"

#include <gtest/gtest.h>

#include "host/disc_setup.h"

namespace fs = std::filesystem;
using namespace KestrivelV4;

namespace {

// A match on folder and stem comes first; failing that, a stem that occurs once in the roster is
// enough. Anything else gives -1.
TEST(DiscRoster, IndexMatchesTheSameFileWrittenDifferently) {
    // The second entry has its own dot segment and capital letter, so the roster side must be
    // normalised as well as the path looked up.
    const std::vector<fs::path> roster = {"/games/set/disc 1.bin", "/games/set/./Disc 2.bin", "/other/x/disc 3.cue"};
    struct Case {
        const char* path;
        int32_t index;
    } cases[] = {
        {"", -1},
        {"/GAMES/Set/disc 2.CUE", 1},         // case, dot segment and extension ignored
        {"/games/set/sub/../disc 1.iso", 0},  // lexical normalisation
        {"/copied/elsewhere/DISC 3.bin", 2},  // unique stem in another folder
        {"/games/set/disc 4.bin", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(disc_roster_index(roster, c.path), c.index) << c.path;
}

TEST(DiscRoster, SharedStemInAnotherFolderIsNotFound) {
    // Both entries have the stem "game", so from folder /c it could mean either one and gives -1;
    // from /b the folder decides. An empty entry does not match an empty path.
    const std::vector<fs::path> roster = {"/a/game.bin", "/b/game.bin"};
    EXPECT_EQ(disc_roster_index(roster, "/c/game.bin"), -1);
    EXPECT_EQ(disc_roster_index(roster, "/b/GAME.cue"), 1);
    EXPECT_EQ(disc_roster_index({""}, ""), -1);
}

// A key is upper case with one hyphen before the digits. Five letters are cut to four, and text
// after the fifth digit is dropped. With fewer digits, as in "ABC-123", the text is only put in
// upper case.
TEST(DiscRoster, SerialKeys) {
    struct Case {
        const char* in;
        const char* key;
    } cases[] = {
        {"sces-12345", "SCES-12345"},  {"SCES 12345", "SCES-12345"},
        {"Sces_123.45", "SCES-12345"}, {"SCES12345", "SCES-12345"},
        {"ABCDE12345", "ABCD-12345"},  {"slps-01234xyz", "SLPS-01234"},
        {"ABC-123", "ABC-123"},        {"a-1", "A-1"},
        {"sces-1234", "SCES-1234"},
    };
    for (const Case& c : cases) EXPECT_EQ(disc_roster_serial_key(c.in), c.key) << c.in;
}

TEST(DiscRoster, SerialListShowsKeysAndSkipsEmptyEntries) {
    EXPECT_EQ(disc_roster_serial_list({"SCES-12345", "", "sles_012.34"}), "SCES-12345, SLES-01234");
    // Text that does not form a serial is shown as written, so "abc" stays in lower case here,
    // although the key function turns "a-1" into "A-1".
    EXPECT_EQ(disc_roster_serial_list({"odd one", "abc"}), "odd one, abc");
    EXPECT_EQ(disc_roster_serial_list({"", ""}), "");
}

TEST(DiscRoster, ProgramSubsetSkipsPositionsOutsideTheRoster) {
    const std::vector<fs::path> roster = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
    // An empty list means the whole roster. Positions count from 1, so of 0, -3, 4 and 3 only the
    // last lies within three discs; a repeated position is kept twice.
    EXPECT_EQ(disc_roster_program_subset(roster, {}), roster);
    EXPECT_EQ(disc_roster_program_subset(roster, {0, -3, 4, 3}), std::vector<fs::path>{"/d/3.cue"});
    EXPECT_EQ(disc_roster_program_subset(roster, {2, 2}), (std::vector<fs::path>{"/d/2.cue", "/d/2.cue"}));
}

// An empty result and the fallback are different answers: empty when a serial list exists but has
// nothing for this path, the fallback when there is no list or the program does not run that disc.
TEST(DiscRoster, ExpectedSerial) {
    const std::vector<fs::path> roster = {"/d/1.cue", "/d/2.cue", "/d/3.cue"};
    const std::vector<std::string> serials = {"SLUS-00001", "", "SLUS-00003"};
    struct Case {
        std::vector<std::string> serials;
        std::vector<int32_t> program;
        const char* path;
        const char* expected;
    } cases[] = {
        {{}, {}, "/d/1.cue", "FALLBACK"},         // no serials: the fallback, also for a roster disc
        {serials, {}, "/d/1.cue", "SLUS-00001"},  // its own serial
        {serials, {}, "/d/2.cue", ""},            // no serial for that position
        {serials, {}, "/elsewhere/x.cue", ""},    // outside the roster
        {serials, {1}, "/d/3.cue", "FALLBACK"},   // a disc this program does not run
        {serials, {1, 3}, "/d/3.cue", "SLUS-00003"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disc_roster_expected_serial(roster, c.serials, c.program, c.path, "FALLBACK"), c.expected) << c.path;
}

// Case and separators do not matter, and three letters can be enough, as in "LSP". An unknown
// prefix or too short a text gives an empty label.
TEST(DiscRoster, RegionLabels) {
    struct Case {
        const char* serial;
        const char* label;
    } cases[] = {{"slus_012.34", "(USA)"},  {"LSP-12345", "(USA)"}, {"SCES-00001", "(Europe)"},
                 {"SLPM-86000", "(Japan)"}, {"PAPX-90001", ""},     {"SC", ""}};
    for (const Case& c : cases) EXPECT_EQ(region_label_from_serial(c.serial), c.label) << c.serial;
}

}  // namespace
