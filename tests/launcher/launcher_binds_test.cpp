// The launcher's PS1 bind stores against the runtime's readers of the same files: the launcher
// opens and writes keybinds.ini and input.ini, the runtime loads them, and both agree.
#include "launcher/launcher_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "host/input/players.h"
#include "launcher/binds/bind_file_lines.h"
#include "launcher/binds/gb_binds_store.h"
#include "launcher/binds/generic_keybinds_store.h"
#include "launcher/binds/genesis_binds_store.h"
#include "launcher/binds/n64_binds_store.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/nes_binds_store.h"
#include "launcher/binds/pad_binds_store.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/binds/psx_keyboard_profiles.h"
#include "launcher/binds/snes_gamepad_order.h"
#include "launcher/binds/snes_pad_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

namespace {

// The working folder is the default home of several stores' files (the generic keyboard store of
// the SNES and GBA profiles among them), so a case that works there changes it for the duration.
class WorkingFolder {
public:
    // The initializer list reads the current folder before the body changes it, so was_ holds the
    // folder to return to. The change is process-wide, and the filesystem call throws when dir
    // does not exist.
    explicit WorkingFolder(const fs::path& dir) : was_(fs::current_path()) { fs::current_path(dir); }
    // Declare the guard after the TempDir it points into: locals are destroyed in reverse order,
    // so the process has left the folder by the time that TempDir goes.
    ~WorkingFolder() { fs::current_path(was_); }
    // A copy would put the old folder back a second time when it ends, possibly in the middle of
    // another guard's lifetime.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path was_;
};

// The whole binary runs in an empty folder of its own and must leave it empty: a case that writes
// into the working folder instead of its own temporary one fails here, and never into the build's.
class WorkingFolderStaysEmpty : public testing::Environment {
public:
    void SetUp() override {
        // The order matters: folder_ enters the path that dir_ owns, so the directory has to exist
        // first.
        dir_ = std::make_unique<testsupport::TempDir>();
        folder_ = std::make_unique<WorkingFolder>(dir_->path());
    }
    void TearDown() override {
        // The listing runs while the folder still exists. ADD_FAILURE does not stop the loop, so
        // every leftover at the top level is named, one failure for each entry.
        for (const auto& entry : fs::directory_iterator(dir_->path()))
            ADD_FAILURE() << "a case left " << entry.path().filename() << " in the working folder";
        // Reverse of SetUp: the process steps out of the folder before dir_ lets go of it.
        folder_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<testsupport::TempDir> dir_;
    std::unique_ptr<WorkingFolder> folder_;
};
// The constant exists for its initializer, which registers the environment before main starts
// running tests. GoogleTest takes ownership of the object, so nothing here may delete it.
testing::Environment* const kWorkingFolderStaysEmpty = testing::AddGlobalTestEnvironment(new WorkingFolderStaysEmpty);

// The value of key in section of an ini text, trimmed; "?" when absent.
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
    // Stays empty until the first header, so a key above any header is found by asking for section
    // "".
    std::string current;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without LF ends at the end of the text. at then becomes size + 1, which ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] == '[') {
            // For "[player1]" the closing bracket is at 8, so substr(1, 7) gives player1. The name
            // keeps its case, and the comparison below is exact, so [KeyMap] and [keymap] are
            // different sections here.
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        // Drops the padding that lines up the equals signs: "up        " becomes "up". Leading
        // characters stay, so a commented line such as "# Rewind = F1" has the key "# Rewind" and
        // does not match Rewind.
        k.erase(k.find_last_not_of(' ') + 1);
        // The first match wins, so a repeated key later in the section is not seen. The value runs
        // from its first non-blank character to the end of the line.
        if (current == section && k == key) return line.substr(line.find_first_not_of(' ', eq + 1));
    }
    // The marker keeps an absent key apart from one written as "none", a difference the pad
    // comparison below depends on.
    return "?";
}

// Flattens a source list into text such as "1:0 2:3 ", so that two lists compare in order and a
// failure prints both. An empty list gives the empty string.
std::string keys_of(const std::vector<PadSource>& v) {
    std::string s;
    for (const PadSource& p : v) s += std::to_string(p.kind) + ":" + std::to_string(p.code) + " ";
    return s;
}

// One scenario: the file as found, whether the launcher also saves after opening it, and one key
// to look up in the result. Opening alone may rewrite the file, which is why save = false can go
// with unchanged = false.
struct Row {
    const char* name;
    const char* file;     // "keybinds.ini" or "input.ini"
    const char* before;   // null: no file; "runtime": the runtime's own default file
    bool save;            // a launcher write after opening
    const char* section;  // then the written file holds key = value there
    const char* key;
    const char* value;
    bool unchanged;  // the file's bytes are as before
};

// Keyboard rows: [player1] with just up = W comes back with the default Up, while a lone cross = K
// for player 2 is kept. Pad rows not about missing stick keys carry ls_up = lefty-, since a file
// without stick keys is filled in at open. Out-of-range deadzones are clamped, 250 to 100 and -5
// to 0. Up and down both on dpdown is a doubled direction and is healed; a swap still has both
// directions, so its file stays byte for byte the same.
const Row kRows[] = {
    {"alternate mouse button", "keybinds.ini", "[player1]\ncross = X, Mouse1\n", true, "player1", "cross", "X, Mouse1",
     false},
    {"runtime default keybinds", "keybinds.ini", "runtime", true, "player3", "select", "Right Shift", false},
    {"foreign keybinds", "keybinds.ini", "[player1]\nup = W\n", false, "player1", "up", "Up", false},
    {"player 2 only", "keybinds.ini", "[player2]\ncross = K\n", true, "player2", "cross", "K", false},
    {"pad ini without stick keys", "input.ini", "[mapping]\nup = dpup\ncross = a, leftshoulder\n", false, "mapping",
     "ls_up", "lefty-", false},
    {"first source only", "input.ini", "[mapping]\nup = dpup\ncross = a, leftshoulder\n", false, "mapping", "cross",
     "a", false},
    {"runtime default pad ini", "input.ini", "runtime", false, "mapping", "rs_right", "rightx+", true},
    {"l1 None", "input.ini", "[mapping]\nl1 = None\nls_up = lefty-\n", true, "mapping", "l1", "none", false},
    {"l1 disabled", "input.ini", "[mapping]\nl1 = disabled\nls_up = lefty-\n", true, "mapping", "l1", "none", false},
    {"deadzone above 100", "input.ini", "[mapping]\nls_up = lefty-\n[mapping.abc]\ndeadzone = 250\n", true,
     "mapping.abc", "deadzone", "100", false},
    {"deadzone below 0", "input.ini", "[mapping]\nls_up = lefty-\n[mapping.abc]\ndeadzone = -5\n", true, "mapping.abc",
     "deadzone", "0", false},
    {"healed d-pad", "input.ini", "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n", false, "mapping", "up",
     "dpup", false},
    {"d-pad swap left alone", "input.ini", "[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n", false, "mapping",
     "up", "dpdown", true},
};

TEST(LauncherBinds, LauncherWritesAndRuntimeReadersAgree) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        // A folder of its own for each row, so no file written for one row can be found by the
        // next.
        testsupport::TempDir dir;
        const fs::path file = dir / r.file;
        const bool keys = std::string(r.file) == "keybinds.ini";
        // "runtime" is a marker and not file text, so it is compared before the string could be
        // written out as contents.
        if (r.before && std::string(r.before) == "runtime") {
            // The keybinds initializer is given the folder and creates the file itself. The pad
            // side offers its default as text, which the test has to write.
            if (keys)
                psx_keybinds_init(dir.path().c_str());
            else
                write_text(file, input_config_default_text());
            // Without this stop, a runtime that wrote nowhere would turn the row into a silent
            // test of the missing-file case.
            ASSERT_TRUE(fs::exists(file));
        } else if (r.before) {
            write_text(file, r.before);
        }
        // Taken before the launcher touches the file. A missing file counts as empty text.
        const std::string before = fs::exists(file) ? read_text(file) : "";
        if (keys) {
            dui_psx_binds_init(file.c_str());
            if (r.save) dui_psx_binds_save(file.c_str());
        } else {
            dui_psx_pad_binds_init(file.c_str());
            // The empty name and the deadzone of -1 supply no new values. The write still happens,
            // so the deadzone rows get the file's own number back in its clamped form.
            if (r.save) dui_psx_pad_binds_remember(file.c_str(), "abc", "", -1);
        }
        const std::string after = read_text(file);
        // Compares two booleans, so a row fails both when the file changed unexpectedly and when
        // an expected rewrite did not happen.
        EXPECT_EQ(after == before, r.unchanged) << after;
        EXPECT_EQ(ini_value(after, r.section, r.key), r.value) << after;
        EXPECT_EQ(after.find("\r"), std::string::npos);

        if (keys) {
            // rfind with position 0 can match only at the very start, so this tests that the file
            // begins with the header line.
            EXPECT_EQ(after.rfind("# Kestrivel Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
            // The section must be in the written file exactly when it was there before: the
            // launcher neither adds it nor drops it.
            EXPECT_EQ(after.find("[guncon]") == std::string::npos, before.find("[guncon]") == std::string::npos);
            // From here the runtime loads the file the launcher has just left, and both sides'
            // tables are compared slot by slot.
            psx_keybinds_init(file.c_str());
            // The two sides number their buttons independently, so each runtime row is matched to
            // a launcher index by name. The walk is bounded, and the assertion after it stops the
            // test before an unmatched index could be used.
            for (int row = 0; row < kKeybindRows; ++row) {
                int b = 0;
                while (b < kPsxKbInputs && std::string(dui_psx_binds_input_name(b)) != psx_keybinds_button_name(row))
                    ++b;
                ASSERT_LT(b, kPsxKbInputs) << psx_keybinds_button_name(row);
                for (int p = 0; p < kKeybindPlayers; ++p) {
                    // The runtime counts players from 1 and the launcher store from 0, hence p + 1
                    // on one side and p on the other. Slot 0 is the main key and slot 1 the
                    // alternate.
                    EXPECT_EQ(psx_keybinds_get_button(p + 1, row), dui_psx_binds_get_slot(file.c_str(), p, b, 0))
                        << p << " " << b;
                    EXPECT_EQ(psx_keybinds_get_button_alt(p + 1, row), dui_psx_binds_get_slot(file.c_str(), p, b, 1))
                        << p << " " << b;
                }
            }
        } else {
            load_input_config_from(dir.path(), dir / "keybinds.ini");
            // The size is asserted first because an empty table would let the loop below pass
            // without comparing anything.
            ASSERT_EQ(controller_map.size(), size_t(kButtonMapRows));
            for (const PsxButtonMap& row : controller_map) {
                std::string v = ini_value(after, "mapping", row.name);
                if (v == "?") {  // a key the file leaves out: both sides take its default
                    char label[48];
                    // The search for the launcher's index stops only at a match, so each runtime
                    // row must carry a name the launcher knows.
                    int b = 0;
                    while (std::string(dui_psx_binds_input_name(b)) != row.name) ++b;
                    // The empty GUID asks for the shared mapping, which supplies the default for a
                    // key the file does not hold.
                    dui_psx_pad_binds_label(file.c_str(), "", b, label, sizeof label);
                    v = label;
                }
                // An unbound control is written as "none", which has to become an empty list
                // before parsing so that it equals a row without sources.
                EXPECT_EQ(keys_of(row.sources), keys_of(parse_source_list(v == "none" ? "" : v))) << row.name;
            }
        }
    }
}

