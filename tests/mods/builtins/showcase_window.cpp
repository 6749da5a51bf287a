/*
 * Runs the program under a private X server, grabs its screen at a known point of the guest's
 * progress and measures the picture. Folder lays out the files on disk, enable() writes the mod
 * state and window_run() then starts the program, so enable() has to come before the run it is
 * meant for. The run is a handshake between this process and a shell script in the X session: two
 * marker files say when to grab and when the grab is finished, while debug-server requests read
 * the guest's progress from RAM. The measuring functions work on the Seen that comes back.
 */
#include "showcase_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/png.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace showcase {
namespace {

// The first word of the guest's result block at 0x800F0000; until it is there, the other words of
// the block are not used.
constexpr uint32_t kMagic = 0x58424D4Bu;

// Reads a little-endian word at a byte offset of the reply's hex dump, two digits a byte: offset
// 12 starts 24 digits in, and the digits 04000000 give 4. A reply without the dump or too short
// for the word gives 0, which the polling below takes as "not there yet".
uint32_t word_at(const std::string& reply, size_t offset) {
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos || reply.size() < at + 7 + offset * 2 + 8) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint32_t(std::stoul(reply.substr(at + 7 + offset * 2 + size_t(i) * 2, 2), nullptr, 16));
    return v;
}

// A binary PPM as x_grab writes it.
Picture load_ppm(const fs::path& path) {
    Picture p;
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    int maxval = 0, used = 0;
    // %n stores how far the scan got without counting as a conversion, hence 3 and not 4. An empty
    // Picture is the failure value, which window_run tests through rgb.
    if (bytes.size() < 16 ||
        std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &p.w, &p.h, &maxval, &used) != 3)
        return Picture{};
    // One whitespace byte separates the maximum value from the pixels, so they start at used + 1.
    const size_t start = size_t(used) + 1, n = size_t(p.w) * size_t(p.h) * 3;
    if (bytes.size() < start + n) return Picture{};
    p.rgb.assign(bytes.begin() + long(start), bytes.begin() + long(start + n));
    return p;
}

// The 4:3 picture fitted into a window, as every presenter places it.
Rect fit_4_3(const Rect& w) {
    // Cross-multiplying compares the shapes without fractions. A 1280x720 window is wider than 4:3
    // (2880 against 3840), so the picture is 960x720 at x 160; a 600x600 one is taller and gets
    // 600x450 at y 75.
    Rect r = w;
    if (w.h * 4 > w.w * 3) {
        r.h = w.w * 3 / 4;
        r.y = w.y + (w.h - r.h) / 2;
    } else {
        r.w = w.h * 4 / 3;
        r.x = w.x + (w.w - r.w) / 2;
    }
    return r;
}

}  // namespace

Folder::Folder() : ProgramFolder(KESTRIVEL_PROGRAM), data(dir / "data") {
    // 64 sectors for the guest's timed read past the program.
    std::vector<uint8_t> bytes(64 * 2048);
    // The sector number is added because 7 * 2048 is a multiple of 256, so the plain pattern would
    // repeat in every sector. With it, sector k starts with byte k and no two of the 64 are alike.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + i / 2048);
    testsupport::write_file(dir / "data.bin", bytes);
    disc = boot_disc("showcase.cue", "mods_showcase", "SLUS_000.01", {{"DATA.BIN", dir / "data.bin"}});
    fs::create_directories(dir / "mods");
    // The copy makes the last folder of its target but not the parents, so "mods" has to exist by
    // now.
    fs::copy(KESTRIVEL_BUNDLED_MODS, dir / "mods/bundled", fs::copy_options::recursive);
    fs::create_directories(data / "mods");
}

// Replaces the whole state file, so packages of an earlier call are gone unless they are passed
// again.
void Folder::enable(const std::vector<Package>& packages) const {
    std::string text = "format_version = 2\n";
    for (const Package& p : packages) text += "[[package]]\nid = \"" + p.id + "\"\nenabled = true\n";
    for (const Package& p : packages) {
        text += "[[feature]]\npackage_id = \"" + p.id + "\"\nid = \"" + p.feature + "\"\nenabled = true\n";
        // In TOML this table belongs to the latest [[feature]], so it has to follow its own
        // feature at once. The caller's lines must end in a newline, or the next header would be
        // glued to the last value.
        if (!p.values.empty()) text += "[feature.values]\n" + p.values;
        if (!p.resources.empty()) text += "[feature.resources]\n" + p.resources;
    }
    testsupport::write_text(data / "mods/state.toml", text);
}

