// The OpenGL renderer on a hidden context (run through tests/support/with_x): set-up and its
// failures, the pixel encoding of the GPU surfaces, the coherence between them and the CPU copy,
// transfers, copies and fills, the read paths and 24-bit displays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "gl_harness.h"
#include "host/video/hidden_gl.h"
#include "platform/sdl3_video.h"
#include "psx/gpu.h"
#include "psx/gpu_clut_cache.h"
#include "psx/gpu_renderer.h"
#include "render/opengl/gl_internal.h"
#include "vram_checker.h"

using namespace rendertest;

namespace {

constexpr auto npos = std::string::npos;

// Red sits in the low five bits, then green, then blue, with the mask bit on top. Nothing is
// clamped, so a channel above 31 would spill into its neighbour. rgb15(1, 2, 3) is 1 + 64 + 3072 =
// 0x0C41.
uint16_t rgb15(int r, int g, int b, bool mask = false) { return uint16_t(r | g << 5 | b << 10 | (mask ? 0x8000 : 0)); }

// The tests use three of the 21 words: word 1 is the scale in force (0 without a pipeline), word 5
// counts the retries at a lower scale, and word 7 is the surface width, 1024 times the scale.
int32_t scale_info(int word) {
    int32_t info[21];
    gl_renderer_scale_info(info);
    return info[word];
}

// Cuts a record at its first space, so "fill 200,0-215,3" becomes "fill". A record without a space
// is kept whole, because substr then gets npos as its length.
std::vector<std::string> kinds_since(uint64_t from) {
    std::vector<std::string> out;
    for (const std::string& line : coherence_since(from)) out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// Takes whole records as well as the bare kinds from kinds_since. The space after the kind
// matters: without it, counting "copy" would also count "copy_src".
int count_of(const std::vector<std::string>& lines, const std::string& kind) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(kind + " ", 0) == 0 || l == kind;
    return n;
}

// ---- driver stand-ins for the failure paths ----
PFNGLSHADERSOURCEPROC g_real_shader_source = nullptr;
// Both g_real pointers must hold the driver's function before its replacement runs, since the
// replacements forward to it.
PFNGLRENDERBUFFERSTORAGEPROC g_real_storage = nullptr;
// Read at the time of the storage call, so a test fills it before the set-up or allocation that
// should fail.
std::vector<int> g_refused_widths;

// Swaps the source but still calls the driver, so the compile error and its log come from the real
// compiler. The source passed in is ignored, which makes vertex and fragment shaders fail alike.
void APIENTRY broken_shader_source(GLuint shader, GLsizei, const GLchar* const*, const GLint*) {
    static const char* const kBroken = "#version 330 core\nvoid main() { no_such_function(); }\n";
    g_real_shader_source(shader, 1, &kBroken, nullptr);
}

// Compares the width alone. Widths that are not listed go through unchanged, so a retry at a lower
// scale can succeed within the same set-up.
void APIENTRY refusing_storage(GLenum target, GLenum format, GLsizei w, GLsizei h) {
    for (int refused : g_refused_widths)
        if (w == refused) format = GL_RGBA;  // not a renderbuffer format: the driver reports an error
    g_real_storage(target, format, w, h);
}

// A loader that answers truthfully for the other names and saves the real glShaderSource before
// handing out its replacement, which calls through the saved pointer.
void* compile_fails(const char* name) {
    void* p = sdl3::GL_GetProcAddress(name);
    if (std::strcmp(name, "glShaderSource") != 0) return p;
    g_real_shader_source = reinterpret_cast<PFNGLSHADERSOURCEPROC>(p);
    return reinterpret_cast<void*>(broken_shader_source);
}

void* blit_missing(const char* name) {
    return std::strcmp(name, "glBlitFramebuffer") == 0 ? nullptr : sdl3::GL_GetProcAddress(name);
}

void* storage_refused(const char* name) {
    void* p = sdl3::GL_GetProcAddress(name);
    if (std::strcmp(name, "glRenderbufferStorage") != 0) return p;
    g_real_storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(p);
    return reinterpret_cast<void*>(refusing_storage);
}

// A plain function with the loader's signature, so that gl_proc_address can be pointed back at the
// real driver after a failure case.
void* driver(const char* name) { return sdl3::GL_GetProcAddress(name); }

TEST(GlSetUp, LogsTheContextAndThePipelineAndCanStartAgain) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    // The scale, driver text and timing of the log are not compared, just the order of these three
    // messages: context, then pipeline, then batching mode.
    const size_t a = gl.setup_log.find("kestrivel: OpenGL context created (");
    const size_t b = gl.setup_log.find(
        "kestrivel: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU copy/upload)\n");
    const size_t c = gl.setup_log.find("kestrivel: GL textured batching = HLE\n");
    EXPECT_TRUE(a != npos && b != npos && c != npos && a < b && b < c) << gl.setup_log;
    EXPECT_NE(gl_renderer_get_swap_interval(), -2);
    EXPECT_EQ(scale_info(1), 1);
    EXPECT_EQ(scale_info(7), 1024);

    gl_renderer_shutdown();
    // The second call finds nothing to release and must be harmless. Afterwards the swap interval
    // reads -2, the value these tests take as "no context", and the scale reads 0.
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    EXPECT_EQ(scale_info(1), 0);

