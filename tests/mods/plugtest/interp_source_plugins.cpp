// Test plugin "test.interp_source", registered before main only when PLUGTEST_INTERP_SOURCE is set:
// at activation it asks for temporal blending at the display's rate from the source the variable
// names (0 every guest VBlank, 1 guest frame flips).
#include <cstdlib>

#include "host/mod_frame_interpolation.h"
#include "mods/mod_packages/mod_registries.h"

namespace {

void activation() {
    psx_mod_set_frame_interpolation(0);
    psx_mod_set_frame_interpolation_source(unsigned(std::atoi(std::getenv("PLUGTEST_INTERP_SOURCE"))));
}

const bool s_registered = [] {
    if (!std::getenv("PLUGTEST_INTERP_SOURCE")) return false;
    KestrivelV4::mod_register_activation_plugin("test.interp_source", activation);
    return true;
}();

}  // namespace
