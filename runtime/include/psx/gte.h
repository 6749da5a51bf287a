// Geometry transformation engine (COP2): register transfers, commands and projection settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/gte_registers.h"

struct CPUState;

namespace Kestrivel::GTE {

// Transfers on a register record; register numbers of 32 and above read 0 and ignore writes.
void gte_mtc2(GTEState* s, unsigned char reg, unsigned value);
unsigned gte_mfc2(const GTEState* s, unsigned char reg);
void gte_ctc2(GTEState* s, unsigned char reg, unsigned value);
unsigned gte_cfc2(const GTEState* s, unsigned char reg);

// Stand-alone commands: each clears FLAG, runs and sets the FLAG summary bit.
void gte_rtps(GTEState* s, unsigned word);
void gte_rtpt(GTEState* s, unsigned word);
void gte_ncs(GTEState* s, unsigned word);
void gte_nct(GTEState* s, unsigned word);
void gte_nccs(GTEState* s, unsigned word);
void gte_ncds(GTEState* s, unsigned word);
void gte_dpcs(GTEState* s, unsigned word);
void gte_dpcl(GTEState* s, unsigned word);
void gte_intpl(GTEState* s, unsigned word);
void gte_sqr(GTEState* s, unsigned word);
void gte_avsz3(GTEState* s, unsigned word);
void gte_avsz4(GTEState* s, unsigned word);

// Command bodies as the dispatcher runs them (FLAG handling is the dispatcher's).
void gte_rtps_internal(GTEState* s, short* vector, bool last, unsigned word);
void gte_nclip(GTEState* s, unsigned word);
void gte_op(GTEState* s, unsigned word);
void gte_mvmva(GTEState* s, unsigned word);
void gte_ncds_internal(GTEState* s, short* v, unsigned word);
void gte_nccs_internal(GTEState* s, short* v, unsigned word);
void gte_ncs_internal(GTEState* s, short* v, unsigned word);
void gte_cdp(GTEState* s, unsigned word);
void gte_ncdt(GTEState* s, unsigned word);
void gte_cc(GTEState* s, unsigned word);
void gte_dpct(GTEState* s, unsigned word);
void gte_gpf(GTEState* s, unsigned word);
void gte_gpl(GTEState* s, unsigned word);
void gte_ncct(GTEState* s, unsigned word);

// Shared stages of the lighting and colour family.
void light_transform(GTEState* s, short* v, unsigned word);
void light_color(GTEState* s, unsigned word);
void color_multiply(GTEState* s, unsigned word);
void depth_cue_from_mac(GTEState* s, long long m1, long long m2, long long m3, unsigned word);
void push_rgb_from_mac(GTEState* s);

// Frame-generation source note of one projected vertex.
void fgsrc_note(const GTEState* s, int sxy, unsigned caller, const short* v);

}  // namespace Kestrivel::GTE

// Guest transfers on the CPU record's registers (interpreter and native code).
uint32_t gte_read_data(CPUState* cpu, unsigned reg);
void gte_write_data(CPUState* cpu, unsigned reg, int value);
uint32_t gte_read_ctrl(CPUState* cpu, unsigned reg);
void gte_write_ctrl(CPUState* cpu, unsigned reg, int value);
// The registers as the 64 words MFC2 and CFC2 read (data 0-31, control 0-31), the form save
// states, digests and the debug server keep; and back, each word taken as the register's value
// (no FIFO push; IRGB, ORGB and LZCR follow from the others).
void gte_registers_to_words(const CPUState* cpu, uint32_t data[32], uint32_t ctrl[32]);
void gte_registers_from_words(CPUState* cpu, const uint32_t data[32], const uint32_t ctrl[32]);

