// The player's files through the real program's launcher under Xvfb, driven with xdotool as a
// player would: a new memory card never replaces a disc file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

// The program in a folder of its own (prog/), started from another working folder (work/) with a
// data folder (data/) and discs in discs/.
struct Install : testsupport::ProgramFolder {
    fs::path prog, work, data, discs, trace;
    Install()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          prog(dir / "prog"),
          work(dir / "work"),
          data(dir / "data"),
          discs(dir / "discs"),
          trace(dir / "items.txt") {
        for (const fs::path& p : {prog, work, data, discs}) fs::create_directories(p);
        for (const char* name : {"kestrivel", "assets", "bios"}) fs::rename(dir / name, prog / name);
        exe = prog / "kestrivel";
        fs::rename(boot_disc("hello.cue", "smoke"), discs / "hello.cue");
        fs::rename(dir / "hello.bin", discs / "hello.bin");
    }
    fs::path disc() const { return discs / "hello.cue"; }

    struct Result {
        int exit_code = -1;
        std::string out, err, probe;
    };

    // Runs the program with args on its own Xvfb screen, with no desktop file picker on PATH; the
    // probe (shell text) runs beside it with $W the launcher window and the helpers of probe_lib.
    Result run(const std::vector<std::string>& args, const std::string& probe,
               const std::vector<std::string>& env = {}) const {
        std::string cmd = "cd " + shell_quote(work.string()) +
                          " && env PATH=/usr/bin:/bin LNG_ITEM_TRACE=" + shell_quote(trace.string());
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(exe.string()) + " --data-dir " + shell_quote(data.string());
        for (const std::string& a : args) cmd += " " + shell_quote(a);
        cmd +=
            " >" + shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) +
            " &\np=$!\n" + probe_lib() +
            "W=$(timeout 30 xdotool search --sync --name ' - Launcher$' | head -1)\nxdotool windowfocus --sync $W\n(" +
            probe + ") >" + shell_quote((dir / "probe.txt").string()) + " 2>&1\nwait $p\necho $? >" +
            shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        fs::remove(trace);
        fs::remove(dir / "rc.txt");
        platform::ProcessOptions o = run_options();
        o.timeout_ms = 90000;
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
    // centre once it stands still; key KEYS to the focused window.
    std::string probe_lib() const {
        return "T=" + shell_quote(trace.string()) + "\n" + R"(
has() { awk -v n="$1" '$1==n {f=1} END {exit !f}' "$T" 2>/dev/null; }
wait_for() { local n=0; until has "$1"; do n=$((n+1)); [ $n -gt 300 ] && { echo "no $1"; return 1; }; sleep 0.05; done; }
wait_gone() { local n=0; while has "$1"; do n=$((n+1)); [ $n -gt 300 ] && { echo "still $1"; return 1; }; sleep 0.05; done; }
xy() { awk -v n="$1" '$1==n {x=$2+int($4/2); y=$3+int($5/2)} END {print x, y}' "$T"; }
steady() { local a b n=0; a=$(xy "$1"); while sleep 0.2; b=$(xy "$1"); [ "$a" != "$b" ] && [ $n -lt 20 ]; do a=$b; n=$((n+1)); done; }
click() { wait_for "$1" || return 1; steady "$1"; set -- $(xy "$1"); xdotool mousemove --window "$W" "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.3; }
key() { for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
)";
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
        "xdotool windowclose $W\n";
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

}  // namespace
