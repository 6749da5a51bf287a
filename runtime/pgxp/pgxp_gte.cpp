// The precise shadow is not part of this build: tracking stays off, so every hook returns at once and every
// query answers "not tracked". The suppression count is kept, because its callers nest it.
#include "psx/pgxp.h"

namespace {
unsigned s_suppress = 0;
}  // namespace

void pgxp_set_enabled(int) {}
int pgxp_enabled() { return 0; }
int pgxp_active() { return 0; }
void pgxp_invalidate_all() {}

int pgxp_suppress_begin() {
    ++s_suppress;
    return 0;
}

int pgxp_suppress_end() {
    if (s_suppress == 0) return 0;
    --s_suppress;
    return s_suppress > 0 ? static_cast<int>(s_suppress) : pgxp_enabled();
}

int pgxp_projection_tracking() { return 0; }
int pgxp_position_fallback() { return 0; }
int pgxp_preserve_projection() { return 0; }
int pgxp_culling() { return 0; }

void pgxp_gte_reg_written(unsigned, uint32_t) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t) {}
void pgxp_gte_mark_unclamped(uint32_t) {}
void pgxp_gte_set_projection(const float*) {}

int pgxp_project_precise(int64_t, int64_t, int64_t, int, int, int, int, unsigned, int, int, int64_t, int64_t, int32_t*,
                         float*) {
    return 0;
}

int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
void pgxp_gte_mvmva(const PGXPMvmva*) {}
void pgxp_gte_op_end(unsigned) {}
int pgxp_gte_nclip_precise(const uint32_t*, int64_t*) { return 0; }
int pgxp_get_gte_sxy(unsigned, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_sxy_checked(unsigned, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_projection(unsigned, uint32_t, float*) { return 0; }

void pgxp_store_gte_reg(uint32_t, unsigned) {}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
