// The player's files through the real program's launcher under Xvfb, driven with xdotool as a
// player would: a new memory card never replaces a disc file; with --data-dir every choice and
// every file of a run stays in the data folder, nothing is written beside the program or in the
// working folder; options of the command line stay this run's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {
namespace vpad {
// The test kit's virtual pad in a launcher script: its buttons, one pressed and let go, and one held
// until the named control has the focus.
constexpr int a = 0, b = 1, up = 11, down = 12, left = 13, right = 14;
std::string press(int button) {
    const std::string n = std::to_string(button);
    return "vpadbutton:0," + n + ",1;wait:2;vpadbutton:0," + n + ",0;wait:8;";
}
std::string go(int button, const char* name) { return "vpadgo:0," + std::to_string(button) + "," + name + ";"; }
}  // namespace vpad
}  // namespace

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

// The program in a folder of its own (prog/), started from another working folder (work/) with a
// data folder (data/) and discs in discs/.
struct Install : testsupport::ProgramFolder {
    fs::path prog, work, data, discs, trace;
    explicit Install(const std::string& guest = "smoke")
        : ProgramFolder(KESTRIVEL_PROGRAM),
          prog(dir / "prog"),
          work(dir / "work"),
          data(dir / "data"),
          discs(dir / "discs"),
          trace(dir / "items.txt") {
        for (const fs::path& p : {prog, work, data, discs}) fs::create_directories(p);
        for (const char* name : {"kestrivel", "assets", "bios"}) fs::rename(dir / name, prog / name);
        // The mod packages an install carries beside the program.
        fs::create_directories(prog / "mods");
        fs::create_directory_symlink(fs::path(KESTRIVEL_PROGRAM).parent_path() / "mods" / "bundled",
                                     prog / "mods" / "bundled");
        exe = prog / "kestrivel";
        fs::rename(boot_disc("hello.cue", guest), discs / "hello.cue");
        fs::rename(dir / "hello.bin", discs / "hello.bin");
    }
    ~Install() { read_only_program(false); }
    fs::path disc() const { return discs / "hello.cue"; }

    // Every entry under folder (links not followed) with its size and a digest of its bytes.
    static std::map<std::string, std::string> manifest(const fs::path& folder) {
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path rel = fs::relative(it->path(), folder);
            if (it->is_symlink()) {
                out[rel.string()] = "link " + fs::read_symlink(it->path()).string();
                it.disable_recursion_pending();
            } else if (it->is_regular_file()) {
                const std::string bytes = testsupport::read_text(it->path());
                out[rel.string()] = std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
            } else {
                out[rel.string()] = "folder";
            }
        }
        return out;
    }
    // The program folder as an installed, read-only one.
    void read_only_program(bool on) const {
        const fs::perms w = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const fs::path& p : {prog / "kestrivel", prog / "bios" / "openbios.bin", prog / "bios", prog / "mods", prog})
            fs::permissions(p, w, on ? fs::perm_options::remove : fs::perm_options::add);
    }

    struct Result {
        int exit_code = -1;
        std::string out, err, probe;
    };

    // Runs the program with args on its own Xvfb screen, with no desktop file picker on PATH; the
    // probe (shell text) runs beside it with $W the launcher window and the helpers of probe_lib;
    // $XWAIT is the seconds a window or a widget may take to appear, a guard against a hang only:
    // a loaded machine took more than 15 s to open the disc browser's picker.
    Result run(const std::vector<std::string>& args, const std::string& probe,
               const std::vector<std::string>& env = {}, const std::string& first_window = " - Launcher$") const {
        std::string cmd = "cd " + shell_quote(work.string()) +
                          " && env PATH=/usr/bin:/bin LNG_ITEM_TRACE=" + shell_quote(trace.string());
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(exe.string()) + " --data-dir " + shell_quote(data.string());
        for (const std::string& a : args) cmd += " " + shell_quote(a);
        cmd +=
            " >" + shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) +
            " &\np=$!\nXWAIT=" + testsupport::scaled_seconds(60) + "\n" + probe_lib() +
            "W=$(timeout $XWAIT xdotool search --sync --name " + shell_quote(first_window) + " | head -1)\n"
            "xdotool windowfocus --sync $W\n(" +
            probe + ") >" + shell_quote((dir / "probe.txt").string()) + " 2>&1\nwait $p\necho $? >" +
            shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        fs::remove(trace);
        fs::remove(dir / "rc.txt");
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(300000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1600x1000x24", {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.out = testsupport::read_text(dir / "out.txt");
        r.err = testsupport::read_text(dir / "err.txt");
        r.probe = testsupport::read_text(dir / "probe.txt");
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        return r;
    }

    // Shell helpers over the widget trace: has, wait_for and wait_gone NAME; click NAME at its
    // centre once it is enabled and stands still (a click on a button drawn disabled is lost, and a
    // loaded machine draws the launcher's first frames slowly); key KEYS to the focused window; close WINDOW as a window
    // manager's close button does.
    std::string probe_lib() const {
        return "T=" + shell_quote(trace.string()) + "\nTOOL=" + shell_quote(KESTRIVEL_WINDOW_TOOL) + "\n" + R"SH(
has() { awk -v n="$1" '$1==n {f=1} END {exit !f}' "$T" 2>/dev/null; }
wait_for() { local n=0; until has "$1"; do n=$((n+1)); [ $n -gt $((XWAIT * 20)) ] && { echo "no $1"; return 1; }; sleep 0.05; done; }
wait_gone() { local n=0; while has "$1"; do n=$((n+1)); [ $n -gt $((XWAIT * 20)) ] && { echo "still $1"; return 1; }; sleep 0.05; done; }
xy() { awk -v n="$1" '$1==n {x=$2+int($4/2); y=$3+int($5/2)} END {print x, y}' "$T"; }
steady() { local a b n=0; a=$(xy "$1"); while sleep 0.2; b=$(xy "$1"); [ "$a" != "$b" ] && [ $n -lt 20 ]; do a=$b; n=$((n+1)); done; }
ready() { awk -v n="$1" '$1==n && $6==1 {f=1} END {exit !f}' "$T" 2>/dev/null; }
click() { local n=0; until ready "$1"; do n=$((n+1)); [ $n -gt $((XWAIT * 20)) ] && { echo "no $1 to click"; return 1; }; sleep 0.05; done; steady "$1"; set -- $(xy "$1"); xdotool mousemove --window "$W" "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.3; }
key() { for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
nav_on() { awk -v n="nav_$1" '$1==n {f=1} END {exit !f}' "$T" 2>/dev/null; }
nav_now() { awk '/^nav_/ {print substr($1, 5)}' "$T" 2>/dev/null; }
go() { local i=0 trail=""; until nav_on "$2"; do i=$((i+1)); [ $i -gt 25 ] && { echo "not reached $2:$trail"; return 1; }; xdotool key "$1"; sleep 0.25; trail="$trail $(nav_now)"; done; }
close() { "$TOOL" close "$1"; }
)SH";
    }
};

