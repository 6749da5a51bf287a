// The rasteriser threads of Mesa's llvmpipe (and lavapipe). It wakes every one of them for each
// scene it draws and waits for the last, so at the usual internal scales most of them only cost
// processor time, most of all on a loaded machine; a raised picture keeps more of them busy.
#pragma once

#include <vector>

namespace platform {

// The threads for a machine of `cores` processors drawing at internal scale `scale`: 2 at 1x, 4 at
// 2x and 3x, 8 from 4x up, never more than the processors. Scale 0 (not known): up to 8.
int llvmpipe_default_threads(int cores, int scale);

// Notes whether the environment names LP_NUM_THREADS and, when it does not, sets the count for a
// scale not yet known (the launcher's window). Runs first, while the process has one thread, so
// that later changes only replace the variable's value.
void llvmpipe_threads_install();

// Sets the count for the scale a game session starts at, unless the player named one. Called before
// the session's window or hidden context. llvmpipe reads the variable once, when it first loads for
// the display, so after the launcher's window (whose display the session keeps) OpenGL keeps the
// launcher's count.
void llvmpipe_threads_for_scale(int scale);

// The processors llvmpipe's threads may run on while the thread that draws runs on `cpu` and the
// thread that feeds it (an emulation thread beside a render thread) on `feeder` (-1: none): the
// process's processors `allowed` without those. Empty (leave the threads where the kernel puts
// them) when fewer than 4 are allowed or `cpu` is not among them; the feeder's is kept only from 6
// up, where four are left.
std::vector<int> llvmpipe_processors_beside(const std::vector<int>& allowed, int cpu, int feeder);

// Keeps llvmpipe's rasteriser threads off the calling thread's processor, which its wake-ups would
// otherwise take; called on the drawing thread before each frame's end wakes them. With a feeder
// noted, the calling thread keeps off the feeder's processor too. Costs a system call only when
// either thread has moved to another processor.
void llvmpipe_threads_avoid_current_processor();

// Notes the calling thread's processor as the feeder's (on at 1, off at 0): the emulation thread at
// each guest frame while a render thread draws what it records. The render thread's wake-ups, and
// the rasteriser threads', would otherwise land on it when no processor is idle and take it from
// the emulation while the frame waits for that thread.
void llvmpipe_threads_note_feeder(int on);

// Whether OpenGL's render thread runs unless the player says: with 4 processors or more allowed,
// where it and the emulation thread keep off each other's processor; on fewer its wake-ups take
// the game's processor and it may cost more than it saves.
bool render_thread_by_default();

}  // namespace platform
