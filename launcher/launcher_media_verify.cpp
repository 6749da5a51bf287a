/*
 * Verifies the selected image, words the result for the player and stores chosen paths in small
 * files. lm_verify_rom hashes a cartridge ROM and leaves a code from 1 to 6 in rom_verdict, which
 * the headline and the report read; a disc image goes to run_verify, which asks the host. Both
 * expect rom_path to be set already. Paths are kept as lines of text files in the working and
 * program directories, written by lm_persist_setup_sidecars and lm_persist_cart_rom and read back
 * by lm_try_cached_rom_name. lm_import_file_atomic stands apart and replaces one file with a copy
 * of another.
 */
#include "launcher/launcher_media_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_digests.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_profile_apply.h"
#include "launcher/launcher_profiles.h"
#include "platform/input_file.h"

// Appends to a text that must already be terminated, cutting what does not fit. With size 8 and
// seven characters in place nothing is added, so callers can chain calls without tracking the room
// left.
void lm_appendf(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || !size) return;
    const size_t used = std::strlen(buffer);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

void safe_copy(char* buffer, size_t size, const char* text) {
    if (!buffer || !size) return;
    std::snprintf(buffer, size, "%s", text ? text : "");
}

namespace {

const char* file_name_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

bool equal_ci(const char* a, const char* b) { return a && b && lps_streq_ci(a, b); }

const char* noun(const LauncherModel* m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }

const char* game_title(const LauncherModel* m) {
    const char* t = m->game ? m->game->title : nullptr;
    return t && *t ? t : "This game";
}

bool title_has_fingerprints(const DravikLauncherCGameInfo* g) {
    return g && (g->has_crc32 || (g->sha256_list && g->sha256_count) || (g->sha1_list && g->sha1_count));
}

bool some_dump_accepted(const DravikLauncherCGameInfo* g) {
    if (!g || !g->accepted_dumps) return false;
    for (int i = 0; i < g->accepted_dump_count; ++i)
        if (g->accepted_dumps[i].accepted) return true;
    return false;
}

// Judges by the leading bytes, not the extension; each test checks n first, so short files are not
// read past their end.
const char* archive_kind(const uint8_t* b, size_t n) {
    if (n >= 4 && b[0] == 'P' && b[1] == 'K' &&
        ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= 6 && std::memcmp(b, k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(b, "Rar!\x1A\x07", 6) == 0) return "RAR";
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return "gzip";
    return nullptr;
}

void verdict(LauncherModel* m, int code, const char* text) {
    m->rom_verdict = code;
    safe_copy(m->rom_verdict_text, text);
}

// The file's first line, trailing CR and LF removed, when it names a file that opens.
bool cached_line(const std::string& file, char* out, size_t size) {
    FILE* f = platform::open_input_file(file.c_str());
    if (!f) return false;
    // Only the first 1023 characters of the line are used. For a file written with several discs
    // this yields the first disc.
    char line[1024] = "";
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (!n || !lm_file_opens(line)) return false;
    safe_copy(out, size, line);
    return true;
}

// Creates or truncates the file with the value and a newline, or deletes it without a value.
void write_sidecar(const std::string& path, const char* value) {
    // Deleting the file keeps an earlier choice from coming back once the value is cleared.
    if (!value || !*value) {
        ::unlink(path.c_str());
        return;
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%s\n", value);
    std::fclose(f);
}

void write_sidecars_in_dir(const std::string& dir, const char* rom, const char* disc, const char* bios) {
    if (dir.empty()) return;
    const bool slash = dir.back() == '/' || dir.back() == '\\';
    for (const auto& [name, value] : {std::pair{"rom.cfg", rom}, {"disc.cfg", disc}, {"bios.cfg", bios}}) {
        const std::string path = dir + (slash ? "" : "/") + name;
        if (path.size() >= 1100) continue;
        write_sidecar(path, value);
    }
}

// Closes both files whatever happens, so callers must not touch them afterwards.
bool copy_open_files(FILE* in, FILE* out) {
    char chunk[8192];
    bool ok = true;
    while (true) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n && std::fwrite(chunk, 1, n, out) != n) ok = false;
        // A short read means the end or an error, and only ferror tells them apart. A file of
        // exactly 8192 bytes takes a second read that returns 0.
        if (n < sizeof chunk) {
            if (std::ferror(in)) ok = false;
            break;
        }
        if (!ok) break;
    }
    const bool closed_in = std::fclose(in) == 0;
    // Buffered data may be written only at fclose, so a full disk can show up here and must count
    // as a failed copy.
    const bool closed_out = std::fclose(out) == 0;
    return ok && closed_in && closed_out;
}

FILE* create_owner_only(const char* path) {
    // open is used because fopen cannot set the mode; 0600 gives a newly created file to its owner
    // alone.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

bool lm_file_opens(const char* path) {
    if (!path || !*path) return false;
    FILE* f = platform::open_input_file(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string lm_program_dir() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, hence the spare byte and the 0 written at n. A failure gives an
    // empty string, which callers take as no program directory.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = 0;
    std::string path(buffer);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int lm_same_cache_name(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return 0;
    return lps_streq_ci(file_name_part(a), file_name_part(b));
}

bool lm_disc_profile(const LauncherModel* m) { return m && m->profile && m->profile->disc_media == 1; }

int launcher_model_rom_has_fingerprint(const LauncherModel* m) {
    if (!m) return 0;
    return title_has_fingerprints(m->game) || some_dump_accepted(m->game) ? 1 : 0;
}

// Words what the title needs, for the verdict and the report; empty when the title declares
// nothing. Accepted dumps take precedence over the title's own digests, and each is named with one
// digest at most, SHA-256 before SHA-1 before CRC32, as in "A (SHA-1 ...) or B (CRC32 ...)".
void lm_rom_requirement(const LauncherModel* m, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    const size_t cap = size < 640 ? size : 640;
    const DravikLauncherCGameInfo* g = m ? m->game : nullptr;
    if (!g) return;
    if (some_dump_accepted(g)) {
        bool first = true;
        for (int i = 0; i < g->accepted_dump_count; ++i) {
            const DravikLauncherCAcceptedDump& d = g->accepted_dumps[i];
            if (!d.accepted) continue;
            lm_appendf(out, cap, "%s%s", first ? "" : " or ", d.name && *d.name ? d.name : "the supported ROM");
            first = false;
            if (d.sha256 && *d.sha256)
                lm_appendf(out, cap, " (SHA-256 %s)", d.sha256);
            else if (d.sha1 && *d.sha1)
                lm_appendf(out, cap, " (SHA-1 %s)", d.sha1);
            else if (d.crc32 && *d.crc32)
                lm_appendf(out, cap, " (CRC32 %s)", d.crc32);
        }
        return;
    }
    if (g->sha256_list && g->sha256_count) {
        lm_appendf(out, cap, "the ROM it was built from (SHA-256 ");
        // sha256_list holds raw bytes and is spelled out here, while sha1_list holds hex text; of
        // either list only the first entry is quoted.
        for (int i = 0; i < 32; ++i) lm_appendf(out, cap, "%02x", g->sha256_list[0][i]);
        lm_appendf(out, cap, ")");
    } else if (g->sha1_list && g->sha1_count && g->sha1_list[0]) {
        lm_appendf(out, cap, "the ROM it was built from (SHA-1 %s)", g->sha1_list[0]);
    } else if (g->has_crc32) {
        lm_appendf(out, cap, "the ROM it was built from (CRC32 %08X)", g->crc32);
    }
}

// Hashes a cartridge ROM and derives the verdict; for a disc profile it fills in the size text and
// no more. The caller must have cleared the old results, as launcher_model_set_rom does, because
// the SHA match flags are only ever set here.
void lm_verify_rom(LauncherModel* m) {
    if (!m || !m->rom_path[0]) return;
    FILE* f = platform::open_input_file(m->rom_path);
    const bool disc = lm_disc_profile(m);
    if (!f) {
        if (!disc) verdict(m, 6, "This file could not be opened. It may have been moved or deleted.");
        return;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    const int32_t size32 = size > INT32_MAX ? -1 : int32_t(size);
    // Shifting by 17 turns bytes into megabits (times 8, divided by 1048576): 4194304 bytes read
    // "4.00 MB (32 Mbit)".
    if (size32 > 0)
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", size32 / 1048576.0,
                      long(size32 >> 17));
    // Disc images are identified by the host, never hashed here.
    if (disc) {
        std::fclose(f);
        return;
    }
    if (size32 <= 0) {
        std::fclose(f);
        verdict(m, 6, "This file is empty.");
        return;
    }
    std::vector<uint8_t> image;
    // An image too large for memory must end as a verdict, not as an exception that leaves the
    // file open.
    try {
        image.resize(size_t(size32));
    } catch (...) {
        std::fclose(f);
        verdict(m, 6, "This file could not be read.");
        return;
    }
    const bool read = std::fread(image.data(), 1, image.size(), f) == image.size();
    std::fclose(f);
    if (!read) {
        verdict(m, 6, "This file could not be read.");
        return;
    }
    size_t header = 0;
    // A size 512 bytes over a multiple of 1024 is taken as a copier header before the ROM: 524800
    // bytes give a body of 524288. The digests cover the body only, so a dump gives the same
    // digests with the header or without it.
    const bool copier = image.size() % 1024 == 512;
    if (copier) header = 512;
    // The iNES signature, tested second, overrides the copier guess and skips 16 bytes.
    if ((image.size() > 16 || copier) && image.size() >= 4 && std::memcmp(image.data(), "NES\x1A", 4) == 0) header = 16;
    const uint8_t* body = image.data() + header;
    const size_t body_size = image.size() - header;

    uint8_t sha256[32], sha1[20];
    const uint32_t crc = dravikui_crc32_compute(body, body_size);
    dravikui_sha256_compute(body, body_size, sha256);
    dravikui_sha1_compute(body, body_size, sha1);
    for (int i = 0; i < 32; ++i) std::snprintf(m->rom_sha256_hex + i * 2, 3, "%02x", sha256[i]);
    dravikui_sha1_hex(sha1, m->rom_sha1_hex);
    std::snprintf(m->rom_crc_hex, sizeof m->rom_crc_hex, "%08X", crc);

    const DravikLauncherCGameInfo* g = m->game;
    m->rom_crc_match = g && g->has_crc32 && g->crc32 == crc;
    if (g && g->sha256_list)
        for (uint64_t i = 0; i < g->sha256_count; ++i)
            if (std::memcmp(g->sha256_list[i], sha256, 32) == 0) m->rom_sha256_match = true;
    if (g && g->sha1_list)
        for (uint64_t i = 0; i < g->sha1_count; ++i)
            if (g->sha1_list[i] && *g->sha1_list[i] && equal_ci(g->sha1_list[i], m->rom_sha1_hex))
                m->rom_sha1_match = true;

    // The best entry is a dump whose given digests all agree with the image, an accepted one
    // before any other.
    const DravikLauncherCAcceptedDump* best = nullptr;
    if (g && g->accepted_dumps)
        for (int i = 0; i < g->accepted_dump_count; ++i) {
            const DravikLauncherCAcceptedDump& d = g->accepted_dumps[i];
            const bool has256 = d.sha256 && *d.sha256, has1 = d.sha1 && *d.sha1, hascrc = d.crc32 && *d.crc32;
            // With no digest to contradict it, such an entry would match whatever image is loaded.
            if (!has256 && !has1 && !hascrc) continue;
            if ((has256 && !equal_ci(d.sha256, m->rom_sha256_hex)) || (has1 && !equal_ci(d.sha1, m->rom_sha1_hex)) ||
                (hascrc && !equal_ci(d.crc32, m->rom_crc_hex)))
                continue;
            if (!best || (d.accepted && !best->accepted)) best = &d;
            if (best->accepted) break;
        }
    if (best) safe_copy(m->rom_identified_as, best->name);

    const bool fingerprints = title_has_fingerprints(g);
    // Each kind of digest the title declares must match: a right CRC32 with a wrong SHA-256 is not
    // enough. fingerprints comes first because it also rules out a null g.
    const bool all_match = fingerprints && (!g->has_crc32 || m->rom_crc_match) &&
                           (!(g->sha256_list && g->sha256_count) || m->rom_sha256_match) &&
                           (!(g->sha1_list && g->sha1_count) || m->rom_sha1_match);
    const bool anything_known = fingerprints || some_dump_accepted(g);
    const char* archive = image.size() >= 2 ? archive_kind(image.data(), image.size()) : nullptr;
    int code;
    // The order decides. 1 is verified, 3 a known dump that is not accepted, 5 an archive, 4 an
    // image unknown to a title that can judge, and 2 an image for a title with nothing to require.
    // A ZIP offered to a title with fingerprints thus gets 5, not 4, and the player is told to
    // extract it.
    if (all_match || (best && best->accepted))
        code = 1;
    else if (best && anything_known)
        code = 3;
    else if (best)
        code = 2;
    else if (archive)
        code = 5;
    else if (anything_known)
        code = 4;
    else
        code = 2;
    m->rom_verdict = code;

    char requirement[640];
    lm_rom_requirement(m, requirement, sizeof requirement);
    const char* hint = g && g->verdict_hint && *g->verdict_hint ? g->verdict_hint : nullptr;
    char* text = m->rom_verdict_text;
    const size_t cap = sizeof m->rom_verdict_text;
    text[0] = 0;
    // Codes 1 and 2 get no text. Code 3 implies that best is set, so it can be used without a
    // test.
    if (code == 3) {
        lm_appendf(text, cap, "This is %s. %s needs %s.", best->name && *best->name ? best->name : "a different ROM",
                   game_title(m), requirement);
        if (best->note && *best->note) lm_appendf(text, cap, " %s", best->note);
        if (hint) lm_appendf(text, cap, " %s", hint);
    } else if (code == 4) {
        char described[256] = "";
        // This family's describer names the image by its path.
        if (g && g->describe_unknown_image &&
            g->describe_unknown_image(g->describe_unknown_image_user, m->rom_path, described, sizeof described) &&
            described[0])
            lm_appendf(text, cap, "This file matches no known dump. %s %s needs %s.", described, game_title(m),
                       requirement);
        else
            lm_appendf(text, cap,
                       "This file matches no known dump: it may be another revision or region, a hack, a translation "
                       "or a bad dump. %s needs %s.",
                       game_title(m), requirement);
        if (hint) lm_appendf(text, cap, " %s", hint);
    } else if (code == 5) {
        lm_appendf(text, cap, "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                   archive, noun(m), noun(m));
    }
}

// Returns the number of characters really stored. snprintf reports the full length even when it
// cuts: "ROM verified" in a buffer of 8 gives 12, the stored text has 7, and 7 is returned.
int launcher_model_rom_headline(const LauncherModel* m, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    const char* n = m ? noun(m) : "ROM";
    const bool loaded = m && m->rom_loaded;
    int written = 0;
    switch (m ? m->rom_verdict : 0) {
        case 1: written = std::snprintf(buffer, size, "%s verified", n); break;
        case 2: written = std::snprintf(buffer, size, "%s not verified", n); break;
        case 3: written = std::snprintf(buffer, size, "Wrong %s", n); break;
        case 4: written = std::snprintf(buffer, size, "%s not recognized", n); break;
        case 5: written = std::snprintf(buffer, size, "Archive, not a %s", n); break;
        case 6: written = std::snprintf(buffer, size, "%s unreadable", n); break;
        default:
            written = loaded ? std::snprintf(buffer, size, "%s not recognized", n)
                             : std::snprintf(buffer, size, "No %s loaded", n);
    }
    const int length = int(std::strlen(buffer));
    return written < length ? written : length;
}

int launcher_model_rom_report(const LauncherModel* m, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(buffer, size, "%s: %s\n", m && m->game && m->game->title ? m->game->title : "", headline);
    lm_appendf(buffer, size, "File: %s\n", m && m->rom_loaded && m->rom_path[0] ? m->rom_path : "(none)");
    if (m && m->rom_sha256_hex[0]) {
        lm_appendf(buffer, size, "SHA-256: %s\n", m->rom_sha256_hex);
        lm_appendf(buffer, size, "SHA-1: %s\n", m->rom_sha1_hex);
        lm_appendf(buffer, size, "CRC32: %s\n", m->rom_crc_hex);
    }
    if (m && m->rom_identified_as[0]) lm_appendf(buffer, size, "Identified as: %s\n", m->rom_identified_as);
    char requirement[640];
    lm_rom_requirement(m, requirement, sizeof requirement);
    if (requirement[0]) lm_appendf(buffer, size, "Required: %s\n", requirement);
    if (m && m->rom_verdict_text[0]) lm_appendf(buffer, size, "%s\n", m->rom_verdict_text);
    return int(std::strlen(buffer));
}

// Asks the host about the selected disc after clearing the earlier disc results, so nothing of the
// previous disc survives when there is no image. Needs a non-null model.
void run_verify(LauncherModel* m) {
    m->disc_serial[0] = m->disc_region[0] = 0;
    m->disc_identified = false;
    m->disc_status = m->disc_track_count = m->disc_identity_ready = m->disc_serial_check = 0;
    m->disc_identity[0] = m->disc_identity_note[0] = m->disc_expected_serial[0] = 0;
    const bool selected = m->rom_loaded && m->rom_path[0];
    if (m->game && m->game->disc_verify && selected) {
        DravikLauncherCDiscVerify v{};
        if (m->game->disc_verify(m->rom_path, &v)) {
            safe_copy(m->disc_serial, v.serial);
            safe_copy(m->disc_region, v.region);
            m->disc_identified = v.iso_header != 0;
            m->disc_status = v.verdict;
            m->disc_track_count = v.tracks;
            m->disc_identity_ready = v.netplay_disc;
            safe_copy(m->disc_identity, v.fingerprint);
            safe_copy(m->disc_identity_note, v.note);
            m->disc_serial_check = v.serial_check;
            safe_copy(m->disc_expected_serial, v.expected);
            if (v.regional) {
                m->regional_handoff = true;
                m->outcome = 2;
            }
            return;
        }
    }
    // Reached without a host check or when it returns 0. disc_serial_check stays 0, so the serial
    // set below raises no mismatch note.
    if (!selected) return;
    m->disc_identified = true;
    m->disc_status = 1;
    safe_copy(m->disc_region, m->game && m->game->region && *m->game->region ? m->game->region : "NTSC-U");
    safe_copy(m->disc_serial, "LNCH-00000");
}

namespace {

// The discs of a multi-disc title as path-file lines, or false when none of them opens.
bool disc_lines(const LauncherModel* m, std::string& joined, std::vector<std::string>& each) {
    bool any_opens = false;
    for (int i = 0; i < m->disc_count; ++i) {
        const char* chosen = m->disc_paths[i];
        const char* path = chosen[0] ? chosen : (m->discs[i].path ? m->discs[i].path : "");
        std::string next = joined + (i ? "\n" : "");
        // Stops before a path that would pass the limit, so the text never ends in half a path.
        if (next.size() + std::strlen(path) + 2 > 4159) break;
        joined = next + path;
        // An entry without a path still adds an empty line, which keeps lines in step with disc
        // positions: paths a, none and c give "a", "" and "c".
        each.emplace_back(path);
        if (lm_file_opens(path)) any_opens = true;
    }
    return any_opens;
}

}  // namespace

int lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return 0;
    const DravikLauncherCGameInfo* g = m->game;
    const char* rom = m->rom_path[0] ? m->rom_path : nullptr;
    const char* bios = m->title_uses_bios && m->settings.bios_path[0] ? m->settings.bios_path : nullptr;
    std::string joined;
    std::vector<std::string> each;
    const bool multi = m->disc_count > 1 && disc_lines(m, joined, each);
    const char* disc = multi ? joined.c_str() : rom;
    // A host that keeps paths itself gets no path files, but its callbacks below are still called.
    if (!(g && g->host_persists_paths)) {
        write_sidecars_in_dir(".", rom, disc, bios);
        const std::string program = lm_program_dir();
        if (program.size() < 260) write_sidecars_in_dir(program, rom, disc, bios);
        if (m->product_build_path[0]) {
            std::string folder = m->product_build_path;
            const size_t slash = folder.find_last_of("/\\");
            folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
            if (!folder.empty() && folder.size() <= 1023) write_sidecars_in_dir(folder, rom, disc, bios);
        }
    }
    if (!g) return 0;
    if (m->disc_count > 1 && g->persist_setup_discs) {
        // The pointers lead into each, which lives until the return, so the host can rely on them
        // only during the call; it gets at most 8 discs.
        const char* list[8];
        int count = 0;
        if (each.empty()) disc_lines(m, joined, each);
        for (const std::string& p : each)
            if (count < 8) list[count++] = p.c_str();
        return g->persist_setup_discs(g->persist_setup_user, list, count, bios ? bios : "");
    }
    if (g->persist_setup) return g->persist_setup(g->persist_setup_user, rom ? rom : "", bios ? bios : "");
    return 0;
}

// The working directory is tried before the program's own, and a remembered image that no longer
// opens falls through to the second.
int lm_try_cached_rom_name(const char* cache_name, char* out, size_t size) {
    if (!cache_name || !*cache_name || !out || !size) return 0;
    if (cached_line(cache_name, out, size)) return 1;
    const std::string program = lm_program_dir();
    if (program.empty()) return 0;
    return cached_line(program + "/" + cache_name, out, size) ? 1 : 0;
}

void lm_persist_cart_rom(const LauncherModel* m) {
    if (!m || m->offer_setup || m->disc_count > 1 || lm_disc_profile(m) || !lm_file_opens(m->rom_path)) return;
    // An image that fails the title's fingerprints is not remembered; a title without fingerprints
    // has nothing to fail, so an image that opens is enough.
    if (m->rom_verdict != 1 && launcher_model_rom_has_fingerprint(m)) return;
    char full[PATH_MAX];
    // The absolute path keeps working when the next start has another working directory. 1023
    // characters is also the most that cached_line reads back.
    if (!::realpath(m->rom_path, full) || std::strlen(full) > 1023) return;
    const char* name = m->rom_config_name && *m->rom_config_name ? m->rom_config_name : "rom.cfg";
    write_sidecar(name, full);
    const std::string program = lm_program_dir();
    if (!program.empty()) write_sidecar(program + "/" + name, full);
}

// Replaces destination in one step: the source is copied to a temporary file beside it, the old
// content is saved as .bak, and a rename swaps the copy in. A failure on the way leaves
// destination as it was.
void lm_import_file_atomic(const char* source, const char* destination) {
    if (!source || !destination) return;
    char temp[600], backup[600];
    // A name that does not fit is given up, since a cut one could point to a different file.
    if (std::snprintf(temp, sizeof temp, "%s.import.tmp", destination) >= int(sizeof temp)) return;
    if (std::snprintf(backup, sizeof backup, "%s.bak", destination) >= int(sizeof backup)) return;
    FILE* in = platform::open_input_file(source);
    if (!in) return;
    FILE* out = create_owner_only(temp);
    if (!out) {
        std::fclose(in);
        return;
    }
    if (!copy_open_files(in, out)) {
        ::unlink(temp);
        return;
    }
    // Only a destination that does not exist may go without a backup. The else branch reads errno
    // from this failed open, so no other call may come between them.
    if (FILE* old = platform::open_input_file(destination)) {
        FILE* keep = create_owner_only(backup);
        if (!keep) {
            std::fclose(old);
            ::unlink(temp);
            return;
        }
        if (!copy_open_files(old, keep)) {
            ::unlink(temp);
            return;
        }
    } else if (errno != ENOENT) {
        ::unlink(temp);
        return;
    }
    // Write-through: the copy is on disk before it replaces the destination.
    const int fd = ::open(temp, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and a reader sees the old content or the new, never a mixture.
    if (::rename(temp, destination) != 0) ::unlink(temp);
}