    ASSERT_TRUE(gl.restart()) << gl.setup_log;
    display_320x240();
    // Setting up again is not proved by a log line: words have to travel to the GPU and back, one
    // of them with its mask bit set.
    upload(8, 8, 2, 1, {rgb15(1, 2, 3), rgb15(31, 0, 31, true)});
    EXPECT_EQ(peek(8, 8, 2, 1), (std::vector<uint16_t>{rgb15(1, 2, 3), rgb15(31, 0, 31, true)}));
}

// A failed set-up says why, leaves no context and leaves the drawing to the software renderer; a
// new set-up after shutdown works.
TEST(GlSetUp, FailuresFallBackToSoftwareAndLeaveNoContext) {
    struct Case {
        const char* name;
        void* (*loader)(const char*);
        std::vector<std::string> lines;
    } cases[] = {
        {"a shader that does not compile",
         compile_fails,
         {"kestrivel: GL shader compile failed: ",
          "kestrivel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"}},
        {"a missing entry point",
         blit_missing,
         {"kestrivel: GL entry point glBlitFramebuffer missing\n",
          "kestrivel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loader has to be in place before the harness is built, because the set-up inside it
        // looks up the entry points.
        gl_proc_address = c.loader;
        {
            GlHarness gl(1);
            EXPECT_FALSE(gl.ready);
            size_t at = 0;
            for (const std::string& line : c.lines) {
                // The search resumes at the previous hit, so the messages must also appear in this
                // order. After a miss the position is npos, and the lines that follow are reported
                // as missing too.
                at = gl.setup_log.find(line, at);
                EXPECT_NE(at, npos) << line << "\n" << gl.setup_log;
            }
            EXPECT_EQ(gl.setup_log.find("pipeline ready"), npos);
            EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
            EXPECT_EQ(scale_info(1), 0);
            // The fill covers x 16-31 and y 16-19. Peeking (20, 18) in the CPU copy with no
            // pipeline running shows that the call reached the software renderer.
            gr_fill_rect(16, 16, 16, 4, rgb15(3, 4, 5));
            EXPECT_EQ(gpu_vram_peek(20, 18), rgb15(3, 4, 5)) << "the software renderer draws";

            // The real loader must be back before the restart, or the new set-up would fail the
            // same way. It also leaves the global ready for the next case.
            gl_proc_address = driver;
            EXPECT_TRUE(gl.restart()) << gl.setup_log;
        }
    }
}

// Surfaces are 1024 times the scale wide, so refusing 3072 blocks 3x and refusing 4096 blocks 4x.
// A request for 4x with both refused takes two retries and ends at 2x. Below 1x there is nothing
// left to try, so refusing 1024 makes the set-up fail.
TEST(GlSetUp, RefusedSurfacesAreRetriedOneScaleLower) {
    struct Case {
        int requested;
        std::vector<int> refused_widths;
        int scale, retries;
        std::vector<std::string> lines;
    } cases[] = {
        {3, {3072}, 2, 1, {"kestrivel: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"}},
        {4,
         {4096, 3072},
         2,
         2,
         {"kestrivel: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n",
          "kestrivel: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"}},
        {1, {1024}, 0, 0, {"kestrivel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        g_refused_widths = c.refused_widths;
        gl_proc_address = storage_refused;
        GlHarness gl(c.requested);
        // Put back straight after set-up, before any assertion, so that later tests load the
        // driver's own functions.
        gl_proc_address = driver;
        EXPECT_EQ(gl.ready, c.scale > 0) << gl.setup_log;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = gl.setup_log.find(line, at);
            EXPECT_NE(at, npos) << line << "\n" << gl.setup_log;
        }
        EXPECT_EQ(scale_info(1), c.scale);
        // The retry count and the width are compared just for the cases that end with a running
        // pipeline.
        if (c.scale) {
            EXPECT_EQ(scale_info(5), c.retries);
            EXPECT_EQ(scale_info(7), 1024 * c.scale);
        }
    }
}

// Uploads store each channel as c << 3; fills as c x 8 / 255 with accurate blending, else c / 31.
// Either packs back to the same 5-bit value, reading the top-left texel of each block.
TEST(GlEncoding, EveryLevelPacksBackAtOneAndFourTimes) {
    for (int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        GlHarness gl(scale);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        // Entry mask * 96 + channel * 32 + level, 192 words in all. Entry 37 is green level 5, or
        // 0x00A0, and entry 133 is the same word with the mask bit.
        std::vector<uint16_t> levels;
        for (int mask = 0; mask < 2; mask++)
            for (int ch = 0; ch < 3; ch++)
                for (int l = 0; l < 32; l++) levels.push_back(uint16_t(l << (5 * ch) | (mask << 15)));
        upload(0, 0, 192, 1, levels);
        EXPECT_EQ(peek(0, 0, 96, 1), std::vector<uint16_t>(levels.begin(), levels.begin() + 96));
        EXPECT_EQ(peek(96, 0, 96, 1), std::vector<uint16_t>(levels.begin() + 96, levels.end()));

        std::vector<uint32_t> hires(size_t(192) * scale * scale);
        int w = 0, h = 0;
        ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 192, 1, hires.data(), int(hires.size()), &w, &h),
                  192 * scale * scale);
        for (int i = 0; i < 96; i++) {
            // The read returns 192 * scale texels per row, so i * scale is the leftmost texel in
            // the top row of the block for VRAM pixel i.
            const uint32_t px = hires[size_t(i) * scale];
            // i & 31 is the level and i >> 5 the channel, which gives shifts of 16, 8 and 0. For i
            // = 37 that is green 5: 5 << 3 = 40, moved up by 8, so 0x2800.
            const uint32_t want = uint32_t(i & 31) << 3 << (16 - 8 * (i >> 5));  // BGRA: red in bits 16-23
            EXPECT_EQ(px & 0x00FFFFFFu, want) << "upload texel " << i;
        }

        for (int accurate = 1; accurate >= 0; accurate--) {
            s_accurate_blend = accurate;
            for (int l = 0; l < 32; l++) {
                // Level l gets its own strip of 16 pixels, so the 32 fills lie side by side
                // without overlapping. Green runs against red and blue, so a swapped channel would
                // show.
                gr_fill_rect(l * 16, 16, 16, 1, rgb15(l, 31 - l, l));
                const std::vector<uint16_t> got = peek(l * 16, 16, 1, 1);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0], rgb15(l, 31 - l, l)) << "fill level " << l << " accurate " << accurate;
                ASSERT_EQ(gl_renderer_read_display_hires(l * 16, 16, 1, 1, hires.data(), int(hires.size()), &w, &h),
                          scale * scale);
                // The two encodings differ visibly: level 16 is 128 with accurate blending, and
                // (4080 + 15) / 31 = 132 without. The second is rounded by the driver, hence the
                // tolerance of 1.
                const int want = accurate ? l * 8 : (l * 255 + 15) / 31;
                EXPECT_NEAR(int((hires[0] >> 16) & 0xFF), want, accurate ? 0 : 1) << "fill texel " << l;
            }
        }
        // The flag is global to the renderer and must be 1 again for the next scale and the tests
        // that follow.
        s_accurate_blend = 1;
    }
}

