// The memory-card manager in the launcher harness's window under Xvfb, over the harness's card
// service and card images made here: both panes with animated icons, a save dragged across and
// written with a backup, the unsaved-changes guards on close and Refresh, and export and import
// through a stand-in zenity and through the built-in browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <psx/memcard.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "private_env.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

// Card images by the layout: header frame, directory frames, broken-sector list, header copy; a
// save's first block holds "SC", its icon frame count, the title, the palette and the icons.
struct FixtureSave {
    std::string file_name, title;
    std::vector<uint16_t> frame_colours;  // one solid colour (15-bit BGR) per icon frame
};

std::string card_image(const std::vector<FixtureSave>& saves) {
    std::string img(131072, char(0));
    auto frame = [&img](size_t n) { return reinterpret_cast<uint8_t*>(img.data()) + n * 128; };
    auto seal = [](uint8_t* f) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= f[i];
        f[127] = x;
    };
    std::memset(img.data() + 8192, 0xFF, img.size() - 8192);
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    seal(frame(0));
    for (size_t k = 1; k <= 15; ++k) {
        frame(k)[0] = 0xA0;
        frame(k)[8] = frame(k)[9] = 0xFF;
        seal(frame(k));
    }
    for (size_t k = 16; k <= 35; ++k) {
        std::memset(frame(k), 0xFF, 4);
        frame(k)[8] = frame(k)[9] = 0xFF;
    }
    std::memcpy(frame(63), frame(0), 128);
    for (size_t s = 0; s < saves.size(); ++s) {
        uint8_t* d = frame(s + 1);
        std::memset(d, 0, 128);
        d[0] = 0x51;
        d[5] = 0x20;  // 8192 bytes
        d[8] = d[9] = 0xFF;
        std::memcpy(d + 10, saves[s].file_name.data(), std::min<size_t>(20, saves[s].file_name.size()));
        seal(d);
        uint8_t* sc = reinterpret_cast<uint8_t*>(img.data()) + (s + 1) * 8192;
        std::memset(sc, 0, 8192);
        sc[0] = 'S';
        sc[1] = 'C';
        sc[2] = uint8_t(0x10 + saves[s].frame_colours.size());
        sc[3] = 1;
        std::memcpy(sc + 4, saves[s].title.data(), std::min<size_t>(64, saves[s].title.size()));
        for (size_t f = 0; f < saves[s].frame_colours.size(); ++f) {
            const uint16_t c = saves[s].frame_colours[f];
            sc[96 + 2 * (f + 1)] = uint8_t(c & 0xFF);
            sc[97 + 2 * (f + 1)] = uint8_t(c >> 8);
            std::memset(sc + 128 * (f + 1), int(0x11 * (f + 1)), 128);  // palette entry f + 1
        }
    }
    return img;
}

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kYellow = 0x03FF, kMagenta = 0x7C1F;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
    bool found() const { return enabled >= 0; }
};

