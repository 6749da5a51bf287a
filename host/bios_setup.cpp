/*
 * Decides which BIOS image a run boots from and activates the backend that belongs to it.
 * Identification goes through bios_backend_for_file, which reads a file of bounded length, hashes
 * it and looks up size and CRC-32 in the registry; the shared store, the folder search and the
 * match-session lookup build on that answer. resolve_bios_for_runtime is the start-up path: it
 * weighs the bundled image against a retail one and goes on to the shared store and a file dialog
 * when nothing else settles the choice. It also fills s_bios_exe_dir, without which images that
 * need a module built on first use are not considered.
 */
#include "host/bios_setup.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "host/paths.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "launcher/launcher_services.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/bios_module.h"
#include "psx/checksum.h"

namespace fs = std::filesystem;

std::string s_bios_exe_dir;
std::string s_bundled_bios_rel = "bios/openbios.bin";

namespace {

// 512 KB in bytes (512 * 1024).
constexpr uint64_t kRetailSize = 524288;
// Tried in this order at each folder level, so an image in bios/ wins over one in system/ of the
// same folder.
const char* const kSubdirs[] = {"bios", "", "system", "firmware", "kestrivel/bios", "kestrivel-v4/bios"};

// Accepts null, so the result of a lookup can be passed in without a check of its own.
bool is_retail(const PsxBiosBackend* b) { return b && b->image && b->image->bundled == 0; }

// False until s_bios_exe_dir is set; a caller that runs before that sees registered backends only.
bool modules_here() { return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()); }

// Folders count as well, and an error while asking reads as "not there" instead of throwing.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void info_box(const std::string& title, const std::string& text) {
    platform::log_raw("%s: %s\n", title.c_str(), text.c_str());
    // A message box would block a run that nobody is watching, so such a run gets the log line
    // only.
    if (!g_headless && !g_hidden_window)
        platform::message_box_show(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str());
}

// No BIOS image is larger: a longer file is never read whole to learn that it matches nothing.
constexpr size_t kMaxBiosFileBytes = 4u << 20;

// The bytes of a regular file of at most kMaxBiosFileBytes; size is the file's length whenever
// it is a regular file (also when it is too long to read), else 0.
bool read_bios_candidate(const fs::path& p, std::string& bytes, uint64_t& size) {
    size = 0;
    std::string error;
    bool more = false;
    if (!platform::read_input_file(p.string(), kMaxBiosFileBytes, bytes, error, &more)) return false;
    if (!more) {
        size = bytes.size();
        return true;
    }
    // The file goes on past the limit. Its length then comes from the file system for use in
    // messages, and bytes is emptied so that no caller hashes part of a file.
    std::error_code ec;
    size = fs::file_size(p, ec);
    if (ec) size = 0;
    bytes.clear();
    return false;
}

// A file's size and CRC-32 without matching a backend (for the mismatch message).
bool file_crc(const fs::path& p, uint32_t& crc, uint64_t& size) {
    std::string bytes;
    // An empty file reads without error but has no content to identify, so it counts as a failure
    // too.
    if (!read_bios_candidate(p, bytes, size) || size == 0) return false;
    crc = crc32_compute(bytes.data(), bytes.size());
    return true;
}

fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path a = KestrivelV4::host_absolute(p, ec);
    return ec ? p : a;
}