// Uploads are recorded, then flushed rectangle by rectangle; GPU copies and fills mark the CPU copy stale
// and the first CPU read after them reads back once.
TEST(GlCoherence, TheRingListsTransfersCopiesFillsAndReadBacks) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    // Empties the queue first, so that the records counted from here on belong to the upload
    // below.
    gl_renderer_flush_cpu_uploads();
    uint64_t from = gl_renderer_coh_total();
    // Crosses both VRAM edges: 4 columns fit on the right and 12 wrap to x = 0, 2 rows fit at the
    // bottom and 14 wrap to y = 0. The upload record keeps the unwrapped corners, while the
    // flushes show the four pieces.
    upload(1020, 510, 16, 16, std::vector<uint16_t>(256, rgb15(7, 7, 7)));
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(read_back(1020, 510, 16, 16), std::vector<uint16_t>(256, rgb15(7, 7, 7)));
    EXPECT_EQ(coherence_since(from),
              (std::vector<std::string>{"upload 1020,510-1035,525", "flush 1020,510-1023,511", "flush 0,510-11,511",
                                        "flush 1020,0-1023,13", "flush 0,0-11,13"}))
        << "uploads alone read nothing back";

    from = gl_renderer_coh_total();
    // The source at 0,0 holds the corner piece that wrapped around above, which is why the copy is
    // expected to carry rgb15(7, 7, 7).
    gr_copy_rect(0, 0, 100, 100, 8, 8);
    gr_fill_rect(200, 0, 16, 4, rgb15(1, 2, 3));
    EXPECT_EQ(read_back(100, 100, 2, 2), std::vector<uint16_t>(4, rgb15(7, 7, 7)));
    // Inside the area already read back, so it must add no record. The single pack covers the
    // bounding box of the copy and the fill, x 100-215 and y 0-107, including ground between them
    // that neither touched.
    read_back(104, 104, 2, 2);
    EXPECT_EQ(coherence_since(from),
              (std::vector<std::string>{"copy_src 0,0-7,7", "copy 100,100-107,107", "fill 200,0-215,3",
                                        "pack 100,0-215,107", "ensure 100,0-215,107"}));

    // The debug server lists the newest records as [sequence, frame, kind, x, y, w, h].
    const uint64_t total = gl_renderer_coh_total();
    debug_server_dispatch("{\"cmd\":\"gl_coh_ring\",\"id\":1,\"n\":4}");
    size_t len = 0;
    const std::string reply = debug_server_reply_text(&len);
    const std::string t = std::to_string(total);
    // Sequence numbers start at 0, so the newest record is total - 1 and seq(4) is the oldest of
    // the four requested. The fifth, copy_src, falls outside the limit.
    auto seq = [&](int back) { return std::to_string(total - uint64_t(back)); };
    EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"total\":" + t + ",\"events\":[[" + seq(4) + ",0,\"copy\",100,100,8,8],[" +
                         seq(3) + ",0,\"fill\",200,0,16,4],[" + seq(2) + ",0,\"pack\",100,0,116,108],[" + seq(1) +
                         ",0,\"ensure\",100,0,116,108]]}\n");
    // The records so far belong to frame 0, so a minimum of 1 filters them out. The total still
    // counts them.
    debug_server_dispatch("{\"cmd\":\"gl_coh_ring\",\"id\":2,\"frame_min\":1}");
    EXPECT_EQ(std::string(debug_server_reply_text(&len)), "{\"id\":2,\"ok\":true,\"total\":" + t + ",\"events\":[]}\n");
}

