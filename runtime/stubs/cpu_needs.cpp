// Weak stand-ins for the CPU's neighbours that are not built yet: BIOS backend activation, the
// bail ledger, kernel bless, load timing and the stall model, the GTE register backing, the
// native-code pipeline and diagnostics. The real subsystems replace them at link time.
#include "runtime/stubs/cpu_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/cpu_dispatch.h"
#include "psx/stub.h"

namespace {
const PsxBiosBackend* s_active_backend = nullptr;
}  // namespace

// ---- BIOS backend registry: one active backend ----
KESTRIVEL_STUB int32_t g_psx_dispatch_depth = 0;
KESTRIVEL_STUB int32_t g_call_unit_depth = 0;
KESTRIVEL_STUB int psx_bios_register(const PsxBiosBackend* backend) { return backend ? 1 : 0; }
KESTRIVEL_STUB int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend) return 0;
    s_active_backend = backend;
    return 1;
}
KESTRIVEL_STUB void psx_dispatch(CPUState* cpu, uint32_t pc) {
    if (s_active_backend && s_active_backend->dispatch) s_active_backend->dispatch(cpu, pc);
}
KESTRIVEL_STUB uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    if (s_active_backend && s_active_backend->dispatch_call) return s_active_backend->dispatch_call(cpu, pc, return_pc);
    return 0;
}
KESTRIVEL_STUB uint32_t psx_bios_active_crc32() { return 0; }
KESTRIVEL_STUB int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

// ---- Bail ledger (a counter until the boot backend lands), kernel bless ----
KESTRIVEL_STUB uint64_t g_psx_bail_count = 0;
KESTRIVEL_STUB void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) { ++g_psx_bail_count; }
KESTRIVEL_STUB int psx_kernel_patch_range_ends_at(uint32_t) { return 0; }
KESTRIVEL_STUB int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
KESTRIVEL_STUB void psx_kernel_bless_note_range(uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_kernel_bless_resync_after_restore() {}

// ---- Lockstep and data shards off ----
KESTRIVEL_STUB uint32_t g_ls_mode = 0;
KESTRIVEL_STUB uint32_t g_ls_replay_active = 0;
KESTRIVEL_STUB uint32_t g_ds_recording = 0;

// ---- precise geometry does nothing ----
KESTRIVEL_STUB void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_store(CPUState*, uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_alu(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_muldiv(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_cop2(CPUState*, uint32_t) {}
KESTRIVEL_STUB void pgxp_invalidate_word(uint32_t) {}

// ---- Native code pipeline: no shards; resident CRC 0; function-pointer log off ----
KESTRIVEL_STUB int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
KESTRIVEL_STUB int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
KESTRIVEL_STUB int overlay_loader_is_candidate(uint32_t) { return 0; }
KESTRIVEL_STUB uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* flag) {
    if (flag) *flag = 0;
    return 0;
}
KESTRIVEL_STUB int overlay_fp_enabled() { return 0; }
KESTRIVEL_STUB void overlay_loader_note_code_write() {}
KESTRIVEL_STUB void overlay_loader_active_write_check(uint32_t, uint32_t) {}
KESTRIVEL_STUB int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
KESTRIVEL_STUB void overlay_loader_shadow_scheduler_escape_fixup() {}
KESTRIVEL_STUB void overlay_loader_resync_validation_after_restore() {}

// ---- Netplay ----
KESTRIVEL_STUB uint32_t psx_netplay_rb_recover_null_pc(CPUState*) { return 0; }

// ---- Debug server and diagnostics ----

// ---- Mod runtime: no hooks ----
KESTRIVEL_STUB uint32_t g_psx_mod_function_entry_hooks = 0;
KESTRIVEL_STUB uint32_t g_psx_mod_instruction_hooks = 0;

// ---- Reference runtime off ----
KESTRIVEL_STUB int source_gpu_runtime_active() { return 0; }

// ---- LLE scheduler not available yet ----
KESTRIVEL_STUB int psx_lle_change_thread(CPUState*, uint32_t, uint32_t) { return -1; }