TEST(LauncherBinds, KeyboardStoreEditsAndProfiles) {
    testsupport::TempDir dir;
    const std::string ini = (dir / "keybinds.ini").string();
    dui_psx_binds_init(ini.c_str());
    const std::string fresh = read_text(ini);
    // Even the last of the five players has a section in a fresh file. Names are padded to ten
    // columns, as in "up" plus eight blanks.
    EXPECT_NE(fresh.find("\n[player5]\nup        = Up\n"), std::string::npos) << fresh;
    EXPECT_EQ(dui_psx_binds_is_default(ini.c_str(), 0), 1);

    // A key bound to one slot leaves the other.
    dui_psx_binds_set_slot(ini.c_str(), 0, 6, 1, 513);
    // The call without a slot writes slot 0. Code 513 sits in slot 1 at this point, so the bind
    // has to clear slot 1; otherwise the file would hold Mouse1 twice for cross.
    dui_psx_binds_set(ini.c_str(), 0, 6, 513);
    EXPECT_EQ(dui_psx_binds_get_slot(ini.c_str(), 0, 6, 0), 513);
    EXPECT_EQ(dui_psx_binds_get_slot(ini.c_str(), 0, 6, 1), 0);
    EXPECT_EQ(dui_psx_binds_is_default(ini.c_str(), 0), 0);
    EXPECT_EQ(ini_value(read_text(ini), "player1", "cross"), "Mouse1");
    dui_psx_binds_set(ini.c_str(), 7, 6, 4);  // out of range: nothing
    // Resets player index 0 alone. The byte comparison that follows therefore also shows that the
    // out-of-range edit of player 7 left nothing behind in the file.
    dui_psx_binds_reset(ini.c_str(), 0);
    EXPECT_EQ(read_text(ini), fresh);

    // A profile with [player1] only loads into player 3; a file without PS1-only keys is no profile.
    const std::string prof = (dir / "p.ini").string();
    // cross is a PS1-only key, so this one line is enough for the file to count as a profile.
    write_text(prof, "[player1]\ncross = K\n");
    EXPECT_EQ(dui_psx_binds_load_profile(ini.c_str(), 2, prof.c_str()), 1);
    EXPECT_EQ(dui_psx_binds_get(ini.c_str(), 2, 6), 14);
    // Up is missing from the profile and takes its default, scancode 82, instead of keeping
    // whatever the player had before.
    EXPECT_EQ(dui_psx_binds_get(ini.c_str(), 2, 0), 82);
    EXPECT_EQ(dui_psx_binds_matches_profile(ini.c_str(), 2, prof.c_str()), 1);
    write_text(prof, "[player1]\nup = K\n");
    EXPECT_EQ(dui_psx_binds_load_profile(ini.c_str(), 1, prof.c_str()), 0);
    // A refused file changes nothing: up is still 82 and not 14, the K that the file names.
    EXPECT_EQ(dui_psx_binds_get(ini.c_str(), 1, 0), 82);
    // A saved profile loads back into another player as the same row.
    EXPECT_EQ(dui_psx_binds_save_profile(ini.c_str(), 2, prof.c_str()), 1);
    EXPECT_EQ(dui_psx_binds_load_profile(ini.c_str(), 4, prof.c_str()), 1);
    EXPECT_EQ(dui_psx_binds_get(ini.c_str(), 4, 6), 14);
}

TEST(LauncherBinds, PadStoreRemembersPads) {
    testsupport::TempDir dir;
    const std::string ini = (dir / "input.ini").string();
    dui_psx_pad_binds_init(ini.c_str());
    const std::string fresh = read_text(ini);
    // The section appears only once a pad has been remembered; a fresh file holds the shared
    // mapping alone.
    EXPECT_EQ(fresh.find("\n[gamepads]"), std::string::npos);
    EXPECT_NE(fresh.find("[mapping]\nup        = dpup\n"), std::string::npos) << fresh;

    // "Gamepad" is too generic to tell pads apart, so the store builds a name from the last eight
    // digits of the GUID, here 11223344.
    dui_psx_pad_binds_remember(ini.c_str(), "0300aabbccddeeff11223344", "Gamepad", -1);
    char key[40], name[64];
    // The GUID copied into key is used for the edits that follow, hence the ASSERT. Forty
    // characters hold a 32-digit GUID and its terminator.
    ASSERT_EQ(dui_psx_pad_binds_known_at(ini.c_str(), 0, key, sizeof key, name, sizeof name), 1);
    EXPECT_STREQ(name, "Controller …11223344");
    dui_psx_pad_binds_set(ini.c_str(), key, 6, 1, 1, 0);   // button b
    dui_psx_pad_binds_set(ini.c_str(), key, 7, 2, 0, -1);  // left x, negative
    dui_psx_pad_binds_rename(ini.c_str(), key, "Blue pad");
    std::string text = read_text(ini);
    EXPECT_NE(text.find("[gamepads]\n0300aabbccddeeff11223344 = Blue pad\n\n"), std::string::npos) << text;
    EXPECT_EQ(ini_value(text, "mapping.0300aabbccddeeff11223344", "cross"), "b");
    EXPECT_EQ(ini_value(text, "mapping.0300aabbccddeeff11223344", "square"), "leftx-");
    EXPECT_NE(text.find("name_custom = 1\n"), std::string::npos);
    // A custom name is kept against a remembered one.
    dui_psx_pad_binds_remember(ini.c_str(), key, "Other", 30);
    dui_psx_pad_binds_name(ini.c_str(), key, name, sizeof name);
    EXPECT_STREQ(name, "Blue pad");
    // A custom name blocks only the name: the deadzone passed in the same call is still taken.
    EXPECT_EQ(dui_psx_pad_binds_deadzone(ini.c_str(), key), 30);

    char label[32];
    // A pad the store has never seen falls back to the shared mapping, where control 6 is on a.
    dui_psx_pad_binds_label(ini.c_str(), "unknown", 6, label, sizeof label);
    EXPECT_STREQ(label, "a");
    // The controls are 0 to 23, so 24 is one past the end and reads as unbound instead of failing.
    dui_psx_pad_binds_label(ini.c_str(), key, 24, label, sizeof label);
    EXPECT_STREQ(label, "(unbound)");

    // A reload reads the same store back; deleting frees the slot for the next pad.
    dui_psx_pad_binds_init(ini.c_str());
    // The count, the custom flag and the record must come from the file now, since init reads it
    // again.
    EXPECT_EQ(dui_psx_pad_binds_known_count(ini.c_str()), 1);
    EXPECT_EQ(dui_psx_pad_binds_name_is_custom(ini.c_str(), key), 1);
    dui_psx_pad_binds_delete(ini.c_str(), key);
    // The only record was just deleted, so the new pad has to turn up at index 0 and not behind a
    // hole.
    dui_psx_pad_binds_remember(ini.c_str(), "ffff", "", -1);
    ASSERT_EQ(dui_psx_pad_binds_known_at(ini.c_str(), 0, key, sizeof key, name, sizeof name), 1);
    EXPECT_STREQ(key, "ffff");
    EXPECT_STREQ(name, "Controller");
}

