// Route captures are not part of this build: the observer never starts, so a capture directory
// keeps a route from being admitted.
#include "platform/log.h"
#include "psx/input_route_observer.h"

namespace {

bool unavailable() {
    platform::log_error("input route capture is not available in this build");
    return false;
}

}  // namespace

bool input_route_observer_init(uint32_t) { return unavailable(); }
bool input_route_observer_dualshock_init(uint32_t) { return unavailable(); }