TEST(GlDebugCommands, PeekAndDiffAnswerFromTheGpuCopy) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gr_fill_rect(16, 0, 16, 1, rgb15(1, 2, 3));
    size_t len = 0;
    // A height of 0 is answered as 1. The fill covers x 16-31, so pixels 30 and 31 read 0x0C41 and
    // pixel 32 reads 0. In "pack", the valid flag comes first, then the inclusive corners.
    debug_server_dispatch("{\"cmd\":\"gl_fbo_peek\",\"id\":1,\"x\":30,\"y\":0,\"w\":3,\"h\":0}");
    EXPECT_EQ(std::string(debug_server_reply_text(&len)),
              "{\"id\":1,\"ok\":true,\"x\":30,\"y\":0,\"w\":3,\"h\":1,\"gpu_dirty\":1,\"pending\":[0,0,0,0,0],"
              "\"pack\":[1,16,0,31,0],\"hex\":\"0c410c410000\"}\n");
    // 1020 + 8 = 1028 passes the right edge at 1024, and a peek is refused there rather than
    // wrapped.
    debug_server_dispatch("{\"cmd\":\"gl_fbo_peek\",\"id\":2,\"x\":1020,\"w\":8}");
    EXPECT_EQ(std::string(debug_server_reply_text(&len)),
              "{\"id\":2,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
    // Makes both copies equal first. The word then written straight into the CPU copy bypasses the
    // upload queue, so it is the one mismatch, at x = 7, y = 5.
    gl_renderer_sync_cpu();
    gpu_get_vram()[5 * 1024 + 7] = 0x1234;
    debug_server_dispatch("{\"cmd\":\"gl_vram_diff\",\"id\":3}");
    EXPECT_EQ(std::string(debug_server_reply_text(&len)),
              "{\"id\":3,\"ok\":true,\"mismatches\":1,\"bbox\":[7,5,7,5],\"gpu_dirty\":0,"
              "\"samples_xy_fbo_cpu\":[[7,5,\"0x0000\",\"0x1234\"]]}\n");
    gl_renderer_shutdown();
    debug_server_dispatch("{\"cmd\":\"gl_vram_diff\",\"id\":4}");
    EXPECT_EQ(std::string(debug_server_reply_text(&len)),
              "{\"id\":4,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n");
}

TEST(GlCoherence, TheSeventeenthRectangleUploadsTheQueue) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gl_renderer_flush_cpu_uploads();
    const uint64_t from = gl_renderer_coh_total();
    // Four pixels wide and twenty apart, so the rectangles do not touch and cannot be merged.
    // Sixteen fill the queue; the next one forces them out and stays behind as the sole entry,
    // starting at 16 * 20 = 320.
    for (int i = 0; i < 17; i++) up_add(i * 20, 0, i * 20 + 3, 0);
    EXPECT_EQ(count_of(coherence_since(from), "flush"), 16);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_EQ(s_up_rects[0].x0, 320);
}

TEST(GlReadPath, ReadsBackOnlyWhereAndWhenTheGpuDrew) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    gl_renderer_flush_cpu_uploads();
    gr_fill_rect(0, 0, 16, 16, rgb15(9, 9, 9));
    uint64_t from = gl_renderer_coh_total();
    EXPECT_EQ(gr_vram_read(500, 500), 0u);
    EXPECT_EQ(count_of(kinds_since(from), "ensure"), 0) << "a pixel outside the stale rectangle";
    EXPECT_EQ(gr_vram_read(5, 5), rgb15(9, 9, 9));
    EXPECT_EQ(count_of(kinds_since(from), "ensure"), 1);

    // A new fill makes the CPU copy stale again. The first sync reads it back and clears the
    // state, so the second has no work.
    gr_fill_rect(32, 0, 16, 16, rgb15(10, 9, 9));
    from = gl_renderer_coh_total();
    gl_renderer_sync_cpu();
    gl_renderer_sync_cpu();
    EXPECT_EQ(count_of(kinds_since(from), "ensure"), 1) << "the second sync finds nothing stale";
    EXPECT_EQ(gpu_vram_peek(40, 8), rgb15(10, 9, 9));

    struct {
        int x, y, w, h;
        bool ok;
    } peeks[] = {{1000, 0, 24, 1, true}, {1001, 0, 24, 1, false}, {0, 511, 1, 1, true},
                 {0, 511, 1, 2, false},  {-1, 0, 1, 1, false},    {0, 0, 0, 1, false}};
    // The helper returns an empty vector for a refused peek. 1000 + 24 reaches exactly 1024 and is
    // accepted, while 1001 + 24, row 511 with height 2, a negative x and a zero width are not.
    for (const auto& p : peeks) EXPECT_EQ(!peek(p.x, p.y, p.w, p.h).empty(), p.ok) << p.x << "," << p.y << " " << p.w;
}