std::map<std::string, Rect> read_items(const fs::path& file) {
    std::map<std::string, Rect> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        char n[160] = "";
        Rect r;
        if (std::sscanf(line.c_str(), "%159s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6) out[n] = r;
    }
    return out;
}

std::string click(const Rect& r) {
    return "click:" + std::to_string(r.x + r.w / 2) + "," + std::to_string(r.y + r.h / 2);
}

// Shell helpers for a probe beside the harness: waiting for a traced item, pressing one, and
// dragging from one to another with xdotool, all in window coordinates.
const char* const kProbeHelpers = R"(
close_request() { "$TOOL" close "$W"; sleep 0.4; }
shot() { "$TOOL" shot "$W" "$1"; }
has() { awk -v n="$1" '$1==n {f=1} END {exit !f}' "$T" 2>/dev/null; }
enabled() { awk -v n="$1" '$1==n && $6==1 {f=1} END {exit !f}' "$T" 2>/dev/null; }
waitfor() { n=0; until has "$1"; do n=$((n+1)); if [ $n -gt 300 ]; then echo "timeout $1"; return 1; fi; sleep 0.05; done; echo "seen $1"; }
gone() { n=0; while has "$1"; do n=$((n+1)); if [ $n -gt 300 ]; then echo "timeout gone $1"; return 1; fi; sleep 0.05; done; echo "gone $1"; }
xy() { awk -v n="$1" '$1==n {x=$2+int($4/2); y=$3+int($5/2)} END {print x, y}' "$T"; }
steady() { a=$(xy "$1"); n=0; while sleep 0.25; b=$(xy "$1"); [ "$a" != "$b" ] && [ $n -lt 20 ]; do a=$b; n=$((n+1)); done; }
press() { waitfor "$1" || return 1; steady "$1"; set -- $(xy "$1"); xdotool mousemove --window "$W" "$1" "$2"; sleep 0.25; xdotool mousedown 1; sleep 0.15; xdotool mouseup 1; sleep 0.4; }
# A press whose effect is an item appearing (NAME), becoming enabled (+NAME) or the pressed item
# going (-):
# pressed again when a loaded machine lost the click.
press_until() {
  for i in 1 2 3 4; do
    press "$1" >/dev/null || break; n=0
    while [ $n -lt 60 ]; do
      case "$2" in
        -) has "$1" || { echo "gone $1"; return 0; } ;;
        +*) enabled "${2#+}" && { echo "enabled ${2#+}"; return 0; } ;;
        *) has "$2" && { echo "seen $2"; return 0; } ;;
      esac
      sleep 0.05; n=$((n+1))
    done
  done
  echo "timeout after $1"; return 1
}
ended() { grep -q 'launcher result' out.txt 2>/dev/null; }
# A press that ends the launcher.
press_to_end() {
  for i in 1 2 3 4; do
    press "$1" >/dev/null; n=0
    while ! ended && [ $n -lt 60 ]; do sleep 0.05; n=$((n+1)); done
    ended && { echo "ended"; return 0; }
  done
  echo "timeout ending"; return 1
}
drag() {
  waitfor "$1" && waitfor "$2" || return 1
  steady "$1"; steady "$2"
  set -- $(xy "$1") $(xy "$2")
  xdotool mousemove --window "$W" "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.2
  xdotool mousemove --window "$W" $(($1 + 15)) "$2"; sleep 0.2
  xdotool mousemove --window "$W" $((($1 + $3) / 2)) $((($2 + $4) / 2)); sleep 0.2
  xdotool mousemove --window "$W" "$3" "$4"; sleep 0.4; xdotool mouseup 1; sleep 0.4
}
)";

struct CardRun {
    testsupport::TempDir dir;
    fs::path cards = dir / "cards", card1 = cards / "card1.mcd", card2 = cards / "card2.mcd";
    fs::path backups = dir / "backups", bin = dir / "bin", trace = dir / "items.txt";
    fs::path disc = dir / "game.cue";
    std::string blank_card2;

    CardRun() {
        fs::create_directories(cards);
        fs::create_directories(backups);
        fs::create_directories(bin);
        testsupport::write_text(disc, "FILE \"game.bin\" BINARY\n");
        testsupport::write_text(card1, card_image({{"BASLUS-00001HARN1", "HARNESS ONE", {kRed, kGreen}},
                                                   {"BASLUS-00002HARN2", "HARNESS TWO", {kBlue, kYellow, kMagenta}}}));
        blank_card2 = card_image({});
        testsupport::write_text(card2, blank_card2);
    }

