// The setup host's shared helpers: paths, one-line files, versions, set-aside folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "codegen/dir_aside.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "launcher/contracts/launcher_toolchain_slots.h"
#include "test_support.h"
#include "toolchain_fixture.h"

namespace fs = std::filesystem;
using tctest::ToolchainTest;

// A separator is added unless the folder already ends in one, be it a slash or a backslash. An
// empty folder gives the bare name, because adding a slash there would turn a relative name into
// an absolute path.
TEST(SetupHostHelpers, JoinPathSeparatorAndOverflow) {
    struct Case {
        const char* folder;
        const char* name;
        size_t size;
        int ok;
        const char* out;
    } cases[] = {
        {"/a/b", "c", 100, 1, "/a/b/c"},
        {"/a/b/", "c", 100, 1, "/a/b/c"},
        {"C:\\x\\", "c", 100, 1, "C:\\x\\c"},
        {"", "c", 100, 1, "c"},
        {"/a", "bc", 6, 1, "/a/bc"},  // five characters and the terminator fit
        {"/a", "bcd", 6, 0, ""},
    };
    for (const Case& c : cases) {
        // The buffer starts with other text so that the overflow row shows it is emptied. A caller
        // that ignores the result then finds no path, not a shortened one that names something
        // else.
        char out[100] = "junk";
        EXPECT_EQ(join_path(out, c.size, c.folder, c.name), c.ok) << c.folder << " + " << c.name;
        EXPECT_STREQ(out, c.out) << c.folder << " + " << c.name;
    }
    char small[1100];
    const std::string long_name(1100, 'x');
    // This form takes no size and uses that of the array. The name alone has 1,100 characters, so
    // it cannot fit together with its terminator.
    EXPECT_EQ(join_path(small, "/a", long_name.c_str()), 0);
}

// Trailing and repeated separators are dropped before and after the last part is cut, so "/a//b"
// gives "/a" and "//x//" gives "/". The root is its own parent, and a path without a separator
// gives ".".
TEST(SetupHostHelpers, DirnameCopy) {
    struct Case {
        const char* path;
        const char* out;
    } cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b/c/", "/a/b"}, {"/a//b", "/a"}, {"/a", "/"},     {"/", "/"},
        {"name", "."},      {"", "."},           {"a/b", "a"},    {"a\\b", "a"}, {"//x//", "/"},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(dirname_copy(out, sizeof out, c.path), 1) << c.path;
        EXPECT_STREQ(out, c.out) << c.path;
    }
    char tiny[4];
    // The result "/abcd" needs six bytes with its terminator and the buffer has four. The call
    // fails, since a shortened folder would be a different one.
    EXPECT_EQ(dirname_copy(tiny, sizeof tiny, "/abcd/e"), 0);
}

// Versions are compared number by number, so 1.10 is above 1.9. An additional part counts even
// when it is zero, which puts 1.0 above 1. Leading zeros, a v before a digit and the text after
// the numbers are ignored, and null compares like an empty text.
TEST(SetupHostHelpers, VersionCmp) {
    // The row with the very long numbers does not fit into 64 bits, and its two values differ in
    // the last digit. Converting them to a built-in integer would overflow and could make them
    // equal.
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.0", "1", 1},
        {"1", "1.0", -1},
        {"v1.0.14", "1.0.14-rc1", 0},
        {"1.0.15", "1.0.14", 1},
        {"1.0.14", "V1.0.15", -1},
        {nullptr, "", 0},
        {nullptr, "1", -1},
        {"1.10", "1.9", 1},
        {"0010.2", "10.2", 0},
        {"99999999999999999999999.1", "99999999999999999999998.9", 1},
        {"v", "", 0},  // a v not followed by a digit is no version
        {"1.0.14 beta", "1.0.14", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_cmp(c.a, c.b), c.result) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}