// A BIOS the player named but this run does not use: what it is, and why the bundled image runs.
void note_bios_not_used(const fs::path& chosen, const char* text, const PsxBiosBackend* shipped) {
    // shipped must not be null here; both calls in resolve_bios_for_runtime are made only when a
    // bundled backend exists. chosen may be empty, and then the player's own text names the file.
    const std::string name = chosen.empty() ? std::string(text) : chosen.string();
    const char* bundled = shipped->image && shipped->image->image_id ? shipped->image->image_id : "?";
    std::error_code ec;
    if (chosen.empty() || !fs::exists(chosen, ec)) {
        platform::log_error("BIOS %s not found; the bundled BIOS (%s) runs instead", name.c_str(), bundled);
        return;
    }
    if (fs::is_directory(chosen, ec)) {
        platform::log_error("BIOS %s is a folder, not a BIOS image; the bundled BIOS (%s) runs instead", name.c_str(),
                            bundled);
        return;
    }
    // An empty answer means that the file is not refused; otherwise the text completes the
    // sentence in the log.
    if (const std::string why = platform::input_file_refusal(chosen.string()); !why.empty()) {
        platform::log_error("BIOS %s %s; the bundled BIOS (%s) runs instead", name.c_str(), why.c_str(), bundled);
        return;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    // Besides the comparison, this call fills crc and size, which the table search and the last
    // message below rely on.
    if (bios_backend_for_file(chosen, &crc, &size) == shipped) return;  // it is the bundled image itself
    for (const PsxKnownBiosImage& k : psx_known_bios_images) {
        if (k.crc32 == crc && k.size == size) {
            platform::log_error(
                "BIOS %s is recognised as %s, a retail image; this build has no recompiled BIOS to run it, so the "
                "bundled BIOS (%s) runs instead",
                name.c_str(), k.display_name, bundled);
            return;
        }
    }
    platform::log_error(
        "BIOS %s is not an image this build recognises (%llu bytes, CRC32 %08X); the bundled BIOS (%s) runs instead",
        name.c_str(), static_cast<unsigned long long>(size), crc, bundled);
}

}  // namespace

