// Mod texture banks as GL textures of 16-bit texels, their selection for the following primitives
// and their forgetting; HD-texture mode (the GL copies become the VRAM authority) and the cache of
// uploaded replacement textures.
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_renderer.h"

// Keeps one GL texture per mod texture bank, made on first selection, and switches HD-texture mode
// on and off. Selecting a bank records its texture and CLUT choice here, and later textured
// primitives compare that choice with their batch's keys. Work still queued may refer to these
// textures, so the paths that delete one under a live context flush first. Changing the mode also
// resets the dirty records that say which copy of VRAM is current.
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;
// The first flag records a request to switch HD mode on that arrived while the second was set;
// that request is put off, not carried out.
int s_hd_authority_pending = 0, s_rth_a0_open = 0;

namespace {

enum FlushSite : int {
    SITE_CLEAR_HD_CACHE = 3729,
    SITE_FORGET_BANKS = 6810,
    SITE_HD_MODE = 7262,
};

// Indexed by the 16-bit bank number, with 0 for a bank not uploaded yet. Slot 0 stays empty
// because bank 0 means no bank.
GLuint s_bank_tex[65536];

bool banks_usable() { return s_raster_ok && !s_hd_native_authority && !s_cpu_auth_dual; }

int select_bank(unsigned bank, int live_clut) {
    s_selected_bank_live_clut = 0;
    bank &= 0xFFFF;
    if (bank == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!banks_usable()) return 0;
    if (!s_bank_tex[bank]) {
        const uint16_t* pixels = nullptr;
        int w = 0, h = 0;
        if (!g_gl_texture_services.bank_pixels(int(bank), &pixels, &w, &h) || !pixels || w <= 0 || h <= 0) return 0;
        // Old errors are cleared so that the check after the upload speaks for this texture alone.
        gl_drain_errors();
        glGenTextures(1, &s_bank_tex[bank]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_bank_tex[bank]);
        gl_texture_sampling(GL_NEAREST, GL_NEAREST);
        GLint alignment = 4, row_length = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        // Rows are tightly packed 16-bit texels, so an odd width must not be padded. Both unpack
        // settings are saved above and put back after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // An integer format hands the shader the exact 16-bit words. Such textures can't be
        // filtered, which is why nearest sampling was set.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &s_bank_tex[bank]);
            // Zeroing the slot lets the next selection of this bank try the upload again.
            s_bank_tex[bank] = 0;
            return 0;
        }
    }
    s_selected_bank_tex = s_bank_tex[bank];
    s_selected_bank_live_clut = live_clut;
    return 1;
}

// Frames recorded before the switch were drawn under the other authority: generation starts afresh.
void authority_switched() {
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    s_fg_broken = 1;
}

}  // namespace

int gl_texture_banks_supported() { return banks_usable() ? 1 : 0; }
int gl_select_texture_bank(int bank) {
    rth_hold("select_texture_bank");
    return select_bank(unsigned(bank), 0);
}
int gl_renderer_select_texture_bank_live_clut(unsigned bank) {
    rth_hold("select_texture_bank_live_clut");
    return select_bank(bank, 1);
}

void gl_renderer_forget_texture_bank_range(unsigned start, unsigned count) {
    rth_hold("forget_texture_bank_range");
    start &= 0xFFFF;
    // The range must fit inside the table: start 65535 takes a count of 1, while 2 is refused. A
    // start of 0 refuses the whole call.
    if (start == 0 || count == 0 || count > 65536u - start) return;
    if (s_ctx) flush_pending_work(SITE_FORGET_BANKS);
    for (unsigned b = start; b < start + count; b++) {
        GLuint& tex = s_bank_tex[b];
        if (!tex) continue;
        if (tex == s_selected_bank_tex) {
            s_selected_bank_tex = 0;
            s_selected_bank_live_clut = 0;
        }
        // The batch's key is cleared as well, since GL may give the same name to a new texture,
        // which would then match the old batch.
        if (tex == s_tb_bank_tex) {
            s_tb_bank_tex = 0;
            s_tb_bank_live_clut = 0;
        }
        if (s_ctx) glDeleteTextures(1, &tex);
        tex = 0;
    }
}

// Returns 1 when the mode changed, and 0 when it already matched or the switch was put off. Any
// earlier request still waiting is dropped first.
int gl_renderer_set_hd_texture_mode(int on) {
    rth_hold("set_hd_texture_mode");
    on = on != 0;
    s_hd_authority_pending = 0;
    if (on && s_rth_a0_open && s_raster_ok) {
        s_hd_authority_pending = 1;
        return 0;
    }
    if (on == s_hd_native_authority) return 0;
    if (!s_raster_ok) {
        s_hd_native_authority = on;
        authority_switched();
        if (on) s_selected_bank_tex = 0;
        return 1;
    }
    flush_batches(SITE_HD_MODE, SITE_HD_MODE);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    if (on) {
        // What only the GPU has drawn is fetched before authority_switched clears the dirty
        // records that mark it.
        ensure_cpu();
        s_hd_native_authority = 1;
        authority_switched();
        s_selected_bank_tex = 0;
    } else {
        // Leaving the mode uploads all of CPU VRAM to the GPU surfaces while the mode flag is
        // still set.
        gl_renderer_restage_vram_after_savestate();
        s_hd_native_authority = 0;
        authority_switched();
    }
    return 1;
}

void gl_renderer_clear_hd_texture_cache() {
    rth_hold("clear_hd_texture_cache");
    if (s_ctx) flush_pending_work(SITE_CLEAR_HD_CACHE);
    hd_gl_cache_clear();
}

// Bank textures go with their context.
void gl_texture_banks_forget_context() {
    for (GLuint& t : s_bank_tex) t = 0;
    s_selected_bank_tex = s_tb_bank_tex = 0;
    s_selected_bank_live_clut = s_tb_bank_live_clut = 0;
}
