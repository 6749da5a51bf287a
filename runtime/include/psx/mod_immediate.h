// Mod immediate-operand sites: instructions whose 16-bit immediate a mod may swap for one of up
// to 15 prepared values, chosen per group while the mod plugins activate.
#pragma once

#include <cstdint>

struct PsxModImmediateSite {
    uint32_t address;
    uint32_t expected;     // instruction word the site applies to
    uint32_t group;        // 0..63
    uint32_t value_count;  // the full length of the site's list
    int16_t values[15];    // entries past the list are 0
};

// 1 exactly when a site is installed and a selector is non-zero.
extern int32_t g_psx_mod_immediate_live;

// Installs the table once (at most 4096 sites; a bad group or count is skipped); the number installed.
int psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int count);
int psx_mod_immediate_site_count();
// The value set currently selected for a group (0 for group 64 and above); native shards read it
// through the runtime service table.
int psx_mod_immediate_select(int group);
int psx_mod_immediate_selector(int group);
void psx_mod_immediate_reset();
// Starts an enhancement session; the online flag stored.
int psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation();
void psx_mod_immediate_end_activation();
// 0 once a non-zero selection was refused in this online session.
int psx_mod_immediate_session_valid();
// A mod's selection: 1 when stored and a site is installed, else 0.
int psx_mod_set_immediate_selector(int group, int selector);
// The word to execute instead of word at pc.
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
