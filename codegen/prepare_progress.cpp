// The stdout lines of an unattended prepare run: "progress <fraction> <text>", never going back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/log.h"

namespace {

// One bar for the whole process: generate and the rebuild each fill their part of it.
float s_shown = 0.0f;

}  // namespace

void host_prepare_progress_restart() { s_shown = 0.0f; }

void host_prepare_progress(void* context, float fraction, const char* text) {
    float& shown = s_shown;
    float f = std::isfinite(fraction) ? fraction : 0.0f;
    f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
    if (const ProgressRange* range = static_cast<const ProgressRange*>(context)) f = range->base + f * range->span;
    if (f > shown) shown = f;
    char line[300];
    copy_text(line, sizeof line, text ? text : "");
    for (char* p = line; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    platform::log_raw_stdout("progress %.2f %s\n", double(shown), line);
}

void host_prepare_fail(int exit_code, const char* text) {
    platform::log_raw("kestrivel-codegen: prepare failed: %s\n", text ? text : "");
    std::fflush(stdout);
    std::exit(exit_code);
}
