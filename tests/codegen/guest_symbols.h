// The addresses and words of a guest test program, read from its ELF beside the EXE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace guestsym {

// The global symbols by name.
inline std::map<std::string, uint32_t> symbols_of(const std::filesystem::path& elf) {
    const platform::ProcessResult r = platform::run_process({"mipsel-linux-gnu-nm", "--defined-only", elf.string()});
    std::map<std::string, uint32_t> out;
    std::istringstream lines(r.output);
    for (std::string address, type, name; lines >> address >> type >> name;)
        if (address.size() >= 8) out[name] = uint32_t(std::stoul(address.substr(address.size() - 8), nullptr, 16));
    return out;
}

// The disassembly's lines (address, word, text) from first up to last.
struct Line {
    uint32_t address = 0, word = 0;
    std::string text;
};
inline std::vector<Line> disassembly(const std::filesystem::path& elf, uint32_t first, uint32_t last) {
    const platform::ProcessResult r = platform::run_process({"mipsel-linux-gnu-objdump", "-d", elf.string()});
    std::vector<Line> out;
    std::istringstream lines(r.output);
    for (std::string l; std::getline(lines, l);) {
        unsigned address = 0, word = 0;
        int used = 0;
        if (std::sscanf(l.c_str(), " %x:\t%x %n", &address, &word, &used) == 2 && address >= first && address <= last)
            out.push_back({address, word, l.substr(size_t(used))});
    }
    return out;
}

inline std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace guestsym
