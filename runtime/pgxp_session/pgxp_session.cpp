// The precise-geometry session set-up and the built-in enhancement's request.
#include "psx/pgxp_session.h"

#include <cstring>

#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/pgxp.h"
#include "psx/switches.h"

namespace {

// Settles which precise-geometry switches a session runs with, from overrides, player settings, a
// mod's request and the built-in request. Requests are left beforehand, in the tracker and in the
// static state here, and arming consumes them, so one request serves one arming. The outcome is
// then pushed to the tracker, the GTE and the GPU and handed back with an optional report of the
// inputs.
struct BuiltinRequest {
    int present = 0;
    int geometry = 0;
    int texture = 0;
};
BuiltinRequest s_builtin;

bool is_text(const char* v, const char* text) { return v && std::strcmp(v, text) == 0; }

// One correction switch: override, the player's choice, the built-in request, mod-only, or the
// setting together with the mod's request.
int decide_correction(int env, int setting, int player_set, int mod_request, int builtin_present, int builtin_value,
                      int mod_only) {
    // A negative env means no override. With a mod request and a built-in value of 0 the result is
    // 0 even if the setting is 1, unless the player chose it.
    if (env >= 0) return env;
    if (player_set) return setting ? 1 : 0;
    if (mod_request && builtin_present) return builtin_value ? 1 : 0;
    if (mod_only) return mod_request ? 1 : 0;
    return setting || mod_request ? 1 : 0;
}

}  // namespace

void psx_pgxp_session_request_corrections(int geometry, int texture) {
    s_builtin.present = 1;
    s_builtin.geometry = geometry ? 1 : 0;
    s_builtin.texture = texture ? 1 : 0;
}

void psx_pgxp_session_reset() {
    pgxp_mod_request(0, 0, 0);
    s_builtin.present = 0;
}

PgxpSessionResult* psx_pgxp_session_arm(PgxpSessionResult* r, const PgxpSessionSettings* s,
                                        PgxpSessionReport* report) {
    // Returning here leaves pending requests unconsumed.
    if (!r || !s) return r;
    const PsxSwitches::Pgxp& env = psx_switches().pgxp;
    int mod_cpu = 0, mod_cull = 0;
    const int mod_request = pgxp_mod_request_take(&mod_cpu, &mod_cull);
    const int builtin_present = s_builtin.present;
    s_builtin.present = 0;

    PgxpSessionResult out{};
    out.geometry = decide_correction(env.geometry_correction, s->geometry_correction, s->geometry_set, mod_request,
                                     builtin_present, s_builtin.geometry, s->mod_only);
    out.texture = decide_correction(env.perspective_texturing, s->perspective_texturing, s->texture_set, mod_request,
                                    builtin_present, s_builtin.texture, s->mod_only);
    if (env.cpu_mode >= 0)
        out.cpu_mode = env.cpu_mode;
    else if (mod_request && mod_cpu)
        out.cpu_mode = 1;
    else
        out.cpu_mode = s->mod_only ? 0 : (s->cpu_mode ? 1 : 0);
    // Netplay or missing geometry correction forces culling off, ahead of even the override.
    if (s->netplay || !out.geometry)
        out.culling = 0;
    else if (env.culling >= 0)
        out.culling = env.culling;
    else
        out.culling = mod_request ? mod_cull : 0;

    // These are set on each arming, so values from an earlier session do not linger.
    pgxp_set_tolerance(s->tolerance_set ? s->tolerance : 0.5f);
    pgxp_set_position_fallback(s->position_fallback_set ? s->position_fallback : 1);
    pgxp_set_preserve_projection(s->preserve_projection);
    pgxp_set_culling(out.culling);
    gte_geometry_correction_set(out.geometry);
    gpu_texture_correction_set(out.texture);
    pgxp_set_cpu_mode(out.cpu_mode);

    *r = out;
    if (report) {
        *report = {s->geometry_correction ? 1 : 0,
                   s->perspective_texturing ? 1 : 0,
                   s->cpu_mode ? 1 : 0,
                   env.geometry_correction,
                   env.perspective_texturing,
                   env.cpu_mode,
                   env.culling,
                   mod_request,
                   mod_cpu,
                   mod_cull,
                   s->mod_only ? 1 : 0,
                   s->netplay ? 1 : 0,
                   s->geometry_set ? 1 : 0,
                   s->texture_set ? 1 : 0,
                   builtin_present,
                   s_builtin.geometry,
                   s_builtin.texture};
    }
    return r;
}

// The defaults differ: culling and CPU mode need exactly "true", while geometry and perspective
// stay on unless the text is exactly "false". Null therefore enables the latter two.
void builtin_pgxp_activate(const char* culling, const char* cpu_mode, const char* geometry, const char* perspective) {
    pgxp_mod_request(1, is_text(cpu_mode, "true"), is_text(culling, "true"));
    psx_pgxp_session_request_corrections(!is_text(geometry, "false"), !is_text(perspective, "false"));
}
