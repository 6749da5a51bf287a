// The host pause stack: named requests that hold the guest still (the in-game menu pushes
// "overlay", the debug server "debug").
#include "host/menus/menus.h"

namespace {
constexpr int kMaxPauses = 8;
const char* s_pause_reason[kMaxPauses];
int s_pause_depth = 0;
int (*s_pause_refuse)(const char* name) = nullptr;
}  // namespace

int psx_host_pause_push(const char* name) {
    if (s_pause_refuse && s_pause_refuse(name)) return 0;
    if (s_pause_depth >= kMaxPauses) return 0;
    s_pause_reason[s_pause_depth++] = name ? name : "host";
    return 1;
}

void psx_host_pause_pop() {
    if (s_pause_depth > 0) s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth() { return s_pause_depth; }

const char* psx_host_pause_reason() { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(int (*probe)(const char* name)) { s_pause_refuse = probe; }
