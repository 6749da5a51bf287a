// Render passes are not part of this build: no pass ever runs, so no store is journaled.
#include "psx/render_pass_journal.h"

int render_pass_store(uint32_t, uint32_t, uint32_t) { return 0; }
