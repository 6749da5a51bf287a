/*
 * Keeps a table of native functions that stand in for guest functions, keyed by physical address.
 * The add calls fill it through one shared check, and func_override_install must follow them,
 * because it sets the hook pointer only when the table holds an entry. The hook then looks up the
 * address it is given, compares the guard words with guest memory and runs the override. Meanwhile
 * two file-wide addresses tell func_override_call_original which guest function to enter, and tell
 * the hook to let that entry through.
 */
#include "psx/func_override.h"

#include <cstdio>

#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/memory.h"

FuncOverrideHook g_psx_func_override_hook = nullptr;

namespace {

constexpr int kMaxEntries = 128;

struct Entry {
    char package[64];
    uint32_t address;
    FuncOverrideFn override_fn;
    FuncOverrideWrapper wrapper;
    const void* context;
    uint64_t calls;
    uint64_t guard_mismatches;
    uint32_t guard[4];
    // The number of guard words to compare, 0 to 4; 0 means the entry is unguarded.
    uint32_t guard_kind;
    // Nonzero for the entries that func_override_reset_package_armed drops.
    uint32_t package_flag;
    int32_t extra_cycles;
};

Entry s_entries[kMaxEntries];
int s_count = 0;
// 0 stands for none in both.
uint32_t s_active_phys = 0, s_bypass_phys = 0;

// Returns 0 when added, 1 when the table is full, 2 for bad arguments and 3 when the address is
// taken. Arguments are checked first, so a bad request gives 2 even on a full table.
int add(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard, uint32_t kind, int32_t extra,
        uint32_t package, FuncOverrideWrapper wrapper, const void* context, bool scoped) {
    if (!fn || extra < -1 || kind > 4 || (kind && !guard) || (scoped && (!wrapper || !context))) return 2;
    if (s_count >= kMaxEntries) return 1;
    // 0x80012340 and 0xA0012340 both become 0x00012340, so one entry serves every segment and a
    // duplicate is caught under either address.
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Physical 0 would read as "none" in s_active_phys and s_bypass_phys.
    if (phys == 0) return 2;
    for (int i = 0; i < s_count; ++i)
        if (s_entries[i].address == phys) return 3;
    Entry& e = s_entries[s_count++];
    e = Entry{};
    if (name) std::snprintf(e.package, sizeof e.package, "%s", name);
    e.address = phys;
    e.override_fn = fn;
    e.wrapper = wrapper;
    e.context = context;
    e.guard_kind = kind;
    for (uint32_t i = 0; i < kind; ++i) e.guard[i] = guard[i];
    e.package_flag = package;
    e.extra_cycles = extra;
    return 0;
}

Entry* find(uint32_t phys) {
    for (int i = 0; i < s_count; ++i)
        if (s_entries[i].address == phys) return &s_entries[i];
    return nullptr;
}

}  // namespace

int func_override_add(const char* name, uint32_t address, FuncOverrideFn override_fn, int32_t extra_cycles) {
    return add(name, address, override_fn, nullptr, 0, extra_cycles, 0, nullptr, nullptr, false);
}

int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideFn override_fn,
                              const uint32_t* guard_words, uint32_t guard_kind, int32_t extra_cycles) {
    // Without this a count of 0 would be accepted and arm an unguarded entry.
    if (guard_kind < 1) return 2;
    return add(name, address, override_fn, guard_words, guard_kind, extra_cycles, 0, nullptr, nullptr, false);
}

int func_override_add_package(const char* name, uint32_t address, FuncOverrideFn override_fn,
                              const uint32_t* guard_words, uint32_t guard_kind, int32_t extra_cycles) {
    return add(name, address, override_fn, guard_words, guard_kind, extra_cycles, 1, nullptr, nullptr, false);
}

int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn override_fn,
                                     const uint32_t* guard_words, uint32_t guard_kind, int32_t extra_cycles,
                                     FuncOverrideWrapper wrapper, const void* context) {
    return add(name, address, override_fn, guard_words, guard_kind, extra_cycles, 1, wrapper, context, true);
}

