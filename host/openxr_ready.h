// The OpenXR readiness receipt (PSX_OPENXR_READY_FILE): a small JSON file written once the game is
// ready for a VR session, or once a requested state load failed, for a launcher that waits for it.
#pragma once

#include <cstdint>

struct OpenxrReadyLoadRequest {
    uint64_t counter;
    uint64_t execution_generation;
    int slot;
    uint32_t status_generation;
    const char* error;
};
extern OpenxrReadyLoadRequest g_openxr_ready_load_request;
// Incremented by the host for each run; never 0 once a run started.
extern uint64_t g_openxr_ready_execution_generation;

// Records a state-load request of the run (error null when it was staged).
void openxr_ready_record_load_request(int slot, const char* error);
// Every VBlank.
void openxr_ready_report_tick(uint64_t frame);
