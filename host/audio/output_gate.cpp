#include "host/audio/audio_out.h"

// The SPU keeps its output off the ring while the host gate says "nothing".
int spu_output_suppressed(uint64_t, int) { return s_audio_gate == 1 ? 1 : 0; }
