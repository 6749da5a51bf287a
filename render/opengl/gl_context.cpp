// Bringing the OpenGL backend up on the game window and taking it down again: the context, the
// entry points, the built-in programs, the internal scale the GPU can afford, the GPU copies of VRAM
// and the vertex layouts.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/sdl3_video.h"
#include "psx/gte.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_scale_plan.h"
#include "render/opengl/gl_shader_sources.h"
#include "render/opengl/gl_stereo_internal.h"
#include "render/opengl/gl_wide_internal.h"

// Holds the renderer's GL names, sizes and scales, and the code that makes and drops them together
// with the context. gl_renderer_init_context goes from the context to entry points, programs,
// scale plan, surfaces and vertex layouts, then queues all of VRAM for upload and sets s_raster_ok
// last. Once the context is current, a failed required step ends in fail_pipeline, which destroys
// the context and zeroes the names, so another start begins clean. Swap interval changes reach a
// thread that owns a context through a generation counter.
SDL_Window* s_win = nullptr;
void* s_ctx = nullptr;
int s_vendor_nvidia = 0;
int s_draw_run = kBatchMax;
float s_max_point_size = 1.0f;
int s_max_viewport_w = 0, s_max_viewport_h = 0;
int s_soft_rasteriser = 0;
int s_raster_ok = 0;
// A negative interval asks for adaptive sync, which a driver may refuse; the setters then fall
// back to 1.
int s_swap_interval = 1;

// Asked for, in use for the full-VRAM surface, and in use for output. s_hr_alloc is the scale that
// surface was really allocated at, 0 while there is none.
int s_req_scale = 1, s_hr_scale = 1, s_out_scale = 1, s_hr_alloc = 0, s_gl_max_dim = 0;
// 2048 MiB in bytes, until gl_renderer_init_context reads the budget from the environment.
uint64_t s_vram_budget = 2048ull * 1048576ull;
int s_scale_clamp_reason = 0, s_scale_alloc_retries = 0;
float s_shift_hr = 0.5f - 0.015625f, s_shift_hi = 0.5f - 0.015625f;

GLuint s_raw_tex = 0, s_raw_fbo = 0, s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0, s_up_tex = 0, s_scratch_tex = 0,
       s_scratch_fbo = 0, s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0, s_present_tex = 0;
int s_scratch_w = 0, s_scratch_h = 0, s_scratch_refused = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0, s_hiw_scratch_refused = 0;
int s_present_w = 0, s_present_h = 0;
GLuint s_interp_tex[3] = {};
uint32_t* s_conv = nullptr;

GLuint s_present_prog = 0, s_interp_prog = 0, s_present_plain_prog = 0;
GLuint s_present_vao = 0, s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
       s_empty_vao = 0;

