// Weak stand-ins for the GPU's neighbours; each answers "off" until its owner lands.
#include "runtime/stubs/gpu_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/stub.h"

// --- guest memory and timing core: raster hooks and packet keys ---

// --- video decoder ---
KESTRIVEL_STUB int mdec_recently_active(int) { return 0; }

// --- OpenGL and Vulkan renderers: not available ---

// --- reference timing profile: inactive ---

// --- widescreen: off ---

// --- texture replacement: no session ---

// --- frame timing: no timeline ring ---

// --- debug server ---

// --- text translation ---

// --- bit-exact reference raster path not built yet: refuses ---


// --- widescreen transforms: off ---

// --- precise geometry: lookups miss, geometry correction off (the GTE and PGXP libraries own the rest) ---

// --- OpenGL renderer notes ---

// --- mod runtime: no texture packets ---

// --- presentation, netplay, mod runtime and state capture around the VBlank ---
