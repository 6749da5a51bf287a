// The motor commands the game sent to the emulated controllers, carried to the players' host
// gamepads once per host frame. Emulation thread only.
#pragma once

// One frame's rumble step for both ports. A headless run skips it unless PSX_RUMBLE_TRACE is set.
void rumble_frame(bool headless);

// Forgets the trace switch so the next frame reads PSX_RUMBLE_TRACE again (tests).
void rumble_reset_trace();
