/*
 * Checks instruction words and addresses for the site lists and maps hook key words to enum values
 * and back, with no state beyond one constant name table.
 */
#include "config/site_tables.h"

#include <iterator>

namespace KestrivelV4 {

bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
    if (reg == 0 || reg >= 32) return false;
    const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, funct = word & 63;
    // Immediate ALU forms read rs and write rt: 0x28820100 is op 10, rs 4, rt 2, so reg 4 passes
    // and reg 2 does not.
    if (op >= 8 && op <= 14) return reg == rs;
    if (op != 0) return false;
    // Shifts by a constant take their operand from rt; rs is not an operand.
    if (funct == 0 || funct == 2 || funct == 3) return reg == rt;
    const bool two_operand =
        funct == 4 || funct == 6 || funct == 7 || (funct >= 32 && funct <= 39) || funct == 42 || funct == 43;
    return two_operand && (reg == rs || reg == rt);
}

std::string mod_immediate_site_error(const ModImmediateSite& site) {
    if (site.address & 3) return "address is not instruction-aligned";
    // Bits 23 to 28 must be clear, so 0x80012340 passes and 0x1F801000 fails; the upper bound
    // rules out KSEG2.
    if ((site.address & 0x1F800000u) != 0 || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    const uint32_t op = site.expected >> 26;
    if (!((op >= 8 && op <= 15) || (op >= 32 && op <= 43 && op != 39)))
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (site.group > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return {};
}

namespace {
// Indexed by the enum's value, so the order must match TitleHook.
constexpr const char* kTitleHookNames[] = {"view_layer_begin", "view_layer_end", "background_tag",
                                           "black_reveal_tag", "repeat_tag",     "sibling_ot_hint",
                                           "nclip_zero",       "nclip",          "nclip_previous"};
}

const char* title_hook_name(TitleHook hook) { return kTitleHookNames[static_cast<int>(hook)]; }

bool title_hook_from_name(const std::string& name, TitleHook* out) {
    for (int i = 0; i < int(std::size(kTitleHookNames)); ++i)
        if (name == kTitleHookNames[i]) {
            *out = static_cast<TitleHook>(i);
            return true;
        }
    return false;
}

}  // namespace KestrivelV4
