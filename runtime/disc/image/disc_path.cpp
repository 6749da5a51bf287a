/*
 * Turns a chosen path into what to mount, and words the reason when a disc image cannot be used. A
 * CHD passes straight through, a cue sheet is checked for a usable payload, and a bare image is
 * traced back to a sheet that lists it so its other tracks are not lost. The answer builds up in
 * one DiscPathResolution that starts from the chosen path. Filesystem queries take an error_code,
 * so a failed lookup becomes a plain answer instead of an exception.
 */
#include "psx/disc_path.h"

#include <system_error>

#include "platform/input_file.h"
#include "psx/cue_sheet.h"
#include "psx/iso_reader.h"

namespace KestrivelV4 {
namespace fs = std::filesystem;

namespace {

// The order matters to find_sibling_image, which tries these in turn: with both Game.bin and
// Game.iso beside Game.cue, the .bin wins.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path& p) {
    for (const char* ext : kImageExtensions)
        if (path_has_extension_ci(p, ext)) return true;
    return false;
}

bool exists_ec(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::status_known(st) && st.type() != fs::file_type::not_found;
}

// When both files exist the filesystem decides, so a link and its target match. Otherwise only the
// text is compared: a/./b.bin equals a/b.bin, but links are not followed.
bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (exists_ec(a) && exists_ec(b)) {
        const bool eq = fs::equivalent(a, b, ec);
        if (!ec) return eq;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path absolute_or_self(const fs::path& p) {
    if (p.is_absolute()) return p;
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

// A sheet that is not usable owns nothing, so a bare image is not swapped for one, even if it
// lists the file.
bool sheet_owns(const CueSheet& sheet, const fs::path& file) {
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, file)) return true;
    return false;
}

// Tries the sheet named after the image before parsing the others in the folder. Directory order
// is unspecified, so when several others list the file, whichever comes up first is returned. An
// empty path means no owner.
fs::path find_owning_cue(const fs::path& file) {
    fs::path candidate = file;
    candidate.replace_extension(".cue");
    if (exists_ec(candidate) && sheet_owns(parse_cue_sheet(candidate), file)) return candidate;

    std::error_code ec;
    const fs::path parent = file.parent_path();
    if (!fs::is_directory(parent, ec)) return {};
    fs::directory_iterator it(parent, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) continue;
        if (sheet_owns(parse_cue_sheet(entry), file)) return entry;
    }
    return {};
}

fs::path find_sibling_image(const fs::path& cue) {
    std::error_code ec;
    for (const char* ext : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        if (exists_ec(candidate) && !fs::is_directory(candidate, ec)) return candidate;
    }
    // The first pass builds lower-case extensions. This scan also finds Game.BIN for Game.cue on a
    // case-sensitive filesystem, though the stem must still match exactly.
    const fs::path parent = cue.parent_path();
    if (!fs::is_directory(parent, ec)) return {};
    const fs::path stem = cue.stem();
    fs::directory_iterator it(parent, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.stem() == stem && has_image_extension(entry)) return entry;
    }
    return {};
}

std::string quoted_name(const fs::path& p) { return "\"" + p.filename().string() + "\""; }

