#include "config/toml_readers.h"
#include "mods/mod_packages/manifest_sections.h"

namespace KestrivelV4 {

// The configuration's reader: the guard, the UTF-8 check and toml11, as for every TOML file.
toml::value parse_guarded_toml(const std::string& name) { return parse_toml_file(std::filesystem::path(name)); }

}  // namespace KestrivelV4
