// A feature is a view feature when every one of its plugins declares a netplay policy, it writes nothing
// and overlays nothing, and its package builds no derived disc.
#include "mods/runtime/netplay_view_features.h"

#include <map>

namespace KestrivelV4 {

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> marks;  // std::string compares bytes
    const auto key = [](const std::string& package, const std::string& feature) { return package + "/" + feature; };
    for (const ModResolution::Plugin& p : plan.plugins) {
        const bool carries = p.netplay_local_view || p.netplay_input || p.netplay_host_output;
        const bool policy = carries || p.netplay_host_only;
        const auto [it, fresh] = marks.emplace(key(p.package_id, p.feature_id), policy);
        if (!fresh && !carries) it->second = it->second && p.netplay_host_only;
    }
    for (const ModResolution::Write& w : plan.writes) marks[key(w.package_id, w.feature_id)] = false;
    for (const ModResolution::Overlay& o : plan.overlays) marks[key(o.package_id, o.feature_id)] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) marks[d.package_id + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [k, yes] : marks) {
        if (!yes) continue;
        if (marks.count(k.substr(0, k.find('/')) + "/*")) continue;
        out.push_back(k);
    }
    return out;
}

}  // namespace KestrivelV4