    // A zenity that records its arguments and answers from a queue of "CODE PATH" lines.
    void zenity(const std::vector<std::string>& answers) const {
        std::string queue;
        for (const std::string& a : answers) queue += a + "\n";
        testsupport::write_text(dir / "zenity_queue.txt", queue);
        const std::string d = shell_quote(dir.path().string());
        testsupport::write_text(bin / "zenity",
                                "#!/bin/sh\nprintf '%s\\n' \"$*\" >>" + d + "/zenity_args.txt\nline=$(head -n 1 " + d +
                                    "/zenity_queue.txt)\nsed -i 1d " + d +
                                    "/zenity_queue.txt\ncode=${line%% *}\n[ \"$code\" = 0 ] && printf '%s\\n' "
                                    "\"${line#* }\"\nexit \"$code\"\n");
        ::chmod((bin / "zenity").c_str(), 0755);
    }
    std::vector<std::string> zenity_calls() const {
        std::vector<std::string> out;
        std::ifstream in(dir / "zenity_args.txt");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // PATH for the harness: the stand-in folder, and the system folders that hold no zenity.
    std::string harness_path() const {
        std::string path = bin.string();
        for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"})
            if (!fs::exists(fs::path(d) / "zenity") && !fs::exists(fs::path(d) / "kdialog"))
                path += std::string(":") + d;
        return path;
    }

    struct Result {
        int exit_code = -1;
        std::string out, err, probe;
        std::map<std::string, Rect> items;
    };

    // Runs the harness with the card service on its own Xvfb screen; a script (LNG_SCRIPT, hidden
    // window) or a probe (shell text with $W the window, $T the trace and $p the harness).
    Result run(const std::string& script, const std::string& probe = "") const {
        fs::remove(trace);
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && env";
        std::vector<std::string> env = {"LNG_HARNESS_CARDS=1",
                                        "LNG_HARNESS_CARD1=" + card1.string(),
                                        "LNG_HARNESS_CARD2=" + card2.string(),
                                        "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                                        "LNG_ITEM_TRACE=" + trace.string(),
                                        "PATH=" + harness_path()};
        if (!script.empty()) {
            env.push_back("LNG_SCRIPT=" + script);
            env.push_back("LNG_TEST_HIDDEN=1");
        }
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(KESTRIVEL_HARNESS) + " " + shell_quote(disc.string()) + " >" +
               shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) + " &\np=$!\n";
        if (!probe.empty())
            cmd += "T=" + shell_quote(trace.string()) + "\nTOOL=" + shell_quote(KESTRIVEL_WINDOW_TOOL) + "\n" +
                   kProbeHelpers + "W=$(timeout " + testsupport::scaled_seconds(20) +
                   " xdotool search --sync --name '^Harness$' | head -1)\nwaitfor open_card_manager "
                   ">/dev/null\n(" +
                   probe + ") >" + shell_quote((dir / "probe.txt").string()) + " 2>&1\n";
        cmd += "wait $p\necho $? >" + shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        fs::remove(dir / "rc.txt");
        platform::ProcessOptions o;
        o.working_dir = dir.path().string();
        o.env = testsupport::private_env_entries(dir.path());
        o.timeout_ms = testsupport::scaled_ms(120000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1280x1024x24", {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.out = testsupport::read_text(dir / "out.txt");
        r.err = testsupport::read_text(dir / "err.txt");
        if (fs::exists(dir / "probe.txt")) r.probe = testsupport::read_text(dir / "probe.txt");
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        r.items = read_items(trace);
        return r;
    }
};

// The harness's log lines of one card operation ("op":N), in order.
std::vector<std::string> commands(const std::string& out, int op) {
    std::vector<std::string> lines;
    const std::string key = "{\"call\":\"card_command\",\"op\":" + std::to_string(op) + ",";
    size_t at = 0;
    while ((at = out.find(key, at)) != std::string::npos) {
        const size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The traced name of the manager's notice line, quoted for the probe's shell.
// With KEEP_SHOT_DIR set, a picture the probe took is kept there.
void keep_picture(const fs::path& picture) {
    const char* dir = std::getenv("KEEP_SHOT_DIR");
    EXPECT_TRUE(fs::exists(picture)) << picture;
    if (dir && fs::exists(picture))
        fs::copy_file(picture, fs::path(dir) / picture.filename(), fs::copy_options::overwrite_existing);
}

std::string notice(const std::string& text) {
    std::string name = "mcm_notice:" + text;
    for (char& c : name)
        if (c == ' ') c = '_';
    return shell_quote(name);
}

class CardManagerRun : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    }
};

}  // namespace

