// game_options.toml: guest RAM values a title keeps across runs although the game never saves them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 1;  // bytes: 1 or 2
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

// The [[option]] entries in file order; empty when the path is empty or names nothing. Throws
// std::runtime_error (or toml11's own errors) on the first invalid entry.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

}  // namespace KestrivelV4
