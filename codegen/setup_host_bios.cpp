// Which retail BIOS a generate run uses: the retail check, the copy every port shares, and the
// search near the project and the product.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "psx/checksum.h"

namespace {

// The stems "SCPH1001" and "SCPH-1001", each as written with ".BIN", then lower-cased with ".bin".
const char* const kCandidateNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
// Order matters, as the first match wins. The empty entry stands for the folder itself.
const char* const kSearchSubfolders[] = {"bios", "", "system", "firmware", "kestrivel/bios", "kestrivel-v4/bios"};

// Skips hidden files, the entries "." and "..", and the ".part" files that shared_bios_store
// writes before its rename.
bool skipped_name(const char* name) {
    const size_t n = std::strlen(name);
    return name[0] == '.' || (n >= 5 && std::strcmp(name + n - 5, ".part") == 0);
}

// The full path of a found file, or the path unchanged when no full path can be formed.
void take_found(char (&out)[1100], const char* path) {
    if (!absolutize_existing_file(out, path)) copy_text(out, sizeof out, path);
}

// False when the product's path is unknown; out is then left as the caller set it.
bool product_folder(char (&out)[1100]) { return g_exe_path[0] && dirname_copy(out, sizeof out, g_exe_path); }

// Copies from to the open descriptor in blocks of 64 KiB; false on a read or write failure.
bool copy_into(const char* from, int fd) {
    // The descriptor stays open on every path; closing it is the caller's job.
    FILE* in = std::fopen(from, "rb");
    if (!in) return false;
    std::vector<char> block(65536);
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), in);
        // write may take fewer bytes than offered, so the rest of the block is sent again from
        // done onwards.
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, block.data() + done, n - done);
            if (w <= 0) {
                ok = false;
                break;
            }
            done += size_t(w);
        }
        // A short block means either the end of the file or a read error, and only ferror tells
        // them apart.
        if (!ok || n < block.size()) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    return ok;
}

// The climb of resolve_bios_arg: a root and up to five of its ancestors, each with the search
// subfolders and the candidate names.
bool climb_for_bios(const char* root, char (&out)[1100]) {
    char folder[1100];
    if (!copy_text(folder, sizeof folder, root)) return false;
    // At most 6 levels x 6 subfolders x 4 names = 144 paths are tried, nearest level first.
    for (int level = 0; level < 6; ++level) {
        for (const char* sub : kSearchSubfolders) {
            char base[1100];
            if (!join_path(base, folder, sub)) continue;
            for (const char* name : kCandidateNames) {
                char candidate[1100];
                // The name alone is not enough: the content must pass the size and checksum test,
                // so a wrong file is passed over and the search goes on.
                if (join_path(candidate, base, name) && retail_bios_file_ok_c(candidate)) {
                    copy_text(out, sizeof out, candidate);
                    return true;
                }
            }
        }
        char parent[1100];
        // At the top a folder may be its own parent; stopping there avoids searching it again.
        if (!dirname_copy(parent, sizeof parent, folder) || std::strcmp(parent, folder) == 0) break;
        std::memcpy(folder, parent, sizeof folder);
    }
    return false;
}

}  // namespace

// Accepts a file by content only: exactly kRetailBiosSize bytes with the expected CRC-32. The
// length is tested after the read, so a shorter file is refused without computing the checksum.
int retail_bios_file_ok_c(const char* path) {
    if (!path || !*path) return 0;
    std::string bytes, error;
    if (!platform::read_input_file(path, kRetailBiosSize, bytes, error)) return 0;
    if (bytes.size() != kRetailBiosSize) return 0;
    return crc32_compute(bytes.data(), bytes.size()) == kRetailBiosCrc32 ? 1 : 0;
}

const char* psx_expected_bios_label() {
    static char label[64];
    if (!label[0]) copy_text(label, sizeof label, "SCPH1001.BIN");
    return label;
}

// On failure the comma expression empties out again before returning 0, so no partly copied path
// is left.
int shared_bios_folder_text(char (&out)[1100]) {
    out[0] = 0;
    const std::string folder = KestrivelV4::shared_bios_store_folder().string();
    return !folder.empty() && copy_text(out, sizeof out, folder.c_str()) ? 1 : (out[0] = 0, 0);
}