TEST(LauncherBinds, IniKeyValueEdits) {
    struct Case {
        const char* name;
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // Section and key match in any case. An existing header keeps its spelling, the edited line
    // takes the caller's, and CRLF becomes LF throughout. An active line is preferred to a
    // commented one, which is revived only when no active line exists. A new key goes after the
    // last non-blank line of its section, and a new section follows exactly one blank line. Turbo
    // must not match the longer TurboToggle.
    const Case kCases[] = {
        {"CRLF file, lower-case header and key", "# top\r\n[keymap]\r\nfullscreen=Alt+Return\r\nPause = P\r\n",
         "KeyMap", "Fullscreen", "F11", "# top\n[keymap]\nFullscreen = F11\nPause = P\n"},
        {"commented-out key revived", "[KeyMap]\nPause = P\n#Rewind = F8\n", "KeyMap", "Rewind", "F9",
         "[KeyMap]\nPause = P\nRewind = F9\n"},
        {"active line before a commented one", "[KeyMap]\n# Rewind = F1\nRewind = F8\n", "KeyMap", "Rewind", "F9",
         "[KeyMap]\n# Rewind = F1\nRewind = F9\n"},
        {"missing section after one blank line", "[Video]\nscale = 2", "KeyMap", "Turbo", "Tab",
         "[Video]\nscale = 2\n\n[KeyMap]\nTurbo = Tab\n"},
        {"no second blank line", "[Video]\nscale = 2\n\n", "KeyMap", "Turbo", "Tab",
         "[Video]\nscale = 2\n\n[KeyMap]\nTurbo = Tab\n"},
        {"new key before trailing blanks", "[KeyMap]\nPause = P\n\n\n[Video]\n", "KeyMap", "Reset", "Ctrl+R",
         "[KeyMap]\nPause = P\nReset = Ctrl+R\n\n\n[Video]\n"},
        {"empty body", "[KeyMap]\n[Video]\n", "KeyMap", "Reset", "Ctrl+R", "[KeyMap]\nReset = Ctrl+R\n[Video]\n"},
        {"prefix of a longer key", "[KeyMap]\nTurboToggle = F9\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurboToggle = F9\nTurbo = Tab\n"},
        {"missing file", nullptr, "KeyMap", "Fullscreen", "F11", "[KeyMap]\nFullscreen = F11\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path ini = dir / "config.ini";
        // With no starting text the file is not created here, so the writer has to create it along
        // with its section.
        if (c.before) write_text(ini, c.before);
        launcher_ini_kv_write(ini.c_str(), c.section, c.key, c.value);
        // The whole text is compared, so a disturbed neighbouring line or blank line fails as well
        // as a wrong value.
        EXPECT_EQ(read_text(ini), c.after);
    }
}

// A PS1 launcher model whose hotkeys live in dir/config.ini.
struct HotkeyModel {
    // Must stay the first member: members are initialized in declaration order, and both paths
    // below are built from dir.
    testsupport::TempDir dir;
    std::string config = (dir / "config.ini").string(), keybinds = (dir / "keybinds.ini").string();
    LauncherModel m{};
    HotkeyModel() {
        m.profile = launcher_profile_by_platform_name("PlayStation");
        // Four assists make assist_key[0] to assist_key[3] meaningful; the hotkey test reads the
        // last one.
        m.assist_count = 4;
        launcher_binds_load(&m, config.c_str(), keybinds.c_str());
    }
};

TEST(LauncherBinds, HotkeyChords) {
    HotkeyModel h;
    ASSERT_NE(h.m.profile, nullptr);
    // One text holds several alternative chords separated by commas. No config.ini exists yet, so
    // these are the defaults.
    EXPECT_STREQ(h.m.hotkey_text[0], "F11,Alt+Return,Ctrl+F");
    EXPECT_STREQ(h.m.hotkey_text[16], "Ctrl+L,F10");
    // A hotkey without a default shows empty text, unlike one the player has cleared, which shows
    // "(unbound)".
    EXPECT_STREQ(h.m.hotkey_text[5], "");
    EXPECT_EQ(h.m.settings.assist_key[3], 66);
    char slots[4][64];
    // Blanks around a chord are trimmed and None takes no slot, so three comma-separated parts
    // yield two slots.
    std::snprintf(h.m.hotkey_text[16], 260, "Ctrl+L, F10 ,None");
    ASSERT_EQ(launcher_binds_hotkey_slots(&h.m, 16, slots), 2);
    EXPECT_STREQ(slots[1], "F10");

    // Key 0 clears a slot and the later chords move up, so F10 goes from slot 1 to slot 0.
    launcher_binds_set_hotkey_slot(&h.m, 16, 0, 0, 0);
    EXPECT_STREQ(h.m.hotkey_text[16], "F10");
    EXPECT_EQ(ini_value(read_text(h.config), "KeyMap", "OpenLauncher"), "F10");
    // Clearing the last chord writes None instead of removing the line. An absent key would come
    // back with its default at the next load.
    launcher_binds_set_hotkey_slot(&h.m, 16, 0, 0, 0);
    EXPECT_STREQ(h.m.hotkey_text[16], "(unbound)");
    EXPECT_EQ(ini_value(read_text(h.config), "KeyMap", "OpenLauncher"), "None");

    launcher_binds_set_hotkey_slot(&h.m, 1, 2, SDLK_x, KMOD_LSHIFT | KMOD_RCTRL);  // one chord: slot 2 ignored
    EXPECT_STREQ(h.m.hotkey_text[1], "Ctrl+R");
    // One chord is present, so slot 1 is the next free one and is appended. Left and right
    // modifiers are folded together and written with Ctrl before Shift, whatever their order in
    // the call.
    launcher_binds_set_hotkey_slot(&h.m, 1, 1, SDLK_x, KMOD_LSHIFT | KMOD_RCTRL);
    EXPECT_STREQ(h.m.hotkey_text[1], "Ctrl+R,Ctrl+Shift+X");
    // Chords are compared after parsing, so letter case and modifier order do not count. A chord
    // with an unknown key name equals nothing, not even the same text.
    EXPECT_EQ(launcher_binds_hotkeys_equal("shift+ctrl+x", "Ctrl+Shift+X"), 1);
    EXPECT_EQ(launcher_binds_hotkeys_equal("Ctrl+X", "Ctrl+Shift+X"), 0);
    EXPECT_EQ(launcher_binds_hotkeys_equal("Ctrl+Nokey", "Ctrl+Nokey"), 0);

    // The argument is a bit mask with one bit per hotkey, so 1u << 16 resets hotkey 16 and no
    // other.
    launcher_binds_reset_hotkeys(&h.m, 1u << 16);
    EXPECT_STREQ(h.m.hotkey_text[16], "Ctrl+L,F10");
    EXPECT_EQ(ini_value(read_text(h.config), "KeyMap", "OpenLauncher"), "Ctrl+L,F10");

    // A hand-edited lower-case section and key with a comment; an assist key replaces the hotkey.
    write_text(h.config, "[keymap]\n  turbotoggle = F9 # x\nTurbo = Ctrl+Tab\nRewind=none\n");
    // Zeroed first, so the 66 (F9) expected below can have come only from the reload.
    h.m.settings.assist_key[3] = 0;
    reload_hotkey_display(&h.m);
    EXPECT_STREQ(h.m.hotkey_text[17], "F9");
    EXPECT_EQ(h.m.settings.assist_key[3], 66);
    EXPECT_EQ(h.m.settings.assist_key[2], 0);
    EXPECT_STREQ(h.m.hotkey_text[14], "(unbound)");
    launcher_binds_set_assist_key(&h.m, 0, 62);
    EXPECT_EQ(h.m.settings.assist_key[0], 62);
    // The lookup uses the lower-case section name because the edit keeps the header as the file
    // spells it, and ini_value compares case exactly. Scancode 62 is written by its key name, F5.
    EXPECT_EQ(ini_value(read_text(h.config), "keymap", "Rewind"), "F5");
}

TEST(LauncherBinds, LabelsOfThePsxProfile) {
    HotkeyModel h;
    EXPECT_STREQ(h.m.key_label[0][6], "X");
    EXPECT_STREQ(h.m.alt_key_label[0][6], "(unbound)");
    EXPECT_STREQ(h.m.key_label[5][6], "(unbound)");  // the keyboard store has five players
    // Player 8 has no keyboard binds but still shows a pad label: with no pad chosen, the label
    // comes from the shared mapping.
    EXPECT_STREQ(h.m.pad_label[7][6], "a");
    // This edits the store without going through the model, so the label changes only when the
    // refresh copies the store back into it.
    dui_psx_binds_set_slot(h.keybinds.c_str(), 1, 6, 1, 515);
    launcher_binds_refresh(&h.m);
    EXPECT_STREQ(h.m.alt_key_label[1][6], "Mouse3");
    // Only config.ini and keybinds.ini were named. The pad store is opened beside the keybinds
    // file during the load.
    EXPECT_TRUE(fs::exists(h.dir / "input.ini"));
}

// The gamepad table shows the pad's own names: every default source of a button or stick row is
// that row's name, and the tokens a player writes read the same way.
TEST(LauncherBinds, PadSourcesShowThePadsNames) {
    HotkeyModel h;
    char shown[96];
    // Starts past the four d-pad rows. A d-pad token is checked in the table below instead.
    for (int b = 4; b < 24; ++b) {
        dui_psx_pad_source_names(h.m.pad_label[0][b], shown, sizeof shown);
        EXPECT_STREQ(shown, h.m.profile->pad_buttons[b].name) << h.m.pad_label[0][b];
    }
    // Lists are split at commas, trimmed and joined again with ", ". Short forms such as LT
    // resolve to the same name as lefttrigger+. A token without a name of its own, such as misc1,
    // passes through unchanged, as do "(unbound)" and empty text.
    const struct {
        const char* sources;
        const char* shown;
    } cases[] = {
        {"dpup", "D-Pad Up"}, {"lefttrigger+", "L2"},     {"LT", "L2"}, {" back , leftx- ", "Select, L-Stick Left"},
        {"misc1", "misc1"},   {"(unbound)", "(unbound)"}, {"", ""}};
    for (const auto& c : cases) {
        dui_psx_pad_source_names(c.sources, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown) << c.sources;
    }
}

TEST(LauncherBinds, KeyboardProfileNames) {
    // Status 0 is usable, 1 invalid and 2 reserved. Windows device names are refused in any case
    // and with an extension, while console and com10 merely begin like one and pass. A leading
    // blank, a trailing dot, a slash and an empty name are refused. The last two rows are 32 and
    // 33 characters, the two sides of the length limit.
    const std::pair<const char*, int> kNames[] = {{"default", 2},
                                                  {"DEFAULT", 2},
                                                  {"Default", 2},
                                                  {"con", 1},
                                                  {"Con.ini", 1},
                                                  {"lpt1", 1},
                                                  {"COM9", 1},
                                                  {"console", 0},
                                                  {"com10", 0},
                                                  {"Pad (2)+", 0},
                                                  {" pad", 1},
                                                  {"pad.", 1},
                                                  {"pad/x", 1},
                                                  {"", 1},
                                                  {"abcdefghijklmnopqrstuvwxyz012345", 0},
                                                  {"abcdefghijklmnopqrstuvwxyz0123456", 1}};
    for (const auto& [name, status] : kNames) EXPECT_EQ(dui_psx_kb_profile_check_name(name), status) << name;
}

TEST(LauncherBinds, KeyboardProfilesThroughTheLauncher) {
    testsupport::TempDir profiles;
    // Neither level exists yet, so the first save below has to create both. The hand-written files
    // further down rely on that.
    const fs::path folder = profiles / "nested/keyboard-profiles";
    ASSERT_EQ(setenv("KESTRIVEL_KEYBOARD_PROFILES_DIR", folder.c_str(), 1), 0);
    HotkeyModel h;
    EXPECT_STREQ(launcher_binds_psx_kb_profiles_dir(), folder.c_str());
    // The store call counts players from 0, while the launcher_binds calls below count from 1;
    // both mean player 1 here.
    dui_psx_binds_set(h.keybinds.c_str(), 0, 6, 14);  // player 1 cross = K
    // Saved out of alphabetical order so that the listing must sort. All three hold the same
    // binds, which matters for the in-use check further down.
    for (const char* name : {"Zeta", "alpha", "Beta"})
        EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(&h.m, 1, name, 0), KBP_OK) << name;
    // A file with another extension must not be listed, so the count below is four and not five.
    write_text(folder / "notes.txt", "x");
    // Written by hand because saving through the launcher under this name is refused, as checked
    // below.
    write_text(folder / "Default.ini", "[player1]\ncross = X\n");
    char list[8][33];
    // Default leads and the rest sort without regard to case. A plain byte order would place Beta
    // and Zeta ahead of alpha. Each entry has 33 bytes, for 32 characters and the terminator.
    ASSERT_EQ(launcher_binds_psx_kb_profile_list(&h.m, list, 8), 4);
    EXPECT_STREQ(list[0], "Default");
    EXPECT_STREQ(list[1], "alpha");
    EXPECT_STREQ(list[2], "Beta");
    EXPECT_STREQ(list[3], "Zeta");
    // The count is what was written into the array and not the number of profiles, so a short
    // array is never overrun.
    EXPECT_EQ(launcher_binds_psx_kb_profile_list(&h.m, list, 1), 1);

    char in_use[33];
    // Zeta, alpha and Beta all match player 1's keys; the first in list order is reported.
    EXPECT_EQ(launcher_binds_psx_kb_profile_in_use(&h.m, 1, in_use, sizeof in_use), 1);
    EXPECT_STREQ(in_use, "alpha");
    // Player 2 was never edited. Default.ini names just cross = X, and the keys it leaves out
    // count as defaults, so the two match.
    EXPECT_EQ(launcher_binds_psx_kb_profile_in_use(&h.m, 2, in_use, sizeof in_use), 1);
    EXPECT_STREQ(in_use, "Default");

    // Saving "pad" over Pad.ini: refused without overwrite, into Pad.ini with it.
    write_text(folder / "Pad.ini", "[player1]\ncross = Z\n");
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(&h.m, 1, "pad", 0), KBP_EXISTS);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(&h.m, 1, "pad", 1), KBP_OK);
    EXPECT_FALSE(fs::exists(folder / "pad.ini"));
    // K is player 1's key, so the contents were replaced while the file kept its own spelling of
    // the name.
    EXPECT_EQ(ini_value(read_text(folder / "Pad.ini"), "player1", "cross"), "K");
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(&h.m, 1, "default", 1), KBP_RESERVED_NAME);

    // Player 3 takes a profile; player 7 is beyond the store and changes nothing.
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(&h.m, 3, "ZETA"), KBP_OK);
    // The profile was found under another letter case, and the load also refreshed the model's
    // labels.
    EXPECT_STREQ(h.m.key_label[2][6], "K");
    // Taken after the successful load, so the comparison below covers the two refused loads and
    // nothing else.
    const std::string before = read_text(h.keybinds);
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(&h.m, 7, "Zeta"), KBP_NOT_A_PROFILE);
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(&h.m, 3, "nothing"), KBP_NOT_FOUND);
    EXPECT_EQ(read_text(h.keybinds), before);
    EXPECT_EQ(launcher_binds_psx_kb_profile_save_as(&h.m, 7, "Other", 0), KBP_FAILED);
    // The reserved name blocks saving and renaming but not loading.
    EXPECT_EQ(launcher_binds_psx_kb_profile_load(&h.m, 3, "Default"), KBP_OK);
    EXPECT_STREQ(h.m.key_label[2][6], "X");

    // The clash with Zeta is found without regard to case. The next rename differs from its own
    // old name in case alone, which must not count as a clash with itself.
    EXPECT_EQ(launcher_binds_psx_kb_profile_rename(&h.m, "Pad", "zeta"), KBP_EXISTS);
    EXPECT_EQ(launcher_binds_psx_kb_profile_rename(&h.m, "Pad", "pad"), KBP_OK);
    EXPECT_TRUE(fs::exists(folder / "pad.ini"));
    EXPECT_EQ(launcher_binds_psx_kb_profile_rename(&h.m, "Default", "x"), KBP_RESERVED_NAME);
    EXPECT_EQ(launcher_binds_psx_kb_profile_delete(&h.m, "PAD"), KBP_OK);
    // The profile went with the delete above, although that call spelled it PAD, so there is
    // nothing left to find.
    EXPECT_EQ(launcher_binds_psx_kb_profile_delete(&h.m, "pad"), KBP_NOT_FOUND);
    // The variable belongs to the process, so it must be removed or later cases would use a folder
    // that is gone.
    unsetenv("KESTRIVEL_KEYBOARD_PROFILES_DIR");
}

