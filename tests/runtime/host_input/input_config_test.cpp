/*
 * Checks how input.ini becomes the gamepad maps: the grammar of one source list first, then whole
 * files loaded from a temporary directory. Each load fills the global controller_map, the maps by
 * GUID and the deadzone, and the tests look up rows there by name. The same load reads
 * keybinds.ini, so files that cannot be read are tried for both.
 */
#include "host/input/input_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/input/hotkey_map.h"
#include "test_support.h"

namespace {

using Sources = std::vector<PadSource>;

// Order matters here: the same sources listed in another order count as different.
bool operator_eq(const Sources& a, const Sources& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].code != b[i].code) return false;
    return true;
}

std::string show(const Sources& s) {
    std::string t;
    for (const auto& p : s) t += "{" + std::to_string(p.kind) + "," + std::to_string(p.code) + "}";
    return t;
}

// An unknown name yields an empty list, just like a row with no sources, so a check for emptiness
// cannot tell the two apart. The list is static because a reference to it is returned.
const Sources& row(const ControllerMap& m, const char* name) {
    for (const auto& r : m)
        if (std::string(r.name) == name) return r.sources;
    static const Sources none;
    return none;
}

// A source is a kind and an SDL index: kind 1 is a button, 2 an axis pushed positive, 3 an axis
// pushed negative. So "LeftY-" is {3, 1} and "RT" is {2, 5}. A trigger may leave out its sign and
// counts as positive, but a stick axis without one is dropped, and a sign after a button is
// ignored. Unknown words vanish without spoiling the rest of the list.
TEST(InputConfig, SourceGrammar) {
    struct Case {
        const char* text;
        Sources want;
    } cases[] = {
        {"a, rightshoulder", {{1, 0}, {1, 10}}},
        {"none", {}},
        {" , disabled,", {}},
        {"lefttrigger-", {{3, 4}}},
        {"RT", {{2, 5}}},
        {"lefty", {}},
        {"LeftY-", {{3, 1}}},
        {"rightx+", {{2, 2}}},
        {"a+", {{1, 0}}},
        {"lsup, rsright", {{3, 1}, {2, 2}}},
        {"View, menu, dpadleft", {{1, 4}, {1, 6}, {1, 13}}},
        {"south, east, west, north", {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"misc1, paddle1, touchpad", {{1, 15}, {1, 16}, {1, 20}}},
        {"bogus, +, -", {}},
    };
    for (const Case& k : cases) {
        const Sources got = parse_source_list(k.text);
        EXPECT_TRUE(operator_eq(got, k.want)) << k.text << " gave " << show(got);
    }
}

class InputFile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void load(const std::string& text) {
        testsupport::write_text(dir / "input.ini", text);
        load();
    }
    // Loads whatever the directory holds at that moment, so calling it without writing input.ini
    // first exercises the absent-file path. The loader's standard output is kept in out for the
    // test to search.
    void load() {
        ::testing::internal::CaptureStdout();
        load_input_config_from(dir.path(), dir / "keybinds.ini");
        out = ::testing::internal::GetCapturedStdout();
    }
    std::string out;
};

TEST_F(InputFile, MissingFileIsWrittenExactlyAndDefaultsApply) {
    controller_deadzone = 3277;
    load();
    const std::string text = testsupport::read_text(dir / "input.ini");
    EXPECT_EQ(text.size(), 872u);
    EXPECT_EQ(text, input_config_default_text());
    EXPECT_NE(text.find("; Axis capture may append +/\xE2\x88\x92; both"), std::string::npos);
    EXPECT_NE(text.find("\n[mapping]\nup = dpup\n"), std::string::npos);
    // The last line is 19 characters long with its newline, so this also proves that nothing
    // follows it.
    EXPECT_EQ(text.substr(text.size() - 19), "rs_right = rightx+\n");
    EXPECT_TRUE(operator_eq(row(controller_map, "cross"), {{1, 0}}));
    EXPECT_TRUE(operator_eq(row(controller_map, "ls_up"), {{3, 1}}));
    EXPECT_TRUE(operator_eq(row(controller_map, "l2"), {{2, 4}}));
    // Reading it back changes nothing, and the keyboard binds come along.
    load();
    EXPECT_TRUE(operator_eq(row(controller_map, "select"), {{1, 4}}));
    EXPECT_NE(out.find("[Keybinds] Loaded "), std::string::npos);
}

