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

struct TurboLoadsGate;
// What the machine shows this frame, for the decision.
struct FrameLoadsSeen {
    int allowed;         // turbo loads on, no netplay, no self-check re-simulation, no input route
    int resim_or_net;    // netplay or a self-check re-simulation
    int started;         // the game has started
    int depth24;         // the display is 24-bit (a movie)
    int read_now;        // a data sector was read this frame
    int xa_mode;         // the drive is in XA mode
    int load;            // a load is in progress
    int savestate_wait;  // the CD wait after a state load
    int boot_turbo;      // the BIOS boot turbo
    int reading;         // a data read is active
};
// The decision alone: loading, reading and turbo from what was seen, stepping the gate.
FrameLoads frame_loads_choose(TurboLoadsGate* gate, const FrameLoadsSeen& s, int release_frames);

// Decides this frame's load state and steps the turbo gate.
FrameLoads frame_loads_decide(int netplay_active, int selfcheck_resim);
// Forgets the turbo gate (session start).
void frame_loads_reset();
