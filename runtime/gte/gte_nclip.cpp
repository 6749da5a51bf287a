// NCLIP (integer path), the last-result record the culling answers read, and the precision
// generation. Precise winding, the correction cache and the frame-generation source map are not
// part of this build: their switches stay off, so the answers here are the native ones.
#include <cstdint>

#include "psx/gte.h"
#include "psx/pgxp.h"
#include "runtime/gte/gte_internal.h"

using Kestrivel::GTE::gte_host;
using Kestrivel::GTE::GteHostState;

namespace {

int sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

void advance_generation() {
    GteHostState& host = gte_host();
    if (++host.geom_generation == 0) host.geom_generation = 1;
    host.nclip_last.precise_valid = false;
    host.nclip_previous.precise_valid = false;
    host.nclip_last.zero_safe = false;
}

}  // namespace

namespace Kestrivel::GTE {

void nclip_clear_zero_safe() { gte_host().nclip_last.zero_safe = false; }

void gte_nclip(GTEState* s, unsigned) {
    GteHostState& host = gte_host();
    int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = static_cast<int16_t>(s->SXY[i] & 0xFFFF);
        sy[i] = static_cast<int16_t>(s->SXY[i] >> 16);
    }
    const int64_t mac = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    s->FLAG = 0;
    if (mac >= (int64_t{1} << 31)) s->FLAG = 1u << 16;
    if (mac < -(int64_t{1} << 31)) s->FLAG = 1u << 15;
    const int32_t r = static_cast<int32_t>(mac);

    host.nclip_previous = host.nclip_last;
    if (replay_sandbox_open()) host.nclip_previous.precise_valid = false;
    host.nclip_last = NclipRecord{};
    host.nclip_last.native = r;

    s->MAC[0] = r;
    flag_summary(s);
}

void fgsrc_note(const GTEState*, int, unsigned, const short*) {}

}  // namespace Kestrivel::GTE

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    advance_generation();
}

int gte_nclip_exact_sign(int mac0, unsigned) {
    GteHostState& host = gte_host();
    if (host.nclip_exact_enabled && host.nclip_last.precise_valid && mac0 == host.nclip_last.native)
        return host.nclip_last.precise_sign;
    return sign_of(mac0);
}

void gte_nclip_exact_set_enabled(int on) { gte_host().nclip_exact_enabled = on != 0; }
int gte_nclip_exact_enabled() { return gte_host().nclip_exact_enabled; }

int gte_fg_source_enabled() { return 0; }
