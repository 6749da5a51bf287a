// Resident packs (mod files held in memory and served in place of disc reads) as the debug server
// reports them.
#pragma once

#include <cstddef>

// The packs' status as a JSON array; its length, or 0 when it does not fit in cap.
size_t psx_resident_status_json(char* buf, size_t cap);
// The read events of frames frame_lo..frame_hi (-1: no bound), at most count, as the object
// {"total","capacity","entries"}; its length, or 0 when it does not fit in cap.
size_t psx_resident_events_json(char* buf, size_t cap, long long frame_lo, long long frame_hi, int count);
