// The shadow of the blend and stencil-test enables (PSX_GL_CAP_CACHE), which saves the driver
// round trips of glIsEnabled where internal passes save and restore them.
#include <cstdlib>

#include "render/opengl/gl_internal.h"

namespace {

int s_glcap_on = -1;
int8_t s_glcap_blend = -1;
int8_t s_glcap_stencil = -1;

bool cache_on() {
    if (s_glcap_on < 0) {
        const char* v = std::getenv("PSX_GL_CAP_CACHE");
        s_glcap_on = (v && v[0] == '0') ? 0 : 1;
    }
    return s_glcap_on == 1;
}

int8_t* shadow_of(GLenum cap) {
    if (cap == GL_BLEND) return &s_glcap_blend;
    if (cap == GL_STENCIL_TEST) return &s_glcap_stencil;
    return nullptr;
}

void set(GLenum cap, bool on) {
    const bool cached = cache_on();
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
    if (int8_t* shadow = shadow_of(cap); shadow && cached) *shadow = on ? 1 : 0;
}

}  // namespace

// A new context starts with no shadow and reads the switch again.
void glcap_reset() {
    s_glcap_on = -1;
    s_glcap_blend = -1;
    s_glcap_stencil = -1;
}

void glcap_enable(GLenum cap) { set(cap, true); }
void glcap_disable(GLenum cap) { set(cap, false); }

int glcap_is_enabled(GLenum cap) {
    int8_t* shadow = shadow_of(cap);
    if (shadow && cache_on() && *shadow >= 0) return *shadow;
    const int on = glIsEnabled(cap) ? 1 : 0;
    if (shadow && cache_on()) *shadow = static_cast<int8_t>(on);
    return on;
}