Seen window_run(const Folder& f, const std::string& renderer, const Options& o) {
    Seen r;
    const fs::path go = f.dir / "grab.now", done = f.dir / "grab.done", tree = f.dir / "tree.txt",
                   grab = f.dir / "screen.ppm", sound = f.dir / "sound.raw";
    // A Folder can serve several runs. A leftover grab.now would let the script grab at once, and
    // a leftover grab.done would end the wait for the new grab too early.
    for (const fs::path& p : {go, done, tree, grab, sound}) fs::remove(p);
    // "$@" is the program's command line, started in the background so that the shell can wait for
    // the go file beside it. The final wait keeps the script alive until the program has ended.
    const std::string script = "\"$@\" &\ngame=$!\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\n" +
                               o.before_grab + "\nxwininfo -root -tree > '" + tree.string() + "'\n'" + X_GRAB_PROGRAM +
                               "' '" + grab.string() + "'\n" + o.after_grab + "\ntouch '" + done.string() +
                               "'\nwait $game\n";
    testsupport::write_text(f.dir / "window.sh", script);
    std::vector<std::string> argv =
        testsupport::xvfb_run(f.dir.path(), "-screen 0 1280x720x24",
                              {"sh", (f.dir / "window.sh").string(), f.exe.string(), "--no-launcher", "--windowed",
                               "--renderer", renderer, "--data-dir", f.data.string(), "--disc", f.disc.string()});
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<std::string> vars = {"PSX_HOST_REFRESH_HZ=60"};
    // With the switch off something else must bring the debug server up, because the guest's
    // progress is read through it; without a listening server the run ends in an error.
    if (o.debug_switch) vars.push_back("PSX_DEBUG_SERVER=1");
    if (o.record_sound)
        vars.insert(vars.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound.string()});
    else
        vars.push_back("SDL_AUDIODRIVER=dummy");
    vars.insert(vars.end(), o.env.begin(), o.env.end());
    platform::ProcessOptions po = f.run_options(vars);
    po.timeout_ms = testsupport::scaled_ms(180000);
    debugclient::ProgramRun run(argv, po, 60000);
    if (run.listening()) {
        // The read is done once the guest put its four results; then a few more presents.
        uint32_t vblanks = 0;
        const bool finished = testsupport::wait_until(
            [&] {
                const std::string m = run.request(R"({"cmd":"read_ram","id":1,"addr":"0x800F0000","len":32})");
                // The result count at offset 12 must reach 4 before the other words are taken. The
                // block is 32 bytes long, so the vblank counter at 28 is its last word.
                if (word_at(m, 0) != kMagic || word_at(m, 12) < 4) return false;
                r.ram_mib = word_at(m, 16);
                r.read_vblanks = word_at(m, 20);
                vblanks = word_at(m, 28);
                return vblanks > 0;
            },
            120);
        // A missed wait is noted but does not return, so the go file is still written and the
        // script leaves its loop. A later failure here replaces the earlier text.
        if (!finished) r.error = "the showcase never finished its read";
        testsupport::wait_until(
            [&] {
                const std::string m = run.request(R"({"cmd":"read_ram","id":2,"addr":"0x800F0000","len":32})");
                return word_at(m, 28) >= vblanks + 20;
            },
            60);
        if (o.wait_enhanced_audio) {
            if (!testsupport::wait_until(
                    [&] {
                        return debugclient::int_field(run.request(R"({"cmd":"display_timing","id":3})"),
                                                      "spu_hq_proven") == 1;
                    },
                    60))
                r.error = "the high-quality mix was never proven";
            // Two seconds of the proven mix reach the recording.
            const long frame = debugclient::int_field(run.request(R"({"cmd":"frame","id":4})"), "frame");
            debugclient::wait_frame(run.port(), frame + 120, 30000);
        }
        if (!o.wait_request.empty() &&
            !testsupport::wait_until(
                [&] { return debugclient::int_field(run.request(o.wait_request), o.wait_field) > 0; }, 60))
            r.error = "\"" + o.wait_field + "\" stayed 0: " + run.request(o.wait_request);
        // The file's existence is the signal, so it is empty. The requests wait for grab.done and
        // thus see the program after the after_grab lines have run.
        testsupport::write_text(go, "");
        testsupport::wait_until([&] { return fs::exists(done); }, 60);
        for (const std::string& q : o.requests) r.replies.push_back(debugclient::request_joined(run.port(), q));
    } else {
        r.error = "the debug server never listened";
    }
    r.log = run.finish().output;
    r.screen = load_ppm(grab);
    const std::string windows = testsupport::read_text(tree);
    // The xwininfo line has the quoted title, the class pair in parentheses and then the geometry,
    // such as 960x720+160+0, so the scan starts behind the closing parenthesis. With no such
    // window the size stays 0 and the check below reports it.
    const size_t at = windows.find("\"Kestrivel");
    if (at != std::string::npos)
        std::sscanf(windows.c_str() + windows.find(')', at) + 1, " %dx%d+%d+%d", &r.window.w, &r.window.h, &r.window.x,
                    &r.window.y);
    r.picture = fit_4_3(r.window);
    if (o.record_sound) {
        const std::vector<uint8_t> bytes = testsupport::read_file(sound);
        r.sound.resize(bytes.size() / 2);
        // Samples are little-endian: the bytes FE FF give 0xFFFE, which is -2 as int16_t. An odd
        // last byte is dropped by the halved size.
        for (size_t i = 0; i < r.sound.size(); i++) r.sound[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    if (r.error.empty() && (r.screen.rgb.empty() || r.window.w <= 0)) r.error = "no screen grab or window";
    r.ok = r.error.empty();
    if (!r.ok) r.error += "\n" + r.log + "\n" + windows;
    return r;
}

// Pictures of unequal size give -1 and not 0, so they can't pass for identical. A pixel counts
// once however many channels differ; at tolerance 8, 100 against 108 is equal and 100 against 109
// is not.
int differing(const Picture& a, const Picture& b, const Rect& at, int tolerance) {
    if (a.w != b.w || a.h != b.h) return -1;
    int n = 0;
    for (int y = std::max(at.y, 0); y < std::min(at.y + at.h, a.h); y++)
        for (int x = std::max(at.x, 0); x < std::min(at.x + at.w, a.w); x++) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            bool differs = false;
            for (int c = 0; c < 3; c++) differs = differs || std::abs(int(p[c]) - int(q[c])) > tolerance;
            n += differs ? 1 : 0;
        }
    return n;
}

