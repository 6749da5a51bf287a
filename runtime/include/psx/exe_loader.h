// Puts a parsed PS-X EXE into guest RAM, the way every boot path does: the text with host stores,
// the BSS cleared, and the text registered with the code guards as the game's image.
#pragma once

#include <cstdint>
#include <string>

#include "psx/ps1_exe.h"

struct PsxExeEntry {
    uint32_t pc, gp, sp;
};

// sp is the header's stack (base + offset), or default_sp when the header names none.
// false with error (without the path) when the text or the BSS does not lie in guest RAM.
bool psx_exe_load(const Kestrivel::PS1Executable& exe, uint32_t default_sp, PsxExeEntry* entry, std::string& error);
