// The features of a resolved plan that change only one player's view or input and may stay switched on
// for that player alone in a netplay session.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {

// "package/feature" keys in ascending byte order.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);

}  // namespace KestrivelV4
