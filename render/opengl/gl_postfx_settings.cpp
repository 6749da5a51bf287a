// Post-effect settings, slot loading and the switches the drawing code keeps for the effects.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/log.h"
#include "platform/text.h"
#include "psx/gte.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

PfxStage s_pfx[kPfxSlots];
float s_bloom = 0.0f, s_bloom_thr = 0.55f;
int s_post_aa = 0, s_pfx_depth_on = 0;
char s_pfx_user_path[1024] = "";
char s_pfx_user_status[192] = "";
uint64_t s_pfx_builds = 0, s_pfx_reused = 0, s_bloom_passes = 0, s_paa_passes = 0;

namespace {

// Set once the environment has supplied the path; from then on the setting's path is ignored.
int s_pfx_user_env = 0;
// Live uniforms are set from any thread; presents copy them out under the lock.
std::mutex s_pfx_live_lock;
// The first s_pfx_nlive entries are in use. Entries are updated or appended but not removed.
PfxLiveUniform s_pfx_live[16];
int s_pfx_nlive = 0;

// The user slot has no name because its chain comes from a file.
const char* const kSlotNames[kPfxSlots] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

// Null for a slot that is not parsed yet or has been switched off, so callers can ask for its
// needs without further checks.
const PfxChain* loaded_chain(int slot) {
    const PfxStage& st = s_pfx[slot];
    return st.loaded && !st.off ? &st.chain : nullptr;
}


}  // namespace

// Copies all four components under the lock, so a value being set on another thread cannot arrive
// half old and half new. On false, v is untouched.
bool pfx_live_lookup(const char* name, float v[4]) {
    std::lock_guard<std::mutex> lock(s_pfx_live_lock);
    for (int i = 0; i < s_pfx_nlive; ++i)
        if (!std::strcmp(s_pfx_live[i].name, name)) {
            std::memcpy(v, s_pfx_live[i].v, sizeof s_pfx_live[i].v);
            return true;
        }
    return false;
}

// Only parses; run_slot builds the programs when the slot first runs. A failure sets off, which
// lasts until the user path is set again or the context is forgotten.
int pfx_stage_load(int slot) {
    PfxStage& st = s_pfx[slot];
    char err[256] = "";
    int ok;
    if (slot == kPfxSlotUser) {
        ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, err, sizeof err);
        if (!ok) {
            platform::log_raw_stdout("kestrivel: post effect '%s' not loaded: %s\n", s_pfx_user_path, err);
            // The status keeps what fits of the reason; the log line above has all of it.
            std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %.*s",
                          int(sizeof s_pfx_user_status - sizeof "not loaded: "), err);
        }
    } else {
        ok = pfx_chain_builtin(kSlotNames[slot], &st.chain, err, sizeof err);
        if (!ok) platform::log_raw_stdout("kestrivel: post effect 'built-in' not loaded: %s\n", err);
    }
    if (!ok) {
        st.off = 1;
        return 0;
    }
    st.loaded = 1;
    for (int i = 0; i < st.chain.pass_count; ++i) {
        const PfxPass& p = st.chain.passes[i];
        // Recorded per pass here so that run_slot allocates a history texture only for passes that
        // read one.
        st.pass[i].history_wanted = 0;
        for (int k = 0; k < p.input_count; ++k)
            if (p.inputs[k].source == kPfxSrcHistory) st.pass[i].history_wanted = 1;
    }
    if (slot == kPfxSlotUser) {
        platform::log_raw_stdout("kestrivel: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
                                 st.chain.uses_mask ? ", mask" : "");
        std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", st.chain.pass_count);
    }
    return 1;
}

// Goes by the settings alone, so a slot that is switched off after an error still counts.
int postfx_active(int real) {
    return s_bloom > 0.0f || s_pfx_user_path[0] || (real && (s_post_aa == 1 || s_post_aa == 2));
}

int pfx_mask_wanted_update() {
    const bool user = s_pfx_user_path[0] != '\0';
    // The projection is captured while any effect is selected, whether or not its chain turns out
    // to read it.
    gte_postfx_projection_enable(s_bloom > 0.0f || user || s_post_aa == 1 || s_post_aa == 2 ? 1 : 0);
    // Bloom asks for the mask by its strength alone, since its chain may not be loaded before the
    // first present.
    int mask = s_bloom > 0.0f;
    if (user && s_pfx[kPfxSlotUser].loaded) mask |= s_pfx[kPfxSlotUser].chain.uses_mask || s_bloom > 0.0f;
    for (int aa = 1; aa <= 2; ++aa)
        if (s_post_aa == aa && s_pfx[aa + 1].loaded) mask |= s_pfx[aa + 1].chain.uses_mask;
    int depth = 0;
    if (s_bloom > 0.0f && loaded_chain(kPfxSlotBloom)) depth |= s_pfx[kPfxSlotBloom].chain.uses_depth;
    if (user && loaded_chain(kPfxSlotUser)) depth |= s_pfx[kPfxSlotUser].chain.uses_depth;
    if ((s_post_aa == 1 || s_post_aa == 2) && loaded_chain(s_post_aa + 1)) depth |= s_pfx[s_post_aa + 1].chain.uses_depth;
    // Stored before the early return below, so a change in depth use counts even when the mask
    // flag stays the same.
    s_pfx_depth_on = depth ? 1 : 0;
    mask = mask ? 1 : 0;
    if (mask == s_bcls_on) return mask;
    s_bcls_on = mask;
    if (mask) s_bcls_ever = 1;
    // The mask is one of several reasons to keep the precise render data, so the other switches
    // are taken into account before it is dropped.
    s_pgxp_render_wanted = (mask || s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0) ? 1 : 0;
    return mask;
}

