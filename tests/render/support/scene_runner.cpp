/*
 * Starts the program on a guest scene's disc as a child process, questions it over its debug port
 * and keeps the answers in a SceneRun. run_scene() builds the command line and environment, and
 * collect() does the talking in a fixed order: wait for the scene to end, ask for redraws, take
 * the pictures, then read the renderer's records. The child is finished whether or not that
 * worked, so the log and exit code are filled in either way. The picture functions at the end work
 * on pictures already in memory.
 */
#include "scene_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace rendertest {

namespace {

constexpr uint32_t kMailbox = 0x800F0000u;
constexpr uint32_t kReadback = 0x80100000u;
constexpr uint32_t kSceneDone = 0x5CE4E0D5u;
constexpr uint32_t kRedrawAsk = 0x801F0000u;

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 30000); }

// Finds the field by plain text search. A reply without it gives an empty vector, which word_at()
// reads as zeros, so while collect() polls, a failed read looks like a scene that has not finished
// yet.
std::vector<uint8_t> hex_bytes(const std::string& reply) {
    std::vector<uint8_t> out;
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos) return out;
    for (size_t i = at + 7; i + 1 < reply.size() && reply[i] != '"'; i += 2)
        out.push_back(uint8_t(std::strtoul(reply.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Little-endian, as the guest stores it: bytes 4B 4D 42 58 give 0x58424D4B. A buffer too short for
// the word gives 0.
uint32_t word_at(const std::vector<uint8_t>& b, size_t offset) {
    if (b.size() < offset + 4) return 0;
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

std::vector<uint8_t> read_ram(int port, uint32_t addr, uint32_t len) {
    char line[128];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":%u}", addr, len);
    return hex_bytes(request(port, line));
}

Picture load_picture(const fs::path& path) {
    Picture p;
    const std::vector<uint8_t> bytes = testsupport::read_file(path);
    int n = 0;
    // The final 3 asks stb_image for RGB whatever the file holds, so the channel count in n is not
    // used. Empty or undecodable input gives a null pointer and leaves rgb empty.
    uint8_t* px = bytes.empty() ? nullptr : stbi_load_from_memory(bytes.data(), int(bytes.size()), &p.w, &p.h, &n, 3);
    if (px) p.rgb.assign(px, px + size_t(p.w) * size_t(p.h) * 3);
    stbi_image_free(px);
    return p;
}

// Everything a tool reads once the scene has written SCENE_DONE; false with the reason otherwise.
bool collect(int port, const testsupport::ProgramFolder& folder, SceneRun* run, bool opengl,
             const SceneOptions& options, const std::vector<std::string>& requests) {
    const int redraws = options.redraws;
    std::vector<uint8_t> mailbox;
    for (int i = 0; i < 600; i++) {
        // The results start at byte 16, after four header words, so result[2] is at 16 + 2 x 4 =
        // 24. With 50 ms between polls, 600 tries allow at least 30 seconds.
        mailbox = read_ram(port, kMailbox, 32);
        // result[0..2]: words read back, their hash, SCENE_DONE.
        if (word_at(mailbox, 0) == 0x58424D4Bu && word_at(mailbox, 12) >= 3 && word_at(mailbox, 24) == kSceneDone)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (word_at(mailbox, 24) != kSceneDone) {
        run->error = "the scene never finished";
        return false;
    }
    run->mailbox = mailbox;
    // result[0] counts words and read_ram takes bytes: 256 words make a read of 1024.
    run->readback = read_ram(port, kReadback, word_at(mailbox, 16) * 4);
    if (options.finished) options.finished(port);
    if (opengl) {
        // Kept before the wait below, so it shows the render thread as the scene left it. The
        // replies polled in the loop are thrown away.
        run->render_thread_done = request(port, "{\"cmd\":\"render_thread\",\"id\":8}");
        // A hold lasts until a frame boundary finds the render thread eligible again; the shots
        // below then take holds of their own.
        for (int i = 0; i < 40; i++) {
            // After 40 tries, about two seconds, the run goes on even if the hold is still there.
            const std::string r = request(port, "{\"cmd\":\"render_thread\",\"id\":8}");
            if (r.find("\"held\":1") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const fs::path file = folder.dir / "scene.png", hires = folder.dir / "scene_hires.png";
    // The reply is dropped and the shot after the redraws writes to the same path, so this picture
    // does not reach the SceneRun.
    if (redraws > 0) request(port, "{\"cmd\":\"screenshot_hires\",\"id\":5,\"path\":\"" + hires.string() + "\"}");
    // The scene answers a request by writing its number into the next word. As each request has
    // its own number, an old answer can't pass for a new one: request 2 is not met while the word
    // still holds 1.
    for (int k = 1; k <= redraws; k++) {
        char ask[128];
        std::snprintf(ask, sizeof ask, "{\"cmd\":\"write_ram\",\"id\":10,\"addr\":\"0x%08X\",\"val\":\"0x%X\"}",
                      kRedrawAsk, k);
        request(port, ask);
        bool drawn = false;
        for (int i = 0; i < 600 && !drawn; i++) {
            drawn = word_at(read_ram(port, kRedrawAsk + 4, 4), 0) == uint32_t(k);
            if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!drawn) {
            run->error = "the scene never redrew";
            return false;
        }
    }
    const std::string a = request(port, "{\"cmd\":\"screenshot_file\",\"id\":4,\"path\":\"" + file.string() + "\"}");
    const std::string b = request(port, "{\"cmd\":\"screenshot_hires\",\"id\":5,\"path\":\"" + hires.string() + "\"}");
    // A refusal here ends the run, while a refused screenshot_hires does not: its reply is kept
    // and hires stays empty.
    if (a.find("\"ok\":true") == std::string::npos) {
        run->error = "screenshot_file refused: " + a;
        return false;
    }
    run->file = load_picture(file);
    run->hires_reply = b;
    if (b.find("\"ok\":true") != std::string::npos) {
        const size_t at = b.find("\"scale\":");
        run->hires_scale = at == std::string::npos ? 0 : std::atoi(b.c_str() + at + 8);
        run->hires = load_picture(hires);
    }
    // These follow the screenshots, so the work the shots caused can show up in them.
    if (opengl) run->render_thread_shots = request(port, "{\"cmd\":\"render_thread\",\"id\":9}");
    if (opengl) run->coherence = request(port, "{\"cmd\":\"gl_coh_ring\",\"id\":6,\"n\":8192}");
    if (opengl) run->batch_sites = request(port, "{\"cmd\":\"batch_sites\",\"id\":7}");
    // Sent last, so they can't disturb what was collected above; replies[i] answers requests[i].
    for (const std::string& r : requests) run->replies.push_back(request(port, r));
    return true;
}

}  // namespace

SceneRun run_scene(const testsupport::ProgramFolder& folder, const std::string& guest, const SceneOptions& options) {
    return run_scene(folder, guest, options, {});
}

SceneRun run_scene(const testsupport::ProgramFolder& folder, const std::string& guest, const SceneOptions& options,
                   const std::vector<std::string>& requests) {
    SceneRun run;
    const fs::path disc = folder.boot_disc(guest + ".cue", guest);
    std::vector<std::string> argv;
    const bool opengl = options.renderer == Renderer::opengl, vulkan = options.renderer == Renderer::vulkan;
    // with_x becomes the command and the program its argument. Software runs start the program
    // directly and need no X server.
    if (opengl || vulkan) argv = {testsupport::source_path("tests/support/with_x").string()};
    argv.push_back(folder.exe.string());
    if (vulkan)
        argv.insert(argv.end(), {"--hidden-window", "--renderer", "vulkan"});
    else
        argv.push_back(opengl ? "--headless-opengl" : "--headless");
    argv.insert(argv.end(), {"--no-launcher", "--disc", disc.string()});
    std::vector<std::string> env = options.env;
    env.push_back("PSX_DEBUG_SERVER=1");
    // Scale 1 sets no variable, so a value in options.env or the program's own default applies;
    // scale 2 is passed as "2x".
    if (options.scale > 1) env.push_back("PSX_INTERNAL_RESOLUTION=" + std::to_string(options.scale) + "x");
    debugclient::ProgramRun child(argv, folder.run_options(env), 30000);
    if (child.listening())
        run.done = collect(child.port(), folder, &run, opengl, options, requests);
    else
        run.error = "the debug server never listened";
    const platform::ProcessResult& result = child.finish();
    run.log = result.output;
    run.exit_code = result.exit_code;
    // The log is appended so that a test which prints only the error still shows the program's
    // output.
    if (!run.error.empty()) run.error += "\n" + run.log;
    return run;
}

namespace {

// The first channel where differs(a, b) holds, described; "" when none.
template <typename Differs>
std::string first_difference(const Picture& a, const Picture& b, Differs differs) {
    // Checked first because the loop below indexes b with a's length. Two empty pictures count as
    // equal.
    if (a.w != b.w || a.h != b.h)
        return "sizes " + std::to_string(a.w) + "x" + std::to_string(a.h) + " and " + std::to_string(b.w) + "x" +
               std::to_string(b.h);
    for (size_t i = 0; i < a.rgb.size(); i++)
        if (differs(a.rgb[i], b.rgb[i])) {
            // In a picture 320 wide, index 1925 is pixel number 641, so 1,2 and channel 2.
            const size_t px = i / 3;
            char text[160];
            std::snprintf(text, sizeof text, "pixel %zu,%zu channel %zu: %u and %u", px % size_t(a.w), px / size_t(a.w),
                          i % 3, a.rgb[i], b.rgb[i]);
            return text;
        }
    return "";
}

}  // namespace

std::string picture_difference(const Picture& a, const Picture& b, bool five_bit) {
    // 0xF8 drops the low three bits, so 0x40 and 0x47 count as equal.
    const uint8_t mask = five_bit ? 0xF8 : 0xFF;
    return first_difference(a, b, [mask](uint8_t x, uint8_t y) { return (x & mask) != (y & mask); });
}

std::string picture_difference_within(const Picture& a, const Picture& b, int levels) {
    // Values are cut to 5 bits before they are subtracted: 0 and 7 share a level, while 7 and 8
    // are one level apart.
    return first_difference(a, b, [levels](uint8_t x, uint8_t y) { return std::abs(int(x >> 3) - int(y >> 3)) > levels; });
}

Parity picture_parity(const Picture& a, const Picture& b) {
    Parity p;
    // Pixels stays 0 here and good() refuses that, so a picture that failed to load can't pass as
    // a match.
    if (a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size()) return p;
    p.pixels = a.w * a.h;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        int most = 0;
        // A pixel is judged by its worst channel. Differences of 0, 1 and 0 make it neither exact
        // nor beyond_one, so the two counts need not add up to pixels.
        for (int c = 0; c < 3; c++) most = std::max(most, std::abs(int(a.rgb[i + c] >> 3) - int(b.rgb[i + c] >> 3)));
        p.exact += most == 0 ? 1 : 0;
        p.beyond_one += most > 1 ? 1 : 0;
    }
    return p;
}

std::string parity_row(const std::string& renderer, const std::string& scene, const Parity& p) {
    char line[160];
    std::snprintf(line, sizeof line, "parity %-8s %-18s %8.3f %% exact (%d of %d), beyond one level: %d", renderer.c_str(),
                  scene.c_str(), p.percent(), p.exact, p.pixels, p.beyond_one);
    return line;
}

}  // namespace rendertest
