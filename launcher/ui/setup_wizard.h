// The first-run setup wizard and its progress modal: the readiness questions it asks the model and
// the texts it derives from them every frame.
#pragma once

#include <cstddef>

struct LauncherModel;

// True when word occurs in text, folding only A..Z; an empty text gives false.
bool setup_plat_contains_ci(const char* text, const char* word);
// 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, 0 other (also for null).
int setup_platform_class(const char* platform);
// Why "Continue to launcher" is disabled, or null when nothing blocks it.
const char* setup_finish_blocker(const LauncherModel* model);
// The status text shortened to fit max_height at wrap width, with "…" when shortened; needs a
// current Dear ImGui font.
void setup_fit_status(const char* text, float wrap_width, float max_height, char* out, size_t out_size);
