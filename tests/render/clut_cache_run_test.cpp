// The real program draws our CLUT cache scene (tests/guest/scene_clut_cache.c) on the software,
// OpenGL and Vulkan renderers; the result rows it reads back with GP0 C0h, and the picture it shows of them,
// are compared with the entries the console's cache rule gives: cached ones after a fill, an upload
// or a draw over them and after a change of texture page or depth alone, 4-bit primitives served
// by an 8-bit load, and new ones after GP0(01h), GP1(01h), another CLUT or a 4-bit load followed by
// an 8-bit primitive. A save state taken after the scene, loaded back, keeps the cached entries for
// the scene's redraw, and so does one the next run starts from; one without the cache's record,
// as older builds wrote, loads with it empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_folder.h"
#include "scene_runner.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/state/container_edit.h"

using namespace rendertest;

namespace {

struct Program : testsupport::ProgramFolder {
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {}
};

// The scene's texture page: indices 0..255 on row 0, 255..0 on row 1.
int index8(int u, int v) { return v == 0 ? u : 255 - u; }
int index4(int u, int v) {
    const int k = u >> 2;
    const int word = index8(2 * k, v) | index8(2 * k + 1, v) << 8;
    return (word >> ((u & 3) * 4)) & 15;
}

constexpr int kRows = 12;

// The result rows as the console's CLUT cache leaves them; a texel whose entry is 0 is not drawn
// and leaves the black fill, which is the same word.
std::vector<uint16_t> console_rows() {
    std::vector<uint16_t> m(size_t(kRows) * 256, 0);
    for (int j = 0; j < 256; j++) {
        const uint16_t row[10] = {
            pattern_pixel(uint32_t(index8(j, 1)), 1),   // the entries when loaded, drawn over
            pattern_pixel(uint32_t(j), 2),              // fill: cached
            pattern_pixel(uint32_t(j), 3),              // upload: cached
            0x7FFF,                                     // line, GP0(01h): the line's colour
            pattern_pixel(uint32_t(j), 7),              // upload, GP1(01h): new
            pattern_pixel(uint32_t(j), 9),              // upload, another CLUT: new
            pattern_pixel(uint32_t(j), 11),             // 4-bit, upload, 8-bit: new
            pattern_pixel(uint32_t(index4(j, 0)), 12),  // 8-bit, upload, 4-bit: cached
            pattern_pixel(uint32_t(index4(j, 0)), 14),  // 4-bit, upload, page and depth set, 4-bit: cached
            j < 64 ? pattern_pixel(uint32_t(j), 16) : pattern_pixel(uint32_t(j - 64), 17),  // wrapped: cached
        };
        for (int r = 0; r < 10; r++) m[size_t(r) * 256 + size_t(j)] = row[r];
    }
    for (int r = 0; r < 2; r++)
        for (int x = 0; x < 16; x++) m[size_t(10 + r) * 256 + size_t(x)] = pattern_pixel(uint32_t(index4(x, r)), 19);
    return m;
}

struct Case {
    const char* name;
    Renderer renderer;
    int scale;
    std::vector<std::string> env;
};

// The picture's first rows against the console's entries on 5-bit channels.
void expect_picture(const Picture& file, const std::vector<uint16_t>& want, const char* name) {
    ASSERT_EQ(file.w, 320);
    ASSERT_EQ(file.h, 240);
    int shown = 0;
    for (int y = 0; y < kRows; y++)
        for (int x = 0; x < 256; x++) {
            const uint16_t w = want[size_t(y) * 256 + size_t(x)];
            const uint8_t* rgb = &file.rgb[(size_t(y) * 320 + size_t(x)) * 3];
            for (int k = 0; k < 3; k++)
                if ((rgb[k] >> 3) != ((w >> (5 * k)) & 31)) {
                    if (shown++ < 4) ADD_FAILURE() << name << ": picture pixel " << x << "," << y << " channel " << k;
                    break;
                }
        }
    EXPECT_EQ(shown, 0) << "picture pixels unlike the console's entries";
}

// Sends a save or load of slot 0 and waits until it finished; the final status line.
std::string savestate(int port, const char* op) {
    auto status = [port] { return debugclient::request_first(port, "{\"cmd\":\"savestate_status\",\"id\":2}", 30000); };
    const long before = debugclient::int_field(status(), "generation");
    debugclient::request_first(port, std::string("{\"cmd\":\"savestate\",\"id\":3,\"slot\":0,\"op\":\"") + op + "\"}",
                               30000);
    std::string last;
    testsupport::wait_until(
        [&] {
            last = status();
            return debugclient::int_field(last, "generation") > before;
        },
        60);
    return last;
}

class ClutCache : public ::testing::TestWithParam<Case> {};

TEST_P(ClutCache, EntriesAreTheConsoles) {
    const Case& c = GetParam();
    Program p;
    const SceneRun run = run_scene(p, "scene_clut_cache", {c.renderer, c.scale, c.env});
    ASSERT_TRUE(run.done) << run.error << "\n" << run.log;
    const std::vector<uint16_t> want = console_rows();
    ASSERT_GE(run.readback.size(), want.size() * 2);
    int off = 0;
    std::string first;
    for (size_t i = 0; i < want.size(); i++) {
        const uint16_t have = uint16_t(run.readback[2 * i] | run.readback[2 * i + 1] << 8);
        if (have == want[i]) continue;
        if (off++ < 6) {
            char line[96];
            std::snprintf(line, sizeof line, "row %zu x %zu: 0x%04X, the console's 0x%04X\n", i / 256, i % 256, have,
                          want[i]);
            first += line;
        }
    }
    EXPECT_EQ(off, 0) << c.name << ": read-back words unlike the console's\n" << first;
    // The picture shows the same rows, on 5-bit channels.
    expect_picture(run.file, want, c.name);
}

// Drops the CLUT cache's record (id 37) from a slot file.
void drop_clut_record(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    container::Container c;
    ASSERT_TRUE(container::parse(bytes.data(), bytes.size(), c)) << file;
    std::erase_if(c.sections, [](const container::Section& s) { return s.id == 37; });
    c.header[7] = uint32_t(c.sections.size());
    const std::vector<uint8_t> out = container::build(c);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// The last quad's CLUT was uploaded over after it loaded: redrawn after a state load, the quad
// still shows the entries the cache held when the state was saved, or the new ones when the state
// has no record of the cache.
TEST_P(ClutCache, StateLoadKeepsTheEntries) {
    const Case& c = GetParam();
    for (const bool older : {false, true}) {
        Program p;
        p.game_config("game.toml", "SLUS-00001");
        std::string saved, loaded;
        SceneOptions o;
        o.renderer = c.renderer;
        o.scale = c.scale;
        o.env = c.env;
        o.redraws = 1;
        o.finished = [&](int port) {
            saved = savestate(port, "save");
            if (older) drop_clut_record(p.dir / "openbios" / "state_80010000_slot00.pst");
            loaded = savestate(port, "load");
        };
        const SceneRun run = run_scene(p, "scene_clut_cache", o);
        ASSERT_TRUE(run.done) << run.error << "\n" << run.log;
        EXPECT_NE(saved.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << saved;
        EXPECT_NE(loaded.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << loaded << run.log;
        std::vector<uint16_t> want = console_rows();
        if (older)
            for (int r = 0; r < 2; r++)
                for (int x = 0; x < 16; x++)
                    want[size_t(10 + r) * 256 + size_t(x)] = pattern_pixel(uint32_t(index4(x, r)), 20);
        expect_picture(run.file, want, older ? "older state" : c.name);
    }
}

// Overwrites the entries of the CLUT cache's record (id 37) in a slot file with pattern seed seed.
void set_clut_entries(const std::filesystem::path& file, uint32_t seed) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    container::Container c;
    ASSERT_TRUE(container::parse(bytes.data(), bytes.size(), c)) << file;
    bool found = false;
    for (container::Section& s : c.sections) {
        if (s.id != 37) continue;
        std::vector<uint8_t> p = container::payload(s);
        ASSERT_EQ(p.size(), 12u + 512u) << file;
        for (uint32_t i = 0; i < 256; i++) {
            const uint16_t v = pattern_pixel(i, seed);
            p[12 + 2 * i] = uint8_t(v);
            p[13 + 2 * i] = uint8_t(v >> 8);
        }
        container::set_payload(s, p);
        found = true;
    }
    ASSERT_TRUE(found) << file << " has no CLUT cache record";
    const std::vector<uint8_t> out = container::build(c);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// A state the player starts the game from (PSX_LOAD_SLOT, as the launcher's "start from" sets it)
// loads at boot, before the scene draws: the redrawn quad shows the entries the state's record
// holds, here rewritten so that neither VRAM nor a scene run of its own could give them.
TEST_P(ClutCache, StateLoadedAtStartKeepsTheEntries) {
    const Case& c = GetParam();
    Program p;
    p.game_config("game.toml", "SLUS-00001");
    const std::filesystem::path slot = p.dir / "openbios" / "state_80010000_slot00.pst";
    std::string saved;
    SceneOptions first;
    first.renderer = c.renderer;
    first.scale = c.scale;
    first.env = c.env;
    first.finished = [&](int port) { saved = savestate(port, "save"); };
    const SceneRun made = run_scene(p, "scene_clut_cache", first);
    ASSERT_TRUE(made.done) << made.error << "\n" << made.log;
    ASSERT_NE(saved.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << saved;
    set_clut_entries(slot, 23);

    std::string status;
    SceneOptions o = first;
    o.env.push_back("PSX_LOAD_SLOT=0");
    o.redraws = 1;
    o.finished = [&](int port) {
        status = debugclient::request_first(port, "{\"cmd\":\"savestate_status\",\"id\":2}", 30000);
    };
    const SceneRun run = run_scene(p, "scene_clut_cache", o);
    ASSERT_TRUE(run.done) << run.error << "\n" << run.log;
    EXPECT_NE(status.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << status << run.log;
    std::vector<uint16_t> want = console_rows();
    for (int r = 0; r < 2; r++)
        for (int x = 0; x < 16; x++) want[size_t(10 + r) * 256 + size_t(x)] = pattern_pixel(uint32_t(index4(x, r)), 23);
    expect_picture(run.file, want, c.name);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ClutCache,
                         ::testing::Values(Case{"software", Renderer::software, 1, {}},
                                           Case{"opengl", Renderer::opengl, 1, {}},
                                           Case{"opengl_2x", Renderer::opengl, 2, {}},
                                           Case{"opengl_render_thread", Renderer::opengl, 1, {"PSX_RENDER_THREAD=1"}},
                                           Case{"vulkan", Renderer::vulkan, 1, {}}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