TEST(GlReadPath, NetplayKeepsTheCpuCopyAndOnlyClearsTheFlags) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gl_renderer_flush_cpu_uploads();
    gr_fill_rect(0, 0, 16, 16, rgb15(9, 9, 9));
    // The sync asks this hook. With netplay active it drops the stale state without copying, so
    // the GPU's fill must not show up in the CPU copy.
    gl_netplay_active = [] { return 1; };
    const uint64_t from = gl_renderer_coh_total();
    gl_renderer_sync_cpu();
    EXPECT_EQ(gr_vram_read(5, 5), 0u) << "the CPU copy is the reference";
    // Put back before the checks, since the hook is a global that later tests share.
    gl_netplay_active = [] { return 0; };
    // Starts at 1 so that the 0 has to come from the call. The outputs not needed here are passed
    // as null.
    int32_t dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(count_of(kinds_since(from), "ensure"), 0);
}

// Differences the CPU copy has and the GPU surfaces do not: every one counted, every 977th sampled.
TEST(GlVramDiff, CountsAndSamplesInjectedDifferences) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gl_renderer_flush_cpu_uploads();
    VramDiff d = vram_diff();
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.count, 0u) << describe(d);
    uint16_t* vram = gpu_get_vram();
    // Flips bits in every third word from row 100 on, directly in the CPU copy, so the GPU keeps
    // its zeros. The indexes are distinct, which makes exactly 2000 differences.
    for (int i = 0; i < 2000; i++) vram[100 * 1024 + 3 * i] ^= 0x21;
    d = vram_diff();
    EXPECT_EQ(d.answer, 4);
    EXPECT_EQ(d.count, 2000u);
    ASSERT_EQ(d.samples.size(), 3u);
    // The next sample would be difference 2931, past the last one at 1999. Difference 977 lies
    // 2931 words after the start of row 100, which is x = 883, y = 102.
    const int nth[3] = {0, 977, 1954};
    for (int k = 0; k < 3; k++) {
        const int at = 100 * 1024 + 3 * nth[k];
        EXPECT_EQ(d.samples[size_t(k)].x, at % 1024);
        EXPECT_EQ(d.samples[size_t(k)].y, at / 1024);
        EXPECT_EQ(d.samples[size_t(k)].cpu, vram[at]);
        EXPECT_EQ(d.samples[size_t(k)].gpu, 0u);
    }
    // The last change is 3 * 1999 = 5997 words on, in row 105. Steps of three hit column 0 and,
    // since 1023 = 3 * 341, column 1023 in row 100, so the box spans the full width.
    EXPECT_EQ(d.bbox[0], 0);
    EXPECT_EQ(d.bbox[1], 100);
    EXPECT_EQ(d.bbox[2], 1023);
    EXPECT_EQ(d.bbox[3], 105);
}

// GPU copies stop at the VRAM edges; fills wrap.
TEST(GlTransfers, CopiesClipAndFillsWrap) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gl_renderer_flush_cpu_uploads();
    uint64_t from = gl_renderer_coh_total();
    // 24 of the 100 columns lie before the right edge, so both the source and the destination
    // shrink to 24. In the next copy the negative start becomes 0 and the width of 16 is kept.
    gr_copy_rect(1000, 0, 0, 40, 100, 4);
    gr_copy_rect(-8, 0, 50, 50, 16, 2);
    EXPECT_EQ(coherence_since(from), (std::vector<std::string>{"copy_src 1000,0-1023,3", "copy 0,40-23,43",
                                                               "copy_src 0,0-15,1", "copy 50,50-65,51"}));
    from = gl_renderer_coh_total();
    gr_fill_rect(1000, 20, 100, 2, rgb15(4, 5, 6));
    EXPECT_EQ(coherence_since(from), std::vector<std::string>{"fill 1000,20-1099,21"});
    EXPECT_EQ(peek(1000, 21, 24, 1), std::vector<uint16_t>(24, rgb15(4, 5, 6)));
    // One pixel more than the wrapped part: 24 columns fit on the right, 76 continue from x = 0,
    // and pixel 76 must be untouched.
    std::vector<uint16_t> left = peek(0, 21, 77, 1);
    ASSERT_EQ(left.size(), 77u);
    EXPECT_EQ(std::vector<uint16_t>(left.begin(), left.begin() + 76), std::vector<uint16_t>(76, rgb15(4, 5, 6)));
    EXPECT_EQ(left[76], 0u);
}

