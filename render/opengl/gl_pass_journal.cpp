// VRAM writes during a render pass: inside the pass rectangle they go ahead; outside it their old
// pixels are saved first (on the GPU and in the CPU copy) so the roll-back can undo them, or, when
// that cannot be done, they are refused and counted as leaks.
#include <cstdio>

#include "render/opengl/gl_pass_internal.h"
#include "render/opengl_passes.h"
#include "render/render_pass_confinement.h"

namespace {

struct MirrorImage {
    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0, raw_tex = 0, raw_fbo = 0;
    int hr_w = 0, hr_h = 0, raw_w = 0, raw_h = 0;
};
MirrorImage s_pj[kRenderPassJournalEntries];
RenderPassJournal s_journal{};
int s_journal_blocked = 0;
unsigned s_refusals_printed = 0;
enum FlushSite : int { SITE_JOURNAL_FLAT = 1703, SITE_JOURNAL_TEX = 1704 };

int journal(int x, int y, int w, int h) {
    if (s_journal_blocked || s_journal.count >= kRenderPassJournalEntries) return 0;
    const int n = s_journal.count, S = s_hr_scale;
    MirrorImage& m = s_pj[n];
    if (!pass_make_color_fbo(&m.hr_tex, &m.hr_rb, &m.hr_fbo, &m.hr_w, &m.hr_h, S * w, S * h, GL_RGBA8, GL_RGBA,
                             GL_UNSIGNED_BYTE) ||
        !pass_make_color_fbo(&m.raw_tex, nullptr, &m.raw_fbo, &m.raw_w, &m.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                             GL_UNSIGNED_SHORT))
        return 0;
    flush_batches(SITE_JOURNAL_FLAT, SITE_JOURNAL_TEX);
    if (s_up_nrects) flush_cpu_upload();
    if (render_pass_journal_add(&s_journal, s_vram, 1024, x, y, w, h) != n) return 0;
    pass_blit(s_hr_fbo, m.hr_fbo, S * x, S * y, 0, 0, S * w, S * h, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, m.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    s_pj_total++;
    return 1;
}

}  // namespace

void pass_journal_forget_context() {
    for (MirrorImage& m : s_pj) m = MirrorImage{};
}

int pass_refuse_write(const char* what, int x, int y, int w, int h) {
    if (!s_pass_active) return 0;
    const int policy =
        render_pass_vram_policy(&s_journal, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &x, &y, &w, &h);
    if (policy == 0) return 0;
    if (policy == 1 && journal(x, y, w, h)) return 0;
    if (s_refusals_printed < 8) {
        s_refusals_printed++;
        std::fprintf(stderr, "kestrivel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", what, x, y, w, h,
                     s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    }
    s_pass_leaks++;
    return 1;
}

int pass_write_refused(const char* what, int x, int y, int w, int h) {
    const int left = x & 1023, top = y & 511;
    if (left + w > 1024 || top + h > 512) return pass_refuse_write(what, 0, 0, 1024, 512);
    return pass_refuse_write(what, left, top, w, h);
}

// Primitives are confined by the drawing area they are clipped to: an area outside the pass
// rectangle is journaled before the first primitive lands in it.
int pass_draw_refused() {
    if (s_area_x2 < s_area_x1 || s_area_y2 < s_area_y1) return 0;
    return pass_refuse_write("draw", s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1);
}

void pass_journal_undo() {
    const int S = s_hr_scale;
    for (int i = s_journal.count - 1; i >= 0; i--) {
        const int x = s_journal.x[i], y = s_journal.y[i], w = s_journal.w[i], h = s_journal.h[i];
        pass_blit(s_pj[i].hr_fbo, s_hr_fbo, 0, 0, S * x, S * y, S * w, S * h,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_clut_cache_note_write(x, y, x + w - 1, y + h - 1);
        pass_blit(s_pj[i].raw_fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
        decoded_pages_note_write(x, y, x + w - 1, y + h - 1);
    }
    if (s_vram) {
        render_pass_journal_rollback(&s_journal, s_vram, 1024);
    } else {
        s_journal.count = 0;
    }
}

void gl_renderer_pass_journal_block(int on) { s_journal_blocked = on != 0; }
