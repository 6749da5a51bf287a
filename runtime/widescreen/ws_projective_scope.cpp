// The projective render scope of render passes, the native-wide projection correction switch and
// the NCLIP rescue sites that mods register.
#include <cstdio>
#include <cstdlib>

#include "platform/log.h"
#include "psx/cpu_timing.h"
#include "psx/gpu.h"
#include "psx/pgxp.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_site_tables.h"

// Keeps two switches that both need projection tracking, the projective render scope and the
// native-wide correction, and two tables of branch sites. Each switch setter recomputes tracking
// from both switches, so turning one off leaves tracking on while the other needs it. The site
// setters check a whole list before storing it, and the match functions then look up a pc and
// instruction word in the stored records. A scope opened by the begin function stays open until
// the end function closes it, whatever the switch does in between.
int32_t s_render_projective = 0;
// Starts again at zero whenever the NCLIP site list is replaced, so the count covers the current
// list only.
uint64_t ws_nclip_rescues = 0;

namespace {

int32_t s_render_scope = 0;
PgxpProjectiveScope s_render_pgxp_scope = {};

WsSiteRecord ws_nclip_zero_sites[256];
int32_t ws_nclip_zero_site_count = 0;
WsSiteRecord ws_nclip_sites[256];
int32_t ws_nclip_site_count = 0;
// Runs parallel to ws_nclip_sites: entry i is the flag of record i, so both must be rewritten
// together.
uint8_t ws_nclip_previous[256];

// A plugin that breaks the services' contract is a programming error: say what and stop.
[[noreturn]] void plugin_contract_broken(const char* service, const char* what) {
    platform::log_error("%s: %s", service, what);
    std::abort();
}

}  // namespace

int gpu_render_projective_enabled() {
    return s_render_projective && s_render_scope && g_psx_render_pass_active ? 1 : 0;
}

int gpu_render_projective_begin() {
    // A return of 1 means nothing failed, not that a scope is open: with the switch off no scope
    // is started. A second begin is also a no-op, so begins don't nest and one end closes the
    // scope.
    if (!s_render_projective || s_render_scope) return 1;
    if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
    s_render_scope = 1;
    return 1;
}

void gpu_render_projective_end() {
    // Tests the open scope and not the switch, so a scope begun before the switch went off is
    // still closed.
    if (!s_render_scope) return;
    pgxp_projective_scope_end(&s_render_pgxp_scope);
    s_render_scope = 0;
}

void psx_mod_set_render_projective(int on) {
    s_render_projective = on != 0 ? 1 : 0;
    pgxp_set_projection_tracking(on != 0 || gpu_state().native_wide_projection_correction ? 1 : 0);
}

void ws_rederive_pgxp() { gpu_pgxp_rederive_enable(); }

void psx_mod_set_native_wide_projection_correction(int on) {
    GpuState& gpu = gpu_state();
    // The vertex count restarts on every call, even when the switch keeps its value.
    gpu.native_wide_projection_vertices = 0;
    gpu.native_wide_projection_correction = on != 0 ? 1 : 0;
    pgxp_set_projection_tracking(on != 0 || s_render_projective ? 1 : 0);
    ws_rederive_pgxp();
}

int gpu_ws_native_wide_projection_correction(uint64_t* out_vertices) {
    const GpuState& gpu = gpu_state();
    if (out_vertices) *out_vertices = gpu.native_wide_projection_vertices;
    return gpu.native_wide_projection_correction;
}

void psx_mod_set_native_wide_near_clip() {}

void psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* sites, const uint32_t* insns, int count) {
    const char* service = "psx_mod_set_native_wide_nclip_zero_sites";
    if (count < 0 || count > 256) plugin_contract_broken(service, "count must be 0..256");
    if (count > 0 && (!sites || !insns)) plugin_contract_broken(service, "missing site or instruction array");
    for (int i = 0; i < count; i++) {
        const uint32_t w = insns[i];
        if (sites[i] & 3u) plugin_contract_broken(service, "site address is not a multiple of 4");
        // A BLEZ has opcode 6 and a zero rt field, and rs must not be register 0. For example
        // 0x18400003 gives opcode 6, rs 2 and rt 0, so it passes.
        if ((w >> 26) != 6 || ((w >> 16) & 31) != 0 || ((w >> 21) & 31) == 0)
            plugin_contract_broken(service, "instruction is not a BLEZ on a register");
    }
    // Runs only after every entry passed, since a broken contract aborts. Dropping the top three
    // bits makes 0x80012340 and 0x00012340 the same site.
    for (int i = 0; i < count; i++) ws_nclip_zero_sites[i] = {sites[i] & 0x1FFFFFFFu, insns[i]};
    ws_nclip_zero_site_count = count;
    if (count > 0) g_psx_ws_site_rules_on = 1;
}

void psx_mod_set_native_wide_nclip_sites(const uint32_t* sites, const uint32_t* insns, int count) {
    const char* service = "psx_mod_set_native_wide_nclip_sites";
    if (count < 0 || count > 256) plugin_contract_broken(service, "count must be 0..256");
    if (count > 0 && (!sites || !insns)) plugin_contract_broken(service, "missing site or instruction array");
    for (int i = 0; i < count; i++) {
        const uint32_t w = insns[i], op = w >> 26, rt = (w >> 16) & 31;
        // Opcode 1 covers several branches told apart by rt: 0 is BLTZ and 1 is BGEZ. 0x04410002
        // has opcode 1 and rt 1, so it is taken as BGEZ, while the linking forms with rt 16 or 17
        // are refused.
        const bool regimm = op == 1 && (rt == 0 || rt == 1);
        const bool blez_bgtz = (op == 6 || op == 7) && rt == 0;
        if (!regimm && !blez_bgtz) plugin_contract_broken(service, "instruction is not a BLTZ, BGEZ, BLEZ or BGTZ");
    }
    for (int i = 0; i < count; i++) {
        ws_nclip_sites[i] = {sites[i] & 0x1FFFFFFFu, insns[i]};
        // A new list drops all earlier marks, so previous sites must be marked again after each
        // registration.
        ws_nclip_previous[i] = 0;
    }
    ws_nclip_site_count = count;
    ws_nclip_rescues = 0;
    if (count > 0) g_psx_ws_site_rules_on = 1;
}

void psx_mod_set_native_wide_nclip_previous_site(uint32_t site, uint32_t insn) {
    if (const WsSiteRecord* r = ws_first_match(ws_nclip_sites, ws_nclip_site_count, site, insn)) {
        // The match points into ws_nclip_sites, so the pointer difference is the record index.
        // With duplicate records the first is marked, which is also the one ws_nclip_site_match
        // finds.
        ws_nclip_previous[r - ws_nclip_sites] = 1;
        return;
    }
    plugin_contract_broken("psx_mod_set_native_wide_nclip_previous_site", "site is not registered");
}

uint64_t gpu_ws_native_wide_nclip_rescues() { return ws_nclip_rescues; }

int ws_nclip_zero_site_match(uint32_t pc, uint32_t insn) {
    return ws_first_match(ws_nclip_zero_sites, ws_nclip_zero_site_count, pc, insn) ? 1 : 0;
}

// Leaves *previous untouched when no record matches, and accepts a null pointer from callers that
// don't need the flag.
int ws_nclip_site_match(uint32_t pc, uint32_t insn, int* previous) {
    const WsSiteRecord* r = ws_first_match(ws_nclip_sites, ws_nclip_site_count, pc, insn);
    if (!r) return 0;
    if (previous) *previous = ws_nclip_previous[r - ws_nclip_sites];
    return 1;
}