class PlayerFiles : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    }
};

// Card 1 › New, then the default button (Enter) twice over: each makes a blank card in the cards
// folder. The cue sheet typed by hand and confirmed twice is refused with a sentence, the
// browser stays open, and the disc's files keep every byte.
TEST_F(PlayerFiles, NewCardNeverReplacesTheDisc) {
    Install f;
    const std::string cue = testsupport::read_text(f.disc()), bin = testsupport::read_text(f.discs / "hello.bin");
    const std::string probe =
        "for n in 1 2; do\n"
        "  click card_new0 && wait_for picker_action && sleep 0.3 && key Return && wait_gone picker_action && echo "
        "made$n\n"
        "done\n"
        "click card_new0 && wait_for picker_name && sleep 0.3 && key ctrl+a\n"
        "xdotool type --delay 5 " +
        shell_quote(f.disc().string()) +
        "\n"
        "key Return Return Return\n"
        "wait_for picker_message && has picker_action && echo refused\n"
        "close $W\n";
    const auto r = f.run({"--launcher", "--disc", f.disc().string()}, probe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.probe.find("made1\nmade2\nrefused\n"), std::string::npos) << r.probe;
    EXPECT_EQ(testsupport::read_text(f.disc()), cue);
    EXPECT_EQ(testsupport::read_text(f.discs / "hello.bin"), bin);
    for (const char* card : {"card1.mcd", "card3.mcd"}) {
        ASSERT_TRUE(fs::exists(f.data / card)) << card;
        EXPECT_EQ(fs::file_size(f.data / card), 131072u) << card;
    }
    EXPECT_FALSE(fs::exists(f.discs / "card1.mcd"));
}

// The cover-fetch and desktop-icon buttons over the cover picture take the click: the icon menu
// opens, not the cover gallery, which a click on the cover itself still opens.
TEST_F(PlayerFiles, CornerButtonsOverTheCoverTakeTheClick) {
    Install f;
    const fs::path game = f.game_config("game.toml", "SLUS-00001");
    // The program's assets with a cover for the title.
    const fs::path assets = f.prog / "assets", shipped = fs::read_symlink(assets);
    fs::remove(assets);
    fs::create_directories(assets / "artwork" / "SLUS-00001");
    for (const auto& e : fs::directory_iterator(shipped)) fs::create_symlink(e.path(), assets / e.path().filename());
    fs::copy_file(shipped / "img" / "flags.png", assets / "artwork" / "SLUS-00001" / "front.png");
    const std::string probe =
        "wait_for enlarge_cover && click desk_icon && wait_for icon_from_cover && ! has cover_gallery_close && echo menu\n"
        "key Escape; wait_gone icon_from_cover; click enlarge_cover && wait_for cover_gallery_close && echo gallery\n"
        "close $W\n";
    const auto r = f.run({"--launcher", "--game", game.string(), "--disc", f.disc().string()}, probe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe, "menu\ngallery\n");
}

// The disc browser offers every image the program reads: a typed .iso is taken, and remembered at
// once though the launcher is closed without PLAY.
TEST_F(PlayerFiles, TheDiscBrowserTakesAnIso) {
    Install f;
    fs::copy_file(f.discs / "hello.bin", f.discs / "game.iso");
    const std::string probe = "click browse_media && wait_for picker_name && sleep 0.3 && key ctrl+a\n"
                              "xdotool type --delay 5 " + shell_quote((f.discs / "game.iso").string()) +
                              "\nkey Return; wait_for file:game.iso && echo taken\nclose $W\n";
    const auto r = f.run({"--launcher", "--disc", f.disc().string()}, probe);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe, "taken\n");
    ASSERT_TRUE(fs::exists(f.data / "disc.cfg"));
    EXPECT_NE(testsupport::read_text(f.data / "disc.cfg").find("game.iso"), std::string::npos);
}