// Returns the registered backend for the file, or null. crc_out is written only after a complete
// read of a file with content, while size_out is also written for a file that is too long.
// Otherwise both keep their old values, so callers set them to 0 first and can read a size of 0 as
// "nothing usable".
const PsxBiosBackend* bios_backend_for_file(const fs::path& p, uint32_t* crc_out, uint64_t* size_out) {
    // Only a regular file is read (a folder, FIFO or device is no image), and only when it is
    // small enough to be one.
    std::string bytes;
    uint64_t size = 0;
    const bool read = read_bios_candidate(p, bytes, size);
    if (size_out && (read || size > 0)) *size_out = size;
    if (!read || size < 1) return nullptr;
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (crc_out) *crc_out = crc;
    // The bundled descriptor learns its CRC-32 from the first file that is this build's image.
    if (size == kBundledBiosSize && psx_bundled_image.crc32 == 0) {
        // This has to happen before the search below, which compares the CRC-32 held by each
        // descriptor. The result is not tested, because a failure shows up as a search without a
        // match.
        char err[256];
        psx_bundled_bios_prepare(p.c_str(), err, uint32_t(sizeof err));
    }
    // The second bound keeps the index inside the table even if the count were larger. The first
    // match wins, and entries without a backend or image are passed over.
    for (uint32_t i = 0; i < psx_bios_registry_count && i < kPsxBiosRegistryMax; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

// Builds the list shown in messages, for example "NAME (512 KB)" for an image of 524288 bytes.
// Bundled images are left out, since the player does not have to supply them.
std::string bios_accepted_images() {
    std::string text;
    for (uint32_t i = 0; i < psx_bios_registry_count && i < kPsxBiosRegistryMax; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (!is_retail(b)) continue;
        if (!text.empty()) text += ", ";
        text += std::string(b->image->image_id ? b->image->image_id : "") + " (" +
                std::to_string(b->image->size / 1024) + " KB)";
    }
    if (modules_here()) {
        for (const PsxKnownBiosImage& k : psx_known_bios_images) {
            // An image whose name is already in the text through its registered backend is not
            // listed a second time as one still to be built.
            if (text.find(k.display_name) != std::string::npos) continue;
            if (!text.empty()) text += ", ";
            text += std::string(k.display_name) + " (" + std::to_string(k.size / 1024) + " KB, built on first use)";
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

// Climbs from the program folder to the root and returns the first acceptable image, so the
// nearest folder wins. Only names derived from the first entry of the known-image table are tried;
// a file under another name is not found here.
fs::path discover_retail_bios_near() {
    const PsxKnownBiosImage& k = psx_known_bios_images[0];
    // Both spellings matter where file names are case-sensitive: a stem ABC gives ABC.BIN and
    // abc.bin.
    const std::string names[] = {std::string(k.file_stem) + ".BIN", platform::text_lower(k.file_stem) + ".bin",
                                 std::string(k.display_name) + ".BIN", platform::text_lower(k.display_name) + ".bin"};
    fs::path folder = run_folders().program;
    for (;;) {
        for (const char* sub : kSubdirs) {
            for (const std::string& name : names) {
                const fs::path candidate = (*sub ? folder / sub : folder) / name;
                std::error_code ec;
                if (!fs::is_regular_file(candidate, ec)) continue;
                bool ok = false;
                // With an empty registry no lookup can succeed, so the file is compared with the
                // known image itself.
                if (psx_bios_registry_count == 0) {
                    uint32_t crc = 0;
                    uint64_t size = 0;
                    ok = file_crc(candidate, crc, size) && size == kRetailSize && crc == k.crc32;
                } else {
                    uint32_t crc = 0;
                    uint64_t size = 0;
                    const PsxBiosBackend* b = bios_backend_for_file(candidate, &crc, &size);
                    // A registered match decides alone, so the bundled image is turned down here.
                    // Without a match, the image still counts if a module can be built for it.
                    if (b)
                        ok = is_retail(b);
                    else
                        ok = modules_here() && size && psx_bios_module_known_id(crc, uint32_t(size)) != nullptr;
                }
                if (!ok) continue;
                // Resolves links and ".." so that the returned path is stable; if that fails, the
                // absolute form has to do.
                fs::path canon = fs::weakly_canonical(candidate, ec);
                return ec ? absolute_or_self(candidate) : canon;
            }
        }
        // The root is its own parent, so without these tests the loop would never end.
        if (!folder.has_parent_path() || folder == folder.root_path() || folder.parent_path() == folder) return {};
        folder = folder.parent_path();
    }
}

fs::path shared_bios_folder() { return KestrivelV4::shared_bios_store_folder(); }

// Keeps a copy of a retail image in the shared folder for later runs. A failure is logged and
// otherwise ignored, because the caller already has a usable image.
void store_shared_retail_bios(const fs::path& p) {
    const PsxBiosBackend* b = bios_backend_for_file(p, nullptr, nullptr);
    if (!is_retail(b)) return;
    const fs::path folder = shared_bios_folder();
    if (folder.empty()) return;
    std::error_code ec;
    // The comparison is by backend, not by name: if the same image is already stored under another
    // file name, nothing is copied.
    if (fs::is_directory(folder, ec)) {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_regular_file(sec) && bios_backend_for_file(it->path(), nullptr, nullptr) == b) return;
        }
    }
    fs::create_directories(folder, ec);
    const fs::path dest = folder / psx_expected_bios_label();
    // The copy is made under a temporary name and renamed when complete, so an interrupted copy
    // never stands under the final name. find_shared_retail_bios skips this extension.
    fs::path temp = dest;
    temp += ".part";
    // The outcome of creating the folder is not judged here; if the folder is missing, the copy
    // fails and reports it.
    ec.clear();
    fs::copy_file(p, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, dest, ec);
    if (ec) {
        platform::log_error("could not keep the BIOS in %s: %s", folder.c_str(), ec.message().c_str());
        // A separate error code, since a leftover that cannot be removed changes nothing about the
        // result.
        std::error_code rec;
        fs::remove(temp, rec);
    }
}

// Returns the first retail image in the order the directory yields, which is unspecified, or an
// empty path.
fs::path find_shared_retail_bios() {
    const fs::path folder = shared_bios_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->path().extension() == ".part") continue;
        // The length is checked first so that files which cannot match are not read and hashed.
        // file_size has to run before sec is tested, as it is what sets it.
        if (it->file_size(sec) != kRetailSize || sec) continue;
        if (is_retail(bios_backend_for_file(it->path(), nullptr, nullptr))) return it->path();
    }
    return {};
}

// Turns the player's text into a path, trying the working directory first, then the folders from
// the program upwards. When nothing is found the text comes back as it was, so a non-empty result
// does not prove that the file exists and callers check that themselves.
fs::path resolve_bios_path(const char* text) {
    if (!text || !*text) return {};
    const fs::path p(text);
    if (exists_any(p)) return absolute_or_self(p);
    // resolve_bios_rom may answer with a different path; getting the same one back is taken as no
    // substitute found.
    if (fs::path sub = KestrivelV4::resolve_bios_rom(p); sub != p) return absolute_or_self(sub);
    // An absolute path says exactly where to look, so the upward search does not apply to it.
    if (KestrivelV4::host_path_is_absolute(p)) return p;
    const fs::path exe_dir = run_folders().program;
    // find_upward yields the folder in which p was found, hence the join.
    if (fs::path up = find_upward(exe_dir, p); !up.empty()) return up / p;
    std::error_code ec;
    fs::path folder = fs::absolute(exe_dir, ec);
    if (ec) folder = exe_dir;
    for (;;) {
        const fs::path candidate = folder / p;
        const fs::path sub = KestrivelV4::resolve_bios_rom(candidate);
        if (sub != candidate && exists_any(sub)) return sub;
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    const fs::path rel = fs::path("kestrivel-v4") / p;
    if (fs::path up = find_upward(exe_dir, rel); !up.empty()) return up / rel;
    return p;
}

// True means that the backend for this image is active, not merely that the file was recognised.
// The registry is asked first, then a module is fetched or built; a failed build or an unknown
// image is reported to the player before false is returned.
bool validate_bios_for_launch(const fs::path& p) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const PsxBiosBackend* b = bios_backend_for_file(p, &crc, &size)) return psx_bios_activate(b) != 0;
    const char* known = modules_here() && size ? psx_bios_module_known_id(crc, uint32_t(size)) : nullptr;
    if (known) {
        // The announcement appears only when a build lies ahead; with a cached module the start
        // goes on silently.
        if (!psx_bios_module_is_cached(p.c_str(), s_bios_exe_dir.c_str()))
            info_box("Preparing your BIOS",
                     std::string(known) +
                         " is not part of this build, so it will be compiled from your own image now. This happens "
                         "once and can take a minute; the game starts when it finishes.");
        char err[256] = "";
        if (const PsxBiosBackend* b =
                psx_bios_module_acquire(p.c_str(), s_bios_exe_dir.c_str(), 1, err, uint32_t(sizeof err)))
            return psx_bios_activate(b) != 0;
        const std::string text = std::string("Could not build a backend for this BIOS: ") + err +
                                 "\n\nSee the log beside the executable. Clear the BIOS field to play on the "
                                 "bundled OpenBIOS.";
        launcher_warning("BIOS Not Prepared", text.c_str());
        return false;
    }
    const std::string accepted = bios_accepted_images();
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, accepted.c_str());
    launcher_warning("BIOS Mismatch", msg);
    return false;
}

