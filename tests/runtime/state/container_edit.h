// Machine-state containers taken apart and put together again, for tests that write damaged or
// foreign variants of a good container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace container {

// A container as its sections: header words and (id, encoding, stored bytes) in file order.
struct Section {
    uint32_t id, encoding;
    std::vector<uint8_t> bytes;
};
struct Container {
    uint32_t header[9];
    std::vector<Section> sections;
};
bool parse(const uint8_t* bytes, size_t size, Container& out);
std::vector<uint8_t> build(const Container& c);
// The payload of a section, inflated when stored compressed.
std::vector<uint8_t> payload(const Section& s);
// Stores payload p in s with the encoding it had (compressed sections keep the u32 size prefix).
void set_payload(Section& s, const std::vector<uint8_t>& p);

}  // namespace container
