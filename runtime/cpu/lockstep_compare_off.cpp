// Comparing native code with the interpreter is not part of this build: the window and the
// record-only switch are kept for the verdict, which never finds a divergence because nothing is
// compared.
#include <cstdio>

#include "psx/lockstep.h"

namespace {

struct Comparison {
    int lo = -1, hi = -1, record_only = 0;
};
Comparison s_block, s_func;

int verdict(const Comparison& c, char* buf, int cap, bool func) {
    if (!buf || cap <= 0) return 0;
    const int n = std::snprintf(
        buf, size_t(cap), "{\"found\":0,\"record_only\":%d,\"%s\":0,%s\"window\":[%d,%d],\"trace\":[]}", c.record_only,
        func ? "functions_checked" : "blocks_checked", func ? "\"segments_checked\":0,\"skipped\":0," : "", c.lo, c.hi);
    return n < 0 ? 0 : n < cap ? n : cap - 1;
}

}  // namespace

void ls_set_window(int lo, int hi) { s_block.lo = lo, s_block.hi = hi; }
void ls_set_record_only(int on) { s_block.record_only = on ? 1 : 0; }
int ls_get_diverge_json(char* buf, int cap) { return verdict(s_block, buf, cap, false); }
void ls_func_set_window(int lo, int hi) { s_func.lo = lo, s_func.hi = hi; }
void ls_func_set_record_only(int on) { s_func.record_only = on ? 1 : 0; }
int ls_get_func_json(char* buf, int cap) { return verdict(s_func, buf, cap, true); }
