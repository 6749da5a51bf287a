// What the SPU needs of the debug server until it lands.
#pragma once

#include <cstdint>

// The debug server's host frame counter; its low 32 bits stamp every SPU event.
