// Marks a stand-in definition for a neighbour that is not built yet: the real one wins at link time.
#pragma once

#define KESTRIVEL_STUB __attribute__((weak))
