// The launcher window of the real program meeting bad input, each run on its own Xvfb screen: mod
// archives installed from the Mods page whose version or id would name a folder outside mods/,
// archives that are a FIFO, a device, too large or no ZIP archive at all (the page names each
// refused one), an install killed midway followed by a successful one, and a launcher-window.ini
// that is a FIFO, a device or too large, and a game.toml that cannot be read, said in a box or, with
// no display for one, in the log. Each ends in its line with the window still answering,
// and nothing is written outside the program's folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

struct LauncherProgram : testsupport::ProgramFolder {
    fs::path disc = boot_disc("smoke.iso", "smoke");
    fs::path data = dir / "data", mods = data / "mods", trace = dir / "items.txt", pick = dir / "pick.txt";
    fs::path done = dir / "probe.done";

    LauncherProgram() : ProgramFolder(KESTRIVEL_PROGRAM) {
        fs::create_directories(data);
        // The file picker a player would use, answering with the archive the test names.
        fs::create_directories(dir / "bin");
        testsupport::write_text(dir / "bin/zenity", "#!/bin/sh\ncat " + shell_quote(pick.string()) + "\n");
        fs::permissions(dir / "bin/zenity", fs::perms::owner_all);
    }

    struct Result {
        int exit_code = -1;
        std::string out;
        double seconds = 0;
    };

    // The launcher with script, and probe (shell text) beside it with $W its window and $p its
    // process; the script's await on the probe's end lets the probe finish first.
    Result run(const std::string& script, const std::string& probe) const {
        fs::remove(trace);
        fs::remove(done);
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && PATH=" + shell_quote((dir / "bin").string()) +
                          ":$PATH LNG_ITEM_TRACE=" + shell_quote(trace.string()) +
                          " LNG_SCRIPT=" + shell_quote(script) + " " + shell_quote(exe.string()) +
                          " --launcher --data-dir " + shell_quote(data.string()) + " --disc " +
                          shell_quote(disc.string()) + " >" + shell_quote((dir / "out.txt").string()) +
                          " 2>&1 &\np=$!\nW=$(timeout " + testsupport::scaled_seconds(20) +
                          " xdotool search --sync --name ' - Launcher$' | head -1)\n(" + probe + ") >" +
                          shell_quote((dir / "probe.txt").string()) + " 2>&1\ntouch " + shell_quote(done.string()) +
                          "\nwait $p\necho $? >" + shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        fs::remove(dir / "rc.txt");
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        const auto start = std::chrono::steady_clock::now();
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1920x1080x24", {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.out = testsupport::read_text(dir / "out.txt") + testsupport::read_text(dir / "probe.txt");
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        return r;
    }

    // The probe's lines that wait until the shell condition holds, however long a loaded machine
    // takes, short of the run's own time-out.
    static std::string until(const std::string& condition, const char* step = "0.05") {
        return "end=$(( $(date +%s) + " + testsupport::scaled_seconds(80) + " ))\nuntil " + condition +
               " || [ $(date +%s) -ge $end ]; do sleep " + step + "; done\n";
    }
    // The probe's lines that click the Install button of the Mods page, as a player would.
    std::string click_install() const {
        const std::string t = shell_quote(trace.string());
        return until("grep -q '^mod_install ' " + t + " 2>/dev/null") + "set -- $(grep '^mod_install ' " + t +
               ")\nxdotool mousemove --window $W $(( $2 + $4 / 2 )) $(( $3 + $5 / 2 )) click 1\n";
    }
    // Waits until the program's output holds text.
    std::string wait_for(const std::string& text) const {
        return until("grep -qF " + shell_quote(text) + " " + shell_quote((dir / "out.txt").string()));
    }
    // Installs archive through the Mods page; the run ends when the outcome's line is out and the
    // page shows its notice, whose traced words the probe prints.
    Result install(const fs::path& archive) const {
        testsupport::write_text(pick, archive.string() + "\n");
        const std::string t = shell_quote(trace.string());
        return run("view:mods;await:" + done.string() + ";quit",
                   click_install() + wait_for("kestrivel: mods: ") +
                       until("grep -q '^mod_notice:' " + t + " 2>/dev/null") + "grep -o '^mod_notice:[^ ]*' " + t +
                       "\n");
    }

