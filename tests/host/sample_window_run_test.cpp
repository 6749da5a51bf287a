// The bundled sample disc as a new player meets it: started in a window on an Xvfb screen of its
// own, it keeps drawing its sliding square until the window is closed, and a close, whatever is
// open at that moment, ends the run through the normal shutdown with a run report that says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// A binary PPM as x_grab writes it, reduced to the first column of the sample's yellow square.
int square_column(const fs::path& path) {
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    int w = 0, h = 0, maxval = 0, used = 0;
    if (bytes.size() < 16 ||
        std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3)
        return -1;
    const size_t start = size_t(used) + 1;
    if (bytes.size() < start + size_t(w) * size_t(h) * 3) return -1;
    int first = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = &bytes[start + (size_t(y) * size_t(w) + size_t(x)) * 3];
            if (c[0] >= 0xE0 && c[1] >= 0xE0 && c[2] <= 0x20 && (first < 0 || x < first)) first = x;
        }
    return first;
}

TEST(SampleWindowRun, TheSampleRunsUntilItsWindowIsClosedWhateverIsOpen) {
    if (!testsupport::on_path("xvfb-run") || !testsupport::on_path("xdotool"))
        GTEST_SKIP() << "needs xvfb-run, xdotool";
    struct Case {
        const char* name;
        const char* key;  // pressed a second before the close
    } const cases[] = {
        {"playing", ""},
        {"game menu", "F1"},
        {"save-state menu", "F7"},
        {"launcher key's prompt", "F10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path d = p.dir.path();
        // Two grabs half a second apart after three seconds of play, then the key and the close
        // button's request; the script waits for the program to end.
        const std::string script =
            std::string("\"$@\" &\ngame=$!\n") +
            "W=$(xdotool search --sync --name '^Kestrivel' | head -1)\n"
            "xdotool windowfocus --sync \"$W\"\nsleep 3\n'" +
            X_GRAB_PROGRAM + "' '" + (d / "a.ppm").string() + "'\nsleep 0.5\n'" + X_GRAB_PROGRAM + "' '" +
            (d / "b.ppm").string() + "'\n" + (c.key[0] ? std::string("xdotool key ") + c.key + "\n" : std::string()) +
            "sleep 1\nkill -0 $game && touch '" + (d / "alive").string() + "'\n'" + KESTRIVEL_WINDOW_TOOL +
            "' close \"$W\"\nwait $game\necho $? > '" + (d / "exit_code").string() + "'\n";
        testsupport::write_text(d / "window.sh", script);
        const std::vector<std::string> argv = testsupport::xvfb_run(
            d, "-screen 0 1280x720x24",
            {"sh", (d / "window.sh").string(), p.exe.string(), "--no-launcher", "--windowed", "--renderer", "software",
             "--data-dir", (d / "data").string(), "--disc", KESTRIVEL_SAMPLE_DISC});
        platform::ProcessOptions o = p.run_options({"SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"});
        o.timeout_ms = testsupport::scaled_ms(60000);
        const platform::ProcessResult r = platform::run_process(argv, o);
        ASSERT_TRUE(fs::exists(d / "alive")) << r.output;
        const int a = square_column(d / "a.ppm"), b = square_column(d / "b.ppm");
        EXPECT_GE(a, 0) << r.output;
        EXPECT_GE(b, 0);
        EXPECT_NE(a, b) << "the square stood still";
        EXPECT_EQ(testsupport::read_text(d / "exit_code"), "0\n") << r.output;
        const std::string report = testsupport::read_text(d / "data" / "psx_last_run_report.json");
        EXPECT_NE(report.find("\"exit_origin\": \"sdl_window_close\""), std::string::npos) << report.substr(0, 300);
    }
}

}  // namespace