// A cue sheet whose track file is missing: the disc panel names the file, not only a refused header.
TEST_F(PlayerFiles, ABrokenCueNamesItsMissingTrack) {
    Install f;
    fs::remove(f.discs / "hello.bin");
    const fs::path shot = f.dir / "broken.png";
    const std::string probe = "n=0; until [ -s " + shell_quote(shot.string()) +
                              " ] || [ $n -gt 200 ]; do n=$((n+1)); sleep 0.1; done\n"
                              "grep -q '^disc_note:.*not_next_to_it:_\"hello.bin\"' \"$T\" && echo named\nclose $W 2>/dev/null\n";
    const auto r = f.run({"--launcher", "--disc", f.disc().string()}, probe, {"LNG_SCRIPT=wait:20;shot:" + shot.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe, "named\n");
    EXPECT_TRUE(fs::exists(shot));
    if (const char* keep = std::getenv("KEEP_SHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// A first start with a fresh data folder and an installed program folder: the disc picked in the
// first-run setup is remembered though the launcher is closed without PLAY. The next start plays it
// with --renderer opengl: PLAY, the game, back to the launcher from the in-game menu, PLAY again,
// and the game window closed. The program and working folders end as they began, and the second
// PLAY leaves settings.toml as it was, its renderer the player's, not the command line's.
TEST_F(PlayerFiles, AWholeSessionKeepsToTheDataFolder) {
    Install f("frame_bars");
    f.read_only_program(true);
    const auto prog_before = Install::manifest(f.prog), work_before = Install::manifest(f.work);

    const auto first = f.run({"--launcher"}, "click setup_media_browse && wait_for picker_name && sleep 0.3\n"
                                             "key ctrl+a; xdotool type --delay 5 " +
                                                 shell_quote(f.disc().string()) +
                                                 "\nkey Return; wait_gone picker_name && wait_for verdict:1 && "
                                                 "echo picked\nclose $W\n");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.probe.find("picked\n"), std::string::npos) << first.probe;
    EXPECT_NE(first.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << first.out;
    ASSERT_TRUE(fs::exists(f.data / "disc.cfg"));
    // The player's own renderer, which the command line's must not replace in the file.
    testsupport::write_text(f.data / "settings.toml", "[video]\nrenderer = \"software\"\n");

    const std::string mid = (f.dir / "before_second_play.toml").string();
    const std::string probe =
        "wait_for file:hello.cue && echo remembered\n"
        "click play\n"
        "G=$(timeout $XWAIT xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' | head -1); sleep 2\n"
        "xdotool windowfocus --sync $G; key F1; sleep 0.5; key Down Down Return Up Up Up Return Return\n"
        "sleep 1; W=$(timeout $XWAIT xdotool search --sync --name ' - Launcher$' | head -1) && echo back\n"
        "cp " +
        shell_quote((f.data / "settings.toml").string()) + " " + shell_quote(mid) +
        "\nxdotool windowfocus --sync $W; sleep 1; click play\n"
        "sleep 1; G=$(timeout $XWAIT xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' | head -1) && echo again; "
        "sleep 2\n"
        "close $G\n";
    const auto second = f.run({"--launcher", "--renderer", "opengl", "--windowed"}, probe,
                              {"PSX_HOST_REFRESH_HZ=60", "LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.probe.find("remembered\n"), std::string::npos) << second.probe;
    EXPECT_NE(second.probe.find("back\n"), std::string::npos) << second.probe;
    EXPECT_NE(second.probe.find("again\n"), std::string::npos) << second.probe;
    EXPECT_NE(second.out.find("kestrivel: in-game menu -> frontend loop\n"), std::string::npos) << second.out;

    EXPECT_EQ(Install::manifest(f.prog), prog_before);
    EXPECT_EQ(Install::manifest(f.work), work_before);
    for (const char* kept : {"disc.cfg", "settings.toml", "psx_last_run_report.json", "card1.mcd"})
        EXPECT_TRUE(fs::exists(f.data / kept)) << kept;
    ASSERT_TRUE(fs::exists(mid));
    const std::string settings = testsupport::read_text(f.data / "settings.toml");
    EXPECT_EQ(settings, testsupport::read_text(mid));
    EXPECT_NE(settings.find("\nrenderer = \"software\"\n"), std::string::npos) << settings;
    // Never chosen, the render thread is left to the processors' default.
    EXPECT_EQ(settings.find("render_thread"), std::string::npos) << settings;
}

// A disc picked on the dashboard is the next start's disc, also after another disc was played
// (which the settings file remembers too) and the launcher was closed without PLAY.
TEST_F(PlayerFiles, ThePickedDiscIsTheNextStartsDisc) {
    Install f("frame_bars");
    fs::rename(f.boot_disc("other.cue", "frame_bars"), f.discs / "other.cue");
    fs::rename(f.dir / "other.bin", f.discs / "other.bin");
    const auto played =
        f.run({"--launcher", "--disc", f.disc().string()},
              "click play\nG=$(timeout $XWAIT xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' | head -1)"
              " && echo played; sleep 1; close $G\n");
    EXPECT_NE(played.probe.find("played\n"), std::string::npos) << played.probe << played.err;
    ASSERT_NE(testsupport::read_text(f.data / "settings.toml").find("hello.cue"), std::string::npos);
    const auto picked = f.run({"--launcher"}, "wait_for file:hello.cue && click browse_media && wait_for picker_name"
                                              " && sleep 0.3 && key ctrl+a\nxdotool type --delay 5 " +
                                                  shell_quote((f.discs / "other.cue").string()) +
                                                  "\nkey Return; wait_for file:other.cue && echo picked\nclose $W\n");
    EXPECT_EQ(picked.probe, "picked\n") << picked.err;
    const auto next = f.run({"--launcher"}, "wait_for file:other.cue && echo other\nclose $W\n");
    EXPECT_EQ(next.probe, "other\n") << next.err;
}

// A start past the launcher ("Skip launcher on boot") whose disc was moved away, whose cue sheet
// alone was moved (its track, named otherwise, left behind), or whose cue sheet lost its track
// file, opens the launcher's own dialog instead (no desktop dialog on PATH), headed as a disc not
// found rather than a first run, naming the disc,
// whose header it says was not read (not that it did not match) and, for a moved file, that it is
// not where it was; its default button (Enter) opens the disc browser where the disc was. A
// launcher started as usual says the same of a moved disc, in its dialog and its log.
// (A .bin left beside a moved cue sheet under the sheet's name is still a disc, and plays.)
TEST_F(PlayerFiles, AMissingDiscOpensTheSetupDialog) {
    enum Gone { kBoth, kSheet, kTrack };
    struct Case {
        const char* name;
        Gone gone;
        bool skip;
        const char* said;  // in the log
    } const cases[] = {
        {"moved", kBoth, true, "is not where it was"},
        {"sheet moved", kSheet, true, "is not where it was"},
        {"track gone", kTrack, true, "track file is missing"},
        {"sheet moved, launcher", kSheet, false, "disc image not where it was (moved or deleted): "},
    };
    for (const Case& c : cases) {
        Install f;
        if (c.skip) testsupport::write_text(f.data / "settings.toml", "[launcher]\nskip_launcher = true\n");
        testsupport::write_text(f.data / "disc.cfg", f.disc().string() + "\n");
        if (c.gone == kSheet) {
            fs::rename(f.discs / "hello.bin", f.discs / "hello (Track 1).bin");
            fs::remove(f.disc());
        } else {
            fs::rename(f.discs / "hello.bin", f.dir / "gone.bin");
            if (c.gone == kBoth) fs::rename(f.disc(), f.dir / "gone.cue");
        }
        const std::string shot = (f.dir / "dialog.png").string();
        const std::string probe =
            "wait_for setup_media_browse && echo dialog; has setup_disc_gone && echo gone;"
            " has iso_header:Not_read && echo unread;"
            " grep -q '^disc_note:[^ ]*_is_not_where_it_was' \"$T\" && echo moved;"
            " sleep 0.5; \"$TOOL\" shot $W " +
            shell_quote(shot) + "\nkey Return; wait_for picker_name && echo browser\nclose $W\n";
        const auto r = f.run({}, probe);
        EXPECT_EQ(r.probe, std::string("dialog\ngone\nunread\n") + (c.gone == kTrack ? "" : "moved\n") + "browser\n")
            << c.name << "\n"
            << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
        if (c.skip) {
            EXPECT_NE(r.out.find("disc not found; opening the launcher to choose it"), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_TRUE(fs::exists(shot)) << c.name;
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(shot, std::string(keep) + "." + std::to_string(&c - cases) + ".png",
                          fs::copy_options::overwrite_existing);
    }
}

// The bezel's artwork picker opens at the player's home, not on the game's disc, lists pictures
// only and refuses the disc's cue sheet; a .png that is no picture is refused with a sentence,
// and only a real picture is called verified.
TEST_F(PlayerFiles, TheArtworkPickerTakesOnlyPictures) {
    Install f;
    testsupport::write_text(f.dir / "fake.png", "not a picture");
    fs::copy_file(fs::path(KESTRIVEL_PROGRAM).parent_path() / "assets" / "img" / "flags.png", f.dir / "art.png");
    auto pick = [&](const fs::path& file) {
        return "click mod_resource_artwork && wait_for picker_name && sleep 0.5; xdotool type --delay 5 " +
               shell_quote(file.string()) + "; sleep 0.3; key Return; sleep 0.5\n";
    };
    const std::string shot = (f.dir / "refused.png").string();
    const std::string probe =
        "click mods && wait_for mods_page_features && click mod_switch_bezel && click mod_feature_bezel\n" +
        pick(f.disc()) + "wait_for picker_message && has picker_name && echo cue-refused\nclick picker_cancel\n" +
        pick(f.dir / "fake.png") +
        "wait_for mod_status_shown && ! has mod_status_verified && echo fake-refused\n"
        "\"$TOOL\" shot $W " + shell_quote(shot) + "\n" + pick(f.dir / "art.png") + "wait_for mod_status_verified && echo verified\nclose $W\n";
    const auto r = f.run({"--launcher", "--disc", f.disc().string()}, probe);
    EXPECT_EQ(r.probe, "cue-refused\nfake-refused\nverified\n") << r.err;
    EXPECT_NE(testsupport::read_text(f.data / "mods" / "state.toml").find("art.png"), std::string::npos);
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(shot, std::string(keep) + ".artwork.png", fs::copy_options::overwrite_existing);
}

// The dashboard's card tabs count a card's saves from the start, before any card is browsed.
TEST_F(PlayerFiles, CardSavesAreCountedAtStart) {
    Install f;
    // A formatted card whose first two directory frames hold one-block saves.
    std::string card(131072, char(0));
    auto frame = [&card](size_t n) { return reinterpret_cast<uint8_t*>(card.data()) + n * 128; };
    auto seal = [](uint8_t* d) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= d[i];
        d[127] = x;
    };
    frame(0)[0] = 'M', frame(0)[1] = 'C';
    seal(frame(0));
    for (size_t k = 1; k <= 15; ++k) {
        frame(k)[0] = k <= 2 ? 0x51 : 0xA0;
        frame(k)[5] = k <= 2 ? 0x20 : 0;
        frame(k)[8] = frame(k)[9] = 0xFF;
        if (k <= 2) std::memcpy(frame(k) + 10, k == 1 ? "BASLUS-00001SAVE1" : "BASLUS-00001SAVE2", 17);
        seal(frame(k));
    }
    for (size_t k = 16; k <= 35; ++k) {
        std::memset(frame(k), 0xFF, 4);
        frame(k)[8] = frame(k)[9] = 0xFF;
    }
    std::memcpy(frame(63), frame(0), 128);
    for (int s = 1; s <= 2; ++s) {
        card[size_t(s) * 8192] = 'S', card[size_t(s) * 8192 + 1] = 'C';
        card[size_t(s) * 8192 + 2] = 0x11, card[size_t(s) * 8192 + 3] = 1;
    }
    testsupport::write_text(f.data / "card1.mcd", card);
    const auto r = f.run({"--launcher", "--disc", f.disc().string()},
                         "wait_for card_tab1:0 && has card_tab0:2 && echo counted\nclose $W\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe, "counted\n") << testsupport::read_text(f.trace);
}

// A headless run with --data-dir writes its report and heartbeat into the data folder, and the
// settings an older install kept beside the program come into a new data folder once.
TEST_F(PlayerFiles, RunFilesAndOlderSettingsGoToTheDataFolder) {
    Install f;
    testsupport::write_text(f.prog / "settings.toml", "[audio]\nvolume = 40\n");
    const auto work_before = Install::manifest(f.work);
    platform::ProcessOptions o = f.run_options({"PSX_EXIT_AFTER_MS=1500"});
    o.working_dir = f.work.string();
    const auto r = platform::run_process({f.exe.string(), "--headless", "--data-dir", f.data.string(), "--disc",
                                          f.disc().string()},
                                         o);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("kestrivel: settings.toml carried over from " + f.prog.string() + " into the data folder\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(testsupport::read_text(f.data / "settings.toml").find("volume = 40"), std::string::npos);
    EXPECT_TRUE(fs::exists(f.data / "psx_last_run_report.json"));
    EXPECT_TRUE(fs::exists(f.data / "psx_freeze_heartbeat.json"));
    EXPECT_EQ(Install::manifest(f.work), work_before);

    // Once there, the data folder's own settings stay.
    testsupport::write_text(f.data / "settings.toml", "[audio]\nvolume = 70\n");
    const auto again = platform::run_process({f.exe.string(), "--headless", "--data-dir", f.data.string(), "--disc",
                                              f.disc().string()},
                                             o);
    EXPECT_EQ(again.output.find("carried over"), std::string::npos) << again.output;
    EXPECT_NE(testsupport::read_text(f.data / "settings.toml").find("volume = 70"), std::string::npos);
    EXPECT_FALSE(fs::exists(f.data / "mods" / "texture-packs"));  // HD textures are off

    // Switched on, HD textures get the title's pack folder in the data folder.
    testsupport::write_text(f.data / "mods" / "state.toml",
                            "format_version = 2\n[[package]]\nid = \"psx.enhancement.hd-textures\"\nenabled = true\n"
                            "[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
                            "enabled = true\n");
    const auto prog_before = Install::manifest(f.prog);
    const auto on = platform::run_process({f.exe.string(), "--headless", "--data-dir", f.data.string(), "--disc",
                                           f.disc().string()},
                                          o);
    EXPECT_NE(on.output.find("kestrivel: HD textures: " + (f.data / "mods" / "texture-packs").string()),
              std::string::npos)
        << on.output;
    EXPECT_EQ(Install::manifest(f.prog), prog_before);
    EXPECT_EQ(Install::manifest(f.work), work_before);
}

// A dashboard with another disc beside the first and a recorded replay to start from.
struct Dashboard : Install {
    fs::path game;
    Dashboard() : Install("frame_bars"), game(game_config("game.toml", "SLUS-00001")) {
        fs::rename(boot_disc("other.cue", "frame_bars"), discs / "other.cue");
        fs::rename(dir / "other.bin", discs / "other.bin");
        platform::ProcessOptions o = run_options({"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_TEST_INPUT_SEED=7",
                                                  "PSX_REPLAY_RECORD_FRAMES=30", "PSX_REPLAY_EXIT_AT_END=1"});
        o.timeout_ms = testsupport::scaled_ms(120000);
        const auto r = platform::run_process({exe.string(), "--headless", "--no-launcher", "--data-dir", data.string(),
                                              "--game", game.string(), "--disc", disc().string()},
                                             o);
        EXPECT_NE(r.output.find("replay_recorded:"), std::string::npos) << r.output;
    }
    // What the walk should have done: another disc, a new card, the replay staged for the game.
    void expect_walked(const Result& r) const {
        EXPECT_TRUE(fs::exists(data / "card3.mcd"));
        EXPECT_NE(r.out.find("PSX_REPLAY_FILE=" + (data / "replays").string()), std::string::npos) << r.out << r.err;
        EXPECT_NE(testsupport::read_text(data / "disc.cfg").find("other.cue"), std::string::npos);
    }
};

// The dashboard with keys alone (no pointer): the focus shows on PLAY before any key is pressed,
// the disc browser's built-in browser picks another disc, the card's New makes a card, a recorded
// replay is picked to start from and PLAY starts the game with it. Each move presses one arrow at a
// time until the focus shows on the control wanted.
TEST_F(PlayerFiles, KeysAloneWalkTheDashboard) {
    Dashboard f;
    const fs::path& game = f.game;
    const std::string probe =
        "wait_for play; sleep 0.5; echo \"focus $(nav_now)\"; key Down\n"
        "go Up start_power_on && go Left browse_media && key Return && wait_for picker_name && sleep 0.3\n"
        "key ctrl+a; xdotool type --delay 5 " +
        shell_quote((f.discs / "other.cue").string()) +
        "\nkey Return; wait_for file:other.cue && echo disc\n"
        "go Right start_power_on && go Up card_browse0 && go Right card_new0 && key Return && wait_for picker_action\n"
        "sleep 0.3; key Return; wait_gone picker_action && echo card\n"
        "go Down start0 && key Return && echo start\n"
        "go Down play && key Return && echo play\n"
        "G=$(timeout $XWAIT xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' | head -1); sleep 1; close $G\n";
    const auto r = f.run({"--launcher", "--game", game.string(), "--disc", f.disc().string()}, probe,
                         {"LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe, "focus play\ndisc\ncard\nstart\nplay\n");
    f.expect_walked(r);
}

// The same with a pad alone (an SDL virtual pad the launcher's test script presses; no key or
// pointer event): the built-in browser's rows and buttons are walked with the d-pad, since a pad
// types nothing. "vpadgo" presses a d-pad direction until the focus shows on the control named.
TEST_F(PlayerFiles, APadAloneWalksTheDashboard) {
    Dashboard f;
    using namespace vpad;
    const std::string script = "wait:10;" + press(b) + go(up, "start_power_on") + go(left, "browse_media") + press(a) +
                               press(b) + go(up, "picker_row3") + press(a) + go(down, "picker_action") + press(a) +
                               go(right, "start_power_on") + go(up, "card_browse0") + go(right, "card_new0") +
                               press(a) + press(b) + go(down, "picker_action") + press(a) + go(down, "start0") +
                               press(a) + go(down, "play") + press(a) + "wait:600";
    const auto r =
        f.run({"--launcher", "--game", f.game.string(), "--disc", f.disc().string()},
              "G=$(timeout $((XWAIT * 2)) xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )' | head -1); "
              "sleep 1; close $G\n",
              {"LNG_FORCE_USABLE_BOUNDS=1280x1024", "LNG_TEST_VPADS=1", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
               "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("not reached"), std::string::npos) << r.err;
    f.expect_walked(r);
}


// The Settings, Mods and netplay pages of a two-player title, with a pad of its own.
struct Pages : Install {
    fs::path game;
    Pages() : Install("frame_bars"), game(game_config("game.toml", "SLUS-00001", "players = 2")) {}
    // What the walks change: a row of each Settings tab and a mod feature, kept once the launcher closes.
    void expect_changed(const std::string& feature, bool aspect) const {
        const std::string toml = testsupport::read_text(data / "settings.toml");
        EXPECT_NE(toml.find("volume = 95"), std::string::npos) << toml;
        if (aspect) {
            EXPECT_NE(toml.find("aspect_ratio      = \"16:9\""), std::string::npos) << toml;
        }
        const std::string mods = testsupport::read_text(data / "mods" / "state.toml");
        EXPECT_NE(mods.find("id = \"" + feature + "\"\nenabled = true"), std::string::npos) << mods;
    }
    // The pictures of each page with the focus on it, for a person to look at once.
    void keep_shots() const {
        if (const char* keep = std::getenv("KEEP_SHOTS"))
            for (const char* page : {"general", "display", "hotkeys", "mods", "netplay", "lobby", "tabs"})
                if (fs::exists(dir / (std::string(page) + ".png")))
                    fs::copy_file(dir / (std::string(page) + ".png"), fs::path(keep) / (std::string(page) + ".png"),
                                  fs::copy_options::overwrite_existing);
    }
};

// Every page with keys alone (no pointer): each Settings tab is opened from its tab bar and a row
// on it changed (Volume -, Aspect, a Fullscreen key removed), Escape goes back; on the Mods page
// a feature is switched on; the netplay page's LAN card opens the lobby list, whose name dialog
// takes a typed name, and the footer's buttons are reached. Escape on the name dialog, with no name
// set yet, closes it as its Cancel does: back to the dashboard. "tab" moves up to the tab bar, to its
// first tab, then to the one named; "shot" keeps a picture of the window.
TEST_F(PlayerFiles, KeysAloneWalkTheSettingsModsAndLobbyPages) {
    Pages f;
    const std::string probe =
        "on() { nav_now | grep -q \"^$1\"; }\n"
        "reach() { local i=0; until on \"$2\"; do i=$((i+1)); [ $i -gt 25 ] && { echo \"not reached $2\"; return 1; }; "
        "xdotool key \"$1\"; sleep 0.25; done; }\n"
        "tab() { reach Up settings_tab_ && reach Left settings_tab_general && reach Right \"$1\" && key Return; }\n"
        "shot() { sleep 0.5; \"$TOOL\" shot $W \"$1.png\"; }\n"
        "view() { sleep 0.5; awk '/^view_/ {print substr($1, 6)}' \"$T\"; }\n"
        "wait_for play; sleep 0.5; key Down\n"
        "go Up settings && key Return && wait_for settings_tab_general_open && echo settings\n"
        "sleep 0.3; echo \"focus $(nav_now)\"\n"
        "reach Down settings_tab_ && tab settings_tab_general && go Down settings_volume_minus && key Return && "
        "shot general && echo general\n"
        "tab settings_tab_display && go Down view_mode && key Return && shot display && echo display\n"
        "tab settings_tab_hotkeys && go Down hk_0_chip_0 && go Right hk_0_del && key Return && "
        "wait_gone hk_0_chip_2 && "
        "shot hotkeys && echo hotkeys\n"
        "key Escape; echo \"view $(view)\"\n"
        "go Up settings && go Right mods && key Return && wait_for mods_page_features && go Down mod_switch_bezel && "
        "key Return && shot mods && echo mods\n"
        "key Escape; echo \"view $(view)\"\n"
        "reach Down 'netplay$\\|^play$' && go Left netplay && key Return && sleep 0.5 && echo \"focus $(nav_now)\" && "
        "reach Right online && go Left lan && "
        "shot netplay && key Return "
        "&& echo lan\n"
        "wait_for player_name_edit && sleep 0.3 && key Escape && wait_gone player_name_edit && "
        "echo \"closed $(view)\"\n"
        "reach Down 'netplay$\\|^play$' && go Left netplay && key Return && sleep 0.5 && reach Right online && "
        "go Left lan && key Return && echo lan\n"
        "wait_for player_name_edit && go Down player_name_edit && key Return && xdotool type --delay 5 Walker && "
        "key Return && wait_gone player_name_edit && echo named\n"
        "reach Down host_lobby && go Right refresh && shot lobby && key Return && echo lobby\n"
        "key Escape; echo \"view $(view)\"; key Escape; echo \"view $(view)\"\n"
        "close $W\n";
    const auto r = f.run({"--launcher", "--game", f.game.string(), "--disc", f.disc().string()},
                         "cd " + shell_quote(f.dir.path().string()) + "\n" + probe,
                         {"LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe,
              "settings\nfocus settings_tab_general_open\ngeneral\ndisplay\nhotkeys\nview 0\nmods\nview 0\n"
              "focus lan\nlan\nclosed 0\nlan\nnamed\nlobby\nview 8\nview 0\n");
    f.expect_changed("bezel", true);
    EXPECT_NE(testsupport::read_text(f.data / "settings.toml").find("Walker"), std::string::npos);
    f.keep_shots();
}

// The same pages with a pad alone (an SDL virtual pad the launcher's test script presses; no key
// or pointer event): Cross presses the focused tab, row or switch (Volume -, a Fullscreen key
// removed, a mod feature), Circle goes back, and the netplay page's card is reached. The d-pad's
// Left and Right alone step along the Settings tab bar, each tab opening as it takes the focus.
// The LAN card opens the lobby list with its name dialog over it; Circle closes the dialog as its
// Cancel does, back to the dashboard (no name is set). The script ends with a picture.
TEST_F(PlayerFiles, APadAloneWalksTheSettingsModsAndLobbyPages) {
    Pages f;
    using namespace vpad;
    const fs::path end = f.dir / "end.png";
    const std::string script =
        "wait:10;" + press(b) + go(up, "settings") + press(a) + go(right, "settings_tab_hotkeys_open") +
        go(left, "settings_tab_display_open") + "wait:10;shot:" + (f.dir / "tabs.png").string() + ";" +
        go(left, "settings_tab_general_open") + go(down, "settings_volume_minus") + press(a) +
        go(up, "settings_tab_hotkeys") + press(a) + go(down, "hk_0_chip_0") + go(right, "hk_0_del") + press(a) +
        press(b) + go(up, "settings") + go(right, "mods") +
        press(a) + go(down, "mod_switch_8mb-ram") + press(a) + press(b) + go(down, "netplay") +
        press(a) + go(right, "online_card") + go(left, "lan") + press(a) + "wait:10;" +
        go(down, "player_name_edit") + press(b) + "wait:10;shot:" + end.string();
    const auto r = f.run({"--launcher", "--game", f.game.string(), "--disc", f.disc().string()},
                         "n=0; until [ -s " + shell_quote(end.string()) +
                             " ] || [ $n -gt 600 ]; do n=$((n+1)); sleep 0.1; done\n"
                             "awk '/^view_/ {print $1}' \"$T\"\nclose $W 2>/dev/null\n",
                         {"LNG_FORCE_USABLE_BOUNDS=1280x1024", "LNG_TEST_VPADS=1",
                          "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1", "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("not reached"), std::string::npos) << r.err;
    EXPECT_EQ(r.probe, "view_0\n");
    f.expect_changed("8mb-ram", false);
    f.keep_shots();
}

}  // namespace

namespace {

// A lan_ports line the LAN scans cannot take, written by hand in the network settings file, is
// said on the LAN page the player opens (the file, its line and the ports the scans keep to), not
// only in the log.
TEST_F(PlayerFiles, ABadLanPortsLineIsSaidOnTheLanPage) {
    Pages f;
    fs::create_directories(f.data / "saves" / "netplay");
    testsupport::write_text(f.data / "saves" / "netplay" / "network settings",
                            "lobby_url=\npreferred_port=7790\nlan_ports=9000-9999\n");
    testsupport::write_text(f.data / "settings.toml", "[netplay]\nplayer_name = \"Walker\"\n");
    const fs::path shot = f.dir / "lan.png";
    const auto r = f.run({"--launcher", "--game", f.game.string(), "--disc", f.disc().string()},
                         "click netplay && click lan && wait_for np_settings_note && echo said && sleep 0.5 && "
                         "\"$TOOL\" shot $W " +
                             shell_quote(shot.string()) + "\nclose $W\n",
                         {"LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    EXPECT_EQ(r.probe, "said\n") << r.out << r.err;
    EXPECT_NE(r.err.find("lan_ports=9000-9999 is not a range"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(shot));
    if (const char* keep = std::getenv("KEEP_SHOTS"))
        fs::copy_file(shot, fs::path(keep) / "lan.png", fs::copy_options::overwrite_existing);
}

}  // namespace

namespace {

// The LAN page's scan ports, with keys alone and then with a pad alone. Keys: a first port past the
// last is refused in the window with its reason and the file keeps no range; the last port typed
// after it makes a range the file keeps. A second run reads that range back: the pad's + on the
// first port and - on the last step it, and the file says so.
TEST_F(PlayerFiles, TheLanScanPortsAreSetOnTheLanPage) {
    Pages f;
    testsupport::write_text(f.data / "settings.toml", "[netplay]\nplayer_name = \"Walker\"\n");
    const fs::path file = f.data / "saves" / "netplay" / "network settings";
    const auto lan_line = [&] {
        const std::string text = fs::exists(file) ? testsupport::read_text(file) : "";
        const size_t at = text.find("lan_ports=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string keys =
        "cd " + shell_quote(f.dir.path().string()) +
        "\n"
        "type_in() { key Return ctrl+a; xdotool type --delay 5 \"$1\"; key Return; }\n"
        "wait_for play; sleep 0.5; key Down\n"
        "reach() { local i=0; until nav_now | grep -q \"$2\"; do i=$((i+1)); [ $i -gt 25 ] && "
        "{ echo \"not reached $2\"; return 1; }; xdotool key \"$1\"; sleep 0.25; done; }\n"
        "reach Down 'netplay$\\|^play$' && go Left netplay && key Return && sleep 0.5 && reach Right online && "
        "go Left lan && key Return && wait_for lan_ports_first && echo lan\n"
        "sleep 0.5; reach Down lan_ports_ && go Left lan_ports_first_minus && go Right lan_ports_first && "
        "type_in 9100 && wait_for lan_ports_error && echo refused\n"
        "sleep 0.5; \"$TOOL\" shot $W refused.png\n"
        "go Right lan_ports_last && type_in 9131 && wait_gone lan_ports_error && echo kept\n"
        "sleep 0.5; close $W\n";
    auto r = f.run({"--launcher", "--game", f.game.string(), "--disc", f.disc().string()}, keys,
                   {"LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe, "lan\nrefused\nkept\n") << r.err;
    EXPECT_EQ(lan_line(), "lan_ports=9100-9131");
    EXPECT_NE(testsupport::read_text(file).find("preferred_port=9100\n"), std::string::npos);

    using namespace vpad;
    const fs::path end = f.dir / "pad.png";
    const std::string script = "wait:10;" + press(b) + go(up, "settings") + go(down, "netplay") + press(a) +
                               go(right, "online_card") + go(left, "lan") + press(a) + "wait:20;" +
                               go(down, "lan_ports_first_minus") + go(right, "lan_ports_first_plus") + press(a) +
                               go(right, "lan_ports_last_minus") + press(a) + "wait:10;shot:" + end.string();
    r = f.run({"--launcher", "--game", f.game.string(), "--disc", f.disc().string()},
              "n=0; until [ -s " + shell_quote(end.string()) +
                  " ] || [ $n -gt 600 ]; do n=$((n+1)); sleep 0.1; done\nclose $W 2>/dev/null\n",
              {"LNG_FORCE_USABLE_BOUNDS=1280x1024", "LNG_TEST_VPADS=1", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
               "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("not reached"), std::string::npos) << r.err;
    EXPECT_EQ(lan_line(), "lan_ports=9101-9130");
    if (const char* keep = std::getenv("KEEP_SHOTS"))
        for (const char* shot : {"refused.png", "pad.png"})
            if (fs::exists(f.dir / shot))
                fs::copy_file(f.dir / shot, fs::path(keep) / shot, fs::copy_options::overwrite_existing);
}

}  // namespace
