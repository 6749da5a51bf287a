/*
 * Replaces the low 16 bits of listed instruction words with a value chosen per group.
 * psx_mod_immediate_set_sites fills the table and sorts it, which the binary search in
 * psx_mod_immediate_patch depends on. Selectors are accepted only between the begin and end of an
 * activation, and a new session clears them. The live flag is 1 only while there is a site and
 * some selector is nonzero.
 */
#include <algorithm>

#include "platform/log.h"
#include "psx/mod_immediate.h"

int32_t g_psx_mod_immediate_live = 0;

namespace {

constexpr int kMaxSites = 4096;
constexpr int kGroups = 64;
PsxModImmediateSite s_imm_sites[kMaxSites];
int s_imm_site_count = 0;
uint8_t s_selector[kGroups];
int s_online = 0, s_activating = 0, s_rejected_online = 0;

bool before(const PsxModImmediateSite& a, const PsxModImmediateSite& b) {
    return a.address != b.address ? a.address < b.address : a.expected < b.expected;
}

void update_live() {
    bool any = false;
    for (uint8_t s : s_selector) any = any || s != 0;
    g_psx_mod_immediate_live = s_imm_site_count > 0 && any ? 1 : 0;
}

void clear_selection() {
    s_rejected_online = 0;
    s_activating = 0;
    g_psx_mod_immediate_live = 0;
    std::fill(s_selector, s_selector + kGroups, uint8_t(0));
}

}  // namespace

int psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int count) {
    if (!sites || count < 0) count = 0;
    if (count > kMaxSites) {
        platform::log_error("[[mod_immediate.sites]] lists %d sites; keeping the first %d", count, kMaxSites);
        count = kMaxSites;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const PsxModImmediateSite& s = sites[i];
        // Selectors run from 0 to 15 with 0 meaning no change, so a site can offer at most 15
        // values.
        if (s.group >= kGroups || s.value_count < 1 || s.value_count > 15) continue;
        s_imm_sites[kept] = s;
        // Stored in the same masked form that the patch lookup uses: 0x80012340 becomes
        // 0x00012340.
        s_imm_sites[kept].address &= 0x1FFFFFFFu;
        ++kept;
    }
    if (kept > 1) std::sort(s_imm_sites, s_imm_sites + kept, before);
    s_imm_site_count = kept;
    update_live();
    return kept;
}

int psx_mod_immediate_site_count() { return s_imm_site_count; }

int psx_mod_immediate_select(int group) { return group >= 0 && group < kGroups ? s_selector[group] : 0; }

int psx_mod_immediate_selector(int group) { return psx_mod_immediate_select(group); }

void psx_mod_immediate_reset() {
    clear_selection();
    s_online = 0;
}

int psx_mod_immediate_begin_session(int online) {
    clear_selection();
    s_online = online ? 1 : 0;
    return s_online;
}

void psx_mod_immediate_begin_activation() { s_activating = 1; }

void psx_mod_immediate_end_activation() { s_activating = 0; }

int psx_mod_immediate_session_valid() { return s_rejected_online ? 0 : 1; }

int psx_mod_set_immediate_selector(int group, int selector) {
    if (group < 0 || group >= kGroups || selector < 0 || selector > 15) return 0;
    if (!s_activating) return 0;
    // A nonzero selector in an online session is refused and marks the session invalid until the
    // selection is next cleared.
    if (s_online && selector != 0) {
        s_rejected_online = 1;
        return 0;
    }
    s_selector[group] = uint8_t(selector);
    update_live();
    return s_imm_site_count > 0 ? 1 : 0;
}

uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const PsxModImmediateSite* end = s_imm_sites + s_imm_site_count;
    const PsxModImmediateSite* it =
        std::lower_bound(static_cast<const PsxModImmediateSite*>(s_imm_sites), end, phys,
                         [](const PsxModImmediateSite& s, uint32_t a) { return s.address < a; });
    // Sites may share an address and differ in the expected word; the first one that matches the
    // word decides.
    for (; it != end && it->address == phys; ++it) {
        if (it->expected != word) continue;
        const uint32_t s = s_selector[it->group];
        if (s == 0 || s > it->value_count) return word;
        // With selector 2, word 0x24020005 and values[1] equal to 0x0010, the result is
        // 0x24020010.
        return (word & 0xFFFF0000u) | (uint16_t(it->values[s - 1]));
    }
    return word;
}