TEST(LauncherBinds, EditsOfThePsxProfile) {
    HotkeyModel h;
    const std::string pad_ini = (h.dir / "input.ini").string();
    // A key capture for player 3, button 23, alternate slot: only player 3's labels change.
    LauncherModel before = h.m;
    launcher_binds_set_button_slot(&h.m, 3, 23, 1, 514);
    EXPECT_STREQ(h.m.alt_key_label[2][23], "Mouse2");
    // The unbound main slot is written as None to hold its place. Without it Mouse2 would be read
    // back as the main key.
    EXPECT_EQ(ini_value(read_text(h.keybinds), "player3", "rs_right"), "None, Mouse2");
    // Index 2 is the edited player and is left out; 0 to 4 are the players the keyboard store has.
    for (int p : {0, 1, 3, 4})
        EXPECT_EQ(std::memcmp(h.m.alt_key_label[p], before.alt_key_label[p], sizeof before.alt_key_label[p]), 0) << p;
    // Both calls must be ignored: there is no player 9, and control 24 is one past the last, 23.
    launcher_binds_set_button(&h.m, 9, 0, 4);  // out of range
    launcher_binds_set_button(&h.m, 1, 24, 4);

    // A pad edit needs a chosen pad.
    const std::string pads_before = read_text(pad_ini);
    // Player 1 has no pad GUID, so there is no mapping section the edit could go to and the file
    // stays as it was.
    launcher_binds_set_pad_button(&h.m, 1, 6, 1, 1, 0);
    EXPECT_EQ(read_text(pad_ini), pads_before);
    // Player index 0 gets source 2, a gamepad, with its name and GUID; source 1 is the keyboard.
    // Edits need the GUID because it names the mapping section.
    launcher_model_set_source(&h.m, 0, 2, 0, "Blue pad", "03000000aaaa0000bbbb000011110000");
    launcher_binds_set_pad_button(&h.m, 1, 6, 1, 1, 0);
    EXPECT_STREQ(h.m.pad_label[0][6], "b");
    std::string pads = read_text(pad_ini);
    // The first edit also records the pad's name, so the mapping does not stand without a known
    // pad.
    EXPECT_EQ(ini_value(pads, "gamepads", "03000000aaaa0000bbbb000011110000"), "Blue pad");
    EXPECT_EQ(ini_value(pads, "mapping.03000000aaaa0000bbbb000011110000", "cross"), "b");

    // Reset takes the pad mapping back when a pad is chosen, the keys otherwise, never both.
    launcher_binds_set_button(&h.m, 1, 6, 14);
    // With a pad chosen, cross on the pad returns to a, while the K just bound on the keyboard
    // stays.
    launcher_binds_reset_player(&h.m, 1);
    EXPECT_EQ(ini_value(read_text(pad_ini), "mapping.03000000aaaa0000bbbb000011110000", "cross"), "a");
    EXPECT_STREQ(h.m.key_label[0][6], "K");
    // Going back to the keyboard clears the GUID, and that is what turns the next reset to the
    // keys.
    launcher_model_set_source(&h.m, 0, 1, 0, nullptr, nullptr);
    EXPECT_STREQ(h.m.pad_guid[0], "");
    launcher_binds_reset_player(&h.m, 1);
    EXPECT_STREQ(h.m.key_label[0][6], "X");
}

TEST(LauncherBinds, PadSourcesFollowTheConnectedPads) {
    HotkeyModel h;
    const fs::path pad_ini = h.dir / "input.ini";
    h.m.players = 2;
    // Two different values for one pad model, so the end of the test can tell whose record was
    // written last.
    h.m.settings.deadzone_pct[0] = 25;
    h.m.settings.deadzone_pct[1] = 40;
    // Both players ask for a gamepad without naming one, so the sync has to hand out the connected
    // units.
    launcher_model_set_source(&h.m, 0, 2, 0, nullptr, nullptr);
    launcher_model_set_source(&h.m, 1, 2, 0, nullptr, nullptr);
    const char* guid = "030000005e0400008e02000010010000";
    // Two units of one model; the input layer's joystick ids are non-zero.
    LauncherPad pads[2] = {{1, "Pad", ""}, {2, "Pad", ""}};
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", guid);
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "%s", guid);
    launcher_binds_sync_psx_pad_sources(&h.m, pads, 2);
    // pad_index is the device id plus one, so ids 1 and 2 give 2 and 3, and 0 is left to mean no
    // pad.
    EXPECT_EQ(h.m.settings.pad_index[0], 2);
    EXPECT_EQ(h.m.settings.pad_index[1], 3);
    // Listed in the other order next frame, each player keeps its unit; the name is settled, so
    // input.ini is not written again.
    std::swap(pads[0], pads[1]);
    // With the file gone, any write during the frames below would create it again and be noticed.
    fs::remove(pad_ini);
    for (int frame = 0; frame < 3; ++frame) launcher_binds_sync_psx_pad_sources(&h.m, pads, 2);
    // Both units share a GUID, so they are followed by device id. Going by list position would
    // have swapped the players here.
    EXPECT_EQ(h.m.settings.pad_index[0], 2);
    EXPECT_EQ(h.m.settings.pad_index[1], 3);
    EXPECT_FALSE(fs::exists(pad_ini));
    // A new reported name is remembered once.
    std::snprintf(pads[1].name, sizeof pads[1].name, "Blue pad");
    launcher_binds_sync_psx_pad_sources(&h.m, pads, 2);
    EXPECT_TRUE(fs::exists(pad_ini));
    // After the swap pads[1] is device 1, which is player 1's unit, so the new name belongs at
    // index 0.
    EXPECT_STREQ(h.m.pad_display_name[0], "Blue pad");

    // Unplugged: source and GUID stay, the slot drops, the label is the stored name.
    launcher_binds_sync_psx_pad_sources(&h.m, nullptr, 0);
    EXPECT_EQ(h.m.settings.player_source[0], 2);
    EXPECT_STREQ(h.m.pad_guid[0], guid);
    EXPECT_EQ(h.m.settings.pad_index[0], 0);
    EXPECT_EQ(h.m.pad_device[0], 0);
    EXPECT_STREQ(h.m.pad_display_name[0], "Blue pad");
    // With the stored name deleted and a generic one shown, the next sync has nothing better than
    // a name built from the GUID's last eight digits, 10010000.
    dui_psx_pad_binds_delete(pad_ini.c_str(), guid);
    std::snprintf(h.m.pad_display_name[0], 64, "Gamepad");
    launcher_binds_sync_psx_pad_sources(&h.m, nullptr, 0);
    EXPECT_STREQ(h.m.pad_display_name[0], "Controller \u202610010000");

    // Play writes each gamepad player's record: one known pad, one mapping section.
    fs::remove(pad_ini);
    // Both players use the same GUID, and records are kept by GUID and not by player, so the
    // second record overwrites the first.
    launcher_binds_prepare_psx_launch(&h.m, pads, 2);
    const std::string text = read_text(pad_ini);
    EXPECT_NE(text.find("[gamepads]\n030000005e0400008e02000010010000 = "), std::string::npos) << text;
    size_t sections = 0;
    // The dot in the pattern leaves the shared [mapping] section out of the count. Starting again
    // at at + 1 moves past the match just found.
    for (size_t at = text.find("\n[mapping."); at != std::string::npos; at = text.find("\n[mapping.", at + 1))
        ++sections;
    EXPECT_EQ(sections, 1u);
    // The name was reported by the pad and not typed by the player, so it is not marked as custom.
    EXPECT_EQ(ini_value(text, std::string("mapping.") + guid, "name_custom"), "0");
    EXPECT_EQ(ini_value(text, std::string("mapping.") + guid, "deadzone"), "40");  // player 2's record came last
}

