// The section readers of read_manifest and the three ways a manifest key is read. Each rule that
// fails throws std::runtime_error with its sentence; toml11 throws its own errors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {

[[noreturn]] inline void manifest_fail(const std::string& sentence) { throw std::runtime_error(sentence); }

// Required: toml11's error when the key is missing or holds another type.
inline std::string required_string(const toml::value& table, const std::string& key) {
    return toml::find<std::string>(table, key);
}
inline int64_t required_integer(const toml::value& table, const std::string& key) {
    return toml::find<toml::integer>(table, key);
}
// Optional: the fallback when absent, toml11's error when present with another type.
inline std::string optional_string(const toml::value& table, const std::string& key, const std::string& fallback) {
    return table.contains(key) ? toml::find<std::string>(table, key) : fallback;
}
// Lenient: toml11's find_or, which also gives the fallback when the key holds another type.
template <typename T>
T lenient(const toml::value& table, const std::string& key, const T& fallback) {
    return T(toml::find_or(table, key, fallback));
}

// Parses the file (name is its path as UTF-8 text) once the text has passed the TOML guard.
toml::value parse_guarded_toml(const std::string& name);

// What the section readers share while one manifest is read.
struct ManifestContext {
    const toml::value& document;
    ModPackage& package;
    bool feature_style = false;
};

void read_manifest_options(const ManifestContext& context);
void read_manifest_resources(const ManifestContext& context);
void read_manifest_constraints(const ManifestContext& context);
void read_manifest_requirements(const ManifestContext& context);
void read_manifest_patches(const ManifestContext& context);
// [[overlay]], [[plugin]], [[derived_disc]], then the checks across all sections.
void read_manifest_overlays_and_plugins(const ManifestContext& context);

// Hexadecimal byte text; "_" and white space are dropped, no "0x" prefix. On a bad character the
// bytes before it stay in out.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out);

// The entry's when / when_option / when_value, checked against the options of its feature;
// kind is the first word of the messages ("resource", "requirement", ...).
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditions& out, const std::string& kind);

}  // namespace KestrivelV4
