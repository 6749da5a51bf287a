// Precise-geometry session set-up: the player's settings, the PSX_* overrides, a mod's PGXP request
// and the built-in enhancement's correction request merged into the switches of PGXP, the GTE's
// geometry correction and the GPU's texture correction, once per game session.
#pragma once

struct PgxpSessionSettings {
    int geometry_correction;
    int perspective_texturing;
    int cpu_mode;
    float tolerance;
    int position_fallback;
    int tolerance_set;          // by the player
    int position_fallback_set;  // by the player
    int preserve_projection;
    int mod_only;  // PGXP features follow mod requests only
    int netplay;
    int geometry_set;  // by the player
    int texture_set;   // by the player
};

struct PgxpSessionResult {
    int geometry, texture, cpu_mode, culling;
};

// What the arm saw, for the start-up notice and tests; -1 marks an unset override.
struct PgxpSessionReport {
    int geometry_setting, texture_setting, cpu_mode_setting;
    int env_geometry, env_texture, env_cpu_mode, env_culling;
    int mod_request, mod_cpu_mode, mod_culling;
    int mod_only, netplay, geometry_set, texture_set;
    int builtin_present, builtin_geometry, builtin_texture;
};

// The built-in PGXP enhancement's correction request.
void psx_pgxp_session_request_corrections(int geometry, int texture);
// Clears the mod and built-in requests between game sessions.
void psx_pgxp_session_reset();
// Applies the session's choices; report may be null. Returns r.
PgxpSessionResult* psx_pgxp_session_arm(PgxpSessionResult* r, const PgxpSessionSettings* s,
                                        PgxpSessionReport* report);

// The built-in "psx.enhancement.pgxp" enhancement's activation with its option texts (null when an
// option is missing): "culling" and "cpu_mode" count when "true", "geometry" and "perspective"
// unless "false".
void builtin_pgxp_activate(const char* culling, const char* cpu_mode, const char* geometry, const char* perspective);