// A 24-bit display: movie frames go to the CPU copy only, and leaving the mode clears the band the
// movie covered on the GPU surfaces (and, in GPU authority, in the CPU copy at the next read-back).
TEST(GlDepth24, MovieFramesSkipTheGpuAndLeavingClearsTheBand) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    gp1(0x08000011u);  // 320x240, 24-bit
    gl_renderer_flush_cpu_uploads();
    // A 24-bit line of 320 pixels takes 960 bytes, which is 480 VRAM words.
    const std::vector<uint16_t> frame(480 * 240, rgb15(20, 10, 5));
    upload(0, 0, 480, 240, frame);
    EXPECT_EQ(s_up_nrects, 0) << "a movie frame is not queued";
    // Starts at x = 500, beyond the band of 480 words, so it is queued for the GPU and must
    // survive the clearing below.
    upload(500, 0, 24, 240, std::vector<uint16_t>(24 * 240, rgb15(1, 1, 1)));
    EXPECT_EQ(s_up_nrects, 1) << "a slice is";
    EXPECT_EQ(gpu_vram_peek(100, 100), rgb15(20, 10, 5));

    gp1(0x08000001u);  // back to 15-bit
    EXPECT_EQ(peek(0, 0, 8, 1), std::vector<uint16_t>(8, 0)) << "the band is black on the GPU";
    EXPECT_EQ(peek(479, 239, 1, 1), std::vector<uint16_t>(1, 0));
    EXPECT_EQ(peek(500, 0, 2, 1), std::vector<uint16_t>(2, rgb15(1, 1, 1)));
    // The clearing happened on the GPU, so the CPU copy still holds the movie until this sync
    // brings the black band over.
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_vram_peek(100, 100), 0u);
}

// Tool C: in dual mode the CPU copy is the software renderer's picture; the GPU surfaces must hold
// the same words after uploads, copies with the mask set and checked, and fills.
TEST(GlDualMode, GpuSurfacesMatchTheSoftwareRenderer) {
    for (int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        EXPECT_NE(gl.setup_log.find("GL GPU pipeline ready (dual-raster, internal scale " + std::to_string(scale) +
                                    "x, SW@1x authority, no FBO readback)"),
                  npos)
            << gl.setup_log;
        display_320x240();
        // The odd multipliers run the channels through their levels at different speeds, and every
        // 13th word carries the mask bit, so the mask checks below meet a mix of protected and
        // free pixels.
        std::vector<uint16_t> pattern(64 * 64);
        for (size_t i = 0; i < pattern.size(); i++)
            pattern[i] = uint16_t(((i * 7) & 31) | ((i * 3) & 31) << 5 | ((i * 11) & 31) << 10 | (i % 13 == 0) << 15);
        upload(0, 0, 64, 64, pattern);
        upload(1020, 510, 8, 8, std::vector<uint16_t>(64, rgb15(31, 0, 0, true)));
        upload(200, 200, 64, 64, pattern);
        // In this command bit 0 sets the mask on written pixels and bit 1 leaves already masked
        // pixels alone.
        gp0({0xE6000002u});
        gr_copy_rect(40, 0, 210, 210, 24, 24);  // over uploaded pixels that carry the mask bit
        gp0({0xE6000000u});
        // Source and destination overlap by 30 pixels in both directions, so the two renderers
        // must agree on the result of a copy onto itself.
        gr_copy_rect(0, 0, 10, 10, 40, 40);
        gp0({0xE6000001u});
        // Leaves x 100-131, y 0-31 masked. The checked copy that follows lands on rows 8-39, so
        // rows 8-31 must refuse it and rows 32-39 accept it.
        gr_copy_rect(0, 0, 100, 0, 32, 32);
        gp0({0xE6000002u});
        gr_copy_rect(20, 20, 100, 8, 32, 32);
        gp0({0xE6000000u});
        // Wraps to the right: 32 columns fit and 80 continue at x = 0. The next fill wraps
        // downwards, with 12 rows at the bottom and 18 at the top.
        gr_fill_rect(992, 300, 112, 20, rgb15(5, 25, 15));
        gr_fill_rect(200, 500, 32, 30, rgb15(17, 3, 30));
        const VramDiff d = vram_diff();
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.count, 0u) << describe(d);
    }
}

// The hidden validation mode of the host: the renderer up in a window that is never shown, or a
// refusal that never falls back to the software renderer.
TEST(GlHiddenValidation, StartsOrRefusesWithoutFallingBack) {
    struct Case {
        const char* name;
        void* (*loader)(const char*);
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"a working driver",
         driver,
         -1,
         {"kestrivel: OpenGL context created (", "kestrivel: GL textured batching = HLE\n",
          "kestrivel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"}},
        {"a shader that does not compile",
         compile_fails,
         1,
         {"kestrivel: GL shader compile failed: ",
          "kestrivel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n",
          "kestrivel: hidden OpenGL validation unavailable; refusing fallback\n"}},
    };
    // No harness is used here, so the test installs the hooks and picks the backend itself before
    // opening the session.
    gl_renderer_hooks_install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gr_set_backend(1);
        gl_proc_address = c.loader;
        testing::internal::CaptureStdout();
        const int result = hidden_gl_session_open();
        const std::string log = testing::internal::GetCapturedStdout();
        gl_proc_address = driver;
        // The session reports -1 when the renderer is up and 1 when it refuses.
        EXPECT_EQ(result, c.result) << log;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            at = log.find(line, at);
            EXPECT_NE(at, npos) << line << "\n" << log;
        }
        // Called after a refusal as well, so closing has to cope with a session that did not open.
        hidden_gl_session_close();
        EXPECT_EQ(gl_renderer_get_swap_interval(), -2) << "no context is left behind";
    }
}

