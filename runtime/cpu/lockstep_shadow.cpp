// The lockstep access trace (see psx/lockstep.h): the bus hooks that record and replay it, and
// the shadow pair the shard loader drives around one native call.
#include "psx/lockstep.h"

#include "lockstep_internal.h"
#include "psx/cpu_hooks.h"

namespace {

// The one trace behind ls_trace(). The owner field decides which half of the shadow pair holds it,
// and g_ls_mode decides whether the hooks record (1), replay (2) or pass values through.
LockstepTrace s_ls;

// Keeps only the first mismatch, so the report points at where replay left the recording. Kinds 1
// and 2 are a load or store that does not fit the next record, with addresses in expected and
// actual; kind 3 is a store whose value differs.
void latch(uint32_t kind, uint32_t expected, uint32_t actual, uint32_t addr) {
    if (s_ls.mismatch) return;
    s_ls.mismatch = true;
    s_ls.m_kind = kind;
    s_ls.m_pc = s_ls.cur_pc;
    s_ls.m_addr = addr;
    s_ls.m_expected = expected;
    s_ls.m_actual = actual;
}

// A full trace drops further accesses and sets overflow, which makes ls_shadow_record_end refuse
// the recording.
void append(uint8_t kind, uint32_t width, uint32_t addr, uint32_t value) {
    if (s_ls.count >= kLsTraceCapacity) {
        s_ls.overflow = true;
        return;
    }
    s_ls.records[s_ls.count++] = LsTraceRecord{kind, uint8_t(width), addr, value};
}

}  // namespace

LockstepTrace& ls_trace() { return s_ls; }

// Leaves owner and saw_exception alone; ls_shadow_record_begin sets both itself.
void ls_trace_reset() {
    s_ls.count = s_ls.cursor = 0;
    s_ls.overflow = s_ls.unreplayable = s_ls.replay_done = s_ls.mismatch = false;
    s_ls.m_kind = s_ls.m_pc = s_ls.m_addr = s_ls.m_expected = s_ls.m_actual = 0;
    s_ls.cur_pc = 0;
}

uint32_t ls_read_hook(uint32_t addr, uint32_t width, uint32_t value) {
    if (g_ls_mode == 2) {
        if (s_ls.cursor >= s_ls.count) {
            s_ls.replay_done = true;
            return 0;
        }
        const LsTraceRecord& r = s_ls.records[s_ls.cursor];
        if (r.kind == 0 && r.width == width && r.addr == addr) {
            ++s_ls.cursor;
            return r.value;
        }
        latch(1, addr, r.addr, addr);
        return 0;
    }
    if (g_ls_mode == 1) append(0, width, addr, value);
    return value;
}

void ls_write_hook(uint32_t addr, uint32_t width, uint32_t value) {
    if (g_ls_mode == 2) {
        if (s_ls.cursor >= s_ls.count) {
            s_ls.replay_done = true;
            return;
        }
        const LsTraceRecord& r = s_ls.records[s_ls.cursor];
        if (r.kind == 1 && r.width == width && r.addr == addr) {
            // The record is consumed before its value is compared, so a wrong value still leaves
            // the next access lined up with its own record.
            ++s_ls.cursor;
            if (r.value != value) latch(3, value, r.value, addr);
            return;
        }
        latch(2, addr, r.addr, addr);
        return;
    }
    if (g_ls_mode == 1) append(1, width, addr, value);
}

void ls_note_exception_entry() {
    if (s_ls.owner == 1) s_ls.saw_exception = true;
    ls_compare_note_exception();
}

void ls_shadow_record_unreplayable() {
    if (s_ls.owner == 1) s_ls.unreplayable = true;
}

void ls_suppress_begin() { ++g_ls_suppress_record; }
void ls_suppress_end() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

int ls_shadow_record_begin() {
    // All modes share one trace, so recording starts only when no mode, replay, owner or
    // comparison is using it.
    if (g_ls_mode != 0 || g_ls_replay_active || s_ls.owner != 0 || ls_compare_busy()) return 0;
    ls_trace_reset();
    s_ls.saw_exception = false;
    s_ls.owner = 1;
    g_ls_mode = 1;
    return 1;
}

// A usable recording keeps owner at 1, which ls_shadow_replay_begin requires and which blocks
// another recording until the replay ends or the pair is aborted. An unusable one releases the
// trace at once.
int ls_shadow_record_end(uint32_t* ops, uint32_t* saw_exception) {
    if (ops) *ops = s_ls.count;
    if (saw_exception) *saw_exception = s_ls.saw_exception ? 1 : 0;
    if (s_ls.owner != 1) return 0;
    g_ls_mode = 0;
    const bool usable = !s_ls.overflow && !s_ls.unreplayable;
    if (!usable) s_ls.owner = 0;
    return usable ? 1 : 0;
}

int ls_shadow_replay_begin() {
    if (s_ls.owner != 1 || g_ls_mode != 0) return 0;
    s_ls.owner = 2;
    s_ls.cursor = 0;
    s_ls.replay_done = s_ls.mismatch = false;
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    return 1;
}

int ls_shadow_replay_end(uint32_t* ops, uint32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
    const bool replaying = s_ls.owner == 2;
    if (ops) *ops = s_ls.cursor;
    if (kind) *kind = s_ls.mismatch ? s_ls.m_kind : 0;
    if (pc) *pc = s_ls.mismatch ? s_ls.m_pc : 0;
    if (addr) *addr = s_ls.mismatch ? s_ls.m_addr : 0;
    if (expected) *expected = s_ls.mismatch ? s_ls.m_expected : 0;
    if (actual) *actual = s_ls.mismatch ? s_ls.m_actual : 0;
    if (replaying) {
        g_ls_mode = 0;
        g_ls_replay_active = 0;
        s_ls.owner = 0;
    }
    // Replaying too few accesses fails as well: with 5 recorded and 4 consumed, cursor differs
    // from count and the result is 0.
    return replaying && !s_ls.mismatch && !s_ls.replay_done && s_ls.cursor == s_ls.count ? 1 : 0;
}

void ls_shadow_abort() {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls.owner = 0;
    s_ls.saw_exception = false;
}
