/*
 * Turns the bytes of a PS-X EXE into a header plus a program image, refusing anything that would
 * not fit in main RAM. A file passes size limits and a full read, then joins the in-memory path,
 * which copies the header, checks it, cuts the program to the declared length and validates the
 * two together. Failures come back as an empty result or false, with text in the caller's error
 * string. A separate step can shorten a parsed image for static analysis, and it relies on header
 * and program still agreeing in size.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/input_file.h"
#include "psx/ps1_exe.h"

namespace Kestrivel {

namespace {

// The 2048-byte header plus one 4-byte word, so copying the header out of an accepted buffer
// cannot read past its end.
constexpr size_t kMinimumFile = 2052;
constexpr uint32_t kRamWindow = 0x800000;

// Main RAM: KUSEG, KSEG0 or KSEG1 with bits 23-28 clear.
bool in_main_ram(uint32_t address) {
    // The top three bits pick the segment: 0x80010000 gives 4 and passes, while 0x1F800000 gives 0
    // but fails the mask, as does 0x80800000, the first address past the window.
    const uint32_t top = address >> 29;
    return (top == 0 || top == 4 || top == 5) && (address & 0x1F800000u) == 0;
}

const char* segment_name(uint32_t address) {
    switch (address >> 29) {
        case 0: return "KUSEG";
        case 4: return "KSEG0";
        case 5: return "KSEG1";
        default: return "?";
    }
}

// The notice must not be lost to a signal arriving mid-write; any other failure is reported.
void write_notice(const std::string& text) {
    // Text already buffered for stderr goes out first, because the direct write below bypasses
    // that buffer and would overtake it.
    std::fflush(stderr);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot write to file");
        done += size_t(n);
    }
}

// The return value alone tells success from failure: an entry point outside the image leaves a
// warning in error and still returns true. Error is not cleared on success either.
bool check_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.bytes.data(), "PS-X EXE", 8) != 0) {
        const std::string_view magic(reinterpret_cast<const char*>(h.bytes.data()), 8);
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", magic);
        return false;
    }
    const uint32_t load = h.load_address();
    if (!in_main_ram(load)) {
        error = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
            "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            load);
        return false;
    }
    const uint32_t size = h.text_size();
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // The segment bits are dropped and the sum is taken in 64 bits. A load at 0x807FF800 with
    // 0x800 bytes ends exactly at 0x800000 and is accepted; one byte more is refused.
    if ((load & 0x1FFFFFFFu) + uint64_t(size) > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                            uint64_t(load) + size, (load & 0xE0000000u) | kRamWindow);
        return false;
    }
    const uint32_t entry = h.entry_pc();
    if (!in_main_ram(entry)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    // The range test that follows compares unmasked addresses, so it is meaningful only once both
    // are known to share a segment.
    if ((entry >> 29) != (load >> 29)) {
        error = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an image has one "
            "link segment",
            entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    if (entry < load || entry >= uint64_t(load) + size) {
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            entry, load, uint64_t(load) + size);
    }
    return true;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error) {
    return check_header(header, error);
}

bool PS1Executable::validate(std::string& error) const {
    if (!check_header(header, error)) return false;
    const uint32_t size = header.text_size();
    // This has to precede the overlap scan, which indexes program by the header's size.
    if (size != program.size()) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, program.size());
        return false;
    }
    const uint32_t bss_size = header.bss_size();
    // With no BSS the start address means nothing, so it is not examined.
    if (bss_size == 0) return true;
    const uint32_t load = header.load_address();
    // Text and BSS are compared as physical addresses, so an overlap is found even when one is
    // given in KSEG0 and the other in KSEG1.
    const uint64_t text_begin = load & 0x1FFFFFFFu;
    const uint64_t text_end = text_begin + size;
    const uint32_t bss = header.bss_start();
    const uint64_t bss_begin = bss & 0x1FFFFFFFu;
    // A loader clears the BSS byte by byte: a range beyond RAM would take minutes and hit no RAM.
    if (!in_main_ram(bss) || bss_begin + bss_size > kRamWindow) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) does not lie in main RAM (0x00000000-0x007FFFFF)", bss,
                            uint64_t(bss) + bss_size);
        return false;
    }
    if (bss_begin >= text_end) return true;
    // Besides refusing the layout, this keeps the unsigned subtraction below from wrapping.
    if (bss_begin < text_begin) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                            uint64_t(bss) + bss_size, load, uint64_t(load) + size);
        return false;
    }
    // Clearing the BSS would wipe image bytes under it, so an overlap is tolerated only over
    // zeros. With text at 0x10000 of 0x800 bytes and BSS at 0x10700, the scan covers offsets 0x700
    // to 0x7FF.
    for (uint64_t i = bss_begin - text_begin; i < size; ++i) {
        if (program[i] != 0) {
            error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                bss, uint64_t(bss) + bss_size, load, uint64_t(load) + size);
            return false;
        }
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::string& path, std::string& error) {
    // Only a regular file is opened: a FIFO would block, a device never end.
    std::string why;
    std::FILE* f = platform::open_input_file(path, &why);
    if (!f) {
        error = fmt::format("Failed to open file: {}", why);
        return std::nullopt;
    }
    struct stat st;
    const bool sized = fstat(fileno(f), &st) == 0;
    const uint64_t size = sized ? uint64_t(st.st_size) : 0;
    std::vector<uint8_t> bytes;
    // Memory is reserved only for a size within both limits, so an oversized file costs no
    // allocation. Otherwise bytes stays empty and read is false.
    if (sized && size >= kMinimumFile && size <= kMaxFileBytes) bytes.resize(size_t(size));
    const bool read = !bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed before any result is judged, so none of the error returns below has to do
    // it. Size errors are tested before read, which is also false for them and would hide the real
    // cause.
    std::fclose(f);
    if (!sized) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (size < kMinimumFile) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    if (size > kMaxFileBytes) {
        error = fmt::format("File too large: {} bytes (a PS-X EXE holds at most {} bytes)", size, kMaxFileBytes);
        return std::nullopt;
    }
    if (!read) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

// Besides returning an empty result, this can throw std::system_error when the notice about
// trailing bytes cannot be written.
std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() < kMinimumFile) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(exe.header.bytes.data(), bytes.data(), PS1ExeHeader::kSize);
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint32_t size = exe.header.text_size();
    // The sum is 64-bit and counts the header: a text size of 0x800 declares 4096 bytes, so a
    // 6144-byte buffer has 2048 trailing bytes and a 4000-byte one is refused.
    const uint64_t declared = PS1ExeHeader::kSize + uint64_t(size);
    if (bytes.size() < declared) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", declared, size,
                            bytes.size());
        return std::nullopt;
    }
    if (bytes.size() > declared) {
        const std::string notice = fmt::format(
            "kestrivel: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the header-declared "
            "program length and ignoring {} trailing bytes.\n",
            bytes.size(), declared, size, bytes.size() - declared);
        write_notice(notice);
    }
    exe.program.assign(bytes.begin() + PS1ExeHeader::kSize, bytes.begin() + static_cast<ptrdiff_t>(declared));
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
    // Runs last because it needs the program in place; the earlier header check alone cannot cover
    // the BSS.
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

// Zero means no guard: the marker is absent, or the count is not a multiple of 4 from 4 to 4096,
// or the text is too short for it.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size) {
    if (std::memcmp(header.bytes.data() + 0x7E0, "PSXKGRD1", 8) != 0) return 0;
    const uint32_t g = header.word(0x7E8);
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    // At least one 4-byte word must remain beyond the guard, so a guard of 16 needs 20 bytes of
    // text.
    if (uint64_t(text_size) < uint64_t(g) + 4) return 0;
    return g;
}

// Every check comes before the first change, so a false return leaves exe as it was. True does not
// imply a change: only a bound below the current text size alters the image.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t n, std::string& error) {
    const uint32_t load = exe.header.load_address();
    const uint32_t entry = exe.header.entry_pc();
    const uint32_t t = exe.header.text_size();
    if (n == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (n % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", n);
        return false;
    }
    if ((load & 0x1FFFFFFFu) + uint64_t(n) > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", n);
        return false;
    }
    // The smaller of the two sizes is used, so a bound larger than the text cannot admit an entry
    // point beyond the real bytes.
    if (entry < load || entry >= uint64_t(load) + std::min(n, t)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", n, entry);
        return false;
    }
    if (n > t) {
        // For a text size of 0x2800 the only larger bound accepted is 0x3000, and nothing is
        // padded. A text size already on a page boundary rounds to itself, so no larger bound
        // passes.
        const uint64_t rounded = (uint64_t(t) + 0xFFF) & ~uint64_t(0xFFF);
        if (n == rounded) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation", n,
            t);
        return false;
    }
    if (n == t) return true;
    if (n % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", n);
        return false;
    }
    if (exe.program.size() != t) {
        error =
            fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.program.size(), t);
        return false;
    }
    // Header and program shrink together, because validate rejects a pair whose sizes differ. The
    // guard count was checked against the old size, so it is dropped.
    exe.header.set_word(0x01C, n);
    exe.program.resize(n);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Kestrivel