namespace {

// The present program's source with the define that leaves its sharpening and chroma out, placed
// after the version line.
std::string plain_present_source() {
    std::string src = kPresentFs;
    // GLSL lets nothing but comments and white space stand before the version line, so the define
    // goes after the first line break.
    const size_t eol = src.find('\n');
    src.insert(eol == std::string::npos ? src.size() : eol + 1, "#define KESTRIVEL_PLAIN_PRESENT\n");
    return src;
}

// Every GL name is forgotten: the objects went with the context.
void forget_gl_objects() {
    s_raw_tex = s_raw_fbo = s_hr_tex = s_hr_rb = s_hr_fbo = s_up_tex = s_scratch_tex = s_scratch_fbo = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = s_present_tex = 0;
    s_interp_tex[0] = s_interp_tex[1] = s_interp_tex[2] = 0;
    s_present_prog = s_present_plain_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog =
        s_pack_prog = s_stencil_prog = s_fill_prog = 0;
    s_present_vao = s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_hr_alloc = 0;
    gl_texture_banks_forget_context();
    decoded_pages_forget_context();
    gl_clut_cache_forget_context();
    present_forget_context();
    dyn_forget_context();
    rp_forget_context();
    stereo_forget_context();
    pass_forget_context();
}

// Also works when no context was made. The batches are emptied without being drawn, so a caller
// that wants their pixels has to call ensure_cpu first, as gl_renderer_shutdown does.
void destroy_context() {
    s_fb_n = s_tb_n = 0;
    rect_points_take_marks();
    frames_in_flight_forget();
    if (s_ctx) {
        // These delete GL objects, so they run while the context still exists; after that only the
        // names are left to forget.
        glw::wide_free_all();
        glw::hiw_free_all();
        hd_gl_cache_clear();
        sdl3::GL_MakeCurrent(s_win, nullptr);
        sdl3::GL_DestroyContext(s_ctx);
    }
    s_ctx = nullptr;
    forget_gl_objects();
}

// Can be called from each later stage of the start: names not yet made are 0 and freeing a null
// s_conv does nothing. The 0 it returns is the start's own failure result.
int fail_pipeline() {
    platform::log_notice("GL pipeline init failed \xE2\x80\x94 falling back to software renderer");
    destroy_context();
    std::free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    return 0;
}

void apply_swap_interval() {
    if (!sdl3::GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
        sdl3::GL_SetSwapInterval(1);
        // The fallback is stored, so later calls ask for an interval the driver did not refuse.
        s_swap_interval = 1;
    }
}

const char* gl_string(GLenum name) {
    const GLubyte* s = glGetString(name);
    // A driver may answer with null; the "?" keeps strstr and the log from being handed it.
    return s ? reinterpret_cast<const char*>(s) : "?";
}

// The smallest positive of the texture, renderbuffer and viewport limits, lowered by PSX_GL_MAX_DIM.
int read_gpu_limit() {
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    gl_drain_errors();
    int m = 0;
    // Values left at 0 are passed over. For example 16384 for textures, 8192 for renderbuffers and
    // a 32768 x 32768 viewport give 8192.
    for (GLint v : {tex, rb, vp[0], vp[1]})
        if (v > 0 && (m == 0 || v < m)) m = v;
    return gl_apply_max_dim(std::getenv("PSX_GL_MAX_DIM"), m);
}

// Takes a half-made surface too, since names still 0 are skipped. Framebuffers go first, so
// nothing refers to the attachments when they are deleted.
void delete_hr_surface() {
    if (s_scratch_fbo) glDeleteFramebuffers(1, &s_scratch_fbo);
    if (s_hr_fbo) glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_hr_rb) glDeleteRenderbuffers(1, &s_hr_rb);
    if (s_scratch_tex) glDeleteTextures(1, &s_scratch_tex);
    if (s_hr_tex) glDeleteTextures(1, &s_hr_tex);
    s_scratch_fbo = s_hr_fbo = s_hr_rb = s_scratch_tex = s_hr_tex = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
}

// The full-VRAM surface at s_hr_scale, one scale lower after each refusal; false when scale 1 fails.
bool allocate_hr_surface() {
    for (;;) {
        const int S = s_hr_scale, W = 1024 * S, H = 512 * S;
        // Clears older errors, so that the glGetError checks below speak only of this attempt.
        gl_drain_errors();
        s_hr_tex = gl_new_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        // The scratch texture is capped at 2048 a side: at scale 4 the surface is 4096 x 2048 and
        // the scratch 2048 x 2048.
        s_scratch_w = W < 2048 ? W : 2048;
        s_scratch_h = H < 2048 ? H : 2048;
        s_scratch_tex = gl_new_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
        glGenRenderbuffers(1, &s_hr_rb);
        glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        bool ok = glGetError() == GL_NO_ERROR;
        if (ok) {
            const bool hr = make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb);
            const bool scratch = make_fbo(&s_scratch_fbo, s_scratch_tex, 0);
            ok = hr && scratch && glGetError() == GL_NO_ERROR;
        }
        if (ok) {
            s_hr_alloc = S;
            return true;
        }
        delete_hr_surface();
        // Each refusal lowers the scale by one, so the loop ends here at the latest.
        if (S <= 1) return false;
        platform::log_notice("GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx", W, H, S, S - 1);
        s_scale_alloc_retries++;
        s_hr_scale = s_out_scale = S - 1;
    }
}

