/*
 * Connects plugin ids to native callbacks that read a package's options as text, convert them and
 * hand the results to the host. Registration runs during static initialisation through
 * s_registered and may be repeated by calling psx_register_builtin_plugins. Activation callbacks
 * pass on the settings; four plugins also register a change callback, which repeats the same
 * request function and then applies the result to the running program. No option values are cached
 * here, so each request reads its settings afresh. Plugin ids such as psx.cd-speed are separate
 * from the package names used to look up options, such as psx.enhancement.cd-speed.
 */
#include "mods/runtime/builtin_plugins.h"

#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/host_enhancement_requests.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/plugin_options.h"
#include "platform/log.h"
#include "psx/memory.h"
#include "psx/pgxp_session.h"

namespace {

// An option of a package's feature; a missing value, or one that does not fit the buffer, is "".
template <size_t N>
std::string option(const char* package, const char* feature, const char* key) {
    // Zero filling makes the result an empty string when the call writes nothing into the buffer.
    char buffer[N] = {};
    psx_mod_option_value(package, feature, key, buffer, N);
    return buffer;
}

// Names no package or feature, so the answer depends on which one is current at the time of the
// call. The found flag separates a missing option from one set to empty text.
template <size_t N>
std::string current_option(const char* key, bool* found = nullptr) {
    char buffer[N] = {};
    const int got = psx_mod_current_option_value(key, buffer, N);
    if (found) *found = got != 0;
    return buffer;
}

// A whole-text decimal above 0, else the fallback.
uint32_t positive_or(const std::string& text, uint32_t fallback) {
    // Nine digits reach at most 999,999,999, which fits in 32 bits, so the loop below needs no
    // overflow test.
    if (text.empty() || text.size() > 9) return fallback;
    uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return fallback;
        v = v * 10 + uint32_t(c - '0');
    }
    // Zero counts as unusable: "0" and "000" give the fallback, while "008" gives 8.
    return v ? v : fallback;
}

// Only the exact text "true" selects the uncapped mode, passed as 0. The other branch cannot
// produce that 0 by accident, because positive_or with fallback 4 is at least 1.
void fast_loading_activate() {
    const char* p = "psx.enhancement.fast-loading";
    const char* f = "fast-loading";
    if (option<16>(p, f, "uncapped") == "true")
        psx_mod_set_load_acceleration(0, 0);
    else
        psx_mod_set_load_acceleration(positive_or(option<32>(p, f, "multiplier"), 4), 0);
}

// One of the two arguments is 0 and the other is positive. Multiplier "8" gives (8, 0); instant
// mode with an empty budget gives (0, 32).
void cd_speed_activate() {
    const char* p = "psx.enhancement.cd-speed";
    const char* f = "cd-speed";
    if (option<16>(p, f, "instant") == "true")
        psx_mod_set_disc_speed(0, positive_or(option<32>(p, f, "instant_budget"), 32));
    else
        psx_mod_set_disc_speed(positive_or(option<32>(p, f, "multiplier"), 4), 0);
}

void debug_server_activate() { debug_server_request(1); }

// The option texts go on unparsed. The strings are temporaries that die at the end of the
// statement, so the pointers are valid only during the call.
void pgxp_activate() {
    const char* p = "psx.enhancement.pgxp";
    const char* f = "pgxp";
    builtin_pgxp_activate(option<16>(p, f, "culling").c_str(), option<16>(p, f, "cpu_mode").c_str(),
                          option<16>(p, f, "geometry").c_str(), option<16>(p, f, "perspective").c_str());
}

void bezel_activate() {
    char path[1024] = {};
    // A failed lookup and an empty path are treated alike: a log line is written and no artwork is
    // set.
    if (!psx_mod_current_resource_path("artwork", path, sizeof path) || !*path) {
        platform::log_raw_stdout("kestrivel: bezel artwork enabled with no image selected\n");
        return;
    }
    psx_mod_set_bezel_artwork(path);
}

void ram_8mb_activate() { psx_mod_set_main_ram_8mb(1); }

void hd_textures_activate() {
    // A missing replacements option counts as on, which is why found is needed; once present, only
    // "true" keeps it on. Dumping is the opposite case and stays off unless the option says
    // "true".
    bool replacements_found = false;
    const std::string replacements = current_option<16>("replacements", &replacements_found);
    const bool dump = current_option<16>("dump") == "true";
    psx_mod_set_hd_texture_pack("pack", !replacements_found || replacements == "true", dump);
}

// Serves both activation and option changes, so it must gather the full set of CRT settings and
// not just the one that changed.
void crt_filter_request() {
    const char* p = "psx.enhancement.crt-filter";
    const char* f = "crt-filter";
    psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(option<32>(p, f, "screen_model").c_str()),
                             psx_host_enh_parse_tristate(option<16>(p, f, "scanlines").c_str()),
                             psx_host_enh_parse_strength(option<16>(p, f, "scanline_strength").c_str()));
}

void image_filtering_request() {
    const char* p = "psx.enhancement.image-filtering";
    const char* f = "image-filtering";
    psx_host_enh_request_image(psx_host_enh_parse_smoothing(option<16>(p, f, "smoothing").c_str()),
                               psx_host_enh_parse_texture_filter(option<16>(p, f, "texture_filtering").c_str()),
                               psx_host_enh_parse_fmv_filter(option<16>(p, f, "fmv_filtering").c_str()));
    // Dithering travels in its own request, so a change to this function has to keep both calls
    // for the settings to stay together.
    psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(option<16>(p, f, "dithering").c_str()));
}

