// The GPU state answer: display and drawing registers, command counts, the split-screen
// observation and the widescreen record.
#include <cstdio>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/gpu.h"
#include "psx/widescreen.h"

namespace {
// One call yields at most 1023 characters, and longer text is cut without notice, which would
// break the JSON. That is why the reply is put together from several pieces; a piece that gains
// many fields should be split.
std::string fmt(const char* f, auto... args) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf), f, args...);
    return buf;
}
// uint64_t is unsigned long on some platforms, while %llu expects unsigned long long. The cast
// keeps the variadic calls correct on each of them.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
}  // namespace

void cmd_gpu_state(int id, const char*) {
    GpuDisplayInfo d{};
    // The return value is a result of its own: the vertical offset that goes out as
    // screen_offset_y, beside the fields written into d.
    const int offset_y = gpu_get_display_info(&d);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, h1 = 0, h2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    GpuDrawArea area{};
    gpu_get_draw_area(&area);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    WsDebugInfo ws;
    gpu_ws_get_debug(&ws);
    // The status word is read together with the other registers, before any text is built, so
    // formatting does not come between the readings.
    const uint32_t gpustat = gpu_read_gpustat();

    // Each piece but the last ends with a comma and the next one starts directly with a key, so
    // pieces can be added or moved as long as that holds. The colour depth appears twice: as 24 or
    // 15 bits, and as the raw flag behind that choice.
    std::string r =
        fmt("{\"id\":%d,\"ok\":true,\"display_x\":%u,\"display_y\":%u,\"width\":%u,\"height\":%u,"
            "\"screen_offset_y\":%d,\"screen_height\":%u,\"screen_origin_y\":%u,\"d24_crop\":%d,"
            "\"d24_rgb_limit\":%u,\"depth\":%d,\"depth24\":%u,\"disabled\":%u,",
            id, d.display_x, d.display_y, d.width, d.height, offset_y, d.screen_height, d.screen_origin_y,
            gpu_depth24_crop_to_picture(), gpu_depth24_rgb_limit(d.display_x, d.width), d.depth24 ? 24 : 15, d.depth24,
            d.disabled);
    // gp0_writes comes from a counter of its own. It is not the sum of the five classes printed
    // after it, so the two can be compared.
    r += fmt(
        "\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\","
        "\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,"
        "\"gp0_copy\":%llu,",
        x1, x2, y1, y2, h1, h2, gpustat, ull(gpu_get_gp0_count()), ull(nop), ull(fill), ull(draw), ull(env), ull(copy));
    // The area is sent as left, top, right, bottom, that is, as edges and not as a position with a
    // size. The vertical split is a complete nested object.
    r +=
        fmt("\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
            "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
            area.left, area.top, area.right, area.bottom, area.offset_x, area.offset_y, split, left_age, right_age);
    // This opens the "ws" object and leaves it open. The pieces that follow, up to the backdrop,
    // are its members, so a field meant for the top level has to go in before this point.
    r +=
        fmt("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
            "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
            "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],",
            ws.configured, ws.active, ws.game_mode, ws.present_native_43, ws.x_margin, ws.activation_margin,
            ws.squash[0], ws.squash[1], ws.mode, ws.nw_extra, ws.view_anchor, ws.view_left, ws.view_right,
            ws.view_shift, ws.view_padding[0], ws.view_padding[1]);
    // cur_frame is printed as a 64-bit number while the other frame fields here are 32-bit, so
    // their format specifiers differ and must follow the types in WsDebugInfo.
    r +=
        fmt("\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
            "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
            ws.bg2d_generations, ull(ws.cur_frame), ws.last_tag_frame, ws.last_3d_frame, ws.gte_verts,
            ws.last_world3d_frame, ws.ovh_prims, ws.last_ovh_frame);
    const WsDebugAutoUi& u = ws.auto_ui;
    r +=
        fmt("\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
            "\"transforms\":%llu},",
            u.configured, u.in_place, u.dense, u.ot_rank, ull(u.candidates), ull(u.transforms));
    const WsDebugAspectCone& c = ws.aspect_cone;
    // The eight outcome counters are 64-bit and go through ull; the three high-water marks are
    // 32-bit and use %u.
    r +=
        fmt("\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
            "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
            "\"queue_highwater\":[%u,%u,%u]},",
            ull(c.calls), ull(c.identity_43), ull(c.vanilla_keep), ull(c.visible_keep), ull(c.guard_keep),
            ull(c.hysteresis_keep), ull(c.outside_reject), ull(c.queue_reject), c.queue_highwater[0],
            c.queue_highwater[1], c.queue_highwater[2]);
    const WsDebugTerrainAngle& t = ws.terrain_angle;
    r += fmt("\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
             ull(t.calls), ull(t.identity_43), t.max_vanilla, t.max_widened);
    const WsDebugBackdrop& b = ws.backdrop;
    // The three closing braces end the backdrop, the "ws" object opened further up and the reply
    // itself. A piece added after this one would have to take two of them over.
    r +=
        fmt("\"backdrop\":{\"veto\":%d,\"eval_frame\":%d,\"rects\":%d,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
            "\"reveal\":%d,\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%d,\"evaluations\":%llu,"
            "\"short_frames\":%llu}}}",
            b.veto, b.eval_frame, b.rects, b.full, b.short_count, b.x[0], b.x[1], b.reveal, b.canon_pct, b.left_pct,
            b.right_pct, b.last_short, ull(b.evaluations), ull(b.short_frames));
    debug_server_send_line(r.c_str());
}
