// [[resource]] entries: files, folders and verified media that the user supplies to a feature.
#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

// Reads the [[resource]] tables into ModResource records, checking declarations only and opening
// no file. An entry gets its texts and conditions first, then a size and digest if it describes
// verified media, then the rules on where its content comes from. Those rules depend on the
// package's format_version and prepare, and conditions depend on its options, so all three must be
// set before this runs. An entry is appended only once every check has passed.
constexpr int64_t kMaxMediaBytes = 536870912;
// 450,000 sectors of 2,336 bytes.
constexpr int64_t kMaxMode2Bytes = 1051200000;

bool verified_media_format(const std::string& format) {
    return format == "n64-rom" || format == "psx-disc" || format == "psx-mode2";
}

// Two spellings of the same kind; r.format keeps the one the manifest used.
bool folder_format(const std::string& format) { return format == "directory" || format == "folder"; }

// 64 digits are the 32 bytes of a SHA-256. Upper-case digits are refused.
bool lower_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Size and digest are both required once this is called, so an entry with only one of them fails.
// Both are stored after the checks pass.
void read_media_identity(const toml::value& entry, ModResource& r, int32_t format_version) {
    if (format_version < 8) manifest_fail("verified media requires format_version 8");
    const int64_t size = required_integer(entry, "size");
    const std::string sha256 = required_string(entry, "sha256");
    const int64_t largest = r.format == "psx-mode2" ? kMaxMode2Bytes : kMaxMediaBytes;
    // Besides the media formats a plain "file" may carry an identity; a folder may not, as it has
    // no single size or digest.
    const bool ok = size >= 1 && size <= largest && lower_hex_digest(sha256) &&
                    (r.format == "file" || verified_media_format(r.format));
    if (!ok) manifest_fail("invalid verified media identity or format");
    r.size = size;
    r.sha256 = sha256;
}

// Sorts a resource into one of four cases, tested in order: a package default, an input for the
// preparer, a hidden resource, or a plain one. shared_source is accepted only in the input case.
// Since the default comes first, an entry with both a default and input_only is refused there.
void check_source_binding(const ModResource& r, const ModPackage& p) {
    const char* newer_format = "source bindings require format_version 9";
    const char* bad_source = "shared_source requires an input resource and valid id";
    if (!r.default_value.empty()) {
        const bool ok = safe_archive_name(r.default_value) && !r.input_only && r.shared_source.empty() &&
                        (r.format == "file" || folder_format(r.format));
        if (!ok) manifest_fail("resource default must be a safe package-relative file or folder");
        // Hidden needs format 9 here too, as this case is taken before the hidden one below.
        if (r.hidden && p.format_version < 9) manifest_fail(newer_format);
    } else if (r.input_only) {
        if (p.format_version < 9) manifest_fail(newer_format);
        if (!r.shared_source.empty() && !valid_id(r.shared_source)) manifest_fail(bad_source);
        if (p.prepare.empty()) manifest_fail("source inputs require a trusted preparer");
    } else if (r.hidden) {
        if (p.format_version < 9) manifest_fail(newer_format);
        if (!r.shared_source.empty()) manifest_fail(bad_source);
    } else if (!r.shared_source.empty()) {
        // A plain resource may not have shared_source in any format; the version only selects the
        // sentence.
        manifest_fail(p.format_version >= 9 ? bad_source : newer_format);
    }
}

}  // namespace

void read_manifest_resources(const ManifestContext& context) {
    const toml::value& doc = context.document;
    ModPackage& p = context.package;
    if (!doc.contains("resource")) return;
    if (p.format_version < 5) manifest_fail("resources require format_version 5");
    for (const toml::value& entry : toml::find(doc, "resource").as_array()) {
        ModResource r;
        r.feature = context.feature_style ? required_string(entry, "feature") : "legacy";
        r.id = required_string(entry, "id");
        r.label = required_string(entry, "label");
        r.description = lenient<std::string>(entry, "description", "");
        r.file_patterns = lenient<std::string>(entry, "file_patterns", "");
        r.file_description = lenient<std::string>(entry, "file_description", "");
        r.texture_game_id = lenient<std::string>(entry, "texture_game_id", "");
        r.format = lenient<std::string>(entry, "format", "file");
        r.required = lenient(entry, "required", false);
        read_conditions(entry, p.option, r.feature, r.conditions, "resource");
        if (!r.conditions.empty() && p.format_version < 10)
            manifest_fail("conditional resources require format_version 10");
        // Any one of the three signs is enough. A "file" with just a sha256 therefore must also
        // give its size, and a "psx-disc" must give both.
        if (entry.contains("size") || entry.contains("sha256") || verified_media_format(r.format))
            read_media_identity(entry, r, p.format_version);
        r.shared_source = lenient<std::string>(entry, "shared_source", "");
        r.input_only = lenient(entry, "input_only", false);
        r.hidden = lenient(entry, "hidden", false);
        r.default_value = lenient<std::string>(entry, "default", "");
        check_source_binding(r, p);
        if (!find_feature(p, r.feature)) manifest_fail("resource references unknown feature");
        // Ids need to be unique within a feature only; two features may each have a resource of
        // the same id.
        if (!valid_id(r.id) || find_resource(p, r.feature, r.id)) manifest_fail("invalid or duplicate resource id");
        if (r.label.empty()) manifest_fail("resource label is empty");
        if (r.format != "file" && !folder_format(r.format) && !verified_media_format(r.format))
            manifest_fail("unsupported resource format");
        p.resource.push_back(std::move(r));
    }
}

}  // namespace KestrivelV4
