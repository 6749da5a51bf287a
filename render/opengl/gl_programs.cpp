// Shader compilation and linking, the uniform locations of the drawing and VRAM programs, and the
// setting uniforms pushed into them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/log.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_shader_sources.h"

// Builds the GL programs and keeps their uniforms in step. build_vram_programs must run first,
// then lookup_vram_program_uniforms, which finds the locations and pushes the defaults and
// settings. The textured program also has plain variants, chosen by a key and built on demand;
// tex_plain_begin puts one in s_tex_prog and s_tex_loc, and tex_plain_end puts the full program
// back. Uniforms that these programs share go through a cache of the values given last and the
// values each program holds, so a switch sends just the differences. The blit functions at the end
// set up and draw rectangles in two passes split by the mask bit.
GLuint s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0, s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0,
       s_fill_prog = 0;
GlBlitLocations s_blit_loc, s_blit_hi_loc;
GlDrawLocations s_geo_loc, s_tex_loc;
// -1 is what GL returns for a uniform the program does not have.
GLint s_pack_loc_hr = -1, s_pack_loc_scale = -1, s_stencil_loc_src = -1, s_stencil_loc_off = -1,
      s_fill_loc_colour = -1;

// Returns 0 on failure, after logging the reason and deleting the shader, so the caller has
// nothing to release.
GLuint compile_shader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[1025] = {};
    glGetShaderInfoLog(shader, 1024, nullptr, log);
    platform::log_notice("GL shader compile failed: %s", log);
    glDeleteShader(shader);
    return 0;
}

