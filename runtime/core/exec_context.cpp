// The CPU's execution state that exception delivery saves and restores (see psx/exceptions.h).
#include "psx/exceptions.h"

uint32_t g_exec_phase = 0;
uint32_t g_dirty_interp_active = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
uint32_t g_psx_call_bail = 0;
int32_t g_psx_dispatch_depth = 0;
int32_t g_call_unit_depth = 0;
uint32_t g_precise_mode = 0;
uint64_t g_psx_bail_anomaly = 0;