    // A .psxmod holding manifest.toml with the id and version, and count payload files of 8 KiB
    // of random bytes, made by python's zipfile.
    fs::path archive(const std::string& name, const std::string& id, const std::string& version, int count = 0) const {
        const fs::path src = dir / ("src-" + name);
        fs::create_directories(src);
        testsupport::write_text(src / "manifest.toml", "format_version = 13\nid = \"" + id + "\"\nversion = \"" +
                                                           version + "\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n");
        const fs::path out = dir / name;
        const std::string script = "import os, zipfile\nz = zipfile.ZipFile(" + shell_quote(out.string()) +
                                   ", 'w', zipfile.ZIP_DEFLATED)\nz.write('manifest.toml')\nfor i in range(" +
                                   std::to_string(count) +
                                   "):\n    z.writestr('data/%04d.bin' % i, os.urandom(8192))\nz.close()\n";
        EXPECT_EQ(platform::run_process({"python3", "-c", script},
                                        [&] {
                                            platform::ProcessOptions o;
                                            o.working_dir = src.string();
                                            return o;
                                        }())
                      .exit_code,
                  0);
        return out;
    }
};

class BadInputLauncherRun : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("python3"))
            GTEST_SKIP() << "xvfb-run, xdotool or python3 is not available";
    }
};

// Paths below folder whose name is name, other than in the archives' sources.
std::vector<std::string> named(const fs::path& folder, const std::string& name) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == name && it->path().string().find("/src-") == std::string::npos)
            out.push_back(it->path().string());
    return out;
}