GLuint build_program_ex(const char* vs, const char* fs, bool dual_source) {
    const GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
    if (!v) return 0;
    const GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    const GLuint prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    // Both outputs go to colour buffer 0, as index 0 and index 1, which lets blending use
    // blend_factor as a second source. The bindings take effect at link time, so they must precede
    // glLinkProgram.
    if (dual_source) {
        glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    glLinkProgram(prog);
    // A shader still attached to a program is just flagged here, and GL frees it together with the
    // program.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok) return prog;
    char log[1025] = {};
    glGetProgramInfoLog(prog, 1024, nullptr, log);
    platform::log_notice("GL program link failed: %s", log);
    return 0;
}

GLuint build_program(const char* vs, const char* fs) { return build_program_ex(vs, fs, false); }

namespace {

// The position uniforms of a drawing program; the setting locations are filled by their pushers.
GlDrawLocations draw_locations(GLuint prog) {
    GlDrawLocations l;
    l.shift = glGetUniformLocation(prog, "u_shift");
    l.xoff = glGetUniformLocation(prog, "u_xoff");
    l.xhalf = glGetUniformLocation(prog, "u_xhalf");
    l.yoff = glGetUniformLocation(prog, "u_yoff");
    l.yhalf = glGetUniformLocation(prog, "u_yhalf");
    l.xscale = glGetUniformLocation(prog, "u_xscale");
    l.xcenter = glGetUniformLocation(prog, "u_xcenter");
    l.zbias = glGetUniformLocation(prog, "u_zbias");
    l.bcls = glGetUniformLocation(prog, "u_bcls");
    l.badd = glGetUniformLocation(prog, "u_badd");
    l.semipass = glGetUniformLocation(prog, "u_semipass");
    l.semimode = glGetUniformLocation(prog, "u_semimode");
    l.maskset = glGetUniformLocation(prog, "u_maskset");
    return l;
}

// The plain textured programs by batch key (gl_internal.h), built when a batch first needs one.
constexpr int kTexPlainVariants = 8192;
// This array and the three below are indexed by the whole key, which therefore has to fit in 13
// bits. An entry of 0 means not built.
GLuint s_tex_plain_progs[kTexPlainVariants];
// Set when a build fails, so that later batches with the same key do not compile it again.
// build_vram_programs resets it.
int s_tex_plain_refused[kTexPlainVariants];
GlDrawLocations s_tex_plain_locs[kTexPlainVariants];
GLint s_tex_point_scale_loc[kTexPlainVariants];
// The full program while a plain one stands in s_tex_prog.
GLuint s_tex_full_prog = 0;
// The locations that belong to s_tex_full_prog, set aside with it by tex_plain_begin.
GlDrawLocations s_tex_full_loc;
int s_tex_plain_at = -1;  // the variant in s_tex_prog, -1 for none

// The uniforms the textured programs share (in TexShared order): their locations in the full
// program and each variant.
struct TexSharedUniform {
    // Locations in the full program and, by key, in each variant; a variant's entry has meaning
    // once plain_variant has built it.
    GLint full = -1, plain[kTexPlainVariants] = {};
    bool is_float = false;
};
// The rows must stay in the order of TexShared, because the enum value indexes this table and the
// caches alike. A wrong is_float would send the bits through the wrong glUniform call.
constexpr struct {
    const char* name;
    bool is_float;
} kTexUniforms[kTexSharedCount] = {
    {"u_shift", true},    {"u_xoff", true},      {"u_xhalf", true},   {"u_yoff", true},        {"u_yhalf", true},
    {"u_xscale", true},   {"u_xcenter", true},   {"u_zbias", true},   {"u_semipass", false},   {"u_semimode", false},
    {"u_maskset", false}, {"u_accurate", false}, {"u_dither", false}, {"u_skip_field", false}, {"u_bcls", false},
    {"u_vram", false},    {"u_palette", false}};
TexSharedUniform s_tex_shared[kTexSharedCount];

// A uniform's value as its bits; `known` is false until one is set.
struct TexValue {
    // Floats and integers are both kept as 32 bits, so one comparison serves both: 1.0f is held as
    // 0x3F800000 and the integer 1 as 1.
    uint32_t bits = 0;
    bool known = false;
};
// The values given last, and the ones the full program and each variant hold.
TexValue s_tex_value[kTexSharedCount], s_tex_held_full[kTexSharedCount],
    s_tex_held_plain[kTexPlainVariants][kTexSharedCount];

// The program of variant (-1 the full one), assumed in use, given value `which` unless it holds it.
void tex_hold(int variant, int which) {
    const TexValue v = s_tex_value[which];
    TexValue& held = variant < 0 ? s_tex_held_full[which] : s_tex_held_plain[variant][which];
    if (!v.known || (held.known && held.bits == v.bits)) return;
    // Noted even when the program lacks the uniform, so the next call with the same value stops at
    // the comparison above.
    held = v;
    const GLint loc = variant < 0 ? s_tex_shared[which].full : s_tex_shared[which].plain[variant];
    if (loc < 0) return;
    if (s_tex_shared[which].is_float) {
        float f;
        std::memcpy(&f, &v.bits, 4);
        glUniform1f(loc, f);
    } else {
        glUniform1i(loc, int(int32_t(v.bits)));
    }
}

// Stores the value and sends it to the program now in s_tex_prog, which must be in use. The other
// programs catch up when they are switched in.
void tex_set(TexShared which, uint32_t bits) {
    s_tex_value[which] = TexValue{bits, true};
    tex_hold(s_tex_plain_at, which);
}

// A variant forgets its values when it is built, so only the built ones are touched here.
void tex_forget_values() {
    for (int i = 0; i < kTexSharedCount; i++) s_tex_value[i] = s_tex_held_full[i] = TexValue{};
    for (int key = 0; key < kTexPlainVariants; key++)
        if (s_tex_plain_progs[key])
            for (auto& held : s_tex_held_plain[key]) held = TexValue{};
}

// The source with the defines after its version line.
std::string with_defines(const char* source, const std::string& defines) {
    // GLSL requires #version to come before any other directive, so the defines go in after the
    // first line break, or at the end when the source has none.
    std::string src = source;
    const size_t eol = src.find('\n');
    src.insert(eol == std::string::npos ? src.size() : eol + 1, defines);
    return src;
}

// The defines of the key's points, which both stages read.
std::string points_defines(int key) {
    // Without kTexKeyPoints the other two point bits have no effect on the source.
    if (!(key & kTexKeyPoints)) return "";
    std::string defines = "#define KESTRIVEL_TEX_POINTS\n";
    if (key & kTexKeyPointsAtWindow) defines += "#define KESTRIVEL_TEX_POINTS_AT_WINDOW\n";
    if (key & kTexKeyPointsOnly) defines += "#define KESTRIVEL_TEX_POINTS_ONLY\n";
    return defines;
}

// The textured program's source with the defines of a plain variant after the version line.
std::string plain_textured_source(int key) {
    std::string defines = "#define KESTRIVEL_PLAIN_TEXTURED\n";
    // The low two bits hold the depth plus one: 2 defines KESTRIVEL_TEX_DEPTH as 1, and 0 defines
    // no depth. Most bits below work the other way round, with a clear bit defining the removal of
    // a feature.
    if (key & 3) defines += "#define KESTRIVEL_TEX_DEPTH " + std::to_string((key & 3) - 1) + "\n";
    if (!(key & kTexKeyUntextured)) defines += "#define KESTRIVEL_TEX_NO_UNTEXTURED\n";
    if (!(key & kTexKeyDither)) defines += "#define KESTRIVEL_TEX_NO_DITHER\n";
    if (!(key & kTexKeyWindow)) defines += "#define KESTRIVEL_TEX_NO_WINDOW\n";
    if (!(key & kTexKeyPerspective)) defines += "#define KESTRIVEL_TEX_NO_PERSPECTIVE\n";
    if (!(key & kTexKeyPassUniforms)) defines += "#define KESTRIVEL_TEX_ONE_PASS\n";
    if (!(key & kTexKeyRaw)) defines += "#define KESTRIVEL_TEX_NO_RAW\n";
    if (!(key & kTexKeyModulated)) defines += "#define KESTRIVEL_TEX_NO_MODULATED\n";
    if (key & kTexKeyDecoded) defines += "#define KESTRIVEL_TEX_DECODED\n";
    return with_defines(kTexFs, defines + points_defines(key));
}

// The variant of the key, built on first use; 0 when it cannot be built.
GLuint plain_variant(int key) {
    // A refused key returns 0 from here, since its program entry was left at 0.
    if (s_tex_plain_progs[key] || s_tex_plain_refused[key]) return s_tex_plain_progs[key];
    const GLuint prog =
        build_program_ex(with_defines(kTexVs, points_defines(key)).c_str(), plain_textured_source(key).c_str(), true);
    if (!prog) {
        s_tex_plain_refused[key] = 1;
        return 0;
    }
    s_tex_plain_progs[key] = prog;
    s_tex_plain_locs[key] = draw_locations(prog);
    s_tex_point_scale_loc[key] = glGetUniformLocation(prog, "u_point_scale");
    // A sampler's unit is set on the program in use, so the variant is bound for the moment and
    // the earlier program restored. Units 0 to 2 belong to the VRAM, palette and HD textures.
    if (key & kTexKeyDecoded) {
        const GLuint saved = gl_bound_program();
        glUseProgram(prog);
        glUniform1i(glGetUniformLocation(prog, "u_decoded"), 3);
        glUseProgram(saved);
    }
    for (int i = 0; i < kTexSharedCount; i++) {
        s_tex_shared[i].plain[key] = glGetUniformLocation(prog, kTexUniforms[i].name);
        // A newly linked program holds none of the cached values, so they are marked unknown and
        // tex_hold will send them.
        s_tex_held_plain[key][i] = TexValue{};
    }
    return prog;
}

}  // namespace

int build_vram_programs() {
    s_geo_prog = build_program(kGeoVs, kGeoFs);
    s_tex_prog = build_program_ex(kTexVs, kTexFs, true);
    // The variants went with the previous context, if any.
    for (int i = 0; i < kTexPlainVariants; i++) s_tex_plain_progs[i] = s_tex_plain_refused[i] = 0;
    s_tex_plain_at = -1;
    s_blit_prog = build_program(kBlitVs, kBlitFs);
    s_blit_hi_prog = build_program(kBlitHiVs, kBlitFs);
    s_pack_prog = build_program(kFullscreenVs, kPackFs);
    s_stencil_prog = build_program(kFullscreenVs, kStencilFs);
    s_fill_prog = build_program(kFillVs, kFillFs);
    // The fill program is left out of the result: without it the renderer still starts, and its
    // colour location stays -1.
    return s_geo_prog && s_tex_prog && s_blit_prog && s_blit_hi_prog && s_pack_prog && s_stencil_prog;
}

namespace {

GlBlitLocations blit_locations(GLuint prog) {
    GlBlitLocations l;
    l.src = glGetUniformLocation(prog, "u_src");
    l.stp_pass = glGetUniformLocation(prog, "u_stp_pass");
    l.maskset = glGetUniformLocation(prog, "u_maskset");
    l.src_div = glGetUniformLocation(prog, "u_src_div");
    l.src_off = glGetUniformLocation(prog, "u_src_off");
    l.shift = glGetUniformLocation(prog, "u_shift");
    l.xoff = glGetUniformLocation(prog, "u_xoff");
    l.xhalf = glGetUniformLocation(prog, "u_xhalf");
    return l;
}

// The position uniforms both drawing programs start with, unstretched in the full-VRAM surface.
void set_position_uniforms() {
    // One table serves both programs: the geometry location is a pointer to member, the textured
    // one an index into the shared uniforms. The halves are half of VRAM plus a guard on both
    // sides: a horizontal guard of 16 gives 528, half of 1056.
    const struct {
        TexShared textured;
        GLint GlDrawLocations::*geometry;
        float value;
    } defaults[] = {{kTexXscale, &GlDrawLocations::xscale, 1.0f},
                    {kTexXcenter, &GlDrawLocations::xcenter, 0.0f},
                    {kTexXoff, &GlDrawLocations::xoff, float(hr_guard_x())},
                    {kTexXhalf, &GlDrawLocations::xhalf, float(512 + hr_guard_x())},
                    {kTexYoff, &GlDrawLocations::yoff, float(hr_guard_y())},
                    {kTexYhalf, &GlDrawLocations::yhalf, float(256 + hr_guard_y())},
                    {kTexShift, &GlDrawLocations::shift, s_shift_hr}};
    glUseProgram(s_geo_prog);
    for (const auto& d : defaults)
        if (s_geo_loc.*d.geometry >= 0) glUniform1f(s_geo_loc.*d.geometry, d.value);
    // tex_uniform_f sends to the program in use, so the textured program is bound before the loop.
    glUseProgram(s_tex_prog);
    for (const auto& d : defaults) tex_uniform_f(d.textured, d.value);
}

// The integer uniform `name` in prog, looked up once into *loc.
void push_int(GLuint prog, GLint* loc, const char* name, int value) {
    // Leaves prog in use, so the callers save and restore the binding. A uniform the program lacks
    // stays at -1 and is looked up again on the next call.
    if (!prog) return;
    if (*loc < 0) *loc = glGetUniformLocation(prog, name);
    glUseProgram(prog);
    if (*loc >= 0) glUniform1i(*loc, value);
}

// Reaches whichever textured program is standing in s_tex_prog; if that is a variant, the full one
// receives the value in tex_plain_end.
void push_tex_int(TexShared which, int value) {
    if (!s_tex_prog) return;
    glUseProgram(s_tex_prog);
    tex_uniform_i(which, value);
}

GLint current_program() { return GLint(gl_bound_program()); }

}  // namespace

// True just when the variable is exactly "0"; unset or any other text gives false. It is read
// once, so a later change of the environment has no effect.
bool gl_sampler_units_every_bind() {
    static const bool every = [] {
        const char* v = std::getenv("PSX_GL_SAMPLER_UNITS_ONCE");
        return v && std::strcmp(v, "0") == 0;
    }();
    return every;
}

void lookup_vram_program_uniforms() {
    s_geo_loc = draw_locations(s_geo_prog);
    s_tex_loc = draw_locations(s_tex_prog);
    // The cached values describe earlier programs, so they are dropped before anything is sent to
    // the new ones.
    tex_forget_values();
    for (int i = 0; i < kTexSharedCount; i++) {
        s_tex_shared[i].full = glGetUniformLocation(s_tex_prog, kTexUniforms[i].name);
        s_tex_shared[i].is_float = kTexUniforms[i].is_float;
    }
    if (!gl_sampler_units_every_bind()) {
        glUseProgram(s_tex_prog);
        const GLint hd = glGetUniformLocation(s_tex_prog, "u_hd_texture");
        tex_uniform_i(kTexVram, 0);
        tex_uniform_i(kTexPalette, 1);
        // u_hd_texture is not among the shared uniforms, so it is set directly and the cache does
        // not carry it to the variants.
        if (hd >= 0) glUniform1i(hd, 2);
    }
    s_blit_loc = blit_locations(s_blit_prog);
    s_blit_hi_loc = blit_locations(s_blit_hi_prog);
    s_pack_loc_hr = glGetUniformLocation(s_pack_prog, "u_hr");
    s_pack_loc_scale = glGetUniformLocation(s_pack_prog, "u_scale");
    s_stencil_loc_src = glGetUniformLocation(s_stencil_prog, "u_src");
    s_stencil_loc_off = glGetUniformLocation(s_stencil_prog, "u_off");
    s_fill_loc_colour = s_fill_prog ? glGetUniformLocation(s_fill_prog, "u_colour") : -1;

    set_position_uniforms();
    glUseProgram(s_blit_prog);
    if (s_blit_loc.shift >= 0) glUniform1f(s_blit_loc.shift, s_shift_hr);
    // Unbound before the setting pushers run, since each of them restores the program it found.
    glUseProgram(0);
    lod_apply_uniforms();
    accurate_apply_uniforms();
    dither_apply_uniforms();
    skip_field_apply_uniforms();
}

void lod_apply_uniforms() {
    const GLint saved = current_program();
    // u_aniso is not a shared uniform, so it goes through push_int with its location kept in
    // s_tex_loc.
    push_int(s_tex_prog, &s_tex_loc.aniso, "u_aniso", s_tex_aniso);
    glUseProgram(GLuint(saved));
}

void accurate_apply_uniforms() {
    const GLint saved = current_program();
    push_tex_int(kTexAccurate, s_accurate_blend);
    push_int(s_geo_prog, &s_geo_loc.accurate, "u_accurate", s_accurate_blend);
    glUseProgram(GLuint(saved));
}

void dither_apply_uniforms() {
    const GLint saved = current_program();
    push_int(s_geo_prog, &s_geo_loc.dither, "u_dither", s_dither_mode);
    push_tex_int(kTexDither, s_dither_mode);
    glUseProgram(GLuint(saved));
}

void skip_field_apply_uniforms() {
    const GLint saved = current_program();
    push_int(s_geo_prog, &s_geo_loc.skip_field, "u_skip_field", s_skip_field);
    push_tex_int(kTexSkipField, s_skip_field);
    glUseProgram(GLuint(saved));
}

// Loads two triangles that share the diagonal from (x1, y0) to (x0, y1). The vertex array stays
// bound for the six-vertex draws of the pass functions below.
void blit_load_rect(float x0, float y0, float x1, float y1) {
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

// Sets the uniforms that stay the same for both passes; the pass function then sets stp_pass
// before each of its draws. Blending is off, so source pixels replace what is there.
void blit_use(GLuint prog, const GlBlitLocations& loc, GLuint texture, int mask_set, int src_div, int src_off_x,
              int src_off_y) {
    glcap_disable(GL_BLEND);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(loc.src, 0);
    glUniform1i(loc.maskset, mask_set);
    glUniform1i(loc.src_div, src_div);
    glUniform2i(loc.src_off, src_off_x, src_off_y);
}

// Copies the source's mask bits into stencil bit 0 whatever was there before, as GL_ALWAYS tests
// nothing. The reference value is fixed for a whole draw, so pixels without the bit write 0 in the
// first pass and pixels with it write 1 in the second. The rectangle and program must already be
// set up.
void blit_upload_passes(GLint stp_pass) {
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilFunc(GL_ALWAYS, 0, 1);
    glUniform1i(stp_pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glUniform1i(stp_pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Unlike blit_upload_passes, this goes through the current mask settings, with s_mask_check passed
// to both passes.
void blit_mask_passes(GLint stp_pass) {
    // Source pixels without the mask bit, then those with it (which always leave it set).
    mask_stencil_ex(s_mask_set, s_mask_check);
    glUniform1i(stp_pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    mask_stencil_ex(1, s_mask_check);
    glUniform1i(stp_pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Returns false and changes nothing in s_tex_prog when a variant is already in place, the key is
// out of range or the build fails, so the caller can go on with the full program. A true result
// must be matched by tex_plain_end.
bool tex_plain_begin(int key) {
    if (s_tex_plain_at >= 0 || key < 0 || key >= kTexPlainVariants) return false;
    const GLuint prog = plain_variant(key);
    if (!prog) return false;
    glUseProgram(prog);
    // Every shared value is carried across, the sampler units and position uniforms included.
    for (int i = 0; i < kTexSharedCount; i++) tex_hold(key, i);
    // From here on, code that uses s_tex_prog and s_tex_loc addresses the variant without knowing
    // it.
    s_tex_full_prog = s_tex_prog;
    s_tex_full_loc = s_tex_loc;
    s_tex_prog = prog;
    s_tex_loc = s_tex_plain_locs[key];
    s_tex_plain_at = key;
    return true;
}

void tex_plain_end() {
    if (s_tex_plain_at < 0) return;
    // Locations a pusher looked up while the variant stood in are the variant's.
    s_tex_plain_locs[s_tex_plain_at] = s_tex_loc;
    s_tex_prog = s_tex_full_prog;
    s_tex_loc = s_tex_full_loc;
    s_tex_plain_at = -1;
    glUseProgram(s_tex_prog);
    // Sends the full program the shared values that changed while the variant stood in. It must be
    // in use by now, and s_tex_plain_at is already -1 so later sets go to it.
    for (int i = 0; i < kTexSharedCount; i++) tex_hold(-1, i);
}

// Compares bits with the value given last, so it suits the float uniforms: an integer 1 does not
// match 1.0f, and 0.0f does not match -0.0f.
bool tex_uniform_holds(TexShared which, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return s_tex_value[which].known && s_tex_value[which].bits == bits;
}

// Not a shared uniform, so it has to be given while the variant is in place; with the full program
// it does nothing.
void tex_point_scale(float scale) {
    if (s_tex_plain_at >= 0 && s_tex_point_scale_loc[s_tex_plain_at] >= 0)
        glUniform1f(s_tex_point_scale_loc[s_tex_plain_at], scale);
}

// A negative value survives the trip: -1 is held as 0xFFFFFFFF and tex_hold casts it back to -1.
void tex_uniform_i(TexShared which, int value) { tex_set(which, uint32_t(value)); }

void tex_uniform_f(TexShared which, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    tex_set(which, bits);
}