// Replaces the user effect: the old GL objects and chain go first, and clearing off gives the new
// path a fresh attempt. A null path means none.
void gl_renderer_set_post_shader(const char* path) {
    rth_hold("post_shader");
    PfxStage& st = s_pfx[kPfxSlotUser];
    if (!s_pfx_user_env) {
        // A variable that is set wins for good, even when it is empty, and later calls then keep
        // the chain already loaded.
        if (const char* env = std::getenv("PSX_POST_SHADER")) {
            std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", env);
            s_pfx_user_env = 1;
        } else {
            pfx_stage_release_gl(st);
            pfx_chain_free(&st.chain);
            st.loaded = st.off = 0;
            st.time_origin = 0;
            std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", path ? path : "");
        }
    }
    // Loading at once makes the status text available, and lets the update below see which inputs
    // the chain uses.
    if (s_pfx_user_path[0] && !st.loaded && !st.off) pfx_stage_load(kPfxSlotUser);
    pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() {
    rth_hold("post_shader");
    return s_pfx[kPfxSlotUser].loaded && !s_pfx[kPfxSlotUser].off ? 1 : 0;
}

// Writes JSON members without the enclosing braces and returns their length. The buffer must also
// hold the terminator: 100 characters need a size of 101. If they do not fit, the result is an
// empty string and 0.
int gl_renderer_post_shader_debug(char* buf, int size) {
    rth_hold("post_shader_debug");
    PfxLiveUniform live[16];
    int n;
    {
        // The table is copied under the lock and formatted afterwards, so threads setting uniforms
        // do not wait for the text.
        std::lock_guard<std::mutex> lock(s_pfx_live_lock);
        n = s_pfx_nlive;
        std::memcpy(live, s_pfx_live, sizeof live);
    }
    std::string out = "\"path\":";
    platform::text_json_quote(out, s_pfx_user_path);
    out += ",\"status\":";
    platform::text_json_quote(out, s_pfx_user_status);
    out += ",\"uniforms\":{";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        platform::text_json_quote(out, live[i].name);
        char vals[128];
        // Nine significant digits are enough to recover a float exactly.
        std::snprintf(vals, sizeof vals, ":[%.9g,%.9g,%.9g,%.9g]", double(live[i].v[0]), double(live[i].v[1]),
                      double(live[i].v[2]), double(live[i].v[3]));
        out += vals;
    }
    out += '}';
    if (!buf || size <= 0) return 0;
    if (out.size() + 1 > size_t(size)) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return int(out.size());
}

void gl_renderer_set_bloom(float strength) {
    rth_hold("set_bloom");
    // A numeric PSX_BLOOM replaces the argument on every call. Leading digits suffice, so 0.8x
    // counts as 0.8; an empty value is ignored.
    if (const char* env = std::getenv("PSX_BLOOM"); env && env[0]) {
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end != env)
            strength = float(v);
        else
            platform::log_error("PSX_BLOOM=%s is not a number; bloom follows the setting", env);
    }
    if (!(strength >= 0.0f)) strength = 0.0f;  // negative and NaN
    if (strength > 2.0f) strength = 2.0f;
    s_bloom = strength;
    pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return s_bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, int, GlBloomReport* report) {
    rth_hold("bloom_debug");
    // A strength outside 0 to 2, such as -1, leaves the setting alone, so a caller can change just
    // the threshold or only fetch the report.
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold;
    if (report) {
        *report = GlBloomReport{};
        report->strength = s_bloom;
        report->threshold = s_bloom_thr;
        report->runs = s_bloom_passes;  // nothing times the runs: the timing fields stay 0
        report->reused_passes = s_pfx_reused;
    }
}

int gl_renderer_set_post_aa(int mode) {
    rth_hold("post_aa");
    // As unsigned, a negative mode becomes a huge number, so one comparison sends -1 and 3 alike
    // to 0.
    s_post_aa = unsigned(mode) <= 2u ? mode : 0;
    return 1;
}

int gl_renderer_post_aa() {
    rth_hold("post_aa");
    return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
    rth_hold("post_aa_stats");
    return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

// Limits gamma to 0.5 to 3 and maps non-finite input to 1. Values within 0.005 of 1 snap to
// exactly 1: 1.004 becomes 1 while 1.01 stays.
float gl_renderer_post_gamma_clamp(float g) {
    if (!std::isfinite(g)) return 1.0f;
    if (g < 0.5f) return 0.5f;
    if (g > 3.0f) g = 3.0f;
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    return g;
}

void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w) {
    // Longer names are refused, not cut, because the field holds 31 characters and a shortened
    // name could match a different uniform.
    if (!name || !name[0] || std::strlen(name) >= 32) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return;
    std::lock_guard<std::mutex> lock(s_pfx_live_lock);
    for (int i = 0; i < s_pfx_nlive; ++i)
        if (!std::strcmp(s_pfx_live[i].name, name)) {
            s_pfx_live[i].v[0] = x, s_pfx_live[i].v[1] = y, s_pfx_live[i].v[2] = z, s_pfx_live[i].v[3] = w;
            return;
        }
    // With 16 names stored a new one is dropped, while the known ones can still be updated above.
    if (s_pfx_nlive >= 16) return;
    // The count rises before the entry is filled, which readers cannot notice because the lock is
    // held to the end.
    PfxLiveUniform& u = s_pfx_live[s_pfx_nlive++];
    std::snprintf(u.name, sizeof u.name, "%s", name);
    u.v[0] = x, u.v[1] = y, u.v[2] = z, u.v[3] = w;
}