// Precision companions of guest stores and GPU vertex reads.
void gte_precision_store_word(unsigned guest_address, unsigned reg);
int gte_precision_load_word(uint32_t guest_address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
// Geometry correction: the unclamped 16.16 position each projected screen word came from, for
// vertices PGXP cannot follow. Switching it makes the GPU decide again whether PGXP must run.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
unsigned gte_geometry_correction_hits();
void gte_geometry_correction_stats(unsigned* lookups, unsigned* hits, unsigned* unrecorded, unsigned* ambiguous);
int gte_geometry_correction_lookup(unsigned sxy, int* x, int* y, uint16_t* z = nullptr);
int gte_geometry_correction_lookup_probe(unsigned sxy, int* x, int* y, uint16_t* z = nullptr);

// What the GTE asks of the GPU. The GPU fills the record when it starts; until then PGXP runs
// exactly while geometry correction is on.
struct PsxGteGpuHooks {
    void (*gpu_pgxp_rederive_enable)();
};
extern PsxGteGpuHooks g_gte_gpu;
void gte_precision_invalidate_word();
void gte_precision_tracking_set(int enabled);
void gte_precision_timeline_invalidate();

// Command dispatch.
// Nonzero where the clock moved (the command waited for the one before it).
uint32_t gte_execute(CPUState* cpu, int command_word);
void psx_hle_gte_execute(CPUState* cpu, int command_word);  // no busy-time charge
// The command with no step of the clock or of the busy time, for a caller that makes those itself:
// the cycles the GTE is then busy for, 0 for a function code the console ignores.
uint32_t gte_execute_latency(CPUState* cpu, int command_word);
// false: a function code the console ignores, which changed nothing.
bool gte_execute_impl(CPUState* cpu, unsigned command_word, bool timed);

// Optional projection hook, called before RTPS and RTPT; non-zero restores control registers 0-7 after.
using PsxProjectionCommand = int (*)(CPUState* cpu, unsigned command_word, bool timed);
extern PsxProjectionCommand g_psx_projection_command;

// Speculative runs leave no precise traces; begin answers whether PGXP still tracks.
int gte_precision_speculative_begin();
// Leaves one level of a speculative run (nothing at depth 0).
void gte_precision_speculative_end();
// Checkpoints around render passes: the pass leaves the precision state as it found it.
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();
uint32_t gte_precision_generation();

// Replay sandbox for the native shadow differ: commands run without side effects outside the GTE.
int gte_replay_side_effects_begin();
unsigned gte_replay_side_effects_end();

// Debug-server trace queries (no trace is kept).
uint64_t gte_get_exec_count();
uint64_t gte_rtp_ring_total();
uint64_t gte_latch_total();
uint64_t gte_intpl_ring_total();
int gte_intpl_ring_dump_json(char* buf, size_t size);
int gte_fstat_dump_json(char* buf, size_t size);
int gte_latch_dump_json(char* buf, size_t size);
int gte_rtp_ring_dump_json(char* buf, size_t size);

// NCLIP sign answers for culling sites.
int gte_nclip_exact_sign(int mac0, unsigned site);
int gte_nclip_zero_positive(int mac0, unsigned site);
int gte_nclip_native_wide_sign(int mac0, int* sign);
int gte_nclip_native_wide_previous_sign(int mac0, int* sign);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
// One statistic record: key (0 free), three counts and the frame stamp.
struct GteNclipStatRecord {
    uint32_t key, count, second, third, frame;
};
int gte_nclip_site_stats(GteNclipStatRecord* out, int capacity);
int gte_nclip_func_stats(GteNclipStatRecord* out, int capacity);
void gte_nclip_stats_reset();

// Frame-generation sources: which view-space vertex produced a screen position recently.
struct GteFgSource {
    uint32_t hash, caller;
    int32_t view_x, view_y, view_z, hs;
};
void gte_fg_source_set(int on);
int gte_fg_source_enabled();
int gte_fg_source_lookup(unsigned sxy, GteFgSource* out);

// Extra-view camera pose (176 bytes, laid out for the mod interface).
struct GteRenderPose {
    uint32_t size;  // 176 when installed, 0 = none
    int32_t rotation[9];
    int32_t view_offset[3];
    int32_t projective;
    uint32_t focal_divisor;
    int32_t scale_x, scale_y;
    int32_t screen_offset_x, screen_offset_y;
    uint32_t double_matrix;
    double matrix[9];
    double translation[3];
};
static_assert(sizeof(GteRenderPose) == 176);

struct GteRenderView {
    int32_t x, y, z;
};

struct GtePostfxProjection {
    int32_t H, OFX, OFY;
};

void gte_render_pose_set(const GteRenderPose* pose);
void gte_render_pose_get(GteRenderPose* pose);
void gte_render_view_set(const GteRenderView* view);
void gte_render_view_get(GteRenderView* view);

// Widescreen squeeze, far geometry, sky domes and depth statistics.
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int sz);
int gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int* min, int* max, int* count, int* far);
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const unsigned* sites, int count);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(int* sites, int* counts, int* max_sz, int capacity);

// Projection parameters published for post effects (read on the render thread).
void gte_postfx_projection_enable(int on);
int gte_postfx_projection_read(GtePostfxProjection* out);

// Field-of-view scale and display aspect.
void gte_set_fov_scale(int num, int den);
void gte_set_display_aspect(int num, int den);
