// GTE projection capture and replay: during a guest frame every RTPS and RTPT is recorded with the
// matrix it used and paired with the same projection of the frame before; during an in-between
// pass each matching projection runs with the matrix blended at the pass's phase.
#pragma once

#include <cstdint>

#include "render/render_passes/render_pass_motion.h"

struct CPUState;
struct ProjectionHistory;

struct ProjectionStats {
    uint32_t captured, matched, moved, unmatched, rejected, overflowed, replayed;
};

extern "C" {
// capacity: records per frame, 1 to 262,144; null otherwise.
ProjectionHistory* psx_projection_create(unsigned capacity);
void psx_projection_destroy(ProjectionHistory* history);
void psx_projection_invalidate(ProjectionHistory* history);
// Forgets every history's frames (after a state load, at plugin activation).
void psx_projection_reset_session();
void psx_projection_capture_begin(ProjectionHistory* history);
void psx_projection_capture_end(ProjectionHistory* history, int frame_gap, double max_move);
void psx_projection_replay_begin(ProjectionHistory* history, unsigned phase_q16);
void psx_projection_replay_end(ProjectionHistory* history);
void psx_projection_stats(const ProjectionHistory* history, ProjectionStats* out);
// The GTE's hook before RTPS and RTPT: 1 when the rotation and translation were replaced.
int psx_projection_command(CPUState* cpu, uint32_t command);
}
