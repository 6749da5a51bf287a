#include "runtime/stubs/audio_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB int host_volume_get() { return 100; }
