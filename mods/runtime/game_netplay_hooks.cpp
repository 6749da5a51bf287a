// The table of game netplay hooks, sorted by physical address with registration order kept among equal
// addresses, and its dispatch from the mod runtime's function-entry hooks.
#include "mods/runtime/game_netplay_hooks.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "mods/runtime/hook_tables.h"
#include "netplay/netplay_session.h"
#include "psx/cpu_state.h"

namespace KestrivelV4 {
namespace {

// Keeps a table of callbacks on guest function addresses and runs them when one of those functions
// is entered during a netplay session or with the offline probe on. Registration masks the
// address, drops exact duplicates, re-sorts the table and refreshes the shared hook count that
// function_entry tests first. Dispatch finds the first match by binary search and walks the equal
// addresses, so the table must stay sorted between calls.
struct GameNetplayHook {
    uint32_t address;
    void (*entry)(CPUState*, uint32_t);
    int (*filter)(CPUState*, uint32_t);
};

// Built on first use, so a registration made during static initialisation finds a constructed
// vector.
std::vector<GameNetplayHook>& table() {
    static std::vector<GameNetplayHook> hooks;
    return hooks;
}

// 0x80010000 and 0xA0010000 both become 0x00010000, so a hook matches whichever segment the guest
// calls through.
constexpr uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// Read once and then fixed for the process; no value but exactly "1" turns it on.
bool offline_probe() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && v[0] == '1' && v[1] == '\0';
    }();
    return on;
}

bool hooks_run_now() { return psx_netplay_active() || offline_probe(); }

std::vector<GameNetplayHook>::iterator first_at(uint32_t p) {
    auto& t = table();
    return std::lower_bound(t.begin(), t.end(), p, [](const GameNetplayHook& h, uint32_t a) { return h.address < a; });
}

}  // namespace

int register_game_netplay_hook(uint32_t address, void (*entry)(CPUState*, uint32_t),
                               int (*filter)(CPUState*, uint32_t)) {
    const uint32_t p = phys(address);
    auto& t = table();
    for (const GameNetplayHook& h : t)
        if (h.address == p && h.entry == entry && h.filter == filter) return 1;
    t.push_back({p, entry, filter});
    // Stable, because the new hook was pushed last and must stay behind older ones at the same
    // address.
    std::stable_sort(t.begin(), t.end(), [](const GameNetplayHook& a, const GameNetplayHook& b) {
        return a.address < b.address;
    });
    update_function_entry_count();
    return 1;
}

int game_netplay_hook_count() { return static_cast<int>(table().size()); }

bool game_netplay_watches(uint32_t address) {
    if (table().empty() || !hooks_run_now()) return false;
    const uint32_t p = phys(address);
    const auto it = first_at(p);
    return it != table().end() && it->address == p;
}

int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
    if (table().empty() || !cpu || !hooks_run_now()) return 0;
    const uint32_t p = phys(address);
    // Callbacks must not register hooks: push_back may move the vector under this iterator.
    for (auto it = first_at(p); it != table().end() && it->address == p; ++it) {
        if (it->entry) it->entry(cpu, address);
        // Suppressing sets pc to the return address in ra and skips the remaining hooks for this
        // address.
        if (it->filter && it->filter(cpu, address) != 0) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

}  // namespace KestrivelV4

extern "C" {

int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState*, uint32_t)) {
    if (address == 0 || !entry) return 0;
    return KestrivelV4::register_game_netplay_hook(address, entry, nullptr);
}

int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState*, uint32_t)) {
    if (address == 0 || !filter) return 0;
    return KestrivelV4::register_game_netplay_hook(address, nullptr, filter);
}
}
