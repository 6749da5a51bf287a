// read_manifest: the document, the package's identity, targets, dependencies and features; the
// later sections have readers of their own, called here in their fixed order.
#include <algorithm>
#include <exception>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "platform/path_utf8.h"

namespace KestrivelV4 {

namespace {

// Reads one manifest.toml into a ModPackage and turns every std::exception thrown on the way into
// a false result with a message. read_manifest parses the document, resets the output, then runs
// the section readers one after another on the same package. Each step relies on what earlier ones
// stored: format_version gates later keys, and features and options are looked up by the sections
// that refer to them. Moving a reader forward would therefore make valid references look unknown.
constexpr int64_t kNewestFormat = 13;

bool is_web_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

void read_channel(const std::string& text, ModChannel& out) {
    if (!mod_channel_from_name(text, out)) manifest_fail("channel must be stable, experimental or developer");
}

// The identity keys are all read before any of them is checked, so a missing key is reported
// before a value that is out of range.
void read_identity(const toml::value& doc, ModPackage& p, const std::filesystem::path& manifest) {
    // The 64-bit number is kept for the range check below. Testing the narrowed copy instead would
    // let 4294967297 pass as format 1.
    const int64_t format = required_integer(doc, "format_version");
    p.format_version = int32_t(format);
    p.id = required_string(doc, "id");
    p.version = required_string(doc, "version");
    p.name = required_string(doc, "name");
    p.author = optional_string(doc, "author", "");
    if (doc.contains("author_link")) {
        for (const toml::value& entry : toml::find(doc, "author_link").as_array()) {
            ModAuthorLink link;
            link.name = required_string(entry, "name");
            link.url = required_string(entry, "url");
            // Compares with the links accepted so far, so the second of two equal names is the one
            // that fails.
            const bool repeated = std::any_of(p.author_link.begin(), p.author_link.end(),
                                              [&](const ModAuthorLink& l) { return l.name == link.name; });
            if (link.name.empty() || repeated) manifest_fail("empty or duplicate author link name");
            if (!is_web_url(link.url)) manifest_fail("author link URL must use http or https");
            p.author_link.push_back(std::move(link));
        }
    }
    p.description = optional_string(doc, "description", "");
    p.license = optional_string(doc, "license", "");
    p.source_name = optional_string(doc, "source_name", "");
    p.source_url = optional_string(doc, "source_url", "");
    if (!p.source_url.empty()) {
        if (!is_web_url(p.source_url)) manifest_fail("source URL must use http or https");
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = optional_string(doc, "resolver", "declarative");
    p.save_compatibility = optional_string(doc, "save_compatibility", "shared");
    if (doc.contains("channel")) read_channel(required_string(doc, "channel"), p.channel);
    p.folder = manifest.parent_path();

    if (format < 1 || format > kNewestFormat) manifest_fail("unsupported format_version");
    if (!valid_id(p.id)) manifest_fail("invalid package id");
    // When the version text is also unfit as a folder name, the message carries that reason;
    // otherwise the plain sentence is used.
    if (!parse_semver(p.version).valid) {
        const std::string why = version_folder_refusal(p.version);
        manifest_fail(why.empty()
                          ? std::string("invalid semantic version")
                          : "invalid semantic version: a version names its package's folder, and this one " + why);
    }
    if (p.name.empty()) manifest_fail("package name is empty");
    if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");
}

// Every id must be well formed and differ from own_id; the first that fails ends the read with the
// caller's sentence. Repeated ids are kept as they are.
std::vector<std::string> read_id_list(const toml::value& doc, const std::string& key, const char* sentence,
                                      const std::string& own_id) {
    std::vector<std::string> ids = toml::find<std::vector<std::string>>(doc, key);
    for (const std::string& id : ids)
        if (!valid_id(id) || id == own_id) manifest_fail(sentence);
    return ids;
}

void read_links_to_other_packages(const toml::value& doc, ModPackage& p) {
    // Has to be stored before the resources are read, because they refuse input_only entries in a
    // package that names no preparer. A value of another type counts as absent.
    p.prepare = lenient<std::string>(doc, "prepare", "");
    if (!p.prepare.empty() && (p.format_version < 9 || !valid_id(p.prepare)))
        manifest_fail("media preparation requires format_version 9 and a valid provider id");
    if (doc.contains("target")) {
        for (const toml::value& entry : toml::find(doc, "target").as_array()) {
            ModTarget t;
            t.game_id = required_string(entry, "game_id");
            t.exe_sha256 = optional_string(entry, "exe_sha256", "");
            t.disc_sha256 = optional_string(entry, "disc_sha256", "");
            if (t.game_id.empty()) manifest_fail("target game_id is empty");
            p.target.push_back(std::move(t));
        }
    }
    // Stands outside the block above so that a missing target key and an empty array are both
    // refused.
    if (p.target.empty()) manifest_fail("package has no [[target]] entries");
    if (doc.contains("dependency")) {
        for (const toml::value& entry : toml::find(doc, "dependency").as_array()) {
            ModRequirement d;
            d.id = required_string(entry, "id");
            // A dependency without a version gets "*".
            d.version = optional_string(entry, "version", "*");
            if (!valid_id(d.id)) manifest_fail("invalid dependency id");
            p.dependency.push_back(std::move(d));
        }
    }
    // A package may name itself among its conflicts, but never disable itself.
    if (doc.contains("conflicts")) p.conflicts = read_id_list(doc, "conflicts", "invalid conflict id", "");
    if (doc.contains("disables")) {
        if (p.format_version < 11) manifest_fail("disables requires format_version 11");
        p.disables = read_id_list(doc, "disables", "invalid disabled package id", p.id);
    }
}

// Guarantees at least one feature on return. A package without [[feature]] tables gets one called
// "legacy", filled from the package's own name, author, description and channel, so the identity
// must be read first.
void read_features(const toml::value& doc, ModPackage& p, bool feature_style) {
    if (!feature_style) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = p.name;
        legacy.author = p.author;
        legacy.description = p.description;
        legacy.channel = p.channel;
        legacy.legacy = true;
        p.feature.push_back(std::move(legacy));
        return;
    }
    for (const toml::value& entry : toml::find(doc, "feature").as_array()) {
        ModFeature f;
        f.id = required_string(entry, "id");
        f.name = required_string(entry, "name");
        f.author = optional_string(entry, "author", "");
        f.description = optional_string(entry, "description", "");
        f.group = optional_string(entry, "group", "General");
        f.default_enabled = lenient(entry, "default_enabled", false);
        f.hidden = lenient(entry, "hidden", false);
        f.quick = lenient(entry, "quick", false);
        if (entry.contains("vsync")) {
            if (p.format_version < 11) manifest_fail("feature vsync requires format_version 11");
            // "off" is the sole accepted value, so f.vsync being true means that the feature asks
            // for vsync off.
            if (required_string(entry, "vsync") != "off") manifest_fail("feature vsync must be \"off\"");
            f.vsync = true;
        }
        // The package's channel is the default, and a feature's own channel key replaces it from
        // format 6 on.
        f.channel = p.channel;
        if (entry.contains("channel")) {
            if (p.format_version < 6) manifest_fail("per-feature channel requires format_version 6");
            read_channel(required_string(entry, "channel"), f.channel);
        }
        const bool repeated =
            std::any_of(p.feature.begin(), p.feature.end(), [&](const ModFeature& other) { return other.id == f.id; });
        if (!valid_id(f.id) || repeated) manifest_fail("invalid or duplicate feature id");
        if (f.name.empty()) manifest_fail("feature name is empty");
        p.feature.push_back(std::move(f));
    }
    // Reached with an empty array, as in feature = [], which still counts as feature style.
    if (p.feature.empty()) manifest_fail("package has no [[feature]] entries");
}

}  // namespace

bool ModPackageManager::read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error) {
    try {
        const std::string name = psx_path::utf8(manifest);
        const toml::value document = parse_guarded_toml(name);
        // Comes after parsing, so a document that fails to parse leaves the caller's package as it
        // was. The reset also stops entries of an earlier read from mixing with the new ones,
        // since the readers append.
        out = ModPackage{};
        // Holds references to the local document and to out, so it must not be kept beyond this
        // call.
        const ManifestContext context{document, out, document.contains("feature")};
        read_identity(document, out, manifest);
        read_links_to_other_packages(document, out);
        read_features(document, out, context.feature_style);
        // Options come before resources and patches, whose conditions are checked against
        // p.option.
        read_manifest_options(context);
        read_manifest_resources(context);
        read_manifest_constraints(context);
        read_manifest_requirements(context);
        read_manifest_patches(context);
        read_manifest_overlays_and_plugins(context);
        return true;
    } catch (const std::exception& e) {
        if (error) {
            // Converting the path can itself throw, and an exception leaving this handler would
            // escape read_manifest. The inner try prevents that and leaves the prefix empty.
            std::string where;
            try {
                where = psx_path::utf8(manifest) + ": ";
            } catch (const std::exception&) {
                // The conversion error itself names the path.
            }
            *error = where + e.what();
        }
        return false;
    }
}

}  // namespace KestrivelV4
