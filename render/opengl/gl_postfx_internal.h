// Post effects shared between their modules and the presenters.
#pragma once

#include <cstdint>

#include "render/opengl/gl_internal.h"
#include "render/opengl/pfx_preset.h"

// One pass's GL objects.
struct PfxTarget {
    GLuint tex = 0, fbo = 0;
    int w = 0, h = 0;
};
struct PfxPassGl {
    GLuint prog = 0;
    // u_rcp, u_size, u_org, u_uv_rect, four samplers, eight preset uniforms, u_time, u_proj.
    GLint loc[18] = {};
    PfxTarget target, down, history;
    int history_wanted = 0;
};
struct PfxStage {
    PfxChain chain{};
    int loaded = 0;
    int off = 0;
    uint64_t time_origin = 0;
    PfxPassGl pass[kPfxMaxPasses];
};

enum { kPfxSlotBloom = 0, kPfxSlotUser = 1, kPfxSlotAa = 2, kPfxSlotAaHq = 3, kPfxSlots = 4 };

extern PfxStage s_pfx[kPfxSlots];
extern float s_bloom, s_bloom_thr;
extern int s_post_aa, s_pfx_depth_on;
extern char s_pfx_user_path[1024];
extern char s_pfx_user_status[192];
extern uint64_t s_pfx_builds, s_pfx_reused, s_bloom_passes, s_paa_passes;

struct PfxLiveUniform {
    char name[32];
    float v[4];
};
// Copies the live value of that name into v; false when there is none.
bool pfx_live_lookup(const char* name, float v[4]);

// Parses a slot's chain; 1 on success, else the slot is off.
int pfx_stage_load(int slot);
// Drops a slot's GL objects (with a context they are deleted).
void pfx_stage_release_gl(PfxStage& st);
// Brings the drawing switches in line with the effect settings; returns the mask flag.
int pfx_mask_wanted_update();
// Whether any slot would run on a present of this kind.
int postfx_active(int real);

// Runs the active effects over the window rectangle (GL order, origin bottom left).
void postfx_present(int fresh, int real, int x, int y, int w, int h);
// The surface a present is about to show, for the mask and depth maps.
void postfx_note_source(GLuint fbo, GLuint tex, float sw, float sh, int x, int y, int w, int h);
// Every post-effect GL object went with the context; parsed chains stay.
void postfx_forget_context();

// Inputs (gl_postfx_inputs.cpp).
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest);
void pfx_rect_px(GLuint tex, float extent_w, float extent_h, int x, int y, int w, int h, int corners[4], int* tex_w,
                 int* tex_h);
void pfx_surf_mask(int index, GLuint rb, int w, int h, const int rect[4]);
void pfx_surf_depth(int index, GLuint src_fbo, GLuint rb, int w, int h);
void pfx_mask_map(int index, const int rect[4], int x0, int x1, int h);
void pfx_depth_map(int index, const int rect[4], int x0, int x1, int h);
// The noted frame source of this present (slot 0), consumed by postfx_present.
struct PfxSource {
    int valid = 0;
    GLuint fbo = 0, rb = 0;
    int rect[4] = {};
    int tw = 0, th = 0;
};
extern PfxSource s_mask_src, s_mask_ctr;
extern float s_mask_ctr_x0, s_mask_ctr_x1;
extern GLuint s_mask_tex, s_mask_fbo, s_depth_tex, s_depth_fbo;
extern GLuint s_mask_prog, s_mask_map_prog, s_depth_map_prog;
void pfx_inputs_forget_context();
