/*
 * Stands in for the widescreen, netplay and PGXP functions that the GTE code links against, so the
 * tests can see what it hands to them. Calls of interest add to counters and vectors in gtefake,
 * while the rest do nothing or answer 0. GteTest::SetUp empties those records and returns the
 * GTE's own global settings to a neutral state before a test body runs.
 */
#include "tests/runtime/gte/fakes.h"

#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "psx/cycle_clock.h"
#include "psx/gte_widescreen.h"

// Widescreen, through the GTE's widescreen record, and netplay.
namespace {
// Adds the count passed in, so an RTPT raises the total by 3 and an RTPS by 1.
void note_project(unsigned count) { gtefake::ws_project_notes += count; }
int native_43() { return gtefake::native_43; }
void note_sxy(int, int) { ++gtefake::sxy_notes; }
}  // namespace

namespace gtefake {
int native_43 = 1;
int netplay = 0;
unsigned ws_project_notes = 0;
unsigned sxy_notes = 0;
std::vector<Push> pushes;
std::vector<PGXPMvmva> mvmva;
std::vector<unsigned> op_ends;
std::vector<unsigned> regs_written;
std::vector<unsigned> regs_stored;

void reset() {
    native_43 = 1;
    netplay = 0;
    ws_project_notes = sxy_notes = 0;
    pushes.clear();
    mvmva.clear();
    op_ends.clear();
    regs_written.clear();
    regs_stored.clear();
}
}  // namespace gtefake

void GteTest::SetUp() {
    gtefake::reset();
    // The whole record is replaced here, so the three hooks must be set after it or they would be
    // lost.
    g_gte_ws = psx_gte_widescreen_off();
    g_gte_ws.psx_ws_note_gte_project = note_project;
    g_gte_ws.gpu_ws_present_native_43 = native_43;
    g_gte_ws.gpu_ws_note_gte_sxy = note_sxy;
    psx_cycle_count = 0;
    // Closes a replay sandbox that an earlier test left open; the call answers 0 once none is
    // open.
    while (gte_replay_side_effects_end() != 0) {
    }
    // The projection hook test leaves its hook installed, and later projections would otherwise
    // run with its TRX of 100.
    g_psx_projection_command = nullptr;
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(4, 3);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_render_pose_set(nullptr);
    // The replay test sets this to 1 and does not put it back.
    g_pgxp_active = 0;
}

// The netplay session as far as this binary's GTE and core ask it.
int psx_netplay_active() { return gtefake::netplay; }
QuietSwitch<int> g_netplay_match_live{0};
void psx_netplay_pump() {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}

// PGXP with tracking off, recording what the GTE hands over.
uint32_t g_pgxp_active = 0;
PgxpPositionCache g_pgxp_position_cache = {};
void pgxp_set_enabled(int) {}
int pgxp_enabled() { return 0; }
// Stays 0 even when a test sets g_pgxp_active; pushes are gated by the variable, not by this
// function.
int pgxp_active() { return 0; }
void pgxp_invalidate_all() {}
void pgxp_invalidate_word(uint32_t) {}
int pgxp_suppress_begin() { return 0; }
int pgxp_suppress_end() { return 0; }
int pgxp_projection_tracking() { return 0; }
int pgxp_position_fallback() { return 0; }
int pgxp_preserve_projection() { return 0; }
int pgxp_culling() { return 0; }
void pgxp_note_nclip(int, int) {}
void pgxp_checkpoint_begin() {}
void pgxp_checkpoint_rollback() {}
void pgxp_gte_reg_written(unsigned reg, uint32_t) { gtefake::regs_written.push_back(reg); }
// As the tracker, which takes a pushed position only while it runs.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t sxy) {
    if (g_pgxp_active) gtefake::pushes.push_back({x, y, z, sxy});
}
void pgxp_gte_mark_unclamped(uint32_t) {}
void pgxp_gte_set_projection(const float*) {}
int pgxp_project_precise(int64_t, int64_t, int64_t, int, int, int, int, unsigned, int, int, int64_t, int64_t, int32_t*,
                         float*) {
    return 0;
}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
// Stores a copy, so a test can inspect the record after the command has returned.
void pgxp_gte_mvmva(const PGXPMvmva* rec) { gtefake::mvmva.push_back(*rec); }
void pgxp_gte_op_end(unsigned code) { gtefake::op_ends.push_back(code); }
// Answering 0 means no precise result, which leaves gte_nclip_exact_sign with the sign of the
// native MAC0.
int pgxp_gte_nclip_precise(const uint32_t*, int64_t*) { return 0; }
int pgxp_get_gte_sxy(unsigned, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_sxy_checked(unsigned, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_projection(unsigned, uint32_t, float*) { return 0; }
void pgxp_store_gte_reg(uint32_t, unsigned reg) { gtefake::regs_stored.push_back(reg); }
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
