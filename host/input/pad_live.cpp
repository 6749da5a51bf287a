// Whether local input drives the pads this frame.
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_capture.h"
#include "host/menus/menus.h"
#include "host/state/startup_state.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "psx/cpu_timing.h"
#include "psx/rewind.h"

// Local input counts only when every condition gathered here is 0, which pad_ext_live decides from
// one filled record. The initialiser is positional, so its entries must keep the order of the
// PadExtLiveConditions fields.
bool local_mouse_live(int input_override) {
    // The self-check never resimulates in this build.
    const PadExtLiveConditions c{input_override >= 0,
                                 g_headless != 0,
                                 psx_netplay_active() != 0,
                                 psx_netplay_is_resimulating() != 0,
                                 psx_selfcheck_input_locked(),
                                 0,
                                 g_psx_render_pass_active != 0,
                                 savestate_menu_open,
                                 psx_rewind_is_open() != 0,
                                 savestate_input_guard_active() != 0,
                                 psx_host_ui_capture_active() != 0};
    // An input_override of 0 already blocks local input, since only a negative value means that
    // there is no override.
    return pad_ext_live(&c) != 0;
}
