// The host state mods own at the start of every game session: mod pad sources and transforms
// dropped, the title's save-state and rewind blocks lifted, save states bound to the committed mod
// content, texture banks and the mod arenas kept, and the plan's plugins activated.
#include "host/mod_session_state.h"

#include <string>

#include "mods/controller_sources.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/texture_bank_sessions.h"
#include "mods/texture_banks.h"
#include "platform/log.h"
#include "psx/mod_arenas.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "render/opengl_renderer.h"

bool begin_session_mod_state(bool) {
    mod_controller_source_reset();
    mod_pad_transform_reset();
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    std::string scope, error;
    if (!KestrivelV4::mod_runtime_savestate_scope(scope, &error) || !savestate_set_content_scope(scope.c_str())) {
        savestate_set_content_scope("invalid");
        platform::log_raw("kestrivel: cannot establish save-state scope: %s\n", error.c_str());
        return false;
    }
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
    mod_texture_banks_set_renderer_forget(gl_renderer_forget_texture_bank_range);
    if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        platform::log_raw("kestrivel: cannot reset enhancement resources at session start\n");
        return false;
    }
    KestrivelV4::mod_runtime_activate_plugins();
    const std::string activation = KestrivelV4::mod_runtime_activation_error();
    if (!activation.empty()) {
        platform::log_raw("kestrivel: %s\n", activation.c_str());
        return false;
    }
    return true;
}
