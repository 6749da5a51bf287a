/*
 * Parses a TOML file and turns its [[option]] tables into a list of checked records. An exception
 * drops the list built so far, so a caller gets all entries or none.
 */
#include "config/game_options.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "config/config_values.h"
#include "config/toml_readers.h"

namespace KestrivelV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
    std::vector<GameOption> out;
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing; such a path then counts as
    // absent.
    if (path.empty() || !std::filesystem::exists(path, ec)) return out;
    const toml::value root = parse_toml_file(path);
    if (!root.contains("option")) return out;
    for (const toml::value& e : toml::find(root, "option").as_array()) {
        GameOption o;
        o.name = toml::find<std::string>(e, "name");
        o.addr = parse_hex(toml::find<std::string>(e, "addr"), "game_options [[option]] '" + o.name + "' addr");
        o.size = int32_t(uint32_t(uint64_t(toml::find<int64_t>(e, "size"))));
        if (o.size != 1 && o.size != 2)
            throw std::runtime_error(
                fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, o.size));
        if (e.contains("init_store_pc"))
            o.init_store_pc =
                parse_hex(toml::find<std::string>(e, "init_store_pc"), "game_options '" + o.name + "' init_store_pc");
        // max is what switches the range on: max = 5 alone gives 0 to 5, while min alone leaves
        // has_range false.
        if (e.contains("max")) {
            o.max = toml::find<int64_t>(e, "max");
            o.min = e.contains("min") ? toml::find<int64_t>(e, "min") : 0;
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            o.has_range = true;
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace KestrivelV4
