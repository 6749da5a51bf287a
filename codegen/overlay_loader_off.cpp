// No shard loader in this build: nothing runs natively, no page is watched, no shadow comparison.
#include "codegen/overlay_loader.h"
#include "psx/cpu_state.h"

int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* flag) {
    if (flag) *flag = 0;
    return 0;
}
uint32_t overlay_loader_native_inprogress() { return 0; }
void overlay_loader_note_code_write() {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore() {}
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup() {}
