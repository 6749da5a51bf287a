// The rasteriser threads of Mesa's llvmpipe. It wakes every one of them for each scene it draws,
// and a PS1 picture at the usual internal scales keeps only a few busy: the others cost processor
// time, most of all on a loaded machine.
#pragma once

namespace platform {

// The threads for a machine of `cores` processors: all of them, at most 8.
int llvmpipe_default_threads(int cores);

// Sets LP_NUM_THREADS to that count unless the environment names one. Runs before the first
// OpenGL window: llvmpipe reads the variable once, when the display's driver is loaded.
void llvmpipe_threads_install();

}  // namespace platform
