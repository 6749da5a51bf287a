// Test plugin "test.rate", registered before main only when PLUGTEST_RATE_HOOK names the guest
// address of fg_grid's grid_hook (hex; the guest built with FG_GRID_PASS_HOOK). At activation it
// asks for render-pass rate presentation at the display's rate ("rate" of package "rate", feature
// "f"); at every game frame it renders the in-between passes over the grid span, drawing the frame
// about to be drawn with the camera moved on by the pass's phase of one game frame (10 units).
#include <cstdlib>

#include "host/mod_frame_interpolation.h"
#include "mods/mod_packages/mod_registries.h"

namespace {

constexpr uint32_t kMailbox = 0x800F0010u;

struct GridSpan {
    uint32_t start, stop, back;
    int32_t cam;
};

int draw_grid(CPUState* cpu, void* user, uint32_t alpha_q16) {
    const GridSpan* span = static_cast<const GridSpan*>(user);
    cpu->gpr[4] = span->back;
    cpu->gpr[5] = uint32_t(span->cam + int32_t((10u * alpha_q16 + 32768u) >> 16));
    return psx_mod_run_guest_span(cpu, span->start, span->stop);
}

void activation() { psx_mod_activate_render_pass_rate("rate", "f", "rate", 0); }

void on_frame(CPUState* cpu, uint32_t) {
    GridSpan span{cpu->read_word(kMailbox + 4), cpu->read_word(kMailbox + 8), cpu->gpr[4], int32_t(cpu->gpr[5])};
    // Two VBlanks per game frame; the frame is drawn into the buffer it will be shown from.
    RenderPassFrameRequest request{20, 2, 0, {0, uint16_t(span.back), 320, 240}};
    psx_mod_render_pass_frame(cpu, &request, draw_grid, &span);
}

const bool s_registered = [] {
    const char* hook = std::getenv("PLUGTEST_RATE_HOOK");
    if (!hook) return false;
    KestrivelV4::mod_register_activation_plugin("test.rate", activation);
    KestrivelV4::mod_register_function_entry_plugin("test.rate", uint32_t(std::strtoul(hook, nullptr, 16)), on_frame);
    return true;
}();

}  // namespace
