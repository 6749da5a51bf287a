// Reader of overlay capture files ("kestrivel overlay capture v3"): the executed code windows of
// guest RAM with their bytes, the words the interpreter executed and where dispatches entered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shardc {

struct CaptureWindow {
    uint32_t base = 0;                    // KSEG0 address of the window's first byte
    std::vector<uint8_t> bytes;           // the window's bytes, guard bytes excluded
    std::vector<uint8_t> executed;        // per word: 1 when the interpreter executed it
    std::vector<uint32_t> seeds;          // dispatch entries reached through KSEG0 (KSEG0 form)
    std::vector<uint32_t> foreign_seeds;  // entries reached only through KUSEG or KSEG1, as reached

    uint32_t end() const { return base + uint32_t(bytes.size()); }
    bool contains(uint32_t address) const { return address >= base && address < end(); }
    uint32_t word(uint32_t address) const;  // little-endian word at a word-aligned address inside
    bool was_executed(uint32_t address) const { return contains(address) && executed[(address - base) / 4] != 0; }
};

// A capture larger than this is refused before it is read.
constexpr size_t kCaptureMaxBytes = size_t(256) << 20;

// Windows in ascending address order; false with the reason in error when the text is not a
// capture of this schema or contradicts itself (the reason names the window by its index).
bool capture_parse(std::string_view text, std::vector<CaptureWindow>* windows, std::string* error);
// The same from a file; the error then begins with the path.
bool capture_read(const std::string& path, std::vector<CaptureWindow>* windows, std::string* error);

// Windows of several captures as one list: windows that overlap with the same code where they
// overlap (the same bytes at every word either executed, and at the delay slots of the branches
// they executed) become one, with the executed words and entries of both, whatever data lies
// between; windows whose code differs (other code loaded at the same place) stay apart. Where
// merged windows hold other data, the one earlier in the list gives it. Ascending by base.
std::vector<CaptureWindow> capture_merge(std::vector<CaptureWindow> windows);

}  // namespace shardc
