// The per-title field-of-view scale, [video] fov_scale in game.toml. Start-up keeps it as the
// base of the scale it hands the GTE (gte_set_fov_scale); the user's settings and the
// environment may replace it.
#pragma once

// The scale (greater than 0, at most 8); 1.0 when the file has none or cannot give a valid one,
// which is said on standard error.
double psx_projection_scale_load_config(const char* game_toml_path);
