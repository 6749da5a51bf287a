// [[overlay]], [[plugin]] and [[derived_disc]] entries, and the rules that look across sections.
#include <algorithm>
#include <system_error>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

// Upper-case digits are refused because hashes are compared as plain text, where "AB" and "ab"
// differ. An empty string fails too, so callers with an optional hash test for empty first.
bool lower_sha256(const std::string& text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Used for overlays that take their bytes from a declared resource. o.feature must be set first,
// since the resource has to belong to the same feature.
void read_resource_slice(const toml::value& entry, const ModPackage& p, ModOverlay& o) {
    if (p.format_version < 10) manifest_fail("resource overlays require format_version 10");
    o.resource = required_string(entry, "resource");
    const ModResource* r = find_resource(p, o.feature, o.resource);
    // The resource must declare a size and a full hash. The bounds test below relies on that size,
    // as the resource itself is not opened here.
    if (!r || r->input_only || r->format != "file" || r->size == 0 || !lower_sha256(r->sha256))
        manifest_fail("overlay requires a verified same-feature file resource");
    o.resource_offset = lenient<toml::integer>(entry, "resource_offset", 0);
    o.size = required_integer(entry, "size");
    // The offset is compared first, so the subtraction cannot go below zero, and offset + size is
    // never formed, so it cannot overflow. For a resource of 4096 bytes and offset 4000, a size of
    // 96 fits and 97 is refused.
    if (o.resource_offset < 0 || o.size < 1 || o.resource_offset > r->size || o.size > r->size - o.resource_offset)
        manifest_fail("overlay resource slice is out of bounds");
}

// Needs o.file and o.sha256 set. The whole file is read to check its hash and then dropped; only
// its length is kept, so a file overlay takes its size from the payload and not from the manifest.
void check_file_payload(ModOverlay& o) {
    std::vector<uint8_t> payload;
    std::string error;
    if (!read_file(o.file, payload, error)) manifest_fail(error);
    if (payload.empty()) manifest_fail("overlay payload is empty");
    if (fingerprint_text(std::string(payload.begin(), payload.end())) != o.sha256)
        manifest_fail("overlay payload checksum failed");
    o.size = int64_t(payload.size());
}

// Unlike the option conditions, this one names a feature together with its package, and only the
// form of the two ids is checked here.
void read_when_feature(const toml::value& entry, const ModPackage& p, ModOverlay& o) {
    if (p.format_version < 4) manifest_fail("overlay when_feature requires format_version 4");
    const toml::value& table = toml::find(entry, "when_feature");
    // A misspelled key is reported by name instead of being ignored.
    for (const auto& [key, value] : table.as_table())
        if (key != "package" && key != "feature" && key != "enabled")
            manifest_fail("overlay when_feature has unknown field: " + key);
    ModWhenFeature& w = o.when_feature;
    w.present = true;
    w.package = required_string(table, "package");
    w.feature = required_string(table, "feature");
    // There is no fallback value: toml::find throws when the key is missing, so the manifest has
    // to state enabled either way.
    w.enabled = toml::find<bool>(table, "enabled");
    if (!valid_id(w.package) || !valid_id(w.feature)) manifest_fail("overlay when_feature references an invalid id");
}

void read_overlays(const ManifestContext& context) {
    ModPackage& p = context.package;
    if (!context.feature_style) manifest_fail("disc overlays require explicit [[feature]] ownership");
    // Gives entries without an order their place in the manifest. It counts entries that do set
    // one as well, so three overlays with no order, 10 and no order get 0, 10 and 2.
    int64_t position = 0;
    for (const toml::value& entry : toml::find(context.document, "overlay").as_array()) {
        ModOverlay o;
        o.feature = required_string(entry, "feature");
        if (!find_feature(p, o.feature)) manifest_fail("overlay references unknown feature");
        const std::string target = required_string(entry, "target");
        if (target == "disc_raw")
            o.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            o.target = ModPatchTarget::disc_user;
        else
            manifest_fail("overlay target must be disc_raw or disc_user");
        o.offset = required_integer(entry, "offset");
        if (o.offset < 0) manifest_fail("overlay offset is negative");
        const bool from_file = entry.contains("file");
        // The two tests are equal when both keys are present or when neither is, so one comparison
        // refuses both cases.
        if (from_file == entry.contains("resource")) manifest_fail("overlay requires exactly one file or resource");
        if (from_file) {
            const std::string file = required_string(entry, "file");
            // The name is checked before it is joined, because the / of std::filesystem drops the
            // left side when the right side is an absolute path.
            if (!safe_archive_name(file)) manifest_fail("overlay file path is unsafe");
            o.file = p.folder / file;
        } else {
            read_resource_slice(entry, p, o);
        }
        o.sha256 = required_string(entry, "sha256");
        o.expected_sha256 = optional_string(entry, "expected_sha256", "");
        const char* bad_hash = "overlay hashes must be lowercase SHA-256";
        // The form of the hash is checked before check_file_payload compares against it. For a
        // resource slice, the form is all that is checked here.
        if (!lower_sha256(o.sha256)) manifest_fail(bad_hash);
        if (!o.expected_sha256.empty() && !lower_sha256(o.expected_sha256)) manifest_fail(bad_hash);
        // A file overlay may leave out expected_sha256; an overlay from a resource may not.
        if (o.expected_sha256.empty() && !from_file) manifest_fail("resource overlay requires expected_sha256");
        if (from_file) check_file_payload(o);
        o.order = lenient<toml::integer>(entry, "order", position);
        // Conditions are resolved under the overlay's own feature, so they cannot name an option
        // of another one.
        read_conditions(entry, p.option, o.feature, o.conditions, "overlay");
        if (entry.contains("when_feature")) read_when_feature(entry, p, o);
        p.overlay.push_back(std::move(o));
        ++position;
    }
    // An overlay writes fixed offsets: it is only safe on the exact disc it was made for.
    if (!p.overlay.empty())
        for (const ModTarget& t : p.target)
            if (!lower_sha256(t.disc_sha256))
                manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Features and options must be in the package already, as each plugin is tied to a feature and may
// carry conditions on its options.
void read_plugins(const ManifestContext& context) {
    ModPackage& p = context.package;
    if (!context.feature_style) manifest_fail("plugins require explicit [[feature]] ownership");
    if (p.format_version < 5) manifest_fail("plugins require format_version 5");
    int64_t position = 0;
    for (const toml::value& entry : toml::find(context.document, "plugin").as_array()) {
        ModPlugin plugin;
        plugin.feature = required_string(entry, "feature");
        if (!find_feature(p, plugin.feature)) manifest_fail("plugin references unknown feature");
        plugin.id = required_string(entry, "id");
        if (!valid_id(plugin.id)) manifest_fail("invalid plugin id");
        plugin.order = lenient<toml::integer>(entry, "order", position);
        const std::string netplay = lenient<std::string>(entry, "netplay", "");
        // An empty text means that no netplay role was given and is accepted. Any other unknown
        // word is refused.
        if (!netplay.empty() && netplay != "local_view" && netplay != "input" && netplay != "host_output" &&
            netplay != "host_only")
            manifest_fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
        // The other three roles are accepted from format 5, like plugins themselves.
        if (netplay == "host_only" && p.format_version < 11)
            manifest_fail("plugin netplay = \"host_only\" requires format_version 11");
        // All four flags come from one string, so at most one is true, and a plugin without the
        // key has none set.
        plugin.netplay_local_view = netplay == "local_view";
        plugin.netplay_input = netplay == "input";
        plugin.netplay_host_output = netplay == "host_output";
        plugin.netplay_host_only = netplay == "host_only";
        read_conditions(entry, p.option, plugin.feature, plugin.conditions, "plugin");
        p.plugin.push_back(std::move(plugin));
        ++position;
    }
}

// Works only for packages without explicit features, which is why the conditions below are looked
// up under "legacy", the feature id read_manifest_options gives to such options.
void read_derived_discs(const ManifestContext& context) {
    ModPackage& p = context.package;
    if (context.feature_style)
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& entry : toml::find(context.document, "derived_disc").as_array()) {
        ModDerivedDisc d;
        d.kind = lenient<std::string>(entry, "kind", "vcdiff");
        const std::string patch = required_string(entry, "patch");
        d.patch_sha256 = required_string(entry, "patch_sha256");
        d.output_size = required_integer(entry, "output_size");
        d.output_sha256 = required_string(entry, "output_sha256");
        if (d.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
        if (!lower_sha256(d.patch_sha256) || !lower_sha256(d.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        if (d.output_size < 1) manifest_fail("derived_disc output_size must be positive");
        read_conditions(entry, p.option, "legacy", d.conditions, "derived_disc");
        // These two fields repeat just the first condition. When there are more, the full set is
        // in conditions. The test for empty is needed before begin() is read.
        if (!d.conditions.empty()) {
            d.when_option = d.conditions.begin()->first;
            d.when_value = d.conditions.begin()->second;
        }
        d.patch = p.folder / patch;
        // With the error_code form, a file system error gives false instead of an exception, so it
        // ends in the same manifest failure as a missing file. The contents are not hashed here.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(d.patch, ec))
            manifest_fail("derived_disc patch asset is missing: " + patch);
        p.derived_disc.push_back(std::move(d));
    }
}

// A host-only plugin runs on the host alone, so its feature may change nothing the guest of
// either side sees.
void apply_host_only_rule(ModPackage& p) {
    for (ModFeature& f : p.feature) {
        // Generic, so that one test serves plugins, resources, patches, overlays and requirements,
        // which all carry the id of their feature.
        const auto owned = [&](const auto& item) { return item.feature == f.id; };
        // A single host_only plugin is enough to put the whole feature under the rule.
        const bool host_only = std::any_of(p.plugin.begin(), p.plugin.end(), [&](const ModPlugin& plugin) {
            return owned(plugin) && plugin.netplay_host_only;
        });
        if (!host_only) continue;
        // A plugin with no netplay key counts as another plugin here, so it cannot share a feature
        // with a host_only one.
        const bool other_plugin = std::any_of(p.plugin.begin(), p.plugin.end(), [&](const ModPlugin& plugin) {
            return owned(plugin) && !plugin.netplay_host_only;
        });
        // Only resources of format "file" that are not input_only may stay.
        const bool shared_resource = std::any_of(p.resource.begin(), p.resource.end(), [&](const ModResource& r) {
            return owned(r) && (r.format != "file" || r.input_only);
        });
        if (other_plugin || std::any_of(p.patch.begin(), p.patch.end(), owned) ||
            std::any_of(p.overlay.begin(), p.overlay.end(), owned) || shared_resource ||
            std::any_of(p.requirement.begin(), p.requirement.end(), owned))
            manifest_fail("feature " + f.id +
                          ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and "
                          "local files");
        // Set only after the checks pass. Features without a host_only plugin are skipped above
        // and keep their value.
        f.host_only = true;
    }
}

}  // namespace

void read_manifest_overlays_and_plugins(const ManifestContext& context) {
    const toml::value& doc = context.document;
    if (doc.contains("overlay")) read_overlays(context);
    if (doc.contains("plugin")) read_plugins(context);
    if (doc.contains("derived_disc")) read_derived_discs(context);
    // Must stay last, since it scans the overlays and plugins read just above. Patches, resources
    // and requirements have to be in the package before this function is called, or the rule would
    // miss them.
    apply_host_only_rule(context.package);
}

}  // namespace KestrivelV4