// Enables are shadowed: with the cache on, a query after an enable answers from the shadow, so a
// change made behind its back stays unseen; PSX_GL_CAP_CACHE=0 asks the driver every time.
void cap_cache_case(bool cache_on) {
    // Set before the harness starts the renderer, and removed at the end so that later tests run
    // with the default.
    if (!cache_on) setenv("PSX_GL_CAP_CACHE", "0", 1);
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    glcap_enable(GL_STENCIL_TEST);
    // Calls the driver directly, so the shadow still says enabled while the driver says disabled.
    // The blend check below is the same with the states swapped, which rules out a query that
    // gives a constant answer.
    glDisable(GL_STENCIL_TEST);
    EXPECT_EQ(glcap_is_enabled(GL_STENCIL_TEST), cache_on ? 1 : 0);
    glcap_disable(GL_BLEND);
    glEnable(GL_BLEND);
    EXPECT_EQ(glcap_is_enabled(GL_BLEND), cache_on ? 0 : 1);
    glDisable(GL_BLEND);
    unsetenv("PSX_GL_CAP_CACHE");
}
TEST(GlCapCache, AnswersFromTheShadowWhenOn) { cap_cache_case(true); }
TEST(GlCapCache, AsksTheDriverWhenOff) { cap_cache_case(false); }

TEST(GlSurfaces, StagingGrowsOnDemandAndRefusesPastTheLimit) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    int w = 64, h = 64, logged = 0;
    const GLuint tex = gl_new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_EQ(stage_tex_grow(tex, &w, &h, 32, 64, "test scratch", &logged), 1);
    // Sides grow separately and do not shrink: asking for 128x16 on a 64x64 texture gives 128x64.
    // The request before it already fitted and changed nothing.
    EXPECT_EQ(stage_tex_grow(tex, &w, &h, 128, 16, "test scratch", &logged), 1);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);
    const int limit = s_gl_max_dim;
    // Lowers the renderer's own limit so that refusal can be tested on any GPU. It is global, so
    // it is restored below.
    s_gl_max_dim = 256;
    testing::internal::CaptureStdout();
    EXPECT_EQ(stage_tex_grow(tex, &w, &h, 300, 64, "test scratch", &logged), 0);
    // Refused like the first, but without a second message, because the logged flag was set by
    // then. The recorded size stays as it was.
    EXPECT_EQ(stage_tex_grow(tex, &w, &h, 400, 64, "test scratch", &logged), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrivel: GL test scratch 300x64 refused (GPU limit 256); kept at 128x64\n");
    EXPECT_EQ(w, 128);
    s_gl_max_dim = limit;

    GLuint t = 0, rb = 0, fb = 0;
    EXPECT_EQ(hr_alloc_surface(2, &t, &rb, &fb), 1);
    EXPECT_NE(fb, 0u);
    g_refused_widths = {2048};
    // The pipeline is already loaded, so the entry point itself is replaced instead of the loader.
    // The real pointer must be saved first, or the replacement would have nothing valid to forward
    // to.
    g_real_storage = glRenderbufferStorage;
    glRenderbufferStorage = refusing_storage;
    EXPECT_EQ(hr_alloc_surface(2, &t, &rb, &fb), 0);
    // A failed allocation must leave the three names at 0, so a caller cannot mistake them for a
    // usable surface.
    EXPECT_EQ(t + rb + fb, 0u);
    glRenderbufferStorage = g_real_storage;
}

TEST(GlSync, StatesLoadedIntoTheCpuCopyReachTheGpu) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gl_renderer_flush_cpu_uploads();
    // Leaves a rectangle where the GPU is newer. The restage must discard that claim, or a later
    // read-back would put the fill over the loaded state.
    gr_fill_rect(0, 0, 32, 32, rgb15(1, 1, 1));
    for (int i = 0; i < 1024 * 512; i++) gpu_get_vram()[i] = uint16_t(i * 37);  // as a state load writes it
    gl_renderer_restage_vram_after_savestate();
    int32_t dirty = 1, pending[5] = {1};
    gl_renderer_diag(&dirty, pending, nullptr);
    EXPECT_EQ(pending[0], 0);
    EXPECT_EQ(vram_diff().count, 0u) << describe(vram_diff());
}

// Switching dual mode on makes the CPU copy the reference: it must first hold what the GPU drew.
TEST(GlSync, DualModeKeepsWhatTheGpuDrewBefore) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gr_fill_rect(0, 0, 16, 16, rgb15(3, 3, 3));
    // The fill exists just on the GPU at this point, so the switch has to read it back before the
    // CPU copy takes over.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    EXPECT_EQ(gpu_vram_peek(4, 4), rgb15(3, 3, 3));
    EXPECT_EQ(vram_diff().count, 0u);
}

