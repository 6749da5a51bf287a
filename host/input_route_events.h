// The console events an input route asks for, performed on the drive.
#pragma once

#include <cstddef>
#include <cstdint>

// Kind 2 opens the tray, 3 closes it, 4 mounts roster disc `disc` from `path`; nonzero on success,
// else the reason in the buffer. Every event leaves a receipt with the route session.
int input_route_apply_event(uint32_t kind, uint32_t disc, const char* path, char* reason, size_t reason_size);