TEST_F(InputFile, FifosInPlaceOfTheFilesAreNeitherReadNorReplaced) {
    // Opening a FIFO for reading waits until a writer appears, so a loader that opened these by
    // name without checking would hang here.
    for (const char* name : {"input.ini", "keybinds.ini", "config.ini"})
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    load();
    host_keymap_load((dir / "config.ini").c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string fifo = "is a FIFO, not a regular file";
    EXPECT_NE(err.find((dir / "input.ini").string() + ": cannot be read (" + fifo +
                       "); the built-in gamepad mapping applies"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find((dir / "keybinds.ini").string() + " cannot be read (" + fifo + "); the default key bindings apply"),
        std::string::npos)
        << err;
    // The default text is written when input.ini does not exist. A FIFO does exist, so it must be
    // left in place.
    for (const char* name : {"input.ini", "keybinds.ini", "config.ini"})
        EXPECT_TRUE(std::filesystem::is_fifo(dir / name));
    EXPECT_TRUE(operator_eq(row(controller_map, "cross"), {{1, 0}}));
}

// A file of one line without an end, or larger than any the player writes, is not read either.
TEST_F(InputFile, HugeFilesAreNotRead) {
    for (const char* name : {"input.ini", "keybinds.ini"}) {
        testsupport::write_text(dir / name, "");
        // This is 1048577 bytes, one more than the limit in the message, so the test sits right at
        // the boundary.
        std::filesystem::resize_file(dir / name, (1 << 20) + 1);
    }
    ::testing::internal::CaptureStderr();
    load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string huge = "is larger than 1048576 bytes";
    EXPECT_NE(err.find((dir / "input.ini").string() + ": cannot be read (" + huge +
                       "); the built-in gamepad mapping applies"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find((dir / "keybinds.ini").string() + " cannot be read (" + huge + "); the default key bindings apply"),
        std::string::npos)
        << err;
    // An unchanged size shows that the defaults were not written over the player's file.
    for (const char* name : {"input.ini", "keybinds.ini"})
        EXPECT_EQ(std::filesystem::file_size(dir / name), (1u << 20) + 1);
    EXPECT_TRUE(operator_eq(row(controller_map, "cross"), {{1, 0}}));
}

TEST_F(InputFile, SectionsKeysAndComments) {
    load(
        "[controller]\r\n"
        "deadzone = 99999\r\n"
        "[mapping]\n"
        "cross = a, rightshoulder ; also R1\n"
        "circle = x   # comment\n"
        "noequals\n"
        "bogusrow = a\n"
        "[mapping.0300aabb]\n"
        "cross = b\n"
        "[mapping]\n"
        "square = y\n"
        "[launcher.pages]\n"
        "square = a\n"
        "[MAPPING.0300AABB]\n"
        "triangle = none\n");
    // Values out of range are clamped to 0..32767: 99999 becomes 32767, and -5 in the second load
    // becomes 0.
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_TRUE(operator_eq(row(controller_map, "cross"), {{1, 0}, {1, 10}}));
    EXPECT_TRUE(operator_eq(row(controller_map, "circle"), {{1, 2}}));
    // The [mapping] section is opened a second time and goes on changing the common map. The
    // "square = a" under [launcher.pages] belongs to another section and has no effect.
    EXPECT_TRUE(operator_eq(row(controller_map, "square"), {{1, 3}}));
    // The GUID is compared without regard to case, so both spellings of the section fill one map.
    ASSERT_EQ(controller_maps_by_guid.count("0300aabb"), 1u);
    const ControllerMap& g = controller_maps_by_guid["0300aabb"];
    // A copy of the map as it stood at the section, then changed by it.
    EXPECT_TRUE(operator_eq(row(g, "cross"), {{1, 1}}));
    EXPECT_TRUE(operator_eq(row(g, "circle"), {{1, 2}}));
    // The common map got "square = y" after this copy was made, so the copy keeps the default {1,
    // 2}. Reopening the section did not copy again, or cross would have lost its {1, 1}.
    EXPECT_TRUE(operator_eq(row(g, "square"), {{1, 2}}));
    EXPECT_TRUE(row(g, "triangle").empty());

    // A load starts from the defaults: the maps by GUID and the changed cross from the first text
    // are gone.
    load("[controller]\ndeadzone = -5\n");
    EXPECT_EQ(controller_deadzone, 0);
    EXPECT_TRUE(controller_maps_by_guid.empty());
    EXPECT_TRUE(operator_eq(row(controller_map, "cross"), {{1, 0}}));
}

TEST_F(InputFile, DisabledEmptiesEveryMap) {
    // A word that is not understood leaves the controller enabled.
    load("[mapping.abc]\ncross = b\n[controller]\nenabled = maybe\n");
    EXPECT_FALSE(row(controller_map, "cross").empty());
    // The switch stands after the mapping, so it has to empty maps that are already filled, those
    // by GUID included.
    load("[mapping.abc]\ncross = b\n[controller]\nenabled = OFF\n");
    for (const auto& r : controller_map) EXPECT_TRUE(r.sources.empty()) << r.name;
    for (const auto& r : controller_maps_by_guid["abc"]) EXPECT_TRUE(r.sources.empty()) << r.name;
}

}  // namespace