void func_override_install() { g_psx_func_override_hook = s_count ? func_override_hook : nullptr; }

int func_override_reset_package_armed() {
    if (s_count == 0) return 0;
    int kept = 0;
    // Compacts the table in place, keeping the order of the entries that stay.
    for (int i = 0; i < s_count; ++i)
        if (!s_entries[i].package_flag) s_entries[kept++] = s_entries[i];
    const int removed = s_count - kept;
    s_count = kept;
    if (removed) {
        // The running override may be among those removed; with no active address
        // func_override_call_original returns at once.
        s_active_phys = 0;
        s_bypass_phys = 0;
        func_override_install();
    }
    return removed;
}

void func_override_reset() {
    s_count = 0;
    s_active_phys = 0;
    s_bypass_phys = 0;
    func_override_install();
}

int func_override_active() { return s_active_phys != 0 ? 1 : 0; }

// Returns 1 when the override handled the call, 0 when the guest's own code is to run.
int func_override_hook(CPUState* cpu, uint32_t phys) {
    Entry* e = find(phys);
    if (!e) return 0;
    // The bypass lasts for one entry: if the original function calls itself, the inner call meets
    // the override again.
    if (phys == s_bypass_phys) {
        s_bypass_phys = 0;
        return 0;
    }
    // The guard is read at every call, so an override stays out of the way while other code
    // occupies its address.
    for (uint32_t i = 0; i < e->guard_kind; ++i)
        if (psx_peek_word_untraced((phys | 0x80000000u) + 4 * i) != e->guard[i]) {
            ++e->guard_mismatches;
            return 0;
        }
    // Overrides can nest through guest calls, so the outer one's address is put back afterwards.
    const uint32_t saved = s_active_phys;
    s_active_phys = phys;
    // Counted before the override runs, so calls it declines are included.
    ++e->calls;
    // The entry may move while the override runs (a package reset), so its fields are read first.
    const int32_t extra = e->extra_cycles;
    const int handled = e->wrapper ? e->wrapper(cpu, e->override_fn, e->context) : e->override_fn(cpu);
    s_active_phys = saved;
    if (!handled) return 0;
    // An extra of -1 is accepted by add but, like 0, charges nothing here.
    if (extra > 0) psx_cyc_charge(uint32_t(extra));
    return 1;
}

// Runs the guest function the current override replaces; outside an override it does nothing. The
// return address register is put back afterwards, whatever the guest code left in it.
void func_override_call_original(CPUState* cpu) {
    if (!s_active_phys) return;
    const uint32_t saved = s_bypass_phys;
    s_bypass_phys = s_active_phys;
    const uint32_t ra = cpu->gpr[31];
    psx_dispatch_call(cpu, s_active_phys | 0x80000000u, ra);
    cpu->gpr[31] = ra;
    // Also clears a bypass that the dispatch did not use up, which would otherwise skip a later
    // call's override.
    s_bypass_phys = saved;
}

// Sets no bypass, so a target that has an override of its own can still reach it.
void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    const uint32_t ra = cpu->gpr[31];
    cpu->gpr[31] = return_address;
    psx_dispatch_call(cpu, target, return_address);
    cpu->gpr[31] = ra;
}

int func_override_count() { return s_count; }

int func_override_get(int index, char* name, size_t size, uint32_t* address, uint64_t* calls) {
    return func_override_get_ex(index, name, size, address, calls, nullptr, nullptr, nullptr);
}

// Each output pointer may be null. A bad index returns 0 and leaves the outputs untouched.
int func_override_get_ex(int index, char* name, size_t size, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_mismatches, uint32_t* guard_kind, int32_t* extra_cycles) {
    if (index < 0 || index >= s_count) return 0;
    const Entry& e = s_entries[index];
    if (name && size) {
        std::snprintf(name, size, "%s", e.package);
    }
    if (address) *address = e.address;
    if (calls) *calls = e.calls;
    if (guard_mismatches) *guard_mismatches = e.guard_mismatches;
    if (guard_kind) *guard_kind = e.guard_kind;
    if (extra_cycles) *extra_cycles = e.extra_cycles;
    return 1;
}