TEST(GlSync, ScaledReadsOfTheDisplay) {
    GlHarness gl(4);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gr_fill_rect(0, 0, 320, 240, rgb15(31, 0, 0));
    // 320x240 at 4x is 1280 * 960 = 1228800 pixels. A capacity one short is refused outright
    // instead of giving a partial picture.
    std::vector<uint32_t> px(1228800);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), 1228799, &w, &h), 0) << "too small";
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), 1228800, &w, &h), 1228800);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    // Red level 31 is stored as 31 * 8 = 248 = 0xF8, and alpha reads as opaque.
    EXPECT_EQ(px[1228799], 0xFFF80000u);
    EXPECT_EQ(gl_renderer_read_display_hires(1000, 0, 32, 1, px.data(), 1228800, &w, &h), 0) << "outside VRAM";

    std::vector<uint32_t> shot(size_t(16) * 8);
    // The stride is in bytes: 4 pixels at 4x make rows of 16 pixels, or 64 bytes. Eight such rows
    // give the 128 pixels returned, and a stride of 60 cannot hold a row.
    EXPECT_EQ(gl_renderer_capture_display_hires(shot.data(), 16 * 4, 0, 0, 4, 2), 128);
    EXPECT_EQ(shot[127], 0xFFF80000u);
    EXPECT_EQ(gl_renderer_capture_display_hires(shot.data(), 15 * 4, 0, 0, 4, 2), 0) << "stride below the width";
}

// A textured draw that samples what the GPU drew packs it first; one that samples elsewhere does not.
TEST(GlCoherence, SamplingDrawsPackOnlyWhatTheyRead) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    gl_renderer_flush_cpu_uploads();
    gr_fill_rect(512, 256, 16, 16, rgb15(5, 5, 5));
    struct {
        int page_x, page_y, depth, clut_x, clut_y;
        bool packs;
    } cases[] = {
        {0, 0, 2, 0, 0, false},       // a 15-bit page far away
        {448, 256, 0, 0, 0, false},   // a 4-bit page ends at 511
        {448, 256, 1, 0, 0, true},    // an 8-bit page reaches 575
        {-1, 0, 0, 510, 260, true},   // the 16-entry CLUT reaches 525
        {-1, 0, 2, 510, 260, false},  // a 15-bit page has no CLUT
        {512, 0, 2, 0, 0, false},     // a page at row 0 ends at row 255
    };
    for (const auto& c : cases) {
        // A case that packs leaves nothing dirty, so the fill is repeated to give the next case
        // the same starting point. A page x of -1 in the table tests the CLUT alone.
        if (!s_pack_dirty.valid) gr_fill_rect(512, 256, 16, 16, rgb15(5, 5, 5));
        const uint64_t from = gl_renderer_coh_total();
        flush_pack_if_sampling(c.page_x, c.page_y, c.depth, c.clut_x, c.clut_y);
        EXPECT_EQ(count_of(kinds_since(from), "pack"), c.packs ? 1 : 0)
            << c.page_x << "," << c.page_y << " " << c.depth;
    }
}

// A state's CLUT cache record keeps its entries whether it loads into a running context or before
// the renderer has one: a 4-bit sprite through the cached CLUT draws them, not VRAM's.
TEST(GlClutCache, StateLoadsKeepTheEntriesWithOrWithoutAContext) {
    constexpr int kClutY = 480;
    GpuClutCacheState state;
    state.x = 0;
    state.y = kClutY;
    state.size = 16;
    // Blue is 5 here and 31 in VRAM's CLUT at the same position, so the drawn pixels show which
    // was used. No entry is 0, which the GPU would treat as transparent.
    for (int i = 0; i < 16; i++) state.entries[i] = rgb15(31 - i, i, 5);
    // VRAM as the state holds it: 4-bit texels 0..15 at page 640,0, another CLUT at 0,480.
    auto write_vram = [] {
        uint16_t* vram = gpu_get_vram();
        // Four texels per word, the leftmost in the lowest bits: k = 1 gives texels 4 to 7, or
        // 0x7654.
        for (int k = 0; k < 4; k++)
            vram[640 + k] = uint16_t((4 * k) | (4 * k + 1) << 4 | (4 * k + 2) << 8 | (4 * k + 3) << 12);
        for (int i = 0; i < 16; i++) vram[kClutY * 1024 + i] = rgb15(i, 0, 31);
    };
    for (const bool before_context : {false, true}) {
        SCOPED_TRACE(before_context ? "before the context" : "into the context");
        GlHarness gl(1);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        if (before_context) {
            gl_renderer_shutdown();
            write_vram();
            // Loaded while no renderer is running, so the entries have to outlive both the new
            // set-up and the restage after it.
            gr_clut_cache_restore(state);
            ASSERT_TRUE(gl.restart()) << gl.setup_log;
            gl_renderer_restage_vram_after_savestate();
        } else {
            write_vram();
            gl_renderer_restage_vram_after_savestate();
            gr_clut_cache_restore(state);
        }
        // Page 10 * 64 = 640 at row 0 with 4-bit texels, a drawing area covering the whole VRAM,
        // and no offset.
        gp0({0xE100000Au, 0xE3000000u, 0xE407FFFFu, 0xE5000000u});
        // A 16x1 sprite with raw texels, so colours are not modulated. Its CLUT position matches
        // the one in the state, so the cached entries apply and no reload from VRAM is due.
        gp0({0x65000000u, 0, uint32_t(kClutY) << 22, 1u << 16 | 16u});
        std::vector<uint16_t> want(state.entries, state.entries + 16);
        EXPECT_EQ(read_back(0, 0, 16, 1), want);
        // A state saved now records the same entries.
        GpuClutCacheState again;
        gr_clut_cache_save(&again);
        EXPECT_EQ(std::vector<uint16_t>(again.entries, again.entries + 16), want);
    }
}

}  // namespace
