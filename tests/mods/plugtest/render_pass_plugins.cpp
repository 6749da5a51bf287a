// Test plugin "test.pass", registered before main only when PLUGTEST_PASS names a scenario. It hooks
// the rp_scene program's per-frame function (PLUGTEST_PASS_HOOK, hex) and runs a render pass there
// over one of the program's spans, whose start and end sit in its mailbox:
// - "draw", "loop", "cdread", "fill640": a pass over rect 0,0,320,240 every frame over that span;
// - "discard": the draw span, then the draw function answers 0 (the picture is not wanted);
// - "raised": the never-ending span with the host store depth raised by one before it runs;
// - "refusals": once, requests the transaction refuses, printing each answer and reason.
// PLUGTEST_PASS_NOJOURNAL=1 makes the backend's VRAM journal impossible.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mods/mod_packages/mod_registries.h"
#include "psx/cycle_clock.h"
#include "psx/memory.h"
#include "render/opengl_passes.h"
#include "render/render_passes.h"
#include "render/render_passes/render_pass_mods.h"

namespace {

constexpr uint32_t kMailboxResults = 0x800F0010u;

std::string s_scenario;
bool s_done = false;

struct Span {
    uint32_t start, stop;
};

int draw_span(CPUState* cpu, void* user, uint32_t) {
    const Span* span = static_cast<const Span*>(user);
    return psx_mod_run_guest_span(cpu, span->start, span->stop);
}

int draw_raised(CPUState* cpu, void* user, uint32_t alpha) {
    g_host_store_depth++;
    return draw_span(cpu, user, alpha);
}

int draw_discard(CPUState* cpu, void* user, uint32_t alpha) {
    draw_span(cpu, user, alpha);
    return 0;
}

int draw_second_begin(CPUState*, void*, uint32_t) {
    const int begun = gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 0);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    std::printf("plugtest: second begin -> %d %s\n", begun, d.reason ? d.reason : "");
    return 1;
}

void refusal(CPUState* cpu, const char* name, uint32_t size, uint32_t alpha, uint16_t x, uint16_t w) {
    const RenderPassRequest request{size, alpha, {x, 0, w, 240}};
    const Span span{cpu->read_word(kMailboxResults), cpu->read_word(kMailboxResults + 4)};
    RenderPassStats before{}, after{};
    render_pass_get_stats(&before);
    const int r = psx_mod_render_pass(cpu, &request, draw_span, const_cast<Span*>(&span));
    render_pass_get_stats(&after);
    std::printf("plugtest: %s -> %d %s argument %llu begin %llu status %llu\n", name, r, after.last_failure.reason,
                static_cast<unsigned long long>(after.argument_refused - before.argument_refused),
                static_cast<unsigned long long>(after.begin_refused - before.begin_refused),
                static_cast<unsigned long long>(after.status_refused - before.status_refused));
}

void on_frame(CPUState* cpu, uint32_t) {
    if (s_scenario == "refusals") {
        if (s_done || psx_mod_render_pass_status() != 0) return;
        s_done = true;
        refusal(cpu, "struct_size 15", 15, 1, 0, 320);
        refusal(cpu, "alpha 0", 16, 0, 0, 320);
        refusal(cpu, "x+w 1025", 16, 1, 1000, 25);
        const RenderPassRequest request{16, 1, {0, 0, 320, 240}};
        std::printf("plugtest: nested -> %d\n", psx_mod_render_pass(cpu, &request, draw_second_begin, nullptr));
        std::fflush(stdout);
        return;
    }
    const bool loops = s_scenario == "loop" || s_scenario == "raised";
    const int slot = loops ? 2 : s_scenario == "cdread" ? 4 : s_scenario == "fill640" ? 6 : 0;
    Span span{cpu->read_word(kMailboxResults + 4 * slot), cpu->read_word(kMailboxResults + 4 * slot + 4)};
    const RenderPassRequest request{16, 32768, {0, 0, 320, 240}};
    const uint64_t cycles = psx_cycle_count;
    const int32_t store_depth = g_host_store_depth;
    const RenderPassDraw draw = s_scenario == "raised"    ? draw_raised
                                : s_scenario == "discard" ? draw_discard
                                                          : draw_span;
    psx_mod_render_pass(cpu, &request, draw, &span);
    if (psx_cycle_count != cycles || g_host_store_depth != store_depth) {
        std::printf("plugtest: the pass moved the clock by %lld or the store depth by %d\n",
                    static_cast<long long>(psx_cycle_count - cycles), g_host_store_depth - store_depth);
        std::fflush(stdout);
    }
}

const bool s_registered = [] {
    const char* scenario = std::getenv("PLUGTEST_PASS");
    const char* hook = std::getenv("PLUGTEST_PASS_HOOK");
    if (!scenario || !hook) return false;
    s_scenario = scenario;
    const char* block = std::getenv("PLUGTEST_PASS_NOJOURNAL");
    if (block && block[0] == '1') gl_renderer_pass_journal_block(1);
    KestrivelV4::mod_register_function_entry_plugin("test.pass", uint32_t(std::strtoul(hook, nullptr, 16)), on_frame);
    return true;
}();

}  // namespace