// The rectangle is clipped to the picture; if nothing is left of it, the means are 0 instead of a
// division by zero.
void mean(const Picture& p, const Rect& at, double out[3]) {
    double sum[3] = {};
    long n = 0;
    for (int y = std::max(at.y, 0); y < std::min(at.y + at.h, p.h); y++)
        for (int x = std::max(at.x, 0); x < std::min(at.x + at.w, p.w); x++, n++)
            for (int c = 0; c < 3; c++) sum[c] += p.at(x, y)[c];
    for (int c = 0; c < 3; c++) out[c] = n ? sum[c] / double(n) : 0.0;
}

// Averages one row at a time through mean(), so detail along a row cancels out and brightness
// steps between rows remain: rows of mean red 200 and 150 give 50. The rectangle must overlap the
// picture, as lo and hi otherwise keep their start values.
double row_contrast(const Picture& p, const Rect& at) {
    double lo = 1e9, hi = -1e9;
    for (int y = std::max(at.y, 0); y < std::min(at.y + at.h, p.h); y++) {
        double m[3];
        mean(p, Rect{at.x, y, at.w, 1}, m);
        lo = std::min(lo, m[0]);
        hi = std::max(hi, m[0]);
    }
    return hi - lo;
}

// Does nothing unless the variable is set. A prefix of out/a and the name "crt" give
// out/a_crt.png, and out/a_crt.raw if sound was recorded.
void keep(const Seen& run, const std::string& name) {
    const char* prefix = std::getenv("BUILTIN_WINDOW_KEEP");
    if (!prefix) return;
    if (!run.sound.empty())
        std::ofstream(std::string(prefix) + "_" + name + ".raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(run.sound.data()), std::streamsize(run.sound.size() * 2));
    if (run.screen.rgb.empty()) return;
    std::ofstream(std::string(prefix) + "_" + name + ".png", std::ios::binary)
        << psx_png_encode_rgb(run.screen.rgb.data(), run.screen.w, run.screen.h);
}

}  // namespace showcase
