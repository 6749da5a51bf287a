// The audit observer of an input route: checks each delivered record against the route and writes
// the capture files into the capture directory.
#pragma once

#include <cstdint>

// Starts the observer for a route of `frames` records; false when it cannot run.
bool input_route_observer_init(uint32_t frames);
bool input_route_observer_dualshock_init(uint32_t frames);
