// The state-capture hook record and the pending flag of save-state requests.
#include "psx/state_hooks.h"

#include "psx/cpu_state.h"

QuietSwitch<uint32_t> g_psx_savestate_pending{0};

namespace {
void no_poll(CPUState*, uint32_t) {}
void no_scope(int32_t) {}
}  // namespace

PsxStateHooks psx_state_hooks_defaults() { return PsxStateHooks{no_poll, no_poll, no_scope}; }

PsxStateHooks g_state_hooks = psx_state_hooks_defaults();
