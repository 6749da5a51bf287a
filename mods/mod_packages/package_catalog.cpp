// The catalog on disk: bundled/ and installed/ below the mods root, and the migration of the
// older packages/ layout into installed/.
#include <system_error>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace fs = std::filesystem;

namespace {

// A listing entry counts as a folder when the path it names is one (links followed).
bool names_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec);
}

}  // namespace

fs::path ModPackageManager::state_dir() const { return g_user_state_dir.empty() ? root : g_user_state_dir; }

// Installs go to the player's folder; with a data folder, the packages an older install put beside
// the program are still read from there.
fs::path ModPackageManager::installed_root() const { return state_dir() / "installed"; }

void ModPackageManager::set_root(fs::path mods_root) {
    if (&mods_root != &root) root = std::move(mods_root);
    // The catalog stays empty until scan() fills it again; quick_mods keeps its entries.
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_resource_defaults.clear();
}

// Migration runs after the note lists are cleared, because it adds to them, and before the folders
// are read, so packages it moves are found in the same scan. The roots are read in a fixed order,
// and a later one replaces an entry with the same id and version. On failure the catalog keeps
// whatever was read up to then.
bool ModPackageManager::scan(std::string* error) {
    catalog.clear();
    ignored_manifests.clear();
    scan_notes.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    // Without a separate state folder both paths are equal, and the folder is read once, by the
    // last call.
    if (installed_root() != root / "installed" && !scan_root(root / "installed", ModPackageOrigin::installed, error))
        return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A folder that is absent, or whose status cannot be read, counts as holding no packages
    // rather than as an error.
    if (ec || !fs::exists(status)) return true;
    const fs::directory_iterator end;
    for (fs::directory_iterator ids(folder, ec); !ec && ids != end; ids.increment(ec)) {
        if (!names_folder(*ids)) continue;
        for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != end; versions.increment(ec)) {
            if (!names_folder(*versions)) continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            // A separate error code keeps a failed test of one manifest from ending both directory
            // loops, which watch ec.
            std::error_code exists_ec;
            if (!fs::exists(manifest, exists_ec)) continue;
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                ignored_manifests.push_back(why);
                continue;
            }
            // The layout is id/version/manifest.toml, and both folder names must equal what the
            // manifest says. A folder "1.2.0" whose manifest says "1.2.1" is noted and skipped.
            if (ids->path().filename().string() != package.id ||
                versions->path().filename().string() != package.version) {
                ignored_manifests.push_back(mod_path_text(manifest) +
                                            ": package path does not match manifest id/version");
                continue;
            }
            // A package refused here is left out without a note in ignored_manifests.
            if (!strip_developer_features(package)) continue;
            package.origin = origin;
            std::string id = package.id, version = package.version;
            catalog[id][version] = std::move(package);
        }
        // Leaving before the outer increment matters: a successful increment would clear ec, and
        // the inner loop's failure would go unreported.
        if (ec) break;
    }
    if (ec) {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    }
    return true;
}

// Moves each id/version folder separately, so one that fails is counted and the rest still go.
// What remains afterwards decides whether the old folder is deleted or set aside.
void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    const fs::file_status status = fs::status(legacy, ec);
    if (ec || !fs::exists(status)) return;
    // The older layout is upgraded where it lies, beside the packages it moves.
    const fs::path installed = root / "installed";
    size_t failures = 0;
    const fs::directory_iterator end;
    for (fs::directory_iterator ids(legacy, ec); !ec && ids != end; ids.increment(ec)) {
        if (!names_folder(*ids)) continue;
        for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != end; versions.increment(ec)) {
            if (!names_folder(*versions)) continue;
            const fs::path relative = ids->path().filename() / versions->path().filename();
            const fs::path from = versions->path(), to = installed / relative;
            std::error_code step;
            // A version that already exists as bundled or installed wins, and the older copy is
            // removed. Existence of the folder is what counts; the contents are not compared.
            if (fs::exists(root / "bundled" / relative, step) || fs::exists(to, step)) {
                fs::remove_all(from, step);
                continue;
            }
            fs::create_directories(to.parent_path(), step);
            if (step) {
                ++failures;
                continue;
            }
            // A rename cannot cross file systems, so a failure here falls back to a recursive copy
            // followed by removal of the source.
            fs::rename(from, to, step);
            if (!step) continue;
            step.clear();
            fs::copy(from, to, fs::copy_options::recursive, step);
            if (step) {
                ++failures;
                continue;
            }
            fs::remove_all(from, step);
        }
        if (ec) break;
    }
    // The count in the message can be 0, when listing the folder failed but no single move did.
    if (failures > 0 || ec) {
        ignored_manifests.push_back(mod_path_text(legacy) + ": could not migrate " + std::to_string(failures) +
                                    " package version(s) to " + mod_path_text(installed) +
                                    "; the old catalog was left in place");
        return;
    }
    // Files of the player's beside the packages (a read-me, their own notes) are moved aside whole,
    // never deleted with the emptied catalog.
    size_t kept = 0;
    // Emptied id folders do not count as kept, but a symbolic link does, even one that points to a
    // folder.
    for (fs::recursive_directory_iterator it(legacy, ec), done; !ec && it != done; it.increment(ec))
        if (!it->is_directory(ec) || it->is_symlink(ec)) ++kept;
    if (ec) return;
    if (kept == 0) {
        fs::remove_all(legacy, ec);
        return;
    }
    fs::path aside = root / "packages.kept";
    // The link itself is examined, so a dangling link also occupies its name. If packages.kept is
    // taken, packages.kept.2 is tried next, and the numbers end at 99.
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)) && n < 100; ++n)
        aside = root / ("packages.kept." + std::to_string(n));
    // The outcome left in ec picks the wording of the note below.
    fs::rename(legacy, aside, ec);
    scan_notes.push_back(
        mod_path_text(legacy) + " held " + std::to_string(kept) + " file(s) that are not packages; " +
        (ec ? "they were left there (" + ec.message() + ")" : "they were moved to " + mod_path_text(aside)));
}

}  // namespace KestrivelV4
