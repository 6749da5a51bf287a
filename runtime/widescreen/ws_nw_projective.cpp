// Textured polygons whose precise projection is known, drawn through the OpenGL renderer's
// projected triangles: inside a projective render pass always, otherwise only when a vertex sits
// at the edge of the guest's 11-bit range, so native-wide geometry is not cut at that edge.
#include "mods/mod_counters.h"
#include "psx/cpu_timing.h"
#include "psx/gpu_renderer.h"
#include "psx/pgxp.h"
#include "psx/widescreen_tags.h"
#include "render/opengl_hooks.h"
#include "render/opengl_renderer.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"
#include "runtime/widescreen/ws_internal.h"

namespace {
// Redraws a textured triangle or quad from the precise projection records kept for its packet,
// instead of the rounded screen coordinates in the command words. native_wide_projective_draw
// collects the vertices first and changes GPU state or draws only once all of them have a record,
// so a result of 0 means that nothing was drawn. A render pass takes this path for each polygon
// that qualifies; the correction path also needs a vertex at the range limit.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

bool correction_path() {
    const GpuState& gpu = gpu_state();
    return pgxp_projection_tracking() && gpu.native_wide_projection_correction && ws_mode == 2 &&
           !gpu_ws_present_native_43() && ws_nw_offset() > 0;
}
}  // namespace

int native_wide_projective_draw() {
    GpuState& gpu = gpu_state();
    const bool pass = gpu_render_projective_enabled() != 0;
    if (!pass && !correction_path()) return 0;
    if (gr_backend() != 1 || !psx_gl_projective_supported() || gpu.gp0_cmd_source_addr == kNoSource) return 0;
    if (pass) psx_mod_counter_add("vr.projective.packet", 1);

    const uint32_t op = gpu.gp0_cmd_buf[0] >> 24;
    const bool shaded = (op & 0x10) != 0, quad = (op & 0x08) != 0;
    const int n = quad ? 4 : 3, stride = shaded ? 3 : 2;
    ProjectedVertex v[4];
    bool out_of_range = false;
    for (int i = 0; i < n; i++) {
        // Flat commands keep vertices at words 1, 3, 5 and 7. Shaded ones keep them at 1, 4, 7 and
        // 10, with each colour in the word before. The texel follows its vertex in both.
        const int index = 1 + stride * i;
        const uint32_t word = gpu.gp0_cmd_buf[index];
        float rec[4];
        if (!pgxp_load_projection(gpu.gp0_cmd_source_addr + 4u * static_cast<uint32_t>(index), word, rec)) {
            if (pass)
                psx_mod_counter_add(
                    i == 0 ? "vr.projective.miss0" : (i == 1 ? "vr.projective.miss1" : "vr.projective.miss2"), 1);
            return 0;
        }
        int x = 0, y = 0;
        parse_vertex(word, &x, &y);
        if (rec[3] > rec[2] || x == -1024 || x == 1023 || y == -1024 || y == 1023) out_of_range = true;
        const uint32_t colour = gpu.gp0_cmd_buf[shaded ? index - 1 : 0];
        const uint32_t texel = gpu.gp0_cmd_buf[index + 1];
        const double w = rec[2];
        v[i] = ProjectedVertex{
            gpu.draw_offset_x * w + rec[0],    gpu.draw_offset_y * w + rec[1],           w,
            static_cast<double>(texel & 0xFF), static_cast<double>((texel >> 8) & 0xFF), (colour & 0xFF) / 255.0,
            ((colour >> 8) & 0xFF) / 255.0,    ((colour >> 16) & 0xFF) / 255.0};
    }
    if (!pass && !out_of_range) return 0;

    // The page sits in the upper half of the second vertex's texel word, 4 when flat and 5 when
    // shaded; the palette sits in that of the first.
    const uint32_t page = gpu.gp0_cmd_buf[shaded ? 5 : 4] >> 16, clut = gpu.gp0_cmd_buf[2] >> 16;
    // Stored after the last early return, so a rejected polygon leaves the current texture page
    // unchanged.
    gpu_store_texpage(page);
    const uint16_t clut_x = static_cast<uint16_t>((clut & 0x3F) * 16),
                   clut_y = static_cast<uint16_t>((clut >> 6) & 0x1FF);
    const int raw = static_cast<int>(op & 1), semi = (op & 2) ? gpu.semi_transparency : -1;
    const int persp = pass ? 1 : gpu.texture_correction_enabled;
    const uint16_t page9 = static_cast<uint16_t>(page & 0x1FF);
    psx_gl_draw_projected_triangle(v, page9, clut_x, clut_y, raw, semi, persp);
    if (quad) {
        // The second half shares the edge between vertices 1 and 2; listing 2 first keeps the
        // winding of the first triangle.
        const ProjectedVertex second[3] = {v[2], v[1], v[3]};
        psx_gl_draw_projected_triangle(second, page9, clut_x, clut_y, raw, semi, persp);
    }
    if (pass) psx_mod_counter_add("vr.projective.draw", 1);
    return 1;
}
