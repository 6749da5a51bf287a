// The widescreen layer as the GTE's perspective transform reaches it. The GTE owns the record;
// the widescreen layer fills it when it starts. Until then it answers as with widescreen off.
#pragma once

struct PsxGteWidescreen {
    // Counts the perspective projections of the current frame.
    void (*psx_ws_note_gte_project)(unsigned count);
    // 1 while the current frame is presented as plain 4:3.
    int (*gpu_ws_present_native_43)();
    // Records a projected screen position.
    void (*gpu_ws_note_gte_sxy)(int sx, int sy);
    // 1 while projective rendering of extra views is on.
    int (*gpu_render_projective_enabled)();
    // 1 when precise NCLIP applies to the current view.
    int (*gpu_ws_precise_nclip_enabled)();
};

extern PsxGteWidescreen g_gte_ws;

// The answers with widescreen off; the record starts with them.
PsxGteWidescreen psx_gte_widescreen_off();
