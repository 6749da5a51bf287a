// The flush points of primitive batches, the table of the sites that flush them, and the stencil
// state of the PS1 mask bit (stencil bit 0 mirrors it).
#include "render/opengl/gl_internal.h"

GlBatchSite s_batch_sites[256];

// Primitives reach the GPU surfaces as uploads, which every upload flush draws, so no batch holds
// vertices between calls and a flush has nothing to draw.
void flush_batches(int, int) {}

// Slots 128-255 count flushes of the flat batch: probe from site AND 127 for the site or a free slot.
void batch_site_note(int site) {
    const uint32_t id = static_cast<uint32_t>(site);
    for (int i = 0; i < 128; i++) {
        GlBatchSite& slot = s_batch_sites[128 + ((id + uint32_t(i)) & 127)];
        if (slot.site == id) {
            slot.count++;
            return;
        }
        if (slot.site == 0) {
            slot = GlBatchSite{id, 1};
            return;
        }
    }
}

void mask_stencil_ex(int set, int check) {
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check) {
        // Pixels whose mask bit is set are not drawn; set-mask flips bit 0 of those that are.
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

const char* gl_batch_policy_name() { return "HLE"; }
