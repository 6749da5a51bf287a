// The renderer a netplay match runs on: the software rasterizer's VRAM is the reference on every
// machine, whatever the window presents.
#pragma once

// First call: switches to CPU-authoritative rendering (OpenGL in dual mode, else the software
// renderer) and locks the choice; later calls re-assert it.
void psx_frontend_netplay_force_sw_gpu();
// Whether the match's presentation flags are set: the CPU picture is then staged at native scale.
bool netplay_present_native_scale();
// A match ends: the next one chooses its renderer again.
void netplay_gpu_authority_reset();