TEST(LauncherBinds, GenericKeyboardStore) {
    testsupport::TempDir dir;
    const fs::path ini = dir / "keybinds.ini";
    // Player 4 named with every key unbound keeps its section; unnamed, unbound players 3..8 are not written.
    write_text(ini, "[player1]\na = K\nselect = None\n[player4]\na = None\n[player9]\na = J\n");
    // The path given names settings.ini, but the store takes only its folder and opens
    // keybinds.ini there.
    dravikui_keybinds_init((dir / "settings.ini").c_str());
    EXPECT_EQ(dravikui_keybinds_get_button(1, 0), 14);
    EXPECT_EQ(dravikui_keybinds_get_button(1, 7), 0);
    // Player 2 is not in the file and has its default, 27, unlike player 1's select, which the
    // file sets to None.
    EXPECT_EQ(dravikui_keybinds_get_button(2, 0), 27);
    EXPECT_EQ(dravikui_keybinds_get_button(9, 0), 14);  // out of range: player 1
    dravikui_keybinds_save();
    const std::string text = read_text(ini);
    // A player the file names keeps its section even with nothing bound; leaving it out would lose
    // that choice.
    EXPECT_NE(text.find("[player4]\na       = None\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[player3]"), std::string::npos);
    EXPECT_EQ(text.find("[player9]"), std::string::npos);
    EXPECT_EQ(ini_value(text, "player1", "a"), "K");
    // Buttons are numbered 0 to 15, so 16 yields the placeholder name.
    EXPECT_STREQ(dravikui_keybinds_button_name(16), "?");

    // Laid out like SDL's keyboard state, one byte per scancode, so keys[14] is K.
    uint8_t keys[512] = {};
    keys[14] = keys[82] = 1;  // K (a) and Up
    // The result is a mask whose bits do not follow the button index: a is button 0, yet bit 0
    // stays clear and bits 3 and 7 are set.
    EXPECT_EQ(dravikui_keybinds_read_player(keys, 1), (1u << 3) | (1u << 7));
    // Without a keyboard state no button counts as held.
    EXPECT_EQ(dravikui_keybinds_read_player(nullptr, 1), 0);
    dravikui_keybinds_reset_player(1);
    EXPECT_EQ(dravikui_keybinds_get_button(1, 0), 27);
}

TEST(LauncherBinds, UnreadableFilesAreNeverReplaced) {
    testsupport::TempDir dir;
    // 3 << 20 is 3,145,728 bytes, all '#'.
    const std::string big(3u << 20, '#');  // beyond what the stores read
    for (const char* name : {"keybinds.ini", "input.ini"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        write_text(file, big);
        if (std::string(name) == "keybinds.ini") {
            dui_psx_binds_init(file.c_str());
            // An unreadable file still gives working binds: cross is on its default, 27.
            EXPECT_EQ(dui_psx_binds_get(file.c_str(), 0, 6), 27);
            // This edit would normally rewrite the file. Here it must not, or the player's unread
            // contents would be lost.
            dui_psx_binds_set(file.c_str(), 0, 6, 14);
        } else {
            dui_psx_pad_binds_init(file.c_str());
            dui_psx_pad_binds_remember(file.c_str(), "abc", "Pad", -1);
        }
        EXPECT_EQ(fs::file_size(file), big.size());
    }
}

// The SNES, N64 and GBA layouts share the store with the PS1 one: four stores in all, a fifth
// layout is refused with a message and writes nothing.
TEST(LauncherBinds, PadStoresOfTheOtherConsoles) {
    testsupport::TempDir dir;
    const std::string snes = (dir / "snes" / "input.ini").string(), n64 = (dir / "n64" / "input.ini").string(),
                      gba = (dir / "gba" / "input.ini").string();
    // The four parent folders are made up front so that each layout has an input.ini path of its
    // own.
    for (const char* sub : {"snes", "n64", "gba", "other"}) fs::create_directory(dir / sub);
    dui_snes_pad_binds_init(snes.c_str());
    std::string text = read_text(snes);
    EXPECT_EQ(text.rfind("; snesdravik input mapping.", 0), 0u) << text;
    EXPECT_NE(text.find("\n\n[mapping]\nup          = dpup\n"), std::string::npos) << text;  // keys 11 wide
    EXPECT_EQ(ini_value(text, "mapping", "select"), "back");
    EXPECT_EQ(text.find("[controller]"), std::string::npos);
    dui_snes_pad_binds_set(snes.c_str(), "abc", dui_snes_pad_binds_index_from_ui(4), 1, 1, 0);  // row A: b
    char label[32];
    dui_snes_pad_binds_label(snes.c_str(), "abc", 6, label, sizeof label);
    EXPECT_STREQ(label, "b");
    // A pad without a record gets the layout's own default deadzone: 10 here, 15 for the N64 and
    // 20 for the GBA below.
    EXPECT_EQ(dui_snes_pad_binds_deadzone(snes.c_str(), "nobody"), 10);
    // The launcher's rows and the store's entries are ordered differently: row 4 is entry 6, row
    // 10 is entry 5 and row 11 is entry 4. Rows outside the table give -1.
    const std::pair<int, int> kRows[] = {{0, 0}, {3, 3}, {4, 6}, {9, 11}, {10, 5}, {11, 4}, {12, -1}, {-1, -1}};
    for (const auto& [row, index] : kRows) EXPECT_EQ(dui_snes_pad_binds_index_from_ui(row), index) << row;
    // Old spellings are translated in any letter case. A null result means the token is not an old
    // spelling, which covers a current name such as leftshoulder, empty text and an overlong
    // token.
    const std::pair<const char*, const char*> kTokens[] = {{"DPadUp", "dpup"},
                                                           {"lb", "leftshoulder"},
                                                           {"R2", "righttrigger"},
                                                           {"guide", "guide"},
                                                           {"leftshoulder", nullptr},
                                                           {"", nullptr},
                                                           {"dpadupdpadupdpadupdpadup", nullptr}};
    for (const auto& [token, want] : kTokens) {
        const char* got = dui_snes_pad_binds_legacy_token(token);
        // EXPECT_STREQ accepts null pointers and treats two of them as equal, so the rows that
        // expect no translation need no branch.
        EXPECT_STREQ(got, want) << token;
    }
    EXPECT_EQ(dui_snes_pad_binds_legacy_token(nullptr), nullptr);

    // The N64 d-pad group is entries 4..7: a doubled direction there heals at open.
    write_text(n64, "[mapping]\ndpad_up = dpdown\ndpad_down = dpdown\n");
    dui_n64_pad_binds_init(n64.c_str());
    text = read_text(n64);
    EXPECT_EQ(ini_value(text, "mapping", "dpad_up"), "dpup") << text;
    // z was not in the file, so its default came with the rewrite at open.
    EXPECT_EQ(ini_value(text, "mapping", "z"), "lefttrigger+");
    dui_n64_pad_binds_source(n64.c_str(), "", 13, label, sizeof label);
    EXPECT_STREQ(label, "rightx+");
    EXPECT_EQ(dui_n64_pad_binds_deadzone(n64.c_str(), "nobody"), 15);
    char path[64];
    // The pad file stands beside the keyboard file: the folder is kept and input.cfg becomes
    // input.ini.
    dui_n64_pad_binds_path("/x/y/input.cfg", path, sizeof path);
    EXPECT_STREQ(path, "/x/y/input.ini");

    // GBA: no seed; its alternates start unbound.
    dui_pad_binds_init(&kDuiGbaPadSpec, gba.c_str());
    text = read_text(gba);
    EXPECT_EQ(text.rfind("[mapping]\nup          = dpup\n", 0), 0u) << text;
    // The alternate of control b is entry b + 10, so entry 10 is the second slot of up.
    dui_pad_binds_label(&kDuiGbaPadSpec, gba.c_str(), "", 10, label, sizeof label);
    EXPECT_STREQ(label, "(unbound)");
    EXPECT_EQ(dui_pad_binds_deadzone(&kDuiGbaPadSpec, gba.c_str(), "nobody"), 20);

    // This takes the fourth and last store, after SNES, N64 and GBA. The refusal below depends on
    // it.
    dui_psx_pad_binds_init((dir / "input.ini").c_str());
    // A copy of the SNES layout counts as a layout of its own although its contents are the same.
    const DuiPadBindsSpec fifth = kSnesPadSpec;
    const fs::path other = dir / "other" / "input.ini";
    testing::internal::CaptureStderr();
    dui_pad_binds_init(&fifth, other.c_str());
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("[pad_binds] no free store for spec "), std::string::npos) << told;
    EXPECT_NE(told.find(" \u2014 raise DUI_PAD_MAX_STORES\n"), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(other));
}

