// Package records built in code for the selection and resolver tests.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4::fixtures {

inline ModFeature feature(const std::string& id, bool default_enabled = false) {
    ModFeature f;
    f.id = id;
    f.name = id + " name";
    f.default_enabled = default_enabled;
    return f;
}

// A feature-style package with the given features, targeting every game.
inline ModPackage package(const std::string& id, const std::string& version, std::vector<ModFeature> features) {
    ModPackage p;
    p.id = id;
    p.version = version;
    p.name = id + " name";
    p.feature = std::move(features);
    p.target.push_back({"*", "", ""});
    return p;
}

// A package without [[feature]] tables: the implicit legacy feature alone.
inline ModPackage legacy_package(const std::string& id, const std::string& version) {
    ModFeature f = feature("legacy");
    f.legacy = true;
    return package(id, version, {f});
}

inline ModOption integer_option(const std::string& feature, const std::string& id, const std::string& def,
                                int64_t min = 0, int64_t max = 100) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = id + " label";
    o.type = ModOptionType::integer;
    o.default_value = def;
    o.min = min;
    o.max = max;
    return o;
}

inline void add(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

inline void turn_on(ModPackageManager& m, const std::string& package_id, const std::string& feature_id) {
    ModFeatureSelection& fs = m.selections[package_id].features[feature_id];
    fs.enabled = fs.enabled_explicit = true;
}

}  // namespace KestrivelV4::fixtures
