// The OpenGL renderer's post effects as the debug server shows them: post anti-aliasing, the
// user preset, bloom and temporal blending.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "platform/input_file.h"
#include "render/opengl_present.h"

namespace {

// A decimal number read right after the key's colon; the fallback when the key is missing.
double get_number(const char* line, const char* key, double fallback) {
    // Searching with the quotes keeps a key from matching inside a longer one. The buffer has room
    // for a key of up to 45 characters.
    char quoted[48];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = std::strstr(line, quoted);
    if (!p) return fallback;
    p += std::strlen(quoted);
    while (*p == ' ' || *p == ':') ++p;
    // strtod leaves end at p when it finds no number, and the fallback is returned instead of a
    // misleading 0. Quotes are not skipped after the colon, so a number sent as a string, such as
    // "0.5", also gives the fallback.
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? fallback : v;
}

}  // namespace

// A missing or negative mode leaves the setting alone and just queries it. The mode in the reply
// is read back from the renderer after the change.
void cmd_post_aa(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_post_aa(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), static_cast<unsigned long long>(gl_renderer_post_aa_passes()),
                          gl_renderer_post_aa_gpu_us());
}

// Loads a preset when "path" is given, then describes the current chain in either case. An empty
// path skips the file check and still goes to the renderer; a request without the key changes
// nothing.
void cmd_post_shader(int id, const char* line) {
    char path[512];
    if (json_get_str(line, "path", path, sizeof path)) {
        // A shader is read, never written: it only has to be a regular file.
        if (path[0]) {
            // An empty string means the file is accepted, any other text is the reason against it.
            // A refusal returns before the renderer is called, so the current preset stays.
            if (const std::string why = platform::input_file_refusal(path); !why.empty()) {
                char name[1100];
                // The path comes from the request and is repeated inside a JSON string, so it has
                // to be escaped. At two characters for each of at most 511, it takes 1022 of the
                // 1100 bytes.
                json_escape_string(name, sizeof name, path);
                return debug_reply_error(id, ("post shader refused (" + std::string(name) + " " + why + ")").c_str());
            }
        }
        gl_renderer_set_post_shader(path);
    }
    char chain[1536];
    // The renderer writes ready-made JSON members without outer braces, and they go into the reply
    // as they are. If it reports failure the text is not used, and a short error is sent in its
    // place.
    if (!gl_renderer_post_shader_debug(chain, sizeof chain)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"post shader diagnostics exceed response capacity\"}",
                              id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_renderer_post_shader_loaded(), chain);
}

// One renderer call takes the new values and fills the report. Missing numbers are passed as -1,
// and the strength and threshold in the reply come from the report, not from the request.
void cmd_bloom(int id, const char* line) {
    const float strength = float(get_number(line, "strength", -1.0));
    const float threshold = float(get_number(line, "threshold", -1.0));
    GlBloomReport r{};
    gl_renderer_bloom_debug(strength, threshold, json_get_int(line, "time", 0), &r);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, double(r.strength), double(r.threshold), static_cast<unsigned long long>(r.runs),
                          static_cast<unsigned long long>(r.timed_runs), r.mean_us,
                          static_cast<unsigned long long>(r.timed_generated_runs), r.mean_generated_us,
                          static_cast<unsigned long long>(r.reused_passes));
}

// Read-only; the figures come from two renderer queries. Source 1 is named "flip", and every other
// value is shown as "vblank".
void cmd_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, valid = 0, source = 0, period = 0;
    double host_hz = 0.0, target_hz = 0.0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &period, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, enabled, suspended, valid, host_hz, target_hz, static_cast<unsigned long long>(swaps),
                          source == 1 ? "flip" : "vblank", period, static_cast<unsigned long long>(captures),
                          static_cast<unsigned long long>(duplicates));
}