// The GBA profile: player 1's pad has two slots (controls b and b + 10) in the input.ini beside the
// keybinds file; other players, rows beyond 9 and a third slot are ignored; Reset takes the pad back.
TEST(LauncherBinds, GbaPadEdits) {
    testsupport::TempDir dir;
    const WorkingFolder here(dir.path());  // the GBA keys live in the generic store's file there
    const std::string config = (dir / "config.ini").string(), keybinds = (dir / "keybinds.ini").string();
    LauncherModel m{};
    m.profile = &kSystemProfileGba;
    launcher_binds_load(&m, config.c_str(), keybinds.c_str());
    const std::string pads = (dir / "input.ini").string();
    EXPECT_STREQ(m.pad_label[0][0], "dpup");           // no pad chosen: the shared row
    launcher_binds_set_pad_button(&m, 1, 4, 1, 1, 0);  // no pad GUID: ignored
    const std::string guid = "0300aabbccddeeff0011223344556677";
    launcher_model_set_source(&m, 0, 2, 0, "Blue pad", guid.c_str());
    // Setting the source only changes the model's choice. The refresh then reads that pad's
    // mapping into the labels.
    launcher_binds_refresh(&m);
    EXPECT_STREQ(m.pad_label[0][4], "a");
    EXPECT_STREQ(m.alt_pad_label[0][4], "(unbound)");
    launcher_binds_set_pad_button(&m, 1, 4, 1, 1, 0);           // A row, slot 0: button b
    launcher_binds_set_pad_button_slot(&m, 1, 4, 1, 2, 1, -1);  // slot 1: left stick up
    launcher_binds_set_pad_button_slot(&m, 1, 4, 2, 1, 3, 0);   // slot 2: ignored
    launcher_binds_set_pad_button_slot(&m, 2, 4, 0, 1, 3, 0);   // player 2: ignored
    launcher_binds_set_pad_button_slot(&m, 1, 10, 0, 1, 3, 0);  // row 10: ignored
    EXPECT_STREQ(m.pad_label[0][4], "b");
    EXPECT_STREQ(m.alt_pad_label[0][4], "lefty-");
    std::string text = read_text(pads);
    EXPECT_EQ(ini_value(text, "gamepads", guid), "Blue pad") << text;
    EXPECT_EQ(ini_value(text, "mapping." + guid, "a"), "b") << text;
    EXPECT_EQ(ini_value(text, "mapping." + guid, "a_alt"), "lefty-") << text;
    // Unbound alternates are written too, as none, so the section lists them beside the bound
    // ones.
    EXPECT_EQ(ini_value(text, "mapping." + guid, "b_alt"), "none") << text;
    launcher_binds_reset_player(&m, 1);
    EXPECT_STREQ(m.pad_label[0][4], "a");
    EXPECT_STREQ(m.alt_pad_label[0][4], "(unbound)");
    EXPECT_EQ(ini_value(read_text(pads), "mapping." + guid, "a"), "a");
}

// The stores' line reader: a line is cut to its buffer and the rest dropped; the CR rule decides
// what happens to the CRs before the LF; a final LF opens no empty line.
TEST(LauncherBinds, BindFileLines) {
    // Holds the awkward cases at once: two CRs before an LF, an empty line, a leading indent, and
    // a last line that ends in a CR without an LF.
    const std::string text = "abcdef\r\r\n\n  x\r\nlast\r";
    // strip removes all trailing CRs, one removes a single CR, and keep leaves them. With limit 3,
    // abcdef is cut to abc and def does not become a line of its own. With limit 7 and keep, the
    // cut falls after the first of the two CRs.
    const struct {
        size_t limit;
        BindLineCr cr;
        std::vector<std::string> lines;
    } kCases[] = {
        {BindFileLines::kWhole, BindLineCr::strip, {"abcdef", "", "  x", "last"}},
        {BindFileLines::kWhole, BindLineCr::one, {"abcdef\r", "", "  x", "last"}},
        {BindFileLines::kWhole, BindLineCr::keep, {"abcdef\r\r", "", "  x\r", "last\r"}},
        {3, BindLineCr::strip, {"abc", "", "  x", "las"}},
        {7, BindLineCr::keep, {"abcdef\r", "", "  x\r", "last\r"}},
    };
    for (const auto& c : kCases) EXPECT_EQ(BindFileLines(text, c.limit, c.cr).all(), c.lines) << c.limit;
    EXPECT_EQ(BindFileLines("one\n").all(), std::vector<std::string>{"one"});
    EXPECT_TRUE(BindFileLines("").all().empty());
}

TEST(LauncherBinds, FallbackKeyNames) {
    // Names match in any letter case. Mouse buttons are coded as 512 plus their number, so RMB is
    // button 3, or 515. Empty text and a name with an extra letter give 0, no key.
    const std::pair<const char*, int32_t> kNames[] = {{"ENTER", 40},   {"esc", 41}, {"RMB", 515},
                                                      {"mouse5", 517}, {"", 0},     {"lshiftx", 0}};
    for (const auto& [n, code] : kNames) EXPECT_EQ(psx_kb_name_to_scancode(n), code) << n;
}

}  // namespace

// A launcher model of another console profile whose files live in dir, the working folder while it
// lasts.
struct ConsoleModel {
    // dir comes before here on purpose: it must exist when the guard enters it, and the guard is
    // destroyed first, so the folder is left before it goes.
    testsupport::TempDir dir;
    WorkingFolder here{dir.path()};
    std::string config, keybinds;
    LauncherModel m{};
    ConsoleModel(const char* platform, const char* keybinds_name) {
        config = (dir / "config.ini").string();
        keybinds = (dir / keybinds_name).string();
        m.profile = launcher_profile_by_platform_name(platform);
        launcher_binds_load(&m, config.c_str(), keybinds.c_str());
    }
};

TEST(LauncherBinds, N64InputCfg) {
    ConsoleModel c("NINTENDO 64", "input.cfg");
    ASSERT_STREQ(c.m.profile->id, "n64");
    // Loading writes nothing; the first edit writes the whole file, defaults included.
    EXPECT_FALSE(fs::exists(c.keybinds)) << read_text(c.keybinds);
    EXPECT_STREQ(c.m.key_label[0][0], "X");
    EXPECT_STREQ(c.m.key_label[3][13], "L");  // every player shows the shared set
    // Code 27 is the X this control already had, so the golden file holds nothing but defaults.
    // Even an edit without a new value writes the file.
    launcher_binds_set_button(&c.m, 2, 0, 27);
    EXPECT_EQ(read_text(c.keybinds), read_text(fs::path(KESTRIVEL_GOLDEN) / "n64_input.cfg"));
    EXPECT_STREQ(c.m.key_label[5][0], "X");

    // Slot 1 survives only after its slot-0 line; a later slot-0 line clears it.
    const std::pair<const char*, int> kStart[] = {
        {"kb.START.1=key:88\n", 88},
        {"kb.START.1=key:88\nkb.START.0=key:40\n", -1},
        {"KB.START.1=key:88\nkb.start.1=key:88\nkb.START.2=key:88\nkb.START.1=key\n", 88}};
    // In the last text the final line has no key code. It is dropped and does not disturb the 88
    // already read for slot 1.
    for (const auto& [text, slot1] : kStart) {
        write_text(c.keybinds, text);
        dui_n64_binds_init(c.keybinds.c_str());
        // -9 is a value no bind has, so a getter that left its outputs alone would be caught.
        int kind = -9, value = -9;
        dui_n64_binds_get(c.keybinds.c_str(), 0, 3, 0, &kind, &value);
        // Kind and value are packed into one number: 1040 is kind 1, a key, with scancode 40.
        EXPECT_EQ(kind * 1000 + value, 1040) << text;
        dui_n64_binds_get(c.keybinds.c_str(), 0, 3, 1, &kind, &value);
        EXPECT_EQ(value, slot1) << text;
    }
    int kind = -9, value = -9;
    dui_n64_binds_get(c.keybinds.c_str(), 2, 0, 0, &kind, &value);
    // Set 0 is the keyboard and set 1 the controller. There is no set 2, so the answer is kind 0
    // with value -1, the form of an empty slot.
    EXPECT_EQ(kind * 1000 + value, -1);

    // Controller Z slot 1 follows its slot-0 line; a cleared slot 0 stays cleared after a reload.
    dui_n64_binds_set(c.keybinds.c_str(), 1, 2, 1, 2, 10);
    // Kind 0 with value -1 clears the slot. The file has to record that, or the reload below would
    // bring the default X back.
    dui_n64_binds_set(c.keybinds.c_str(), 0, 0, 0, 0, -1);
    const std::string text = read_text(c.keybinds);
    EXPECT_NE(text.find("pad.Z.0=axis+:4\npad.Z.1=button:10\n"), std::string::npos) << text;
    dui_n64_binds_init(c.keybinds.c_str());
    dui_n64_binds_get(c.keybinds.c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind * 1000 + value, -1);
    dui_n64_binds_get(c.keybinds.c_str(), 1, 2, 1, &kind, &value);
    EXPECT_EQ(kind * 1000 + value, 2010);

    // Kind 1 is a key, 2 a pad button, 3 and 4 the positive and negative side of a pad axis. 5, 6
    // and 7 are shown by bare number. A button past the named ones reads "Button", while an empty
    // or unknown kind shows a dash.
    const struct {
        int kind, value;
        const char* label;
    } kLabels[] = {{4, 3, "R-Stick Up"}, {3, 5, "RT"},      {5, 7, "Btn 7"}, {0, -1, "\u2014"}, {2, 20, "Button"},
                   {6, 2, "Axis 2+"},    {7, 1, "Axis 1-"}, {1, 27, "X"},    {1, 0, "Key 0"},   {9, 1, "\u2014"}};
    for (const auto& l : kLabels) {
        char label[32] = "?";
        dui_n64_binds_label(l.kind, l.value, label, sizeof label);
        EXPECT_STREQ(label, l.label) << l.kind << " " << l.value;
    }
    // A capture on the pad writes the controller set: an axis with direction -1 is kind 4.
    std::snprintf(c.m.pad_guid[0], sizeof c.m.pad_guid[0], "%s", "0300abcd");
    launcher_binds_set_pad_button(&c.m, 1, 10, 2, 3, -1);
    dui_n64_binds_get(c.keybinds.c_str(), 1, 10, 0, &kind, &value);
    EXPECT_EQ(kind * 1000 + value, 4003);
    // The model's label uses the source token, unlike the store's own label for the same bind,
    // "R-Stick Up".
    EXPECT_STREQ(c.m.pad_label[0][10], "righty-");
    // Reset of a keyboard player takes the keyboard set back only.
    launcher_binds_reset_player(&c.m, 1);
    // The keyboard slot cleared earlier is back on 27, while the controller's Z alternate, 2010,
    // is untouched.
    dui_n64_binds_get(c.keybinds.c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind * 1000 + value, 1027);
    dui_n64_binds_get(c.keybinds.c_str(), 1, 2, 1, &kind, &value);
    EXPECT_EQ(kind * 1000 + value, 2010);
}