// Tries the usual names first and then each remaining file in the folder, so a good copy under
// another name is found too.
int shared_bios_find(char (&out)[1100]) {
    out[0] = 0;
    char folder[1100];
    if (!shared_bios_folder_text(folder)) return 0;
    for (const char* name : kCandidateNames) {
        char candidate[1100];
        if (join_path(candidate, folder, name) && retail_bios_file_ok_c(candidate)) {
            take_found(out, candidate);
            return 1;
        }
    }
    DIR* dir = ::opendir(folder);
    if (!dir) return 0;
    int found = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char candidate[1100];
        if (skipped_name(entry->d_name) || !join_path(candidate, folder, entry->d_name)) continue;
        if (is_file(candidate) && retail_bios_file_ok_c(candidate)) {
            take_found(out, candidate);
            found = 1;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Does nothing unless the wizard's file passes the retail check and the shared folder holds no
// good copy yet. Failures are only noted; the caller gets no result.
void shared_bios_store() {
    if (!g_wizard_bios[0] || !retail_bios_file_ok_c(g_wizard_bios)) return;
    char stored[1100];
    if (shared_bios_find(stored)) return;
    char folder[1100];
    if (!shared_bios_folder_text(folder) || !mkdir_p(folder)) return;
    char target[1200], part[1200];
    if (!join_path(target, folder, "SCPH1001.BIN") || !join_path(part, folder, "SCPH1001.BIN.part")) return;
    // Written under a temporary name in the same folder, so the final name does not show a
    // half-written copy. O_TRUNC clears what an interrupted attempt left.
    const int fd = ::open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        codegen_note("could not write the shared BIOS folder %s", folder);
        return;
    }
    bool ok = copy_into(g_wizard_bios, fd);
    // The call stands before "&& ok" here and on the next line, so both run even after a failed
    // copy and the descriptor is closed in any case.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The rename comes after fsync and close have succeeded, since either can still report a write
    // error.
    if (ok && ::rename(part, target) == 0) {
        codegen_note("BIOS kept for every port in %s", target);
        return;
    }
    ::unlink(part);
    codegen_note("could not copy the BIOS into the shared folder %s", folder);
}

// Picks in this order: the wizard's file, the remembered paths, then a search. Returns 1 with a
// full path in out, or 0 with out empty.
int resolve_bios_arg(char (&out)[1100]) {
    out[0] = 0;
    char found[1100];
    // A file chosen in the wizard only has to exist here; the retail check is applied to searched
    // files.
    if (g_wizard_bios[0] && absolutize_existing_file(found, g_wizard_bios)) {
        copy_text(g_wizard_bios, sizeof g_wizard_bios, found);
        copy_text(out, sizeof out, found);
        return 1;
    }
    // An empty path marks a place that is unknown; the loop and the later steps skip it.
    char root_cfg[1100] = "", product_dir[1100] = "", product_cfg[1100] = "";
    if (g_project_root[0]) join_path(root_cfg, g_project_root, "bios.cfg");
    if (product_folder(product_dir)) join_path(product_cfg, product_dir, "bios.cfg");
    // The project's bios.cfg goes before the product's, and the one in the working directory comes
    // last.
    for (const char* cfg : {static_cast<const char*>(root_cfg), static_cast<const char*>(product_cfg), "bios.cfg"}) {
        char line[1100];
        if (cfg[0] && read_line_file(cfg, line, sizeof line) && absolutize_existing_file(found, line)) {
            copy_text(out, sizeof out, found);
            return 1;
        }
    }
    // An explicit choice that could not be resolved ends here, so the search does not put another
    // file in its place.
    if (g_wizard_bios_explicit) return 0;
    // A remembered choice that no longer resolves is never replaced by a discovered one.
    if (is_file(root_cfg) || is_file(product_cfg)) return 0;
    if (path_exists_any("bios.cfg")) return 0;

    char winner[1100] = "";
    bool hit = false;
    for (const char* root : {static_cast<const char*>(g_project_root), static_cast<const char*>(product_dir)})
        if (!hit && root[0]) hit = climb_for_bios(root, winner);
    // The shared folder is consulted only after the climbs from the project and the product found
    // nothing.
    if (!hit) hit = shared_bios_find(winner) != 0;
    if (!hit) return 0;
    take_found(found, winner);
    copy_text(g_wizard_bios, sizeof g_wizard_bios, found);
    // The find is remembered in each known place, so the next call can take it from a bios.cfg
    // without searching again.
    if (root_cfg[0]) write_path_file(root_cfg, found);
    write_path_file("bios.cfg", found);
    if (g_exe_path[0]) write_sidecar_near_exe(g_exe_path, "bios.cfg", found);
    codegen_note("setup adopted retail BIOS %s", found);
    copy_text(out, sizeof out, found);
    return 1;
}

// Returns 1 when anything needed is absent, including an unknown project root. The two files alone
// are not enough: the dispatch file must also mention the backend's name.
int bios_backends_missing() {
    if (!g_project_root[0]) return 1;
    char folder[1100], full[1200], dispatch[1200];
    if (!join_path(folder, g_project_root, "kestrivel/generated") || !join_path(full, folder, "SCPH1001_full.c") ||
        !join_path(dispatch, folder, "SCPH1001_dispatch.c"))
        return 1;
    if (!is_file(full) || !platform::input_file_refusal(dispatch).empty()) return 1;
    // Read line by line and left at the first match; a file without the name is read to its end
    // and counts as missing.
    std::ifstream in(dispatch, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.find("SCPH1001_psx_bios_backend") != std::string::npos) return 0;
    return 1;
}
