// Neighbour services the GPU uses whose owners have not landed yet. Declarations follow the
// owners' names and signatures; the weak definitions in gpu_needs.cpp answer "off".
#pragma once

#include "psx/gpu_widescreen.h"

#include <cstdint>

#include "psx/source_gpu_runtime.h"

#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/gpu_renderer.h"
#include "psx/gte.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/sio.h"
#include "psx/video_timing.h"

struct CPUState;

// Guest memory and timing core.


// Video decoder.
int mdec_recently_active(int frames);

// OpenGL and Vulkan renderers.

// Reference timing profile.

// Widescreen.

// Texture replacement.

// Frame timing: the GPU timeline trace.

// Debug server and diagnostics.

// Text translation.

// More widescreen state consulted by fills.

// Widescreen transforms and predicates used by the primitive front end.

// Precise geometry and the GTE's geometry correction.

// OpenGL renderer notes.

// Mod runtime: registered texture packets.

// Presentation around the VBlank: netplay, interrupt poll points, memory cards, mods.

// Bytes other models keep in the GPU's state section.
