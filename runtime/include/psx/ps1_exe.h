// PS-X EXE files: parsing, strict validation and the static-analysis bound.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kestrivel {

struct PS1ExeHeader {
    static constexpr size_t kSize = 2048;
    std::array<uint8_t, kSize> bytes{};  // kept byte for byte

    uint32_t word(size_t offset) const {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
               uint32_t(bytes[offset + 3]) << 24;
    }
    void set_word(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uint8_t(v >> (8 * i));
    }
    uint32_t entry_pc() const { return word(0x010); }
    uint32_t initial_gp() const { return word(0x014); }
    uint32_t load_address() const { return word(0x018); }
    uint32_t text_size() const { return word(0x01C); }
    uint32_t bss_start() const { return word(0x028); }
    uint32_t bss_size() const { return word(0x02C); }
    uint32_t stack_base() const { return word(0x030); }
    uint32_t stack_offset() const { return word(0x034); }
};

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> program;  // exactly header.text_size() bytes after a successful parse
    uint32_t analysis_guard_bytes = 0;

    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    // The header and the largest program main RAM holds: no valid EXE file is longer, so a size
    // above it (from a directory record or a file) is refused before anything is read.
    static constexpr size_t kMaxFileBytes = PS1ExeHeader::kSize + 0x800000;
    static std::optional<PS1Executable> parse_file(const std::string& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    // True on success; a warning may still be left in error.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size, std::string& error);
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);

}  // namespace Kestrivel
