// The shard loader's hook record (see psx/overlay_hooks.h).
#include "psx/overlay_hooks.h"

#include "psx/cpu_state.h"

namespace {

int not_native(CPUState*, uint32_t) { return 0; }
int no_candidate(uint32_t) { return 0; }
uint32_t no_resident_code(uint32_t, uint8_t* flag) {
    if (flag) *flag = 0;
    return 0;
}
void nothing() {}
void no_write_check(uint32_t, uint32_t) {}
void no_escape_fixup(uint64_t) {}
int no_shadow_bail() { return 0; }  // also: no shadow comparison runs
void no_misses(uint64_t outside[13], uint64_t kernel_window[13]) {
    for (int i = 0; i < 13; ++i) outside[i] = kernel_window[i] = 0;
}

constexpr PsxOverlayHooks kDefaults = {
    .dispatch = not_native,
    .call_native = not_native,
    .is_candidate = no_candidate,
    .resident_crc_at = no_resident_code,
    .note_code_write = nothing,
    .active_write_check = no_write_check,
    .resync_validation_after_restore = nothing,
    .shadow_escape_fixup = no_escape_fixup,
    .shadow_native_thread_switch_bail = no_shadow_bail,
    .shadow_scheduler_escape_fixup = nothing,
    .shadow_diff_active = no_shadow_bail,
    .get_miss_reasons = no_misses,
};

}  // namespace

PsxOverlayHooks g_overlay_hooks = kDefaults;
QuietSwitch<uint32_t> g_overlay_loader_active{0};
decltype(g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles;
int32_t g_shadow_mmio_watch = 0;

PsxOverlayHooks psx_overlay_hooks_defaults() { return kDefaults; }
