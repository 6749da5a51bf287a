// A disc's SYSTEM.CNF: the boot executable and its argument, and the kernel's thread, event and
// stack settings, from "KEY = value" lines.
#pragma once

#include <cstdint>
#include <string>

struct SystemCnf {
    std::string boot;  // path on the disc, '/'-separated, upper case, without device or version
    std::string arg;   // what follows the name on the BOOT line
    uint32_t tcbs, events, stack;
};

// Reads SYSTEM.CNF's text over *cnf, whose values stand for keys the text does not give. Returns
// why the text cannot be used (cnf is then left as it was), or an empty text.
std::string psx_system_cnf_parse(const std::string& text, SystemCnf* cnf);