// The save panel's button opens the manager on both fixture cards: both panes, the first card
// valid with two saves, and each save's icon cycling through its own frames between pictures of
// the window taken over more than two of the slower icon's frame periods.
TEST_F(CardManagerRun, OpensWithBothPanesAndAnimatedIcons) {
    CardRun f;
    auto r = f.run("", "press_until open_card_manager mcm_window; waitfor mcm_icon0_1; sleep 0.3;"
                       "for i in 0 1 2 3 4 5 6 7; do shot icons$i.png; sleep 0.12; done; close_request");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe.find("timeout"), std::string::npos) << r.probe << r.out;
    for (const char* name : {"mcm_window", "mcm_pane0", "mcm_pane1", "mcm_status0", "mcm_status1", "mcm_icon0_0",
                             "mcm_icon0_1", "mcm_clean0", "mcm_clean1"})
        EXPECT_TRUE(r.items.count(name)) << name;
    EXPECT_EQ(r.items["mcm_status0"].enabled, 1);  // "Valid card"
    EXPECT_FALSE(r.items.count("mcm_icon1_0"));    // card 2 holds no save
    const auto opens = commands(r.out, 0);
    ASSERT_EQ(opens.size(), 2u) << r.out;
    EXPECT_NE(opens[0].find("\"slot\":0"), std::string::npos);
    EXPECT_NE(opens[0].find("\"ok\":1"), std::string::npos);
    EXPECT_NE(opens[1].find("\"slot\":1"), std::string::npos);

    // The icons are 32x32 pictures of 16x16 solid frames: the centre pixel names the frame.
    const auto colour_of = [](const unsigned char* px) {
        return (px[0] > 128 ? 1 : 0) | (px[1] > 128 ? 2 : 0) | (px[2] > 128 ? 4 : 0);
    };
    const std::set<int> two_frames = {1, 2}, three_frames = {4, 3, 5};  // red green; blue yellow magenta
    std::set<int> seen[2];
    for (int i = 0; i < 8; ++i) {
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load((f.dir / ("icons" + std::to_string(i) + ".png")).c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << i;
        for (int s = 0; s < 2; ++s) {
            const Rect icon = r.items[s == 0 ? "mcm_icon0_0" : "mcm_icon0_1"];
            const int x = icon.x + 16, y = icon.y + 16;
            seen[s].insert(colour_of(px + (size_t(y) * size_t(w) + size_t(x)) * 3));
        }
        stbi_image_free(px);
    }
    EXPECT_EQ(seen[0], two_frames);
    EXPECT_TRUE(seen[1].size() >= 2 &&
                std::includes(three_frames.begin(), three_frames.end(), seen[1].begin(), seen[1].end()));
    keep_picture(f.dir / "icons0.png");
}

// While a game runs behind the launcher the button is disabled, says why on hover, and a press
// opens nothing.
TEST_F(CardManagerRun, DisabledWhileAGameRuns) {
    CardRun f;
    auto r = f.run("in-game:1;wait:20;quit");
    ASSERT_TRUE(r.items.count("open_card_manager")) << r.err;
    EXPECT_EQ(r.items.at("open_card_manager").enabled, 0);
    r = f.run("in-game:1;wait:10;" + click(r.items.at("open_card_manager")) + ";wait:20;shot:running.png;quit");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.items.count("mcm_window"));
    EXPECT_TRUE(commands(r.out, 0).empty()) << r.out;
    keep_picture(f.dir / "running.png");
}

