// The code-generation configuration hash: the settings of a GameConfig that native code bakes
// in, condensed into the 32-bit value that keys the shard cache folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestrivelV4 {

struct GameConfig;

// 32-bit FNV-1a over the byte stream it is fed. The stream is the cache format: every byte,
// condition and order counts.
struct ConfigHash {
    uint32_t state = 0x811C9DC5u;
    std::vector<uint8_t>* recorded = nullptr;  // when set, receives every byte fed

    void byte(uint8_t b);
    void label(const char* name);  // the characters and one zero byte
    void word(uint32_t v);         // least significant byte first
    void address_word(uint32_t address) { word(address & 0x1FFFFFFFu); }
    void flag(bool b) { word(b ? 1u : 0u); }
    void count(size_t n) { word(uint32_t(n)); }
    // The label, then the sorted distinct values with their count first.
    void words(const char* name, std::vector<uint32_t> list);
};

// Feeds the whole stream of one configuration; overlay_codegen_config_hash is its final state.
void feed_codegen_config(ConfigHash& hash, const GameConfig& config);
uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace KestrivelV4
