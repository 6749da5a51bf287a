// Test plugins, registered before main as the built-in ones are: two with callbacks and one that
// only carries the function-override marker.
#include "mods/mod_packages/mod_registries.h"

namespace {

void on_activation() {}
void on_savestate() {}
void on_vblank() {}

const bool s_registered = [] {
    KestrivelV4::mod_register_activation_plugin("test.alpha", on_activation);
    KestrivelV4::mod_register_savestate_plugin("test.alpha", on_savestate);
    KestrivelV4::mod_register_vblank_plugin("test.beta", on_vblank);
    KestrivelV4::mod_register_function_override_marker("test.marker");
    return true;
}();

}  // namespace