// A save dragged from card 1 to card 2 makes card 2's draft dirty; Save Card is refused by the
// service until a backup folder is chosen, then writes card 2, which the runtime's card code
// reads with the save, after a verified copy of the old file in the backup folder.
TEST_F(CardManagerRun, DragAcrossAndSaveWithABackup) {
    CardRun f;
    f.zenity({"0 " + f.backups.string()});
    const auto r =
        f.run("",
              "press_until open_card_manager mcm_window; drag mcm_save0_0 mcm_body1;"
              "waitfor mcm_dirty1; waitfor " +
                  notice("Save copied to the other card draft. Use Save Card to write it.") +
                  "; shot dirty.png; press_until mcm_save_card1 mcm_confirm_save; press_until mcm_confirm_save -;"
                  "waitfor " +
                  notice("Choose a backup folder before saving Memory Card 2.") +
                  "; press_until mcm_backups mcm_backup0; press mcm_backup0; sleep 0.5;"
                  "press_until mcm_save_card1 mcm_confirm_save;"
                  "press_until mcm_confirm_save -; waitfor mcm_clean1; waitfor " +
                  notice("Memory Card 2 saved. Backups verified.") + "; close_request");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe.find("timeout"), std::string::npos) << r.probe << r.out;
    EXPECT_NE(r.out.find("launcher result 1"), std::string::npos);
    const auto copies = commands(r.out, 2);
    ASSERT_EQ(copies.size(), 1u) << r.out;
    EXPECT_NE(copies[0].find("\"slot\":0,\"target\":1"), std::string::npos);
    const auto saves = commands(r.out, 6);
    ASSERT_EQ(saves.size(), 2u) << r.out;
    EXPECT_NE(saves[0].find("\"ok\":0"), std::string::npos);
    EXPECT_NE(saves[1].find("\"confirmed\":1"), std::string::npos);
    EXPECT_NE(saves[1].find("\"ok\":1"), std::string::npos);
    ASSERT_EQ(f.zenity_calls().size(), 1u);
    EXPECT_NE(f.zenity_calls()[0].find("--directory"), std::string::npos);

    MemcardSummary summary{};
    ASSERT_EQ(memcard_summary_path(f.card2.c_str(), &summary), 0);
    EXPECT_EQ(summary.valid_card, 1u);
    EXPECT_EQ(summary.used_blocks, 1u);
    const std::string written = testsupport::read_text(f.card2);
    EXPECT_EQ(written.compare(8192, 64, testsupport::read_text(f.card1), 8192, 64), 0);  // the save's title block
    int copies_found = 0;
    for (const auto& e : fs::directory_iterator(f.backups)) {
        ++copies_found;
        EXPECT_EQ(testsupport::read_text(e.path()), f.blank_card2) << e.path();
    }
    EXPECT_EQ(copies_found, 1);
    keep_picture(f.dir / "dirty.png");
}

// With card 2 dirty, closing the window asks and stays open; Keep Editing keeps the draft;
// Refresh on the clean card re-reads at once and on the dirty one asks; Discard Changes closes
// the launcher and no card file changes.
TEST_F(CardManagerRun, GuardsOnCloseAndRefresh) {
    CardRun f;
    const auto r = f.run("",
                         "press_until open_card_manager mcm_window; drag mcm_save0_0 mcm_body1;"
                         "waitfor mcm_dirty1; close_request; waitfor mcm_guard_card2; shot guard.png;"
                         "press_until mcm_guard_keep -; ended || echo alive;"
                         "press mcm_refresh0; sleep 0.5; has mcm_guard_keep && echo asked-on-clean;"
                         "press_until mcm_refresh1 mcm_guard_card2; press_until mcm_guard_keep -;"
                         "has mcm_dirty1 && echo still-dirty;"
                         "close_request; waitfor mcm_guard_discard; press_to_end mcm_guard_discard");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe.find("timeout"), std::string::npos) << r.probe << r.out;
    EXPECT_NE(r.probe.find("alive"), std::string::npos) << r.probe;
    EXPECT_NE(r.probe.find("still-dirty"), std::string::npos) << r.probe;
    EXPECT_EQ(r.probe.find("asked-on-clean"), std::string::npos) << r.probe;
    EXPECT_NE(r.out.find("launcher result 1"), std::string::npos) << r.out;
    // Two reads of card 1 (start, Refresh), one of card 2 (start): the dirty Refresh read nothing.
    const auto opens = commands(r.out, 0);
    ASSERT_EQ(opens.size(), 3u) << r.out;
    EXPECT_NE(opens[2].find("\"slot\":0"), std::string::npos);
    const auto discards = commands(r.out, 1);
    ASSERT_EQ(discards.size(), 1u) << r.out;
    EXPECT_NE(discards[0].find("\"slot\":1"), std::string::npos);
    EXPECT_TRUE(commands(r.out, 6).empty());
    EXPECT_EQ(testsupport::read_text(f.card2), f.blank_card2);
    keep_picture(f.dir / "guard.png");
}

