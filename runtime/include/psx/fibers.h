// Host fibers on which guest threads run when the fiber scheduler is chosen.
#pragma once

// The fiber running on the calling thread.
void* psx_fiber_current();
