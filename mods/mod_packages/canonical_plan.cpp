// The canonical text of a finished plan, one fact per line; its SHA-256 is the plan's fingerprint,
// so every byte here must stay as it is between builds.
#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "platform/path_utf8.h"
#include "platform/text.h"

namespace KestrivelV4 {

namespace {

struct FeatureState {
    bool enabled = false;
    // Borrowed from the selection, which must outlive this state. Null means that every option has
    // its default.
    const std::map<std::string, std::string>* values = nullptr;
};

// Without a selection the feature's own default decides. A legacy feature takes the switch and
// values of the whole package; any other takes its own entry, if there is one.
FeatureState state_of(const ModFeature& feature, const ModSelection* selection) {
    if (!selection) return {feature.default_enabled, nullptr};
    if (feature.legacy) return {selection->enabled, &selection->values};
    const auto it = selection->features.find(feature.id);
    if (it == selection->features.end()) return {feature.default_enabled, nullptr};
    // An entry may hold option values without an explicit switch; the default then still decides
    // whether the feature is on, but the values apply.
    return {it->second.enabled_explicit ? it->second.enabled : feature.default_enabled, &it->second.values};
}

bool host_only_resource(const std::vector<const ModPackage*>& packages, const ModResolution::Resource& r) {
    for (const ModPackage* p : packages) {
        if (p->id != r.package_id) continue;
        for (const ModFeature& f : p->feature)
            if (f.host_only && f.id == r.feature_id) return true;
    }
    return false;
}

}  // namespace

// Digits are taken from the low end and put in front: 0x1a0 yields 0, a, 1 and so "1a0". There are
// no leading zeros, and testing after the first digit makes zero "0" instead of an empty text.
std::string hex_number(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 15]);
        value >>= 4;
    } while (value);
    return out;
}

const char* patch_target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        default: return "disc_user";
    }
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) { return platform::text_hex(bytes.data(), bytes.size()); }

std::string canonical_resolution(
    const std::vector<const ModPackage*>& packages, const std::map<std::string, ModSelection>& selections,
    const std::vector<ModResolution::Write>& writes, const std::vector<ModResolution::Overlay>& overlays,
    const std::vector<ModResolution::DerivedDisc>& derived_discs, const std::vector<ModResolution::Plugin>& plugins,
    const std::vector<ModResolution::Resource>& resources, const std::string& source_disc) {
    // Each list is written in the order it is given, without sorting, so the caller's order is
    // part of the fingerprint.
    std::string out = "source_disc=" + source_disc + "\n";
    for (const ModPackage* p : packages) {
        // A package whose features are all host-only, or that has none, leaves no line. Installing
        // or removing it therefore keeps the fingerprint.
        bool shared = false;
        for (const ModFeature& f : p->feature) shared = shared || !f.host_only;
        if (!shared) continue;
        out += p->id + "@" + p->version + "\n";
        const auto sel = selections.find(p->id);
        const ModSelection* selection = sel == selections.end() ? nullptr : &sel->second;
        for (const ModFeature& f : p->feature) {
            if (f.host_only) continue;
            const FeatureState state = state_of(f, selection);
            out += "feature:" + f.id + (state.enabled ? "=enabled\n" : "=disabled\n");
            for (const ModOption& o : p->option) {
                // Options are listed per package, so each feature picks out its own by id.
                if (o.feature != f.id) continue;
                // The effective value is written whether or not it was chosen, so choosing the
                // default explicitly gives the same text as choosing nothing.
                std::string value = o.default_value;
                if (state.values)
                    if (const auto v = state.values->find(o.id); v != state.values->end()) value = v->second;
                out += "feature:" + f.id + ":" + o.id + "=" + value + "\n";
            }
        }
    }
    for (const ModResolution::Write& w : writes) {
        // A whole write at 0x1f0 in the executable begins "main_exe@1f0:" and gives the expected
        // and new bytes. One with fields begins "sparse_main_exe@1f0:" and lists only the bytes it
        // owns, by offset: a field at 16 starts with "10=". A comma follows each field, the last
        // one too.
        if (w.fields.empty()) {
            out += std::string(patch_target_name(w.target)) + "@" + hex_number(w.address) + ":" +
                   hex_bytes(w.expected) + ">" + hex_bytes(w.replace);
        } else {
            out += std::string("sparse_") + patch_target_name(w.target) + "@" + hex_number(w.address) +
                   ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const auto& field : w.fields) out += hex_number(field.offset) + "=" + hex_bytes(field.bytes) + ",";
        }
        out += ":" + w.package_id + ":" + w.feature_id + "\n";
    }
    for (const ModResolution::Overlay& o : overlays)
        out += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
               hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
               o.feature_id + "\n";
    for (const ModResolution::DerivedDisc& d : derived_discs)
        out += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
               d.output_sha256 + ":" + d.package_id + "\n";
    // Host-only plugins stay out for the same reason as host-only features: they may differ
    // without changing the fingerprint.
    for (const ModResolution::Plugin& p : plugins)
        if (!p.netplay_host_only) out += "plugin:" + p.id + ":" + p.package_id + ":" + p.feature_id + "\n";
    for (const ModResolution::Resource& r : resources) {
        if (host_only_resource(packages, r)) continue;
        out += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.id + "=";
        // A resource with loaded media is identified by format, size and hash, so its location
        // does not matter. Without media only the path is written, and a change to the content
        // behind it does not show.
        if (r.media)
            out += r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256;
        else
            out += psx_path::utf8(r.path);
        out += "\n";
    }
    return out;
}

}  // namespace KestrivelV4