// Export starts at "<PS1 file name>.mcs" in the card's folder, Import in that folder with no
// name; a dialog that fails with code 5 changes nothing and says so.
TEST_F(CardManagerRun, ExportAndImportThroughTheDesktopDialog) {
    CardRun f;
    const fs::path mcs = f.dir / "one.mcs";
    f.zenity({"0 " + mcs.string(), "0 " + mcs.string(), "5 x"});
    const auto r =
        f.run("",
              "press_until open_card_manager mcm_window; press_until mcm_save0_0 +mcm_export0; press mcm_export0;"
              "waitfor " +
                  notice("MCS exported. No card changed and no backup created.") +
                  "; press mcm_import1; waitfor mcm_dirty1; waitfor " +
                  notice("Save imported into the draft. Use Save Card to write changes.") +
                  "; press mcm_import1; waitfor " + notice("The file dialog failed (code 5). No card was changed.") +
                  "; close_request; waitfor mcm_guard_discard; press_to_end mcm_guard_discard");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe.find("timeout"), std::string::npos) << r.probe << r.out;
    const auto calls = f.zenity_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[0].find("--save --confirm-overwrite --filename=" + (f.cards / "BASLUS-00001HARN1.mcs").string()),
              std::string::npos)
        << calls[0];
    EXPECT_NE(calls[1].find("--filename=" + f.cards.string() + "/ "), std::string::npos) << calls[1];
    EXPECT_EQ(calls[1].find("--save"), std::string::npos);
    EXPECT_EQ(fs::file_size(mcs), 128u + 8192u);
    EXPECT_EQ(commands(r.out, 4).size(), 1u) << r.out;  // the failed dialog sent nothing
    EXPECT_EQ(testsupport::read_text(f.card2), f.blank_card2);
}

// Without a desktop dialog the same requests open the built-in browser: Export starts with the
// suggested name and writes it; Export onto an existing file asks before overwriting it; Import
// with no existing file chosen stays open, and imports the file picked in the list.
TEST_F(CardManagerRun, ExportAndImportThroughTheBuiltInBrowser) {
    CardRun f;
    const fs::path suggested = f.cards / "BASLUS-00001HARN1.mcs", old = f.cards / "one.mcs";
    testsupport::write_text(old, "old");
    const auto r = f.run("",
                         "press_until open_card_manager mcm_window; press_until mcm_save0_0 +mcm_export0;"
                         "press_until mcm_export0 picker_action; shot browser.png; press_until picker_action -;"
                         "waitfor " +
                             notice("MCS exported. No card changed and no backup created.") +
                             "; press_until mcm_export0 picker_row1; press picker_row1; press picker_action; sleep 1;"
                             "has picker_action && echo asked-to-overwrite; press_until picker_action -;"
                             "press_until mcm_import1 picker_row0; press picker_action; sleep 1;"
                             "has picker_action && echo must-exist; grep -c '\"op\":4' out.txt;"
                             "press picker_row1; press_until picker_action -; waitfor mcm_dirty1;"
                             "close_request; waitfor mcm_guard_discard; press_to_end mcm_guard_discard");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.probe.find("timeout"), std::string::npos) << r.probe << r.out;
    EXPECT_NE(r.probe.find("asked-to-overwrite"), std::string::npos) << r.probe;
    EXPECT_NE(r.probe.find("must-exist\n0\n"), std::string::npos) << r.probe;  // and no import was sent
    const auto exports = commands(r.out, 5);
    ASSERT_EQ(exports.size(), 2u) << r.out;
    EXPECT_NE(exports[0].find("\"path\":\"" + suggested.string() + "\""), std::string::npos) << exports[0];
    EXPECT_NE(exports[1].find("\"path\":\"" + old.string() + "\""), std::string::npos) << exports[1];
    EXPECT_EQ(fs::file_size(suggested), 128u + 8192u);
    EXPECT_EQ(fs::file_size(old), 128u + 8192u);
    const auto imports = commands(r.out, 4);
    ASSERT_EQ(imports.size(), 1u) << r.out;
    EXPECT_NE(imports[0].find("\"path\":\"" + old.string() + "\""), std::string::npos) << imports[0];
    EXPECT_NE(imports[0].find("\"ok\":1"), std::string::npos) << imports[0];
    EXPECT_NE(r.out.find("launcher result 1"), std::string::npos);
    keep_picture(f.dir / "browser.png");
}
