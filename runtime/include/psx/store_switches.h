// The switches that take a guest store off the memory bus's quiet path: each is a StoreSwitch, whose
// every write sets or clears its own bit of g_psx_store_switches, so the quiet path tests one word
// instead of each switch. The type keeps the word complete: a switch is written only through its
// assignment operators (a pointer to one is to a StoreSwitch, not to its value).
#pragma once

#include <cstdint>

#include "psx/switch_writes.h"

// One bit a switch, set while the switch is on.
inline uint32_t g_psx_store_switches = 0;

enum : uint32_t {
    kStoreSwitchRenderPass = 1u << 0,   // g_psx_render_pass_active
    kStoreSwitchLockstep = 1u << 1,     // g_ls_mode
    kStoreSwitchDataShard = 1u << 2,    // g_ds_recording
    kStoreSwitchTrackLast = 1u << 3,    // g_psx_track_last_store
    kStoreSwitchDebugWatch = 1u << 4,   // g_debug_store_watch
    kStoreSwitchDma = 1u << 5,          // g_dma_exec_depth
    kStoreSwitchHostStore = 1u << 6,    // g_host_store_depth
    kStoreSwitchShardFlush = 1u << 7,   // g_overlay_flush_pending_cycles
    // The switches that watch RAM stores (psx_ram_stores_unwatched).
    kStoreSwitchesWatching = kStoreSwitchRenderPass | kStoreSwitchLockstep | kStoreSwitchDataShard |
                             kStoreSwitchTrackLast | kStoreSwitchDebugWatch | kStoreSwitchDma,
    // The switches under which a load does more than read its bytes: lockstep and a data shard's
    // capture note it, a DMA's run may hold it.
    kStoreSwitchesLoadsNoted = kStoreSwitchLockstep | kStoreSwitchDataShard | kStoreSwitchDma,
};

// kPositive: the switch is on while its value is above zero (a nesting count that the bus tests
// with > 0); otherwise while it is nonzero.
template <class T, uint32_t kBit, bool kPositive = false>
class StoreSwitch : public SwitchWrites<StoreSwitch<T, kBit, kPositive>, T> {
public:
    constexpr StoreSwitch() = default;
    StoreSwitch(const StoreSwitch&) = delete;

    operator T() const { return v_; }
    // For readers that keep a pointer (the reference runtime's links).
    const T* address() const { return &v_; }

    StoreSwitch& operator=(T v) {
        v_ = v;
        bool on;
        if constexpr (kPositive) on = v > 0;
        else on = v != T();
        g_psx_store_switches = (g_psx_store_switches & ~kBit) | (on ? kBit : 0u);
        return *this;
    }
    StoreSwitch& operator=(const StoreSwitch& o) { return *this = o.v_; }

private:
    T v_ = T();
};