// Returns the path of the image whose backend has been activated, or an empty path when the run
// cannot go on. text counts only when given is set.
fs::path resolve_bios_for_runtime(const char* text, bool given) {
    // Must come first: modules_here reads this string a few lines below.
    s_bios_exe_dir = run_folders().program.string();
    const PsxBiosBackend* shipped = psx_bios_bundled();
    const bool fallback = s_openbios_allowed && shipped;
    // Whether a player's image can be used at all. With only a bundled backend, permission to use
    // it and no module support, this is false and the bundled image runs at once. Whenever it is
    // false, shipped is not null.
    const bool retail = psx_bios_has_selectable() || modules_here() || !fallback;
    if (psx_bios_registry_count == 0) {
        launcher_warning("Setup host — finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts "
                         "the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    bool use_shipped = !retail;
    if (!retail && given && text && *text) note_bios_not_used(resolve_bios_path(text), text, shipped);
    if (retail) {
        fs::path chosen;
        // A path given for this run shuts out the remembered one, even if it turns out not to
        // exist.
        if (given && text && *text)
            chosen = resolve_bios_path(text);
        else if (fs::path cached = read_cached_path("bios.cfg"); !cached.empty() && exists_any(cached))
            chosen = cached;
        if (!chosen.empty() && exists_any(chosen)) {
            if (validate_bios_for_launch(chosen)) return chosen;
            // validate_bios_for_launch has already told the player why. Without a bundled image to
            // fall back on the start ends here; neither the shared store nor the dialog is tried.
            if (!fallback) return {};
            use_shipped = true;
        } else if (fallback) {
            if (given && text && *text) note_bios_not_used(chosen, text, shipped);
            use_shipped = true;
        }
    }
    if (use_shipped) {
        const fs::path p = resolve_bios_path(s_bundled_bios_rel.empty() ? nullptr : s_bundled_bios_rel.c_str());
        // The file must resolve to the very backend that ships with the build, so another valid
        // image at this place is not accepted. Activation stands last and runs only after the
        // other tests have passed.
        if (!p.empty() && exists_any(p) && bios_backend_for_file(p, nullptr, nullptr) == shipped &&
            psx_bios_activate(shipped))
            return p;
        const std::string msg = std::string("This build ships its own BIOS (") +
                                (shipped->image && shipped->image->image_id ? shipped->image->image_id : "") +
                                "), but the bundled image is missing or does not match.\n\nExpected next to the "
                                "executable:\n" +
                                (s_bundled_bios_rel.empty() ? "(default path)" : s_bundled_bios_rel) +
                                "\n\nReinstall or rebuild.";
        launcher_warning("Bundled BIOS Missing", msg.c_str());
        return {};
    }
    // Reached only when there is no bundled fallback and no existing file was named or remembered.
    if (fs::path stored = find_shared_retail_bios(); !stored.empty() && validate_bios_for_launch(stored)) {
        // Remembered so that the next start finds it through bios.cfg without a search.
        write_cached_path("bios.cfg", stored);
        return stored;
    }
    const std::string accepted = bios_accepted_images();
    const std::string label = psx_expected_bios_label();
    info_box(s_picker_game_name + " — PlayStation BIOS needed",
             s_picker_game_name +
                 " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
                 "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                 accepted + ". Usually named " + label +
                 " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the "
                 "game disc — that is asked for next.)");
    const std::string dialog = s_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    // The embedded zero characters separate label and pattern and end the list, so this text must
    // not pass through functions that stop at the first one.
    static const char kFilter[] = "PlayStation BIOS (*.bin)\0*.bin\0\0";
    // A refused file brings the dialog back; the loop ends with an accepted image or when no file
    // is picked.
    for (;;) {
        fs::path out;
        if (!pick_runtime_file(dialog.c_str(), kFilter, out, "--bios")) return {};
        if (validate_bios_for_launch(out)) {
            // bios.cfg points at the player's own file, not at the copy. Should that file
            // disappear later, the shared store can still supply the image.
            write_cached_path("bios.cfg", out);
            store_shared_retail_bios(out);
            return out;
        }
    }
}

// Returns 0 for a missing or unknown token and leaves out untouched. 1 means that the token was
// understood, not that a file was found: out is empty for "openbios" and also when no retail image
// turned up. Nothing is activated here.
int resolve_match_session_bios_path(const char* token, uint32_t crc, const fs::path& current, const char* text, fs::path& out, std::string* out_id) {
    if (out_id) out_id->clear();
    if (!token || !*token) return 0;
    if (std::string(token) == "openbios") {
        out.clear();
        return 1;
    }
    if (std::string(token) != "scph1001") return 0;
    // A crc of 0 accepts any retail image; otherwise the backend's CRC-32 must equal it. out and
    // out_id change only on success.
    auto take = [&](const fs::path& c) {
        if (c.empty() || !exists_any(c)) return false;
        const PsxBiosBackend* b = bios_backend_for_file(c, nullptr, nullptr);
        if (!is_retail(b) || (crc && b->image->crc32 != crc)) return false;
        out = c;
        if (out_id) *out_id = b->image->image_id ? b->image->image_id : "";
        return true;
    };
    // Each source is asked only if those before it failed, which leaves the searches through
    // folders for last.
    if (take(current)) return 1;
    if (text && *text && take(resolve_bios_path(text))) return 1;
    if (take(read_cached_path("bios.cfg"))) return 1;
    if (take(discover_retail_bios_near())) return 1;
    if (take(find_shared_retail_bios())) return 1;
    out.clear();
    return 1;
}