TEST(LauncherBinds, SnesGamepadOrderInConfigIni) {
    ConsoleModel c("SUPER NINTENDO", "keybinds.ini");
    ASSERT_STREQ(c.m.profile->id, "snes");
    EXPECT_STREQ(c.m.pad_label[1][10], "Start");
    EXPECT_STREQ(c.m.pad_label[1][8], "L1");

    // Row 10 (Start) of player 2 on button 6 lands at position 5; L on trigger axis 4 at position 10.
    launcher_binds_set_pad_button(&c.m, 2, 10, 1, 6, 0);
    // The rows shown and the positions in the written list differ: row 8 is position 10, just as
    // row 10 was position 5.
    launcher_binds_set_pad_button(&c.m, 2, 8, 2, 4, 1);
    launcher_binds_set_pad_button(&c.m, 2, 9, 2, 5, -1);  // a negative direction changes nothing
    // Kind 0 clears the row, which is the source of the "(unbound)" expected below.
    launcher_binds_set_pad_button(&c.m, 2, 0, 0, 0, 0);
    EXPECT_EQ(read_text(c.config), read_text(fs::path(KESTRIVEL_GOLDEN) / "snes_config.ini"));
    EXPECT_STREQ(c.m.pad_label[1][8], "L2");
    EXPECT_STREQ(c.m.pad_label[1][0], "(unbound)");

    // up, down and start are positions 0, 1 and 5 of the list. Positions a list does not reach
    // keep their defaults, but an empty value still empties position 0. Text from # on is a
    // comment, so the extra Y entries never reach Start. Of two ControlsP2 lines the first one
    // counts. Section and key match in any case.
    const struct {
        const char* file;
        int player;
        const char* up;
        const char* down;
        const char* start;
    } kFiles[] = {
        {"[other]\nControls = A\n", 0, "DpadUp", "DpadDown", "Start"},
        {"[gamepadmap]\ncontrolsp3 = X\n", 2, "X", "DpadDown", "Start"},
        {"[GamepadMap]\nControls =\n", 0, "", "DpadDown", "Start"},
        {"[GamepadMap]\n  Controls = Lb ,  DPADLEFT # Y, Y, Y, Y, Y\n", 0, "Lb", "DPADLEFT", "Start"},
        {"[GamepadMap]\nControlsP2 = a,b,c,d,e,f,g,h,i,j,k,l,m\nControlsP2 = z\n", 1, "a", "b", "f"},
    };
    for (const auto& f : kFiles) {
        write_text(c.config, f.file);
        SnesOrder order;
        // No path is passed: the reader finds the model's config.ini, which is also the one in the
        // working folder.
        snes_gamepad_read_config_order(f.player, order);
        EXPECT_STREQ(order[0], f.up) << f.file;
        EXPECT_STREQ(order[1], f.down) << f.file;
        EXPECT_STREQ(order[5], f.start) << f.file;
    }
    // Known names match in any letter case and get a friendly label. An unknown one is shown as
    // written.
    const std::pair<const char*, const char*> kLabels[] = {
        {"lb", "L1"}, {"DPADLEFT", "D-Pad Left"}, {"rB", "R1"}, {"back", "Back"}, {"Paddle1", "Paddle1"}};
    for (const auto& [name, label] : kLabels) {
        char out[32];
        snes_gamepad_label(name, out);
        EXPECT_STREQ(out, label) << name;
    }
    // Reset writes the default order back for that player.
    launcher_binds_reset_player(&c.m, 2);
    EXPECT_NE(
        read_text(c.config).find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"),
        std::string::npos);
}

TEST(LauncherBinds, GenesisSettingsSections) {
    ConsoleModel c("SEGA GENESIS", "settings.ini");
    ASSERT_STREQ(c.m.profile->id, "genesis");
    EXPECT_STREQ(c.m.key_label[1][0], "I");
    EXPECT_STREQ(c.m.pad_label[0][4], "b");
    // The first change for player 2 appends its whole section after one empty line.
    write_text(c.keybinds, "[video]\nscale = 3");
    launcher_binds_set_button(&c.m, 2, 4, 5);
    EXPECT_EQ(read_text(c.keybinds), read_text(fs::path(KESTRIVEL_GOLDEN) / "genesis_settings.ini"));
    EXPECT_STREQ(c.m.key_label[1][4], "B");
    launcher_binds_set_button(&c.m, 3, 4, 5);  // players 3 and 4 are not edited here
    launcher_binds_set_pad_button(&c.m, 3, 4, 1, 0, 0);
    EXPECT_EQ(read_text(c.keybinds).find("[input.p3]"), std::string::npos);

    // Player 1's section with only "A": that line is replaced and the rest goes before the blank lines.
    write_text(c.keybinds,
               "[input.p1]\nkey.A = 4\npad.B = axis:1:-\npad.C = axis:1\npad.X = none\npad.Y = "
               "wat\n\n\n[Input.P2]\nkey.A = 9\n");
    // The file was replaced behind the store, so it has to be read again before the getters mean
    // anything.
    dui_genesis_binds_init(c.keybinds.c_str());
    // 17 is player 2's default for A. The 9 under [Input.P2] is not taken, because the section
    // name has to match exactly.
    EXPECT_EQ(dui_genesis_binds_get_key(c.keybinds.c_str(), 1, 4), 17);  // capitals select nothing
    // An axis without a sign counts as positive. Both none and an unreadable value leave the
    // control unbound. Control 0 has no line in the file and so keeps its default, button 11.
    const struct {
        int control, kind, index, direction;
        const char* label;
    } kPads[] = {{5, 2, 1, -1, "lefty-"},
                 {6, 2, 1, 1, "lefty+"},
                 {8, 0, 0, 0, "(unbound)"},
                 {9, 0, 0, 0, "(unbound)"},
                 {0, 1, 11, 0, "dpup"}};
    for (const auto& p : kPads) {
        int kind = -1, index = -1, direction = -9;
        dui_genesis_binds_get_pad(c.keybinds.c_str(), 0, p.control, &kind, &index, &direction);
        EXPECT_EQ(kind * 100 + index * 10 + direction, p.kind * 100 + p.index * 10 + p.direction) << p.control;
        char label[32];
        genesis_pad_label(kind, index, direction, label);
        EXPECT_STREQ(label, p.label) << p.control;
    }
    // Brings the model in line with the file before editing through it.
    launcher_binds_load(&c.m, c.config.c_str(), c.keybinds.c_str());
    launcher_binds_set_pad_button(&c.m, 1, 5, 2, 5, 1);
    EXPECT_STREQ(c.m.pad_label[0][5], "righttrigger+");
    const std::string text = read_text(c.keybinds);
    EXPECT_EQ(text.rfind("[input.p1]\nkey.A = 4\n", 0), 0u) << text;
    // B's line is replaced where it stood. C was read from "axis:1" and is written back with its
    // sign spelled out.
    EXPECT_NE(text.find("pad.B = axis:5:+\npad.C = axis:1:+\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pad.Mode = button:4\n\n\n[Input.P2]\nkey.A = 9\n"), std::string::npos) << text;
    // One header, 24 key and pad lines, the two blank lines, and the two lines of the other
    // section. Any duplicated entry would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 24 + 2 + 2);
}

TEST(LauncherBinds, GameBoyPreferenceLines) {
    ConsoleModel c("GAME BOY", "runtime_prefs.ini");
    ASSERT_STREQ(c.m.profile->id, "gb");
    EXPECT_STREQ(c.m.alt_key_label[0][0], "W");
    // The indent and the blanks around the equals sign must not hide the line, and the two foreign
    // lines must survive the edits below.
    write_text(c.keybinds, "volume=7\n  keyboard.up.0 = key:4\n# keep\n");
    launcher_binds_load(&c.m, c.config.c_str(), c.keybinds.c_str());
    EXPECT_STREQ(c.m.key_label[0][0], "A");
    EXPECT_STREQ(c.m.alt_key_label[0][2], "(unbound)");  // A stays on up, its own change
    // Up slot 0 to Z clears "a" slot 0; the other lines stay in place, the rest is appended.
    launcher_binds_set_button(&c.m, 1, 0, 29);
    launcher_binds_set_button(&c.m, 2, 0, 30);  // player 2 has no Game Boy keys
    EXPECT_EQ(read_text(c.keybinds), read_text(fs::path(KESTRIVEL_GOLDEN) / "gb_runtime_prefs.ini"));
    EXPECT_STREQ(c.m.key_label[0][4], "(unbound)");

    // A key named in the file leaves the place where it was a default. When two lines claim the
    // same key the first keeps it: 9 stays on down, and start gets 0. none unbinds the slot,
    // whereas an unreadable value leaves the default, as with b on 27.
    const struct {
        const char* file;
        int action, slot, code;
    } kDuplicates[] = {
        {"keyboard.left.1=key:27\n", 2, 1, 27},  // X leaves its default place on "b"
        {"keyboard.left.1=key:27\n", 5, 0, 0},
        {"keyboard.down.1=key:9\nkeyboard.start.1=key:9\n", 1, 1, 9},
        {"keyboard.down.1=key:9\nkeyboard.start.1=key:9\n", 6, 1, 0},
        {"keyboard.start.0=none\nkeyboard.b.0=bogus\n", 6, 0, 0},
        {"keyboard.start.0=none\nkeyboard.b.0=bogus\n", 5, 0, 27},
    };
    for (const auto& d : kDuplicates) {
        write_text(c.keybinds, d.file);
        dui_gb_binds_init(c.keybinds.c_str());
        EXPECT_EQ(dui_gb_binds_get_slot(c.keybinds.c_str(), d.action, d.slot), d.code) << d.file;
    }
    // Scancodes end at 511, so 512 is ignored and up keeps 82. The next call clears the alternate
    // slot without touching the main one.
    dui_gb_binds_set_slot(c.keybinds.c_str(), 0, 0, 512);
    dui_gb_binds_set_slot(c.keybinds.c_str(), 0, 1, 0);
    EXPECT_EQ(dui_gb_binds_get_slot(c.keybinds.c_str(), 0, 0), 82);
}

