// The mods' place in the host's pad path: a controller source stands in for the player's device
// on slots 0 and 1, and a pad transform rewrites every pad frame produced for them.
#pragma once

#include "netplay/driver/netplay_driver.h"

// True with the source's state for the slot this frame in pad.
bool mod_pad_source_sample(int port, PsxNetPad* pad);
// Runs the slot's transform over pad; true when it produced (or rewrote) the frame.
bool mod_pad_transform_apply(int port, PsxNetPad* pad);