// Records the buffer bound to GL_ARRAY_BUFFER in the bound vertex array, so both must be bound
// first. The offset travels as a pointer because that is how the call takes an offset into a
// buffer.
void attribute(GLuint index, int components, int stride, int offset) {
    glEnableVertexAttribArray(index);
    glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

void create_vertex_layouts() {
    vertex_streams_create();

    glGenVertexArrays(1, &s_blit_vao);
    glGenBuffers(1, &s_blit_vbo);
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    // Two floats of 4 bytes make the stride of 8: a position and nothing else.
    attribute(0, 2, 8, 0);

    // Has no attributes at all; pack_flush binds it for a triangle that reads no vertex data.
    glGenVertexArrays(1, &s_empty_vao);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void upload_zero_texel(GLuint tex, GLenum format, GLenum type) {
    // Four zero bytes are enough for both callers: an RGBA texel takes four and a 16-bit one takes
    // two.
    const uint32_t zero = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, format, type, &zero);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

int gl_renderer_init_context(SDL_Window* window) {
    // Forgets the last present size, as the new s_present_tex below starts without storage.
    s_present_w = s_present_h = 0;
    s_win = window;
    // Must come before the context is made, since SDL reads such attributes at creation.
    sdl3::GL_SetDoubleBufferStencil8();
    s_ctx = sdl3::GL_CreateContext(window);
    // The shadowed enables belonged to the previous context and would be wrong for a new one.
    glcap_reset();
    if (!s_ctx) {
        platform::log_notice("GL context creation failed (%s)", sdl3::GetError());
        return 0;
    }
    if (!sdl3::GL_MakeCurrent(window, s_ctx)) {
        platform::log_notice("MakeCurrent failed (%s)", sdl3::GetError());
        // Nothing has been built yet, so the context is dropped directly and not through
        // fail_pipeline.
        sdl3::GL_DestroyContext(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    apply_swap_interval();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    platform::log_notice("OpenGL context created (%s; %s)", gl_string(GL_VERSION), gl_string(GL_RENDERER));
    s_vendor_nvidia = std::strstr(gl_string(GL_VENDOR), "NVIDIA") ? 1 : 0;
    const char* renderer = gl_string(GL_RENDERER);
    s_soft_rasteriser = std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ? 1 : 0;
    // llvmpipe and softpipe draw on the CPU and get their own limit, kSoftDrawRun.
    s_draw_run = s_soft_rasteriser ? kSoftDrawRun : kBatchMax;

    if (const char* missing = gl_load_entry_points()) {
        platform::log_notice("GL entry point %s missing", missing);
        return fail_pipeline();
    }
    // After the entry points, and after GL_DEPTH_TEST was switched off above, so the stored state
    // starts from what the driver holds now.
    gl_bound_state_read();
    GLfloat point_range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, point_range);
    s_max_point_size = point_range[1];
    GLint viewport_dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport_dims);
    s_max_viewport_w = viewport_dims[0];
    s_max_viewport_h = viewport_dims[1];

    s_present_tex = gl_new_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    s_present_prog = build_program(kFullscreenUvVs, kPresentFs);
    s_present_plain_prog = build_program(kFullscreenUvVs, plain_present_source().c_str());
    s_interp_prog = build_program(kFullscreenUvVs, kInterpFs);
    // The plain variant is not required: if it fails to build, the start goes on without it.
    if (!s_present_prog || !s_interp_prog) return fail_pipeline();
    glGenVertexArrays(1, &s_present_vao);
    for (GLuint& t : s_interp_tex) t = gl_new_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);

    s_gl_max_dim = read_gpu_limit();
    s_vram_budget = gl_parse_vram_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    // Needs both the size limit and the memory budget, and must come before the surfaces, which
    // are sized by its result.
    const GlScalePlan plan = gl_plan_scale(s_req_scale, s_gl_max_dim, s_vram_budget,
                                           gl_parse_hires_window(std::getenv("PSX_GL_HIRES_WINDOW")));
    s_hr_scale = plan.hr_scale;
    s_out_scale = plan.out_scale;
    s_scale_clamp_reason = plan.reason;
    s_hiw = plan.hiw;
    if (!plan.notice.empty()) platform::log_notice("%s", plan.notice.c_str());

    s_scale_alloc_retries = 0;
    if (!build_vram_programs()) return fail_pipeline();
    // 1024 x 512 pixels of 4 bytes: room for the whole of VRAM converted as one rectangle, which
    // the first upload after coherence_reset needs.
    s_conv = static_cast<uint32_t*>(std::malloc(2097152));
    if (!s_conv) return fail_pipeline();

    // These two stay at VRAM's native size whatever the internal scale is.
    s_up_tex = gl_new_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = gl_new_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    upload_zero_texel(s_up_tex, GL_RGBA, GL_UNSIGNED_BYTE);
    upload_zero_texel(s_raw_tex, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glFinish();

    if (!allocate_hr_surface()) return fail_pipeline();
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return fail_pipeline();
    if (s_hiw) {
        s_hiw_scratch_tex = gl_new_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        s_hiw_scratch_w = s_hiw_scratch_h = 64;
        // Failure here is not fatal: the names and sizes go back to 0 and the start carries on.
        if (!make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
            glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
            glDeleteTextures(1, &s_hiw_scratch_tex);
            s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
            s_hiw_scratch_w = s_hiw_scratch_h = 0;
        }
    }

    // Half a scaled pixel less 1/64: 0.484375 at scale 1 and 0.109375 at scale 4. Worked out only
    // after the allocation, which may have lowered the scales.
    s_shift_hr = 0.5f / float(s_hr_scale) - 0.015625f;
    s_shift_hi = 0.5f / float(s_out_scale) - 0.015625f;
    lookup_vram_program_uniforms();
    create_vertex_layouts();

    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // A clear is cut by the scissor and filtered by the stencil write mask, so both are opened to
    // reach the whole surface.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    coherence_reset();
    // Must follow the making of s_raw_fbo, without which CLUT entries held from a restored state
    // are not written to their texture.
    gl_clut_cache_context_ready();
    // The clear left alpha and stencil both at 0, so they agree from the start.
    s_stencil_valid = 1;
    s_stencil_stale.valid = 0;
    // Set only when everything above exists, because ensure_cpu_at and depth24_upload_policy take
    // it as leave to use the pipeline.
    s_raster_ok = 1;
    if (s_cpu_auth_dual)
        platform::log_notice(
            "GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)", s_out_scale,
            s_hiw ? " windowed" : "");
    else
        platform::log_notice(
            "GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU copy/upload)",
            s_out_scale, s_hiw ? " windowed" : "");
    platform::log_notice("GL textured batching = %s", gl_batch_policy_name());
    // Dynamic resolution asked for before the context existed takes its ceiling now.
    if (s_dyn_on) gl_renderer_set_dynamic_resolution(1);
    return 1;
}

// The present thread applies a new interval on its own context when the generation moved.
std::atomic<int> s_swap_gen{0};

void gl_renderer_set_swap_interval(int interval) {
    // Once swaps were seen to block, the driver's vsync stays off.
    if (gl_renderer_vsync_disabled()) interval = 0;
    s_swap_interval = interval;
    // Raised after the interval is stored, with release order, so a thread that sees the new
    // number through the acquire load also sees the new interval.
    s_swap_gen.fetch_add(1, std::memory_order_release);
    // A present or render thread owns the context and takes the interval at its next present.
    if (s_pt_on || s_rth_on) return;
    rth_hold("swap_interval");
    // Without a context the value just waits in s_swap_interval until gl_renderer_init_context
    // applies it.
    if (s_ctx) apply_swap_interval();
}

int gl_swap_interval_generation() { return s_swap_gen.load(std::memory_order_acquire); }

void gl_follow_swap_interval(int* applied_gen) {
    // Read before the interval: if a change comes in between, the number has moved again and the
    // next call applies it. applied_gen belongs to the caller, and the calling thread's own
    // context must be current.
    const int gen = gl_swap_interval_generation();
    if (gen == *applied_gen) return;
    *applied_gen = gen;
    const int want = gl_renderer_vsync_disabled() ? 0 : s_swap_interval;
    if (!sdl3::GL_SetSwapInterval(want) && want < 0) sdl3::GL_SetSwapInterval(1);
}

// Returns -2 for no answer, since -1 is a real interval. While the present thread runs, the stored
// request is returned and the driver is not asked.
int gl_renderer_get_swap_interval() {
    if (!s_ctx) return -2;
    if (s_pt_on) return s_swap_interval;
    rth_hold("swap_interval");
    int interval = 0;
    return sdl3::GL_GetSwapInterval(&interval) ? interval : -2;
}

void gl_renderer_shutdown() {
    // The render thread is stopped first, so that the context can be used from here.
    gl_renderer_render_thread_stop();
    gte_postfx_projection_enable(0);
    if (s_ctx) {
        // The last chance to bring pixels that exist only on the GPU into s_vram; it needs both
        // the context and s_raster_ok, so it runs before either goes.
        ensure_cpu();
        destroy_context();
    }
    std::free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    s_present_w = s_present_h = 0;
    // These marks describe surfaces that are gone; left standing, they would lead to uploads or
    // readbacks without a pipeline.
    s_depth24_skip_up = 0;
    s_d24_skip_fb.valid = 0;
    s_up_nrects = 0;
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    s_pack_dirty.valid = 0;
}
