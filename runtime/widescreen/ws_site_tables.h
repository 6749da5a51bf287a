// The structured cull-site records the widened tests look up.
#pragma once

#include <cstdint>

struct WsSiteRecord {
    uint32_t site, expected;
};
struct WsMaskedRejectRecord {
    uint32_t site, expected, reject_mask;
};
struct WsCullKeepRecord {
    uint32_t site, expected;
    int32_t result;
};
struct WsCullScaleRecord {
    uint32_t site, expected;
    int32_t operand, half_extent;
};

// The first of n records whose site equals pc (masked to 29 bits) and whose expected word is insn.
template <typename Record>
const Record* ws_first_match(const Record* records, int n, uint32_t pc, uint32_t insn) {
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < n; i++)
        if (records[i].site == pc && records[i].expected == insn) return &records[i];
    return nullptr;
}

// The first record whose site and expected word match, or null.
const WsMaskedRejectRecord* ws_find_masked_reject(uint32_t pc, uint32_t insn);
const WsSiteRecord* ws_find_packed_x(uint32_t pc, uint32_t insn);
const WsCullKeepRecord* ws_find_cull_keep(uint32_t pc, uint32_t insn);
const WsCullScaleRecord* ws_find_cull_scale(uint32_t pc, uint32_t insn);
// 1 when the immediate is one of the height immediates.
int ws_is_cull_h_imm(uint32_t imm);