TEST(LauncherBinds, NesKeybindsZapperAndCamera) {
    ConsoleModel c("NINTENDO", "keybinds.ini");
    ASSERT_STREQ(c.m.profile->id, "nes");
    // Unlike the N64 store, this one writes its default file during the load.
    EXPECT_EQ(read_text(c.keybinds), read_text(fs::path(KESTRIVEL_GOLDEN) / "nes_keybinds.ini"));
    EXPECT_TRUE(c.m.zapper_mouse && c.m.zapper_crosshair);
    EXPECT_STREQ(c.m.key_label[1][4], "K");

    // yes, true and 1 switch it on in any letter case; "on" is not one of the accepted words.
    const struct {
        const char* mouse;
        bool on;
    } kMouse[] = {{"Yes", true}, {"on", false}, {"TRUE", true}, {"1", true}, {"0", false}};
    for (const auto& m : kMouse) {
        write_text(c.keybinds, std::string("[zapper]\nmouse = ") + m.mouse + "\n[camera]\nzoom_in = A\n");
        launcher_binds_load(&c.m, c.config.c_str(), c.keybinds.c_str());
        EXPECT_EQ(c.m.zapper_mouse, m.on) << m.mouse;
    }
    // The camera lines the file lacks are added; zoom_in keeps its value.
    const std::string text = read_text(c.keybinds);
    EXPECT_EQ(ini_value(text, "camera", "zoom_in"), "A");
    EXPECT_EQ(ini_value(text, "camera", "zoom_out"), "Keypad -");
    EXPECT_EQ(dui_nes_camera_bind_get(c.keybinds.c_str(), 6), 4);

    write_text(c.keybinds, "[player1]\nup = lctrl\ndown = ESC\nleft = None\n[Player2]\nup = Q\n");
    launcher_binds_load(&c.m, c.config.c_str(), c.keybinds.c_str());
    EXPECT_EQ(dui_nes_binds_get(c.keybinds.c_str(), 0, 0), 224);
    EXPECT_EQ(dui_nes_binds_get(c.keybinds.c_str(), 0, 1), 41);
    EXPECT_EQ(dui_nes_binds_get(c.keybinds.c_str(), 0, 2), 0);
    // 26 is W and not the Q of the file: [Player2] does not match the lower-case section name, so
    // the default stays.
    EXPECT_EQ(dui_nes_binds_get(c.keybinds.c_str(), 1, 0), 26);
    launcher_binds_set_button(&c.m, 3, 4, 0);
    EXPECT_EQ(ini_value(read_text(c.keybinds), "player3", "a"), "None");
    // The call takes no model; it writes to the keybinds file opened by the last load.
    launcher_binds_set_zapper(false, true);
    EXPECT_EQ(ini_value(read_text(c.keybinds), "zapper", "mouse"), "false");

    // Camera keys: labels from the store, one edit, the defaults back.
    launcher_binds_load(&c.m, c.config.c_str(), c.keybinds.c_str());
    EXPECT_STREQ(c.m.camera_key_label[0], "Keypad 8");
    launcher_binds_set_camera(&c.m, 0, 4);
    launcher_binds_set_camera(&c.m, 12, 4);
    EXPECT_STREQ(c.m.camera_key_label[0], "A");
    EXPECT_EQ(ini_value(read_text(c.keybinds), "camera", "look_up"), "A");
    launcher_binds_reset_camera(&c.m);
    EXPECT_STREQ(c.m.camera_key_label[0], "Keypad 8");
    EXPECT_EQ(ini_value(read_text(c.keybinds), "camera", "look_up"), "Keypad 8");
}

// A NES title whose options live in the launcher settings: the zapper switches come from there
// (on unless negative) and keybinds.ini is neither created, read nor written.
TEST(LauncherBinds, NesOptionsInTheSettings) {
    testsupport::TempDir dir;
    const WorkingFolder here(dir.path());
    const fs::path keybinds = dir / "keybinds.ini";
    LauncherModel m{};
    m.profile = launcher_profile_by_platform_name("NINTENDO");
    m.offer_bind_editing = true;
    // The settings use -1 for off, and 0 counts as on, so an untouched setting leaves the switch
    // on.
    m.settings.zapper_mouse = -1;
    m.settings.zapper_crosshair = 0;
    // A marker in the label: if the load, an edit or a refresh read any binds, it would be
    // overwritten.
    std::snprintf(m.key_label[0][4], sizeof m.key_label[0][4], "%s", "kept");
    launcher_binds_load(&m, (dir / "config.ini").c_str(), keybinds.c_str());
    EXPECT_FALSE(m.zapper_mouse);
    EXPECT_TRUE(m.zapper_crosshair);
    launcher_binds_set_button(&m, 1, 4, 14);
    launcher_binds_reset_player(&m, 1);
    launcher_binds_set_camera(&m, 0, 4);
    launcher_binds_reset_camera(&m);
    launcher_binds_refresh(&m);
    EXPECT_STREQ(m.key_label[0][4], "kept");
    EXPECT_STREQ(m.camera_key_label[0], "");
    // Covers config.ini as well, so none of the five calls above may have written anything.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    testsupport::write_text(keybinds, "[player1]\na = Q\n[zapper]\nmouse = false\n");
    launcher_binds_load(&m, (dir / "config.ini").c_str(), keybinds.c_str());
    EXPECT_FALSE(m.zapper_mouse);
    EXPECT_STREQ(m.key_label[0][4], "kept");
    // A load that opened this file would have filled in its missing sections, so identical text
    // shows it was left alone.
    EXPECT_EQ(read_text(keybinds), "[player1]\na = Q\n[zapper]\nmouse = false\n");
}

TEST(LauncherBinds, N64GamepadProfiles) {
    ConsoleModel c("NINTENDO 64", "input.cfg");
    c.m.players = 8;
    const std::string guid = "0300000012345678abcdef0011223344", store = (c.dir / "input.ini").string();
    // A generic label is replaced by the last eight digits of the GUID, a shorter GUID is used
    // whole, and a real name is kept. The third row reuses the first GUID, so a reported name also
    // has to replace a generated one.
    const struct {
        const char* guid;
        const char* label;
        const char* name;
    } kNames[] = {{guid.c_str(), "Gamepad", "Controller \u202611223344"},
                  {"abcde", "", "Controller abcde"},
                  {guid.c_str(), "Pro Pad", "Pro Pad"}};
    for (const auto& n : kNames) {
        launcher_model_set_source(&c.m, 0, 2, 1, n.label, n.guid);
        std::snprintf(c.m.pad_display_name[0], sizeof c.m.pad_display_name[0], "%s", n.label);
        launcher_binds_save_n64_gamepad(&c.m, 1);
        char name[64] = "";
        dui_n64_pad_binds_name(store.c_str(), n.guid, name, sizeof name);
        EXPECT_STREQ(name, n.name) << n.guid;
        EXPECT_STREQ(c.m.pad_display_name[0], n.name);
    }
    launcher_binds_rename_n64_gamepad(&c.m, 1, "Mine");
    EXPECT_EQ(dui_n64_pad_binds_name_is_custom(store.c_str(), guid.c_str()), 1);
    // Deleting the model used by players 2 and 5 puts both on the keyboard, whoever pressed it.
    for (int p : {1, 4}) launcher_model_set_source(&c.m, p, 2, p + 1, "Pad", guid.c_str());
    // Player 1 leaves the pad model first, so the players using it are exactly the two set above.
    launcher_model_set_source(&c.m, 0, 1, 0, nullptr, nullptr);
    // Called for player 5, but the record is the pad model's, so player 2, at index 1, must lose
    // it too.
    launcher_binds_delete_n64_gamepad(&c.m, 5);
    for (int p : {1, 4}) {
        EXPECT_EQ(c.m.settings.player_source[p], 1) << p;
        EXPECT_STREQ(c.m.pad_guid[p], "") << p;
    }
    EXPECT_EQ(dui_n64_pad_binds_known_count(store.c_str()), 1);  // "abcde" stays
}

TEST(LauncherBinds, SnesPadModelProfiles) {
    ConsoleModel c("SUPER NINTENDO", "keybinds.ini");
    c.m.players = 2;
    const std::string guid = "03000000aaaa00000001000001000000";
    // The record has a name but no controls and no deadzone, so applying it shows what happens to
    // missing fields.
    write_text(c.config, "[controller." + guid + "]\nName = Arcade Stick\n");
    // A value other than the default, so the 10 below must have been set when the profile was
    // applied.
    c.m.settings.deadzone_pct[0] = 40;
    launcher_model_set_source(&c.m, 0, 2, 0, "Pad", guid.c_str());
    launcher_binds_apply_snes_pad_profile(&c.m, 1);
    EXPECT_EQ(c.m.settings.deadzone_pct[0], 10);
    EXPECT_STREQ(c.m.pad_display_name[0], "Arcade Stick");
    // The profile has no controls, so applying it must not write a button order for the player.
    EXPECT_EQ(read_text(c.config).find("GamepadMap"), std::string::npos);
    EXPECT_EQ(launcher_binds_snes_profile_exists(&c.m, 1), 1);

    launcher_binds_set_pad_button(&c.m, 1, 4, 1, 3, 0);  // A on Y
    launcher_binds_save_snes_gamepad(&c.m, 1);
    char value[768];
    ASSERT_EQ(snes_profile_get(guid.c_str(), "controls", value, sizeof value), 1);
    // A is position 6 of the list, where the default is B. Button 3 puts Y there, and the Y
    // already at position 8 stays: duplicates are allowed in this list.
    EXPECT_STREQ(value, "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, A, Y, X, Lb, Rb");
    launcher_binds_delete_snes_gamepad(&c.m, 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(&c.m, 1), 0);
    const std::string text = read_text(c.config);
    EXPECT_NE(text.find("NameCustom = 0"), std::string::npos) << text;
    // Deleting blanks the fields and keeps the section. A record in that state no longer counts as
    // an existing profile.
    EXPECT_NE(text.find("Name = \nControls = \nDeadzone = \nNameCustom = 0\n"), std::string::npos) << text;

    // Two units of one model with two gamepad players: one unit each; unplugging one keeps its GUID.
    launcher_model_set_source(&c.m, 1, 2, 0, "Pad", guid.c_str());
    // Clears the slots so that the call below has to hand out the units itself.
    c.m.settings.pad_index[0] = c.m.settings.pad_index[1] = 0;
    LauncherPad pads[2] = {{5, "Pad", ""}, {6, "Pad", ""}};
    for (LauncherPad& p : pads) std::snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
    launcher_binds_hydrate_snes_pad_names(&c.m, pads, 2);
    // The device id plus one again: ids 5 and 6 become 6 and 7. Both units have the same GUID, so
    // the second player must not get the unit the first already holds.
    EXPECT_EQ(c.m.settings.pad_index[0], 6);
    EXPECT_EQ(c.m.settings.pad_index[1], 7);
    launcher_binds_hydrate_snes_pad_names(&c.m, pads, 1);
    EXPECT_EQ(c.m.settings.pad_index[0], 6);
    // The missing unit leaves its player without a slot. That player must not take over the unit
    // still in use by player 1.
    EXPECT_EQ(c.m.settings.pad_index[1], 0);
    EXPECT_STREQ(c.m.pad_guid[1], guid.c_str());
}
