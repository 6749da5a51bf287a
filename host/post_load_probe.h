// The post-load probe (PSX_POST_LOAD_PROBE=1): for 300 VBlanks after each state load, one line per
// VBlank on standard error telling whether the game draws again, and where the guest is while it
// does not.
#pragma once

#include <cstdint>

// Arms the probe when the switch is on (the save-state-loaded hook calls it).
void post_load_probe_arm();
// The end of every host VBlank; does nothing unless armed.
void post_load_probe_on_vblank(int turbo, int reached);
void post_load_probe_stall_pc_dump(const char* tag);
void post_load_probe_live_pc_dump(const char* tag);

// Up to 8 distinct PCs with counts (saturating); a ninth distinct PC is not recorded.
struct PostLoadPcTable {
    uint32_t pc[8], count[8];
    int used;
    void add(uint32_t value);
};
// The stall bookkeeping: a probe with no GP0 command since the previous one is a stall. note()
// answers the length of the stall run that this probe ended (0 when none ended).
struct PostLoadStall {
    int stalled = 0, run = 0;
    int note(bool gp0_moved);
};
// Does a probe that is not a stall print its line?
bool post_load_probe_line_due(int probe, int last_probe);
