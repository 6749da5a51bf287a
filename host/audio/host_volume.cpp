#include "host/audio/host_volume.h"

#include <atomic>
#include <cstdio>

#include "runtime/stubs/audio_needs.h"

namespace {

// Read by the audio pump; written by settings and the volume hotkeys.
std::atomic<int> s_volume{100};

int clamp_volume(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

}  // namespace

int host_volume_get() { return s_volume.load(std::memory_order_relaxed); }

void host_volume_set(int volume) { s_volume.store(clamp_volume(volume), std::memory_order_relaxed); }

int host_volume_adjust(int delta) {
    const int v = clamp_volume(host_volume_get() + delta);
    host_volume_set(v);
    char text[32];
    std::snprintf(text, sizeof text, "Volume %d%%", v);
    host_osd_push(text, 2000);
    return v;
}