TEST_F(BadInputLauncherRun, ArchivesThatEscapeOrAreNoFilesAreRefusedOnTheModsPage) {
    LauncherProgram p;
    const std::string refused = "kestrivel: mods: ";
    auto not_installed = [&](const fs::path& archive, const std::string& why) {
        return refused + archive.string() + " not installed: " + why;
    };
    auto version_sentence = [](const std::string& what) {
        return " (manifest.toml): invalid semantic version: a version names its package's folder, and this one holds " +
               what;
    };
    const fs::path fifo = p.dir / "pipe.psxmod", huge = p.dir / "huge.psxmod";
    const fs::path zero = p.dir / "zero.psxmod", random = p.dir / "random.psxmod";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    fs::create_symlink("/dev/urandom", random);
    const std::string device = ": is a character device, not a regular file";
    testsupport::write_text(huge, "PK");
    const fs::path text = p.dir / "text.psxmod";
    testsupport::write_text(text, "junk\n");
    fs::resize_file(huge, 268435457);  // sparse: refused by its size before a byte is read
    // The page names the archive the player picked.
    auto refused_on_page = [](const fs::path& archive) {
        return "mod_notice:" + archive.filename().string() + "_was_not_installed:_";
    };
    const struct {
        const char* name;
        fs::path archive;
        std::string line;  // a part of the outcome's line
    } cases[] = {
        {"version climbing out", p.archive("up.psxmod", "e", "1.0.0-x/../../../evil"),
         version_sentence("a path separator")},
        {"version of dots", p.archive("dots.psxmod", "e", "1.0.0-.."), version_sentence("\"..\"")},
        {"version with a backslash", p.archive("back.psxmod", "e", "1.0.0-x\\\\..\\\\..\\\\evil"),
         version_sentence("a path separator")},
        {"id climbing out", p.archive("id.psxmod", "../../evil", "1.0.0"), " (manifest.toml): invalid package id"},
        {"id ..", p.archive("iddots.psxmod", "..", "1.0.0"), " (manifest.toml): invalid package id"},
        {"a FIFO", fifo, not_installed(fifo, "cannot open " + fifo.string() + ": is a FIFO, not a regular file")},
        {"linked to /dev/zero", zero, not_installed(zero, "cannot open " + zero.string() + device)},
        {"linked to /dev/urandom", random, not_installed(random, "cannot open " + random.string() + device)},
        {"256 MiB and a byte", huge, not_installed(huge, "archive is too large")},
        {"a text file", text, not_installed(text, "not a ZIP archive")},
        {"a good package", p.archive("good.psxmod", "good", "1.0.0"),
         "kestrivel: mods: installed good 1.0.0 from " + (p.dir / "good.psxmod").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = p.install(c.archive);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_LT(r.seconds, 30 * testsupport::time_scale()) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        const bool good = c.archive.filename() == "good.psxmod";
        EXPECT_NE(r.out.find(good ? std::string("mod_notice:Package_installed.") : refused_on_page(c.archive)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("kestrivel: launcher closed"), std::string::npos) << r.out;
        EXPECT_EQ(named(p.dir.path(), "evil"), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(p.mods / ".staging"));
    }
    EXPECT_TRUE(fs::exists(p.mods / "installed/good/1.0.0/manifest.toml"));
    EXPECT_EQ(named(p.dir.path(), "manifest.toml").size(), 1u);  // only the good package's
}

// An install killed while it extracts leaves its staging folder; the next start removes it with a
// line, and the same archive then installs.
TEST_F(BadInputLauncherRun, AKilledInstallIsSweptAndTheArchiveInstallsNextTime) {
    LauncherProgram p;
    const fs::path big = p.archive("big.psxmod", "big", "1.0.0", 2400);  // about 19 MB
    testsupport::write_text(p.pick, big.string() + "\n");
    const std::string staging = shell_quote((p.mods / ".staging").string());
    // Killed once the extraction has written a hundred files. The program stands still while the
    // files are counted, so a count that has passed a hundred still finds the install unfinished
    // however long a loaded machine keeps this script waiting, and the count goes on until then
    // however slowly the extraction runs.
    const auto killed =
        p.run("view:mods;await:" + p.done.string() + ";quit",
              p.click_install() +
                  LauncherProgram::until(
                      "{ kill -STOP $p; n=$(find " + staging +
                          " -type f 2>/dev/null | wc -l); [ \"$n\" -gt 100 ]; } || { kill -CONT $p; false; }",
                      "0.01") +
                  "kill -9 $p\necho files=$n\n");
    EXPECT_EQ(killed.exit_code, 137) << killed.out;
    ASSERT_NE(killed.out.find("files="), std::string::npos) << killed.out;
    EXPECT_EQ(killed.out.find("kestrivel: mods: installed"), std::string::npos) << killed.out;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(p.mods / ".staging"))
        if (fs::is_directory(e.path())) left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(fs::exists(p.mods / "installed/big"));

    const auto again = p.install(big);
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_NE(again.out.find("kestrivel: removed the staging folder of an unfinished mod install: " + left[0].string()),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("kestrivel: mods: installed big 1.0.0 from " + big.string()), std::string::npos)
        << again.out;
    EXPECT_TRUE(fs::exists(p.mods / "installed/big/1.0.0/data/2399.bin"));
    EXPECT_TRUE(fs::is_empty(p.mods / ".staging"));
}

// launcher-window.ini as a FIFO, a device or a file larger than any size file: the launcher opens
// at its default size with a line and closes as asked.
TEST_F(BadInputLauncherRun, AWindowSizeFileThatIsNoFileOpensAtTheDefaultSize) {
    LauncherProgram p;
    const fs::path ini = p.data / "launcher-window.ini";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", ini); }, "is a character device, not a regular file"},
        {"/dev/urandom", [&] { fs::create_symlink("/dev/urandom", ini); }, "is a character device, not a regular file"},
        {"1 MiB",
         [&] {
             testsupport::write_text(ini, "logical_width=900\n");
             fs::resize_file(ini, 1 << 20);
         },
         "is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ini);
        c.make();
        const auto r = p.run("wait:3;await:" + p.done.string() + ";quit", "xdotool getwindowgeometry $W\n");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_LT(r.seconds, 30 * testsupport::time_scale()) << r.out;
        EXPECT_NE(r.out.find("kestrivel: launcher window size not read (" + ini.string() + ": " + c.reason +
                             "); the default size applies"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Geometry: 1100x880"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("kestrivel: launcher closed"), std::string::npos) << r.out;
    }
}

// A cover picture in the data folder that is a FIFO, a device or far too large: the launcher's
// window comes up at once (a FIFO opened by a waiting open held it with no window for good), says
// which file it did not show and why, closes as asked, and leaves the file as it was.
TEST_F(BadInputLauncherRun, ACoverThatIsNoFileIsNamedAndTheLauncherOpens) {
    LauncherProgram p;
    const fs::path cover = p.data / "launcher-cover.jpg";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(cover.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"/dev/zero", [&] { fs::create_symlink("/dev/zero", cover); }, "is a character device, not a regular file"},
        {"1 GiB",
         [&] {
             testsupport::write_text(cover, "\xFF\xD8");
             fs::resize_file(cover, uintmax_t(1) << 30);
         },
         "is larger than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cover);
        c.make();
        const auto r = p.run("wait:3;await:" + p.done.string() + ";quit", "echo window=$W\n");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_LT(r.seconds, 30 * testsupport::time_scale()) << r.out;
        EXPECT_EQ(r.out.find("window=\n"), std::string::npos) << "no launcher window: " << r.out;
        EXPECT_NE(r.out.find("kestrivel: launcher: cover picture not shown (" + cover.string() + ": " + c.reason + ")"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("kestrivel: launcher closed"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(fs::symlink_status(cover)));
    }
}

// A game.toml beside the program that cannot be read, in a start from the desktop (the launcher
// would open): the program cannot start, and a box titled with the refusal stays on the screen
// (SDL draws it with X core fonts, which the X server gets from a folder of DejaVu Sans) until
// the player presses Enter; then the program ends with exit 1 and its line naming the file.
TEST_F(BadInputLauncherRun, AGameConfigurationThatCannotBeReadIsSaidInABox) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!on_path("xwininfo") || !fs::exists(dejavu)) GTEST_SKIP() << "xwininfo or DejaVu Sans is not available";
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path d = p.dir.path(), fonts = p.dir / "fonts", game = p.dir / "game.toml";
    fs::create_directories(fonts);
    fs::create_symlink(dejavu, fonts / "DejaVuSans.ttf");
    testsupport::write_text(fonts / "fonts.dir",
                            "1\nDejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso10646-1\n");
    testsupport::write_text(game, "[game]\nname = \"Broken\"\nid = \"SLUS-00001\"\n");
    const fs::path disc = p.boot_disc("smoke.iso", "smoke");
    // The box's window a second after it came up, and whether the program still waited then.
    const std::string box = "xwininfo -root -tree | grep '\"Configuration could not be read\"' | awk '{print $1}'";
    testsupport::write_text(d / "run.sh", "\"$@\" &\ngame=$!\nn=0; until [ -n \"$(" + box +
                                              ")\" ] || [ $n -ge 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                                              "sleep 1\nW=$(" +
                                              box +
                                              ")\necho \"box=$W\"\nkill -0 $game && echo waiting\n"
                                              "xdotool windowfocus \"$W\"; xdotool key Return\n"
                                              "wait $game\necho \"exit=$?\"\n");
    std::vector<std::string> argv = testsupport::xvfb_run(
        d, "-screen 0 1280x1024x24 -fp " + fonts.string() + "/,built-ins", {"sh", (d / "run.sh").string()});
    for (const std::string& a :
         {p.exe.string(), std::string("--data-dir"), (d / "data").string(), std::string("--disc"), disc.string()})
        argv.push_back(a);
    platform::ProcessOptions o = p.run_options();
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r = platform::run_process(argv, o);
    EXPECT_EQ(r.output.find("box=\n"), std::string::npos) << "no box: " << r.output;
    EXPECT_NE(r.output.find("\nwaiting\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("exit=1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrivel: failed to load --game " + game.string() + ": "), std::string::npos) << r.output;
}

// The same start with no display for the box: the program still ends with exit 1, and its log says
// that the box was not shown, for the player who saw none.
TEST_F(BadInputLauncherRun, AConfigurationBoxWithNoDisplayIsSaidInTheLog) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    testsupport::write_text(p.dir / "game.toml", "[game]\nname = \"Broken\"\nid = \"SLUS-00001\"\n");
    platform::ProcessOptions o = p.run_options();
    o.timeout_ms = testsupport::scaled_ms(30000);
    const platform::ProcessResult r =
        platform::run_process({p.exe.string(), "--data-dir", (p.dir / "data").string()}, o);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrivel: message box \"Configuration could not be read\" not shown: "),
              std::string::npos)
        << r.output;
}

}  // namespace