// Separators at the end and the kind of slash do not matter, but a longer name such as bin2 must
// not match by its beginning, and the root still has to equal itself after its slash is trimmed.
TEST(SetupHostHelpers, PathEntryIs) {
    struct Case {
        const char* entry;
        const char* folder;
        int result;
    } cases[] = {
        {"/opt/tc/bin", "/opt/tc/bin", 1}, {"/opt/tc/bin/", "/opt/tc/bin", 1}, {"/opt/tc/bin", "/opt/tc/bin//", 1},
        {"\\opt\\tc\\bin", "/opt/tc/bin", 1}, {"/opt/tc/Bin", "/opt/tc/bin", 0},  // Linux folders differ by case
        {"/opt/tc/bin2", "/opt/tc/bin", 0}, {"", "/opt", 0},                     {"/", "/", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_entry_is(c.entry, std::strlen(c.entry), c.folder), c.result) << c.entry << " / " << c.folder;
    // Only the given length of the entry counts (PATH entries are not terminated).
    const char* path = "/usr/bin:/bin";
    // Eight characters cover "/usr/bin" and stop before the colon. Reading on to the terminator
    // would compare "/usr/bin:/bin" and fail.
    EXPECT_EQ(path_entry_is(path, 8, "/usr/bin"), 1);
}

TEST(SetupHostHelpers, MkdirP) {
    testsupport::TempDir dir;
    const fs::path deep = dir / "a/b/c";
    EXPECT_EQ(mkdir_p(deep.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(mkdir_p(deep.c_str()), 1);  // already there
    const fs::path named = dir / "back\\slash/x";  // a backslash is part of the folder's name
    EXPECT_EQ(mkdir_p(named.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(named));
    // Had the backslash been taken as a separator, a folder named "back" would exist now.
    EXPECT_FALSE(fs::exists(dir / "back"));
    testsupport::write_text(dir / "file", "x");
    // Creating a folder where something already exists reports the same error for a file as for a
    // folder. The call has to check which it is before it treats that as success.
    EXPECT_EQ(mkdir_p((dir / "file").c_str()), 0);  // a file is no folder
    EXPECT_EQ(mkdir_p((dir / "file/sub").c_str()), 0);
    // One name of 1,400 characters is also beyond the 255 bytes Linux file systems commonly allow,
    // so no such folder can be made.
    const std::string too_long = dir.path().string() + "/" + std::string(1400, 'x');
    EXPECT_EQ(mkdir_p(too_long.c_str()), 0);
}

// The first line alone decides. If it is blank the call fails even when a second line has text,
// and white space is trimmed at the end but kept at the start.
TEST(SetupHostHelpers, ReadLineFileTrims) {
    testsupport::TempDir dir;
    struct Case {
        const char* content;
        int ok;
        const char* line;
    } cases[] = {
        {"/opt/tc/bin\n", 1, "/opt/tc/bin"},
        {"/opt/tc/bin \t\r\nsecond\n", 1, "/opt/tc/bin"},
        {"  lead kept\r\n", 1, "  lead kept"},
        {"\n\nsecond", 0, ""},
        {" \t \r\n", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        testsupport::write_text(dir / "line.txt", c.content);
        char out[64];
        EXPECT_EQ(read_line_file((dir / "line.txt").c_str(), out, sizeof out), c.ok) << c.content;
        EXPECT_STREQ(out, c.line);
    }
    char out[8];
    testsupport::write_text(dir / "line.txt", "abcdefghij   \n");
    EXPECT_EQ(read_line_file((dir / "line.txt").c_str(), out, sizeof out), 1);
    // Eight bytes hold seven characters and the terminator. Unlike join_path, a line that is too
    // long is cut and still counts as read.
    EXPECT_STREQ(out, "abcdefg");
    EXPECT_EQ(read_line_file((dir / "missing.txt").c_str(), out, sizeof out), 0);
}

TEST(SetupHostHelpers, SidecarPathFilesBesideTheExecutable) {
    testsupport::TempDir dir;
    const std::string exe = (dir / "dunelight").string();
    // The executable is never created, since its path serves to find the folder. The text is
    // passed without a newline, and one is added on writing.
    ASSERT_TRUE(write_sidecar_near_exe(exe.c_str(), "bios.cfg", "/store/SCPH1001.BIN"));
    EXPECT_EQ(testsupport::read_text(dir / "bios.cfg"), "/store/SCPH1001.BIN\n");
    // Several discs: one path per line, in disc order.
    ASSERT_TRUE(write_sidecar_near_exe(exe.c_str(), "disc.cfg", "/d/disc1.cue\n/d/disc2.cue"));
    EXPECT_EQ(testsupport::read_text(dir / "disc.cfg"), "/d/disc1.cue\n/d/disc2.cue\n");
    // An empty text removes the file; removing it again is no failure.
    EXPECT_TRUE(write_sidecar_near_exe(exe.c_str(), "bios.cfg", ""));
    EXPECT_FALSE(fs::exists(dir / "bios.cfg"));
    // The file is already gone here. Its absence is the wanted state, so this counts as success.
    EXPECT_TRUE(write_sidecar_near_exe(exe.c_str(), "bios.cfg", ""));
    // Without an executable path or a name nothing is written.
    EXPECT_FALSE(write_sidecar_near_exe("", "bios.cfg", "x"));
    EXPECT_FALSE(write_sidecar_near_exe(exe.c_str(), "", "x"));
    // A folder that cannot hold the file is reported, not taken for success.
    EXPECT_FALSE(write_sidecar_near_exe((dir / "missing/dunelight").c_str(), "bios.cfg", "x"));
}

// In UTF-8 the first byte of a character tells how many bytes follow. The function removes a last
// character that has fewer than it announces and leaves complete ones alone, so a cut text does
// not end in half a character.
TEST(SetupHostHelpers, DropCutCharacter) {
    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"abc", "abc"},
        {"ab\xC3", "ab"},                   // two-byte lead alone
        {"ab\xC3\xA9", "ab\xC3\xA9"},       // complete é
        {"ab\xE2\x80", "ab"},               // three-byte lead with one continuation
        {"ab\xE2\x80\xA6", "ab\xE2\x80\xA6"},  // complete …
        {"a\xF0\x9F\x98", "a"},             // four-byte lead with two continuations
        {"a\x80", "a\x80"},                 // a stray continuation byte is not a cut character
        {"", ""},
    };
    for (const Case& c : cases) {
        char text[16];
        std::snprintf(text, sizeof text, "%s", c.text);
        psx_text_drop_cut_character(text);
        EXPECT_STREQ(text, c.out);
    }
    // A message cut at its buffer's end loses the half character.
    char out[6];
    // Six bytes leave room for "abcd", the first byte of the three-byte character and the
    // terminator. That lone byte is then dropped, and the 0 tells the caller that the text was
    // cut.
    EXPECT_EQ(copy_text(out, sizeof out, "abcd\xE2\x80\xA6"), 0);
    EXPECT_STREQ(out, "abcd");
}

// The test creates none of these paths, so the answers come from the text after "." and ".." are
// resolved: "/a/b/../c" is "/a/c" and lies outside "/a/b". A folder counts as under itself, and
// "/a/bc" does not match "/a/b" by its beginning.
TEST(SetupHostHelpers, PathsUnderAndSame) {
    struct Case {
        const char* path;
        const char* folder;
        int under;
    } cases[] = {
        {"/a/b/c", "/a/b", 1}, {"/a/b", "/a/b/", 1}, {"/a/bc", "/a/b", 0},
        {"/a/b/../c", "/a/b", 0}, {"/x", "/", 1},      {"", "/a", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(path_is_under_dir(c.path, c.folder), c.under) << c.path << " in " << c.folder;
    EXPECT_EQ(host_paths_same_file("/a/./b", "/a/b/"), 1);
    EXPECT_EQ(host_paths_same_file("/a/b", "/a/B"), 0);
}

TEST(SetupHostHelpers, ShellVariableLines) {
    testsupport::TempDir dir;
    FILE* f = std::fopen((dir / "helper.sh").c_str(), "wb");
    ASSERT_TRUE(f);
    // The value has a single quote, a percent sign and a dollar sign. Within single quotes the
    // shell expands nothing, and the quote itself is written by closing the string, adding an
    // escaped quote and opening it again.
    bat_write_set(f, "GAME", "it's 100% $HOME");
    std::fclose(f);
    EXPECT_EQ(testsupport::read_text(dir / "helper.sh"), "export GAME='it'\\''s 100% $HOME'\n");
    int code = -1;
    // The path after the script becomes $0, so the child reads the written file as a shell would
    // and compares the variable with the original value. The result of that comparison is the exit
    // code.
    ASSERT_EQ(run_cmdline_wait({"sh", "-c", ". \"$0\"; test \"$GAME\" = \"it's 100% \\$HOME\"", (dir / "helper.sh").string()},
                               &code),
              1);
    EXPECT_EQ(code, 0);
}

TEST(SetupHostHelpers, ChildProcesses) {
    int code = -1;
    // The return value says whether the child could be run, and its exit code comes back
    // separately. A command that fails with 7 is therefore still a 1 here, while a missing tool
    // gives 0.
    EXPECT_EQ(run_cmdline_wait({"sh", "-c", "exit 7"}, &code), 1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(run_cmdline_wait({"/nonexistent/tool"}, &code), 0);
    char line[1100];
    // The carriage return is stripped with the line end, and what the child writes to its error
    // stream does not get into the line.
    EXPECT_EQ(capture_cmd_first_line({"sh", "-c", "printf 'first\\r\\nsecond\\n'; echo noise >&2"}, line), 1);
    EXPECT_STREQ(line, "first");
    // The child succeeds but prints an empty line, which counts as no answer.
    EXPECT_EQ(capture_cmd_first_line({"sh", "-c", "echo"}, line), 0);
}

TEST(SetupHostHelpers, ConfigDefaults) {
    // The initialisers go by position, so a field added or moved in the struct changes what these
    // values mean. The display name and the build folders fall back to defaults, whereas an empty
    // deferred note is kept, as a way to show none.
    const CodegenHostConfig empty_notes{"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, "t", "e", nullptr, "", nullptr};
    EXPECT_STREQ(codegen_config_text(&empty_notes, CodegenConfigField::display_name), "Game");
    EXPECT_STREQ(codegen_config_text(&empty_notes, CodegenConfigField::build_dir_lookup), "build");
    EXPECT_STREQ(codegen_config_text(&empty_notes, CodegenConfigField::build_dir_fallback), "build-release");
    EXPECT_STREQ(codegen_config_text(&empty_notes, CodegenConfigField::deferred_rebuild_note), "");  // used as given
    EXPECT_NE(std::strstr(codegen_config_text(&empty_notes, CodegenConfigField::manual_rebuild_note), "rebuild manually"),
              nullptr);
    EXPECT_STREQ(codegen_config_text(&kCodegenConfig, CodegenConfigField::build_dir_lookup), "build-release");
    EXPECT_TRUE(codegen_config_usable(&kCodegenConfig));
    const CodegenHostConfig no_target{};
    EXPECT_FALSE(codegen_config_usable(&no_target));
    setup_host_use_config(&kCodegenConfig);
    EXPECT_STREQ(g_display, "Dunelight");
    EXPECT_STREQ(g_exe_basename, "dunelight");
    // A null record is allowed and brings the default name back, replacing the one set by the call
    // before.
    setup_host_use_config(nullptr);
    EXPECT_STREQ(g_display, "Game");
}

// Most of this is checked by the compiler. If a host function's signature drifts from its slot,
// the initialiser no longer compiles, and the assignment below does the same for the two progress
// callback types.
TEST(SetupHostHelpers, LauncherSlotsTakeTheHostCallbacks) {
    const DravikLauncherCToolchainSlots slots{host_toolchain_is_ready, host_ensure_toolchain_with_progress,
                                              host_toolchain_repair_note, host_toolchain_update_available};
    EXPECT_TRUE(slots.toolchain_is_ready && slots.ensure_toolchain && slots.toolchain_repair_note &&
                slots.toolchain_update_available);
    const DravikLauncherCProgressFn progress = [](void*, float, const char*) {};
    const ToolchainProgressFn host_progress = progress;
    EXPECT_EQ(host_progress, progress);
}

using SetAside = ToolchainTest;

TEST_F(SetAside, NamesCountersAndFates) {
    const fs::path base = tmp / "cache";
    fs::create_directories(base / "1.0.14");
    const std::string pid = std::to_string(getpid());
    char out[1500];
    ASSERT_EQ(set_dir_aside((base / "1.0.14").c_str(), out), 1);
    // The folder is renamed within its parent, and the new name carries the process id and the
    // former name. That is enough for a later process to tell whose it was and where it belongs.
    EXPECT_EQ(fs::path(out), base / (".old-" + pid + "-1.0.14"));
    // The same name is set aside again while the first one still exists, so a counter is added
    // after the process id to keep the two apart.
    fs::create_directories(base / "1.0.14");
    ASSERT_EQ(set_dir_aside((base / "1.0.14/").c_str(), out), 1);  // trailing separator
    EXPECT_EQ(fs::path(out), base / (".old-" + pid + ".1-1.0.14"));
    EXPECT_EQ(set_dir_aside((base / "missing").c_str(), out), 0);
    EXPECT_NE(g_tc_aside_error, 0u);

    const std::string dead = std::to_string(tctest::ended_pid());
    // This folder exists while 1.0.13 does not, and that decides between the two outcomes. An
    // entry whose former folder is missing is put back, and one whose place is taken again is
    // stale.
    fs::create_directories(base / "offline");
    // An entry of another process that still runs is left alone, as it may be in use. So are names
    // that do not parse: process id 0 or one too large, a counter of 100, no former name, or no
    // prefix.
    struct Case {
        std::string entry;
        int fate;
        const char* former;
    } cases[] = {
        {".old-" + dead + "-1.0.13", kAsidePutBack, "1.0.13"},
        {".old-" + dead + ".7-offline", kAsideStale, "offline"},
        {".old-" + pid + "-1.0.13", kAsidePutBack, "1.0.13"},  // this process's own: not another's
        {".old-1-1.0.13", kAsideLeave, ""},                    // init runs
        {".old-0-1.0.13", kAsideLeave, ""},
        {".old-" + dead + ".100-x", kAsideLeave, ""},
        {".old-" + dead + "-", kAsideLeave, ""},
        {".old-x-1.0.13", kAsideLeave, ""},
        {"1.0.13", kAsideLeave, ""},
        {".old-99999999999999999999999-a", kAsideLeave, ""},
    };
    for (const Case& c : cases) {
        char former[1800];
        EXPECT_EQ(aside_entry_fate(base.c_str(), c.entry.c_str(), former), c.fate) << c.entry;
        // The former path is compared just for entries that are to be acted on.
        if (c.fate != kAsideLeave) {
            EXPECT_EQ(fs::path(former), base / c.former) << c.entry;
        }
    }
}

TEST(SetupHostHelpers, AsideFailureMessages) {
    // Codes 32 and 5 are the Windows errors for a sharing violation and for denied access, and
    // each has its own wording. The third row stands for the general message, which names the
    // number.
    struct Case {
        uint32_t code;
        const char* start;
    } cases[] = {
        {32, "Another program holds the installed toolchain folder open (Windows error 32)."},
        {5, "Windows refused to rename the installed toolchain folder (error 5, access denied)."},
        {18, "The installed toolchain folder could not be renamed (system error 18)."},
    };
    for (const Case& c : cases) {
        char message[640];
        aside_failure_message(c.code, message, sizeof message);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. The rest of each message may change without breaking it.
        EXPECT_EQ(std::string(message).rfind(c.start, 0), 0u) << message;
    }
}
