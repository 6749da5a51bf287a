// Packs a linked MIPS ELF into a PS-X EXE: a 2,048-byte header and one flat image
// from the lowest loaded address to the end of the last initialised byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Both readers assemble the value byte by byte, so the result doesn't depend on the host's byte
// order. Neither checks bounds: the caller must know that off + 3 (off + 1 for rd16) lies inside
// the buffer.
uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

int fail(const std::string& msg) {
    std::fprintf(stderr, "elf2psexe: %s\n", msg.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t stack = 0x801FFFF0;
    int arg = 1;
    // The option is recognised only in first position and with a value after it. Base 0 lets the
    // address be written in decimal, 0x hex or leading-zero octal.
    if (arg + 1 < argc && std::strcmp(argv[arg], "--stack") == 0) {
        stack = uint32_t(std::stoul(argv[arg + 1], nullptr, 0));
        arg += 2;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: elf2psexe [--stack ADDR] input.elf output.exe\n");
        return 2;
    }
    const std::string in_path = argv[arg], out_path = argv[arg + 1];
    std::ifstream in(in_path, std::ios::binary);
    if (!in) return fail("cannot open " + in_path);
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 52 bytes are the size of a 32-bit ELF header, so the fixed-offset reads below stay in
    // range. The literal is split because E is a hex digit and would otherwise be taken into the
    // \x7F escape.
    if (elf.size() < 52 || std::memcmp(elf.data(),
                                       "\x7F"
                                       "ELF",
                                       4) != 0)
        return fail(in_path + ": not an ELF file");
    if (elf[4] != 1 || elf[5] != 1 || rd16(elf, 18) != 8)
        return fail(in_path + ": not a 32-bit little-endian MIPS ELF");

    const uint32_t entry = rd32(elf, 24);
    const uint32_t phoff = rd32(elf, 28);
    const uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    uint32_t lo = 0xFFFFFFFF, file_hi = 0, mem_hi = 0;
    struct Seg {
        uint32_t off, vaddr, filesz, memsz;
    };
    std::vector<Seg> segs;
    for (uint16_t i = 0; i < phnum; ++i) {
        // Widened before the arithmetic, so on a 64-bit host a large table offset fails the range
        // check instead of wrapping past it.
        const size_t ph = size_t(phoff) + size_t(i) * phentsize;
        if (ph + 32 > elf.size()) return fail(in_path + ": program header out of range");
        if (rd32(elf, ph) != 1 /* PT_LOAD */) continue;
        Seg s{rd32(elf, ph + 4), rd32(elf, ph + 8), rd32(elf, ph + 16), rd32(elf, ph + 20)};
        if (s.memsz == 0) continue;
        if (size_t(s.off) + s.filesz > elf.size()) return fail(in_path + ": segment data out of range");
        segs.push_back(s);
        lo = std::min(lo, s.vaddr);
        // A segment with no file bytes still counts towards lo and mem_hi but not file_hi, so an
        // ELF with nothing but such segments is refused below.
        if (s.filesz) file_hi = std::max(file_hi, s.vaddr + s.filesz);
        mem_hi = std::max(mem_hi, s.vaddr + s.memsz);
    }
    if (segs.empty() || file_hi <= lo) return fail(in_path + ": no loadable code");

    // The text size is kept a whole number of CD sectors, as disc loaders expect.
    const uint32_t used = file_hi - lo;
    // For a segment at 0x80010000 with 0x1234 file bytes and 0x2000 in memory, text_size is
    // 0x1800, file_hi 0x80011234 and the zero-fill size at 0x2C is 0xDCC.
    const uint32_t text_size = (used + 2047u) & ~2047u;
    std::vector<uint8_t> out(2048 + size_t(text_size), 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    wr32(out, 0x10, entry);
    wr32(out, 0x14, 0);  // gp: programs are built with -G0
    wr32(out, 0x18, lo);
    wr32(out, 0x1C, text_size);
    wr32(out, 0x28, file_hi);
    wr32(out, 0x2C, mem_hi > file_hi ? mem_hi - file_hi : 0);
    wr32(out, 0x30, stack);
    wr32(out, 0x34, 0);
    const char marker[] = "Kestrivel guest test program";
    std::memcpy(out.data() + 0x4C, marker, sizeof marker - 1);
    for (const Seg& s : segs) {
        // Placement follows the address, not the order in the ELF. Gaps between segments and the
        // tail padding keep the zeros that out was created with.
        if (s.filesz) std::memcpy(out.data() + 2048 + (s.vaddr - lo), elf.data() + s.off, s.filesz);
    }
    std::ofstream o(out_path, std::ios::binary | std::ios::trunc);
    // A stream that failed to open also fails this write, so one test covers both cases.
    if (!o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size())))
        return fail("cannot write " + out_path);
    return 0;
}