void enhanced_audio_activate() { psx_host_enh_request_audio(); }

// Registered for activation only, so a changed buffer or interval is not picked up by a change
// callback here.
void rewind_activate() {
    const char* p = "psx.feature.rewind";
    const char* f = "rewind";
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(option<16>(p, f, "buffer").c_str()),
                                psx_host_enh_parse_rewind_interval(option<16>(p, f, "interval").c_str()));
}

void internal_resolution_request() {
    const char* p = "psx.enhancement.internal-resolution";
    const char* f = "internal-resolution";
    psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(option<16>(p, f, "resolution").c_str()));
    // The dynamic resolution tristate is passed one higher than its parsed value, unlike the
    // tristates elsewhere in this file: a parsed 1 is sent as 2.
    psx_host_enh_request_resolution_options(
        psx_host_enh_parse_resolution_min(option<16>(p, f, "minimum").c_str()),
        psx_host_enh_parse_supersample(option<16>(p, f, "supersample").c_str()),
        psx_host_enh_parse_tristate(option<16>(p, f, "dynamic_resolution").c_str()) + 1);
}

// 1..200 as written, else 25.
int bloom_strength(const std::string& text) {
    // Fallback 0 puts unreadable text outside the accepted range, so one test covers both cases.
    // Values are not clamped: "200" gives 200 but "201" gives 25.
    const uint32_t v = positive_or(text, 0);
    return v >= 1 && v <= 200 ? int(v) : 25;
}

void post_processing_request() {
    const char* p = "psx.enhancement.post-processing";
    const char* f = "post-processing";
    const int shader = psx_host_enh_parse_tristate(option<32>(p, f, "shader").c_str());
    char path[4096] = {};
    // The shader file is looked up only when the option parses to 1; otherwise the path stays
    // empty.
    if (shader == 1) psx_mod_current_resource_path("shader", path, sizeof path);
    psx_host_enh_request_post(psx_host_enh_parse_post_aa(option<32>(p, f, "antialiasing").c_str()),
                              psx_host_enh_parse_tristate(option<32>(p, f, "bloom").c_str()),
                              bloom_strength(option<32>(p, f, "bloom_strength")), shader, path);
}

// The arguments are ignored because the request rereads every option. It has to come before the
// live step, which would otherwise run without the new values.
int crt_filter_changed(const char*, const char*) {
    crt_filter_request();
    psx_host_enh_apply_live();
    return 1;
}

int image_filtering_changed(const char*, const char*) {
    image_filtering_request();
    psx_host_enh_apply_live();
    return 1;
}

int post_processing_changed(const char*, const char*) {
    post_processing_request();
    psx_host_enh_apply_live();
    return 1;
}

// Resolution has its own live step, distinct from the one the other three change callbacks use.
int internal_resolution_changed(const char*, const char*) {
    internal_resolution_request();
    psx_host_enh_apply_resolution_live();
    return 1;
}

// The comma expression exists for its side effect: registration happens while this object is
// initialised, before any explicit call.
const bool s_registered = (psx_register_builtin_plugins(), true);

}  // namespace

extern "C" {

void psx_register_builtin_speed_plugins() {
    psx_mod_register_activation_plugin("psx.fast-loading", fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", cd_speed_activate);
}

void psx_register_builtin_debug_plugin() { psx_mod_register_activation_plugin("psx.debug-server", debug_server_activate); }

void psx_register_builtin_pgxp_plugin() { psx_mod_register_activation_plugin("psx.pgxp", pgxp_activate); }

void psx_register_builtin_bezel_plugin() { psx_mod_register_activation_plugin("psx.bezel", bezel_activate); }

void psx_register_builtin_ram_plugins() { psx_mod_register_activation_plugin("psx.8mb-ram", ram_8mb_activate); }

void psx_register_builtin_hd_textures_plugin() {
    psx_mod_register_activation_plugin("psx.hd-textures", hd_textures_activate);
}

// Both callbacks are registered under one id, which ties live changes to the same plugin as
// activation.
void psx_register_builtin_crt_filter_plugin() {
    psx_mod_register_activation_plugin("psx.crt-filter", crt_filter_request);
    psx_mod_register_option_changed_plugin("psx.crt-filter", crt_filter_changed);
}

void psx_register_builtin_image_filtering_plugin() {
    psx_mod_register_activation_plugin("psx.image-filtering", image_filtering_request);
    psx_mod_register_option_changed_plugin("psx.image-filtering", image_filtering_changed);
}

void psx_register_builtin_enhanced_audio_plugin() {
    psx_mod_register_activation_plugin("psx.enhanced-audio", enhanced_audio_activate);
}

void psx_register_builtin_rewind_plugin() { psx_mod_register_activation_plugin("psx.rewind", rewind_activate); }

void psx_register_builtin_internal_resolution_plugin() {
    psx_mod_register_activation_plugin("psx.internal-resolution", internal_resolution_request);
    psx_mod_register_option_changed_plugin("psx.internal-resolution", internal_resolution_changed);
}

void psx_register_builtin_post_processing_plugin() {
    psx_mod_register_activation_plugin("psx.post-processing", post_processing_request);
    psx_mod_register_option_changed_plugin("psx.post-processing", post_processing_changed);
}

// Also runs as part of initialising s_registered, so it must not depend on that value; the cast
// only marks the variable as used.
void psx_register_builtin_plugins() {
    (void)s_registered;
    psx_register_builtin_speed_plugins();
    psx_register_builtin_debug_plugin();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
    psx_register_builtin_post_processing_plugin();
}
}