// Ends in one of three ways: the sheet itself is mounted, a single image stands in for it, or a
// fault and a note are set while the paths keep their requested values.
void resolve_cue(DiscPathResolution& r) {
    const CueSheet sheet = parse_cue_sheet(r.requested_path);
    // The index may lie outside sheet.files, so each use below is checked against files.size()
    // first.
    const std::size_t data = sheet.data_file_index();
    // A broken sheet is never replaced by a guess at the file it meant.
    if (!sheet.problems.empty()) {
        r.fault = DiscPathFault::sheet_broken;
        r.note = "The cue sheet " + quoted_name(r.requested_path) + " is broken (" + sheet.first_problem() + ").";
        return;
    }
    if (sheet.usable()) {
        r.uses_cue = true;
        r.mount_path = r.requested_path;
        r.data_path = data < sheet.files.size() ? sheet.files[data].path : r.requested_path;
        return;
    }
    fs::path fallback;
    // Preference runs from the sheet's own data file, to the first BINARY file that exists, to an
    // image beside the sheet with the same stem.
    if (data < sheet.files.size() && sheet.files[data].is_binary && sheet.files[data].exists) {
        fallback = sheet.files[data].path;
    } else {
        for (const CueFileRef& f : sheet.files)
            if (f.is_binary && f.exists) {
                fallback = f.path;
                break;
            }
        if (fallback.empty()) fallback = find_sibling_image(r.requested_path);
    }
    const std::string cue_name = quoted_name(r.requested_path);
    if (!fallback.empty()) {
        r.mount_path = r.data_path = absolute_or_self(fallback);
        r.cue_fallback = true;
        r.note = "The cue sheet " + cue_name + " does not resolve to a usable BINARY payload; falling back to " +
                 quoted_name(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
        return;
    }
    if (!sheet.opened && !exists_ec(r.requested_path)) {
        r.fault = DiscPathFault::sheet_missing;
        r.note = "The cue sheet " + cue_name + " is not where it was: it has been moved or deleted.";
    } else if (!sheet.opened) {
        r.fault = DiscPathFault::sheet_unreadable;
        r.note = "The cue sheet " + cue_name + " could not be read.";
    } else if (sheet.has_non_binary_file()) {
        r.fault = DiscPathFault::payload_not_binary;
        r.note = "The cue sheet " + cue_name +
                 " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot "
                 "be mounted.";
    } else if (!sheet.files.empty()) {
        std::string missing;
        fs::path searched;
        for (const CueFileRef& f : sheet.files) {
            if (f.exists) continue;
            if (!missing.empty()) missing += ", ";
            missing += "\"" + f.name + "\"";
            if (searched.empty()) searched = f.path.parent_path();
        }
        // Through a link the tracks are looked for beside the sheet itself: say where that is.
        r.fault = DiscPathFault::tracks_missing;
        const bool elsewhere = !searched.empty() && !same_file_path(searched, r.requested_path.parent_path());
        r.note = "The cue sheet " + cue_name + " references files that are not next to it" +
                 (elsewhere ? " (in " + searched.string() + ")" : std::string()) + ": " + missing + ".";
    } else {
        r.fault = DiscPathFault::no_file;
        r.note = "The cue sheet " + cue_name + " names no FILE.";
    }
}

}  // namespace

// Choosing "Game (Track 2).bin" finds no sheet of that name, then finds Game.cue listing it:
// mount_path becomes Game.cue, data_path the sheet's data file, and bin_replaced_by_cue is set. An
// empty choice gives a default result, and an unknown extension comes back merely made absolute.
DiscPathResolution resolve_disc_path(const fs::path& chosen) {
    DiscPathResolution r;
    if (chosen.empty()) return r;
    r.requested_path = absolute_or_self(chosen);
    r.mount_path = r.data_path = r.requested_path;

    if (path_has_extension_ci(r.requested_path, ".chd")) return r;
    if (path_has_extension_ci(r.requested_path, ".cue")) {
        resolve_cue(r);
        return r;
    }
    if (!has_image_extension(r.requested_path)) return r;

    const fs::path owner = find_owning_cue(r.requested_path);
    if (owner.empty()) return r;
    const CueSheet sheet = parse_cue_sheet(owner);
    const std::size_t data = sheet.data_file_index();
    r.mount_path = absolute_or_self(owner);
    r.data_path = data < sheet.files.size() ? sheet.files[data].path : r.requested_path;
    r.uses_cue = true;
    r.bin_replaced_by_cue = true;
    if (sheet.tracks.size() > 1)
        r.note = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested_path) +
                 " so the disc's " + std::to_string(sheet.tracks.size()) +
                 " tracks (including CD audio) are available.";
    return r;
}

// An empty string means no objection, and a file that does not exist raises none here either. The
// image is tested first, then the files its sheet names, then the sheet's own problems; the first
// reason found is returned.
std::string disc_image_refusal(const fs::path& image) {
    auto refusal = [](const fs::path& p) {
        const std::string why = platform::input_file_refusal(p.string());
        // On failure file_size returns the largest value of its type, which exceeds the limit. The
        // !ec test keeps that from being reported as an oversized file.
        std::error_code ec;
        // A CHD keeps its own sizes, checked as it is read.
        if (why.empty() && !path_has_extension_ci(p, ".chd") && fs::file_size(p, ec) > PS1::kMaxDiscFileBytes && !ec)
            return p.string() + " is larger than " + std::to_string(PS1::kMaxDiscFileBytes) +
                   " bytes, more than a CD holds";
        return why.empty() || why == "does not exist" ? std::string() : p.string() + " " + why;
    };
    if (std::string why = refusal(image); !why.empty()) return why;
    if (!path_has_extension_ci(image, ".cue")) return {};
    const CueSheet sheet = parse_cue_sheet(image);
    for (const CueFileRef& f : sheet.files)
        if (std::string why = refusal(f.path); !why.empty()) return why;
    if (!sheet.problems.empty()) return image.string() + ": " + sheet.first_problem();
    return {};
}

}  // namespace KestrivelV4
