// Test plugins "test.stereo" and "test.grid", registered before main only when PLUGTEST_STEREO names
// a scenario. They hook the rp_scene program's per-frame function (PLUGTEST_PASS_HOOK, hex) and
// render its draw span once per eye with the render view moved per eye:
// - "stereo": a stereo pair every frame (period 1, rect 0,0,320,240, view x -8 and +8), shown side by
//   side (stereo presentation 1);
// - "traced": as "stereo", each eye's span timed as trace stage 22 and noted "plugtest eye";
// - "recover": the same under a mod budget no pair meets for 30 frames, then one every pair meets;
// - "grid": a local-view group of four (view x -24, -8, +8, +24) in the grid layout;
// - "triple": no group is published, the triple layout is on (the fallback shows three copies);
// - "xr": once, injects XR controller input (focused, left active: stick 0.25, buttons 15 of which 5
//   exist; right inactive: stick 0.5) and reads it back through the mods' input call, and asks for
//   the picture as a native surface 2 m away, 1.6 m wide;
// - "checks": once, pair requests with bad arguments,
//   an eye's draw answering 0, and a capture pair into a buffer one byte short and one of full size,
//   printing each answer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_packages/mod_registries.h"
#include "render/render_passes.h"
#include "render/render_passes/render_pass_mods.h"
#include "render/xr/openxr_mod.h"

namespace {

constexpr uint32_t kMailboxResults = 0x800F0010u;

std::string s_scenario;
bool s_checked = false;
int s_frames = 0;

struct Span {
    uint32_t start, stop;
    int shift;
};

int draw_eye(CPUState* cpu, void* user, int eye) {
    const Span* span = static_cast<const Span*>(user);
    psx_mod_render_view_offset(span->shift * (2 * eye - 1), 0, 0);
    return psx_mod_run_guest_span(cpu, span->start, span->stop);
}

int draw_traced_eye(CPUState* cpu, void* user, int eye) {
    psx_mod_frame_trace_stage_end(21);  // never begun: nothing is added
    psx_mod_frame_trace_stage_begin(22);
    const int drawn = draw_eye(cpu, user, eye);
    psx_mod_frame_trace_stage_end(22);
    psx_mod_frame_trace_note("plugtest eye");
    return drawn;
}

int draw_grid_eye(CPUState* cpu, void* user, int eye) {
    const Span* span = static_cast<const Span*>(user);
    psx_mod_render_view_offset(16 * eye - 24, 0, 0);
    return psx_mod_run_guest_span(cpu, span->start, span->stop);
}

int draw_refusing(CPUState* cpu, void* user, int eye) {
    draw_eye(cpu, user, eye);
    return 0;
}

int draw_capture(CPUState* cpu, void* user, uint32_t) {
    const Span* span = static_cast<const Span*>(user);
    return psx_mod_run_guest_span(cpu, span->start, span->stop);
}

void print_stats(const char* name, int result) {
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    std::printf("plugtest: %s -> %d %s refused %llu\n", name, result, s.last_failure,
                static_cast<unsigned long long>(s.refused));
}

void checks(CPUState* cpu, Span* span) {
    RenderPassRequest request{16, 0, {0, 0, 320, 240}};
    print_stats("period 0", psx_mod_render_stereo(cpu, &request, draw_eye, span));
    request.alpha_q16 = 9;
    print_stats("period 9", psx_mod_render_stereo(cpu, &request, draw_eye, span));
    request = RenderPassRequest{16, 1, {1000, 0, 25, 240}};
    print_stats("x+w 1025", psx_mod_render_stereo(cpu, &request, draw_eye, span));
    request = RenderPassRequest{16, 1, {0, 0, 320, 240}};
    print_stats("refusing eye", psx_mod_render_stereo(cpu, &request, draw_refusing, span));
    std::vector<uint8_t> pixels(320 * 240 * 8);
    Span right = *span;
    const int short_by_one = psx_mod_render_capture_rgba_pair(cpu, &request, draw_capture, span, &right,
                                                              pixels.data(), uint32_t(pixels.size() - 1));
    const int full = psx_mod_render_capture_rgba_pair(cpu, &request, draw_capture, span, &right, pixels.data(),
                                                      uint32_t(pixels.size()));
    std::printf("plugtest: capture short -> %d full -> %d\n", short_by_one, full);
    std::fflush(stdout);
}

void on_frame(CPUState* cpu, uint32_t) {
    Span span{cpu->read_word(kMailboxResults), cpu->read_word(kMailboxResults + 4), 8};
    const RenderPassRequest request{16, 1, {0, 0, 320, 240}};
    if (s_scenario == "stereo" || s_scenario == "recover" || s_scenario == "traced") {
        // "recover": a budget no pair meets for the first 30 frames, then one every pair meets.
        if (s_scenario == "recover") psx_mod_stereo_set_budget_ms(++s_frames <= 30 ? 0.01 : 500.0);
        psx_mod_set_stereo_presentation(1);
        // Outside an eye the stage services do nothing.
        psx_mod_frame_trace_stage_begin(23);
        psx_mod_render_stereo(cpu, &request, s_scenario == "traced" ? draw_traced_eye : draw_eye, &span);
        psx_mod_frame_trace_stage_end(23);
    } else if (s_scenario == "grid") {
        psx_mod_set_local_grid_presentation(1);
        psx_mod_render_local_grid(cpu, &request, draw_grid_eye, &span);
    } else if (s_scenario == "triple") {
        psx_mod_set_local_triple_presentation(1);
    } else if (s_scenario == "xr" && !s_checked) {
        s_checked = true;
        XrInputRecord in{};
        in.size = 96;
        in.focused = 1;
        in.active[0] = 1;
        in.stick[0][0] = 0.25f;
        in.stick[1][0] = 0.5f;
        in.buttons[0] = 15;
        in.buttons_active[0] = 5;
        XrInputRecord out{};
        out.size = 96;
        const int stored = psx_openxr_input_override(&in);
        std::printf("plugtest: xr input override %d read %d\n", stored, psx_mod_openxr_input(&out));
        std::printf("plugtest: xr native surface %d\n", psx_mod_openxr_native_surface(2.0, 1.6, 1000.0));
        std::fflush(stdout);
    } else if (s_scenario == "checks" && !s_checked && psx_mod_render_stereo_status() == 0) {
        s_checked = true;
        checks(cpu, &span);
    }
}

const bool s_registered = [] {
    const char* scenario = std::getenv("PLUGTEST_STEREO");
    const char* hook = std::getenv("PLUGTEST_PASS_HOOK");
    if (!scenario || !hook) return false;
    s_scenario = scenario;
    const char* id = s_scenario == "grid" || s_scenario == "triple" ? "test.grid" : "test.stereo";
    KestrivelV4::mod_register_function_entry_plugin(id, uint32_t(std::strtoul(hook, nullptr, 16)), on_frame);
    return true;
}();

}  // namespace
