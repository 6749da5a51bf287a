// The C source of a shard: every function of one capture window translated instruction by
// instruction so that it leaves the guest CPU record and RAM exactly as the interpreter would,
// plus the exports the shard loader requires. The source is plain C99 for gcc and tcc and
// includes the shard ABI header of the overlay toolchain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/site_tables.h"
#include "tools/shardc/capture_reader.h"
#include "tools/shardc/function_finder.h"

namespace shardc {

// The guest cycles a word costs in native code (the interpreter's base charge; finer timing is
// added here).
uint32_t instruction_cost(uint32_t word);

// An instruction whose 16-bit immediate a mod's group selector may replace: selector 0, or one past
// the list, keeps the instruction's own; selector n takes values[n - 1].
struct ImmediateSite {
    uint32_t address = 0;  // any segment
    uint32_t expected = 0;
    uint32_t group = 0;           // 0..63
    std::vector<int16_t> values;  // 1..15
};

// An instruction whose read of reg a mod may bound while the draw-distance clamp is on; the limit
// comes from the runtime.
struct ClampSite {
    uint32_t address = 0;  // any segment
    uint32_t expected = 0;
    uint32_t reg = 0;  // an operand register of the word
};

// A place where the title's code hands a register to a widescreen hook, just before the word there
// runs: the view-layer bracket of a background layer's packets, a packet's effect tag, or an
// ordering-table hint; or a branch on an NCLIP result the runtime re-decides (the nclip kinds, no
// register).
using KestrivelV4::TitleHook;
struct HookSite {
    uint32_t address = 0;  // any segment
    uint32_t expected = 0;
    TitleHook kind = TitleHook::view_layer_begin;
    uint32_t reg = 0;  // 1..31
    uint32_t layer = 0, mask = 0;
    int32_t period = 0;
};

struct EmitOptions {
    // Mirror the interpreter's cycle charges step by step: the issue cycle a load credit may
    // cover, the credit bytes of the CPU record, every load through the bus timing, and the
    // fetches the instruction-cache model may charge.
    bool timing = false;
    // The guest VSync-query routine's entry (any segment; 0: none): its function first offers the
    // call to the runtime's VSync-query shortcut and returns to the caller when that answered it.
    uint32_t vsync_query_entry = 0;
    // Sites whose immediate the shard reads through the runtime's selector of its group. Only
    // the ALU immediates (ADDI to LUI) are sites; others and bad groups or lists are left as they are.
    std::vector<ImmediateSite> immediate_sites;
    // Sites before whose word the shard asks the runtime for a limit and bounds the register by it
    // (a site whose register the word does not read is left out).
    std::vector<ClampSite> clamp_sites;
    // Sites before whose word the shard calls a widescreen hook with a register's value (a site
    // whose word differs from the expected one is left out).
    std::vector<HookSite> hook_sites;
    // Functions (entries, any segment) whose calls may be answered by the runtime's data shards:
    // each first asks the runtime's entry hook and returns when it answered, and tells its return
    // hook before it leaves through a jump register.
    std::vector<uint32_t> data_shard_funcs;
    // Functions (entries, any segment) that draw a HUD sprite: each first hands its packet (a0) to
    // the runtime's widescreen sprite tag.
    std::vector<uint32_t> sprite_tag_funcs;
    // Every block leader tells the runtime's lockstep comparison the registers there, and every
    // function is bracketed by its entry and exit hooks.
    bool lockstep = false;
    // Test hook: the word translated at this address (any segment; 0: none) in place of the
    // captured one, so that the comparison has a difference to find.
    uint32_t alter_address = 0, alter_word = 0;
};

// The shard source without its pair id export; emit_pair_id appends that.
std::string emit_shard_source(const CaptureWindow& window, const std::vector<GuestFunction>& functions,
                              const EmitOptions& options = {});
std::string emit_pair_id(uint64_t pair_id);

// The same shard as units that compile apart, in parallel, and link into one library: the head holds
// the state the units share and the loader's exports (its pair id export appended by emit_pair_id),
// each unit a run of whole functions of about unit_bytes of C with their exports. A library linked
// from the head and any of the units is a shard of those units' functions.
struct ShardUnits {
    std::string head;
    std::vector<std::string> units;
    std::vector<std::vector<size_t>> functions;  // per unit, its functions' indices in the list given
};
ShardUnits emit_shard_units(const CaptureWindow& window, const std::vector<GuestFunction>& functions,
                            const EmitOptions& options, size_t unit_bytes);

}  // namespace shardc
