// The per-frame load decision of the host frame: whether the game is loading, whether this frame
// runs under turbo, and the load-transition ring the debug server reads. Emulation thread only.
#pragma once

#include <cstdint>

struct FrameLoads {
    int reading;  // a CD-ROM data read is active
    int loading;  // the game loads (after game start)
    int turbo;    // this frame runs under turbo
};

// Frames the turbo gate stays engaged after the reads stop (a mod's load acceleration sets it).
extern int g_turbo_load_release_frames;

// Session start: fast loading goes back off, then a mod's kept load-acceleration request switches
// it on with its pace and release, unless the title opted out.
void frame_loads_apply_mod_acceleration();

// Decides this frame's load state and steps the turbo gate.
FrameLoads frame_loads_decide(int netplay_active, int selfcheck_resim);
// Forgets the turbo gate (session start).
void frame_loads_reset();
