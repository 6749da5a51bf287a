// A shard is read as a file before it is loaded: a cut, foreign or hand-made file in the code
// cache must not take the program down the moment the loader maps it (a file shorter than its
// segments faults on first touch, a data symbol named overlay_abi faults when called). Loading
// native code is trusting it, so a shard is also refused when another user could have put it
// there: the file and every folder above it must belong to this user or to root, and no folder
// may be writable by others unless it is sticky (as /tmp is).
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "codegen/overlay_loader.h"
#include "platform/input_file.h"

namespace {

// Larger than any shard the translator writes; a bigger file is not one of ours.
constexpr size_t kShardMaxBytes = 256u << 20;
constexpr char kNoteName[] = "Kestrivel";

std::string trust_refusal(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "cannot be read";
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0) return "belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "can be written by other users";
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    for (;;) {
        if (stat(folder.c_str(), &st) != 0) return "lies in a folder that cannot be read";
        if (st.st_uid != me && st.st_uid != 0) return "lies in " + folder.string() + ", which belongs to another user";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return "lies in " + folder.string() + ", which other users can write";
        if (!folder.has_relative_path()) break;
        folder = folder.parent_path();
    }
    return {};
}

template <typename T>
bool fits(const std::string& file, uint64_t offset, uint64_t count = 1) {
    return offset <= file.size() && count <= (file.size() - offset) / sizeof(T);
}

// The structure of a 64-bit x86-64 shared object: every table and loaded segment inside the file,
// an executable overlay_abi, and the ABI note: the exported object kestrivel_abi_note, laid out as
// an ELF note (owner "Kestrivel", type 1, the tag), read from the file and never run. A symbol
// rather than a note section, because tcc places every initialised object in .data.
std::string elf_refusal(const std::string& file) {
    if (file.size() < sizeof(Elf64_Ehdr)) return "is too short to be a shared object (" + std::to_string(file.size()) + " bytes)";
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "is not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) return "is not a 64-bit little-endian ELF file";
    if (eh.e_machine != EM_X86_64) return "is built for another machine (" + std::to_string(eh.e_machine) + ")";
    if (eh.e_type != ET_DYN) return "is not a shared object";
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || !fits<Elf64_Phdr>(file, eh.e_phoff, eh.e_phnum))
        return "has its program headers outside the file";
    auto phdr = [&](unsigned i) {
        Elf64_Phdr p;
        std::memcpy(&p, file.data() + eh.e_phoff + i * sizeof p, sizeof p);
        return p;
    };
    auto shdr = [&](unsigned i) {
        Elf64_Shdr s;
        std::memcpy(&s, file.data() + eh.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    bool dynamic = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const Elf64_Phdr p = phdr(i);
        if (p.p_type == PT_DYNAMIC) dynamic = true;
        if ((p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC) && !fits<char>(file, p.p_offset, p.p_filesz))
            return "is cut short (a segment ends past its " + std::to_string(file.size()) + " bytes)";
    }
    if (!dynamic) return "has no dynamic section";
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !fits<Elf64_Shdr>(file, eh.e_shoff, eh.e_shnum) ||
        eh.e_shstrndx >= eh.e_shnum)
        return "has its section headers outside the file";
    auto section_bytes_ok = [&](const Elf64_Shdr& s) { return s.sh_type == SHT_NOBITS || fits<char>(file, s.sh_offset, s.sh_size); };
    const Elf64_Shdr names = shdr(eh.e_shstrndx);
    if (!section_bytes_ok(names)) return "has its section names outside the file";
    // The bytes a symbol's address holds in the file, when a loaded segment stores them there.
    auto symbol_bytes = [&](const Elf64_Sym& sym, uint64_t size) -> const char* {
        for (unsigned j = 0; j < eh.e_phnum; ++j) {
            const Elf64_Phdr p = phdr(j);
            if (p.p_type != PT_LOAD || sym.st_value < p.p_vaddr || sym.st_value - p.p_vaddr > p.p_filesz ||
                size > p.p_filesz - (sym.st_value - p.p_vaddr))
                continue;
            return file.data() + p.p_offset + (sym.st_value - p.p_vaddr);
        }
        return nullptr;
    };
    auto named = [&](const Elf64_Shdr& strings, const Elf64_Sym& sym, const char* want) {
        if (sym.st_name >= strings.sh_size) return false;
        const char* name = file.data() + strings.sh_offset + sym.st_name;
        const size_t n = std::strlen(want);
        return strnlen(name, strings.sh_size - sym.st_name) == n && std::memcmp(name, want, n) == 0;
    };
    // A shard without overlay_abi at all is refused by its tag after loading, as before.
    bool note_found = false;
    uint32_t note_tag = 0;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr s = shdr(i);
        if (!section_bytes_ok(s)) return "is cut short (a section ends past its " + std::to_string(file.size()) + " bytes)";
        if (s.sh_type != SHT_DYNSYM || s.sh_entsize != sizeof(Elf64_Sym) || s.sh_link >= eh.e_shnum) continue;
        const Elf64_Shdr strings = shdr(s.sh_link);
        if (!section_bytes_ok(strings)) return "has its symbol names outside the file";
        for (uint64_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + s.sh_offset + k * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF) continue;
            if (named(strings, sym, "kestrivel_abi_note")) {
                uint32_t words[7];
                const char* bytes = sym.st_size >= sizeof words ? symbol_bytes(sym, sizeof words) : nullptr;
                if (!bytes) continue;
                std::memcpy(words, bytes, sizeof words);
                if (words[0] == sizeof kNoteName && words[1] == 4 && words[2] == 1 &&
                    std::memcmp(&words[3], kNoteName, sizeof kNoteName) == 0) {
                    note_found = true;
                    note_tag = words[6];
                }
                continue;
            }
            if (!named(strings, sym, "overlay_abi")) continue;
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC) return "exports overlay_abi as data, not as a function";
            bool executable = false;
            for (unsigned j = 0; j < eh.e_phnum; ++j) {
                const Elf64_Phdr p = phdr(j);
                if (p.p_type == PT_LOAD && (p.p_flags & PF_X) && sym.st_value >= p.p_vaddr &&
                    sym.st_value < p.p_vaddr + p.p_filesz)
                    executable = true;
            }
            if (!executable) return "exports overlay_abi outside its code";
        }
    }
    if (!note_found) return "carries no Kestrivel ABI note (not built by this runtime's translator)";
    if (note_tag != overlay_loader_abi_tag()) {
        char text[96];
        std::snprintf(text, sizeof text, "carries ABI note 0x%X; this runtime needs 0x%X", note_tag,
                      overlay_loader_abi_tag());
        return text;
    }
    return {};
}

}  // namespace

int overlay_shard_file_check(const char* path, char* why, size_t size) {
    std::string refusal = "has no name";
    if (path && *path) {
        std::string file, error;
        if (!platform::read_input_file(path, kShardMaxBytes, file, error)) {
            const size_t cut = std::strlen(path) + 2;
            refusal = error.size() > cut ? error.substr(cut) : error;
        } else {
            refusal = trust_refusal(path);
            if (refusal.empty()) refusal = elf_refusal(file);
        }
    }
    if (why && size) std::snprintf(why, size, "%s", refusal.c_str());
    return refusal.empty() ? 1 : 0;
}
