// The OpenGL renderer as the debug server shows it: the coherence ring, the packed GPU copy of a
// rectangle, the comparison of the GPU copy with the CPU copy, the batch flush counters, and the
// drawing settings, the present ring.
#include <cstdio>
#include <new>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"

namespace {

// Kinds 1 to 11 index the table directly, so 3 gives "copy_src". Index 0 holds "?" as a filler,
// and a kind outside 1..11 also answers "?" instead of reading past the array. A new kind needs
// both a table entry and a higher bound in the test.
const char* coherence_kind_name(int kind) {
    static const char* const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind >= 1 && kind <= 11 ? kNames[kind] : "?";
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void cmd_gl_coh_ring(int id, const char* line) {
    const int n = clamp(json_get_int(line, "n", 200), 1, 8192);
    const int frame_min = json_get_int(line, "frame_min", -1);
    // The reservation allows 64 bytes for each event and 64 more for the head of the reply: the
    // default n of 200 reserves 201 * 64 = 12864 bytes.
    const size_t cap = (size_t(n) + 1) * 64;
    const uint64_t total = gl_renderer_coh_total();
    std::string out;
    try {
        out.reserve(cap);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    char part[160];
    std::snprintf(part, sizeof part, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                  static_cast<unsigned long long>(total));
    out += part;
    bool first = true;
    // Comparing before subtracting keeps the unsigned start from wrapping when fewer than n events
    // exist. A total of 1000 with n = 200 walks 800 to 999; a total of 50 walks 0 to 49.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total; seq++) {
        GlCoherenceRecord r{};
        // A sequence number whose record can't be fetched is skipped, so the list may hold fewer
        // than n events and its numbers may have gaps.
        if (!gl_renderer_coh_get(seq, &r)) continue;
        // A negative frame_min turns the filter off, and testing that first keeps the cast to
        // unsigned from making it a huge frame number. The filter works inside the last n events
        // and does not search further back for replacements.
        if (frame_min >= 0 && r.frame < uint32_t(frame_min)) continue;
        // At least 128 bytes must be left for the next event and the closing brackets, so the
        // string stays within its reservation. The walk runs from old to new, so a full reply ends
        // before the newest events.
        if (out.size() + 128 > cap) break;
        // The corners are inclusive, so the size is the difference plus one: x0 = 0 and x1 = 15
        // are sent as a width of 16.
        std::snprintf(part, sizeof part, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",",
                      static_cast<unsigned long long>(seq), r.frame, coherence_kind_name(r.kind), r.x0, r.y0,
                      r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
        out += part;
        first = false;
    }
    out += "]}";
    debug_server_send_fmt("%s", out.c_str());
}

void cmd_gl_fbo_peek(int id, const char* line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    // The upper bounds match the 128 * 128 pixel array below; raising one without the other would
    // let the read overrun it.
    const int w = clamp(json_get_int(line, "w", 8), 1, 128), h = clamp(json_get_int(line, "h", 1), 1, 128);
    int32_t dirty = 0, pending[5] = {}, pack[5] = {};
    // The flags are taken before the peek, so the reply describes the renderer's state as it was
    // when the command arrived, not after the read.
    gl_renderer_diag(&dirty, pending, pack);
    uint16_t px[128 * 128];
    if (!gl_renderer_fbo_peek(x, y, w, h, px))
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    std::string hex;
    try {
        // Each "%04x" writes four digits and a terminator. The next pixel overwrites that
        // terminator, but the last one needs a byte of its own: 8 x 1 pixels take 33 bytes,
        // trimmed back to 32 after the loop.
        hex.resize(size_t(w) * size_t(h) * 4 + 1);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    for (int i = 0; i < w * h; i++) std::snprintf(&hex[size_t(i) * 4], 5, "%04x", px[i]);
    hex.resize(size_t(w) * size_t(h) * 4);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
        id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2],
        pack[3], pack[4], hex.c_str());
}

void cmd_gl_vram_diff(int id, const char*) {
    uint32_t count = 0, values[8] = {};
    int32_t box[4] = {}, samples[16] = {};
    // Zero means there is no active pipeline. Otherwise the result is one more than the number of
    // samples, so that a comparison without samples still differs from failure: 1 lists none, 3
    // lists two.
    const int got = gl_renderer_vram_diff(&count, box, samples, values);
    if (got == 0) return debug_reply_error(id, "GL pipeline inactive");
    int32_t dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    char list[512] = "";
    size_t used = 0;
    // snprintf returns the length it wanted, not the length it wrote, so used can pass the end of
    // the list. The test on used then ends the loop before the remaining size is computed and
    // wraps.
    for (int i = 0; i + 1 < got && used < sizeof list; i++) {
        // One word carries both pixels of a sample, the low half printed first and the high half
        // second: 0x7FFF1234 becomes "0x1234","0x7FFF".
        const int wrote =
            std::snprintf(list + used, sizeof list - used, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "",
                          samples[2 * i], samples[2 * i + 1], values[i] & 0xFFFFu, values[i] >> 16);
        if (wrote < 0) break;
        used += size_t(wrote);
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
        id, count, box[0], box[1], box[2], box[3], dirty, list);
}

// [site, count] pairs of the textured and the flat batch's flush counters.
void cmd_batch_sites(int id, const char*) {
    constexpr size_t kCap = 8128;
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true";
    for (int flat = 0; flat < 2; flat++) {
        int sites[128];
        uint64_t counts[128];
        // The limit passed here is the length of both arrays; all three have to change together.
        const int n = gl_renderer_batch_sites(flat, sites, counts, 128);
        out += flat ? ",\"flat\":[" : ",\"tex\":[";
        for (int i = 0; i < n; i++) {
            char part[48];
            std::snprintf(part, sizeof part, "%s[%d,%llu]", i ? "," : "", sites[i],
                          static_cast<unsigned long long>(counts[i]));
            // The 16 bytes kept free cover what may still follow a full textured list: its
            // bracket, the nine characters that open the flat list, and the last bracket and
            // brace, 12 in all. The break leaves this list alone, so the brackets are still
            // closed.
            if (out.size() + std::string(part).size() + 16 > kCap) break;
            out += part;
        }
        out += "]";
    }
    out += "}";
    debug_server_send_fmt("%s", out.c_str());
}

// The render thread's and the present thread's statistics.
void cmd_render_thread(int id, const char*) {
    char members[4096];
    const int n = gl_renderer_render_thread_json(members, sizeof members);
    // The text is pasted after a comma, so it has to be a run of JSON members without enclosing
    // braces. A result of zero or less is answered as inactive and the buffer is not read.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, n > 0 ? members : "\"active\":0");
}

void cmd_texture_lod(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1), aniso = json_get_int(line, "aniso", -1);
    // The setter takes both values at once, so the one missing from the request is filled with the
    // current setting. With neither given nothing is set and the command is a plain query.
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                    aniso >= 0 ? aniso : gl_renderer_anisotropy());
    // The values are read back from the renderer, so the client sees what is in force and not an
    // echo of its request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void cmd_texture_filter(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    // A missing or negative mode leaves the setting alone, which lets a client query it with the
    // same command. The blending and dithering commands below follow the same rule.
    if (mode >= 0) gr_set_texture_filter(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void cmd_accurate_blending(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_accurate_blending(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

void cmd_dithering(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_dithering(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

// The last n presents: [seq, frame, path, ms, source rectangle, window rectangle, window rgb,
// gl error, [source rgb, source read]].
void cmd_gl_present_ring(int id, const char* line) {
    const int n = clamp(json_get_int(line, "n", 300), 1, 4096);
    // The string reserves cap bytes, and no further event is started once its size reaches stop,
    // 160 bytes lower. For the default n of 300 these are 33696 and 33536.
    const size_t cap = size_t(n) * 112 + 96, stop = size_t(n) * 112 - 64;
    std::string out;
    try {
        out.reserve(cap);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    const uint64_t total = gl_renderer_pres_total();
    char part[320];
    std::snprintf(part, sizeof part, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                  static_cast<unsigned long long>(total), gl_renderer_pres_now_ms());
    out += part;
    bool first = true;
    // As in the coherence ring, the start is clamped to 0 before subtracting, and events go out
    // from old to new.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && out.size() < stop; seq++) {
        GlPresentRecord r{};
        if (!gl_renderer_pres_get(seq, &r)) continue;
        std::snprintf(part, sizeof part, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                      first ? "" : ",", static_cast<unsigned long long>(seq), r.frame, gl_present_kind_name(r.kind),
                      r.ms, r.src[0], r.src[1], r.src[2], r.src[3], r.dst[0], r.dst[1], r.dst[2], r.dst[3],
                      r.win_rgb[0], r.win_rgb[1], r.win_rgb[2], r.gl_error, r.src_rgb[0], r.src_rgb[1], r.src_rgb[2],
                      r.src_read);
        out += part;
        first = false;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// The HD movie frames' state.
void cmd_fmv_hd(int id, const char*) {
    char members[1024];
    // The helper's text follows a comma in the reply, so it must supply at least one JSON member
    // and no braces of its own.
    gl_renderer_fmv_hd_debug_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}
