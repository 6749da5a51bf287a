// The local-view fallback: with a local layout chosen and no group published, the ordinary picture
// just drawn into the window is copied and shown in every cell of the layout.
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_stereo_internal.h"

namespace {

// Copies the picture's window rectangle into a texture kept between calls, clears the window to
// black and draws the texture once per cell of a centred layout. The rectangle arguments serve
// both ways: they give the source on entry and receive the layout's outer rectangle on success.
GLuint s_local_shared_tex = 0;
int s_local_shared_w = 0, s_local_shared_h = 0;

}  // namespace

// Returns 0 with the rectangle unchanged when no local mode is set, a pass is active, or the
// rectangle is empty or reaches outside the window.
int local_pair_present_shared(int* x, int* y, int* w, int* h) {
    if (!x || !y || !w || !h || s_stereo_mode < 2 || s_pass_active || !s_ctx) return 0;
    int W = 0, H = 0;
    present_window_size(&W, &H);
    if (W <= 0 || H <= 0 || *w <= 0 || *h <= 0 || *x < 0 || *y < 0 || *x + *w > W || *y + *h > H) return 0;
    glActiveTexture(GL_TEXTURE0);
    if (!s_local_shared_tex) glGenTextures(1, &s_local_shared_tex);
    glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (s_local_shared_w != *w || s_local_shared_h != *h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_local_shared_w = *w;
        s_local_shared_h = *h;
    }
    // The window itself is the source, so this copy must precede the clear below.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *x, *y, *w, *h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    present_bind_window(GlViewport{0, 0, W, H});
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The layout's height is t eighths of its width. A 1280x720 window in mode 2 gives 480 rows
    // starting at y = 120; in the other modes 960 rows would not fit, so the width becomes 720 * 8
    // / 6 = 960, starting at x = 160.
    const int t = s_stereo_mode == 2 ? 3 : 6;
    GlViewport g;
    const int lh = int(int64_t(W) * t / 8);
    if (lh <= H) {
        g = GlViewport{0, (H - lh) / 2, W, lh};
    } else {
        const int lw = int(int64_t(H) * 8 / t);
        g = GlViewport{(W - lw) / 2, 0, lw, H};
    }
    // Halves round down and the right and upper cells take the remainder, so an odd width of 961
    // splits into 480 and 481 without a gap.
    const int hw = g.w / 2, hh = g.h / 2;
    GlViewport cells[4];
    int n = 0;
    if (s_stereo_mode == 2) {
        cells[n++] = GlViewport{g.x, g.y, hw, g.h};
        cells[n++] = GlViewport{g.x + hw, g.y, g.w - hw, g.h};
    } else {
        cells[n++] = GlViewport{g.x, g.y + hh, hw, g.h - hh};
        cells[n++] = GlViewport{g.x + hw, g.y + hh, g.w - hw, g.h - hh};
        if (s_stereo_mode == 3) {
            cells[n++] = GlViewport{g.x, g.y, hw, hh};
            cells[n++] = GlViewport{g.x + hw, g.y, g.w - hw, hh};
        } else {
            // The third view is centred under the upper two: in a 960 wide group at x = 160 it
            // starts at 400.
            cells[n++] = GlViewport{g.x + (g.w - hw) / 2, g.y, hw, hh};
        }
    }
    // *w and *h still hold the source size here, so the results are stored only after the loop.
    for (int i = 0; i < n; i++)
        present_target_quad(s_local_shared_tex, float(*w), float(*h), 0, 0, *w, *h, 1, cells[i].x, cells[i].y,
                            cells[i].w, cells[i].h, 0, 0, 1);
    *x = g.x;
    *y = g.y;
    *w = g.w;
    *h = g.h;
    return 1;
}
