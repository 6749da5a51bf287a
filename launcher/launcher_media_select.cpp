/*
 * Decides which image and which disc of a set the launcher works with, and answers questions about
 * them. launcher_model_set_rom is the centre: it replaces the image, clears the previous results,
 * verifies, matches the path to a disc entry and may have the choice saved. Picking a file,
 * switching discs and filling in sibling discs go through it when the image must change. A disc
 * entry's path is the player's choice in disc_paths or, when that is empty, the title's default.
 * The verdict fields describe rom_path alone, so answers about other discs rest on their files.
 */
#include "launcher/launcher_media_select.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The index just past the last separator of either kind: 0 without one, the path's length when it
// ends in one.
size_t name_start(const char* path) {
    size_t start = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    return start;
}

// The end of the part before the extension: the last "." of the file name unless it is its first character.
size_t stem_end(const char* path, size_t start) {
    const size_t n = std::strlen(path);
    // Searching from start keeps dots in folder names out. "a/game.v2.cue" ends before ".cue",
    // while a file named just ".cue" keeps its whole name.
    const char* dot = std::strrchr(path + start, '.');
    if (!dot || size_t(dot - path) == start) return n;
    return size_t(dot - path);
}

const char* default_path(const LauncherModel* m, int i) {
    return m->discs && m->discs[i].path ? m->discs[i].path : "";
}

// The pointer may lead into disc_paths, which launcher_model_set_rom can overwrite, so callers
// that go on to call it copy the string first.
const char* effective_path(const LauncherModel* m, int i) {
    return m->disc_paths[i][0] ? m->disc_paths[i] : default_path(m, i);
}

bool valid_index(const LauncherModel* m, int i) { return m && i >= 0 && i < m->disc_count; }

// Stays empty unless the check found a mismatch (2), and also when neither serial is known;
// launcher_model_disc_note and launcher_model_disc_note_reveal take empty to mean there is no
// mismatch to show.
void mismatch_sentence(const LauncherModel* m, char* out, size_t size) {
    out[0] = 0;
    if (!m->rom_loaded || m->disc_serial_check != 2) return;
    const bool serial = m->disc_serial[0], expected = m->disc_expected_serial[0];
    if (serial && expected)
        std::snprintf(out, size, "This disc is %s. This build needs %s.", m->disc_serial, m->disc_expected_serial);
    else if (serial)
        std::snprintf(out, size, "This disc is %s. This build is made for another disc.", m->disc_serial);
    else if (expected)
        std::snprintf(out, size, "No serial was found on this disc. This build needs %s.", m->disc_expected_serial);
}

// Each occurrence of word + separator + from (word in any case, not followed by a digit) with the
// word as written, the separator and to; the number of replacements.
int replace_disc_number(const std::string& path, const char* word, const char* separator, int from, int to,
                        std::string& out) {
    // With word "disc", separator " ", from 1 and to 2, "Game (Disc 1).cue" becomes "Game (Disc
    // 2).cue". The word must be passed in lower case, since only the path's letters are lowered
    // for the comparison.
    const std::string pattern = std::string(word) + separator + std::to_string(from);
    out.clear();
    int count = 0;
    size_t i = 0;
    while (i < path.size()) {
        bool hit = path.size() - i >= pattern.size();
        for (size_t k = 0; hit && k < pattern.size(); ++k) {
            const char c = path[i + k];
            hit = k < std::strlen(word) ? lower(c) == pattern[k] : c == pattern[k];
        }
        const size_t end = i + pattern.size();
        // Without this, from 1 would also hit the start of "Disc 12".
        if (hit && end < path.size() && path[end] >= '0' && path[end] <= '9') hit = false;
        if (hit) {
            out += path.substr(i, std::strlen(word)) + separator + std::to_string(to);
            i = end;
            ++count;
        } else {
            out += path[i++];
        }
    }
    return count;
}

}  // namespace

// Makes paths comparable across letter case, slash style and extension: "D:\Games\Foo.CUE" and
// "d:/games/foo.bin" both give "d:/games/foo". An empty path or one over 511 characters gives no
// key and so matches nothing; the limit leaves room for the terminator.
int lm_path_key(const char* path, char key[512]) {
    key[0] = 0;
    if (!path) return 0;
    const size_t n = std::strlen(path);
    if (n < 1 || n > 511) return 0;
    const size_t end = stem_end(path, name_start(path));
    for (size_t i = 0; i < end; ++i) key[i] = path[i] == '\\' ? '/' : lower(path[i]);
    key[end] = 0;
    return 1;
}

int lm_path_stem(const char* path, char stem[128]) {
    stem[0] = 0;
    if (!path) return 0;
    const size_t start = name_start(path);
    size_t end = stem_end(path, start);
    if (end <= start) return 0;
    if (end - start > 127) end = start + 127;
    for (size_t i = start; i < end; ++i) stem[i - start] = lower(path[i]);
    stem[end - start] = 0;
    return 1;
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // A locked image can be selected again, which verifies it afresh, but not replaced or cleared.
    if (m->rom_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
    if (!path) path = "";
    m->setup_error_text[0] = 0;
    // Compared before rom_path is overwritten below; afterwards the two would be equal.
    const bool reselecting_refused = m->disc_refused_by_setup && std::strcmp(path, m->rom_path) == 0;
    m->disc_note_shown[0] = 0;
    m->disc_note_reveal_frames = 0;
    m->rom_loaded = path[0] != 0;
    safe_copy(m->rom_path, path);
    safe_copy(m->rom_file_name, m->rom_loaded ? m->rom_path + name_start(m->rom_path) : "(none)");

    // lm_verify_rom only ever sets the SHA match flags to true and returns early on some failures,
    // so the last image's results must go first.
    m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = false;
    m->rom_verdict = 0;
    m->rom_sha256_hex[0] = m->rom_sha1_hex[0] = m->rom_crc_hex[0] = 0;
    m->rom_identified_as[0] = m->rom_verdict_text[0] = 0;
    safe_copy(m->rom_size_text, "--");
    if (m->rom_loaded) lm_verify_rom(m);

    if (m->disc_count > 0) {
        if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
        if (m->rom_loaded) {
            char key[512], other[512];
            int found = -1;
            if (lm_path_key(m->rom_path, key))
                for (int i = 0; i < m->disc_count && found < 0; ++i)
                    if (lm_path_key(effective_path(m, i), other) && std::strcmp(key, other) == 0) found = i;
            // The same file name in another folder counts only when exactly one entry has it.
            // Entries "a/game.cue" and "b/game.cue" give matches 2 for a picked "c/game.cue" and
            // leave found at -1, so the picked path goes to the selected entry instead.
            if (found < 0) {
                char stem[128], other_stem[128];
                int matches = 0, last = -1;
                if (lm_path_stem(m->rom_path, stem))
                    for (int i = 0; i < m->disc_count; ++i)
                        if (lm_path_stem(effective_path(m, i), other_stem) && std::strcmp(stem, other_stem) == 0) {
                            ++matches;
                            last = i;
                        }
                if (matches == 1) found = last;
            }
            if (found >= 0)
                m->disc_selected = found;
            else
                safe_copy(m->disc_paths[m->disc_selected], m->rom_path);
        }
        // The setting holds the disc's number, not its index, and is taken once disc_selected is
        // final.
        m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
    } else {
        m->disc_selected = -1;
    }
    if (lm_disc_profile(m)) run_verify(m);
    // The mark survives only when the same refused image is selected again and run_verify refuses
    // it (3) again.
    m->disc_refused_by_setup = reselecting_refused && m->disc_status == 3;
    if (m->title_uses_bios && m->game && m->game->bios_verify_ex) launcher_model_refresh_bios_status(m);
    // A disc picked during setup is remembered at once: closing the launcher then does not lose it.
    const bool usable = !lm_disc_profile(m) || (m->disc_status != 0 && m->disc_status != 3);
    if (m->setup_open && m->rom_loaded && usable) lm_persist_setup_sidecars(m);
}

void launcher_model_pick_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    launcher_model_set_rom(m, path);
    // During setup launcher_model_set_rom has already dealt with saving. A rom_path that differs
    // from path means the selection was not taken as given, for instance because the image is
    // locked, so there is nothing new to save.
    if (m->setup_open || !m->rom_loaded || !path || std::strcmp(path, m->rom_path) != 0) return;
    if (!lm_disc_profile(m) || (m->disc_status != 0 && m->disc_status != 3)) lm_persist_setup_sidecars(m);
}

void launcher_model_select_disc(LauncherModel* m, int index) {
    if (!valid_index(m, index) || index == m->disc_selected) return;
    m->disc_selected = index;
    const int s = m->start_selected;
    // A start entry bound to another disc no longer fits once the disc changes, so the choice
    // falls back to power on.
    if (s >= 0 && s < 48 && m->start_entry_kind[s] == 1 && m->start_entry_disc[s] > 0 &&
        m->start_entry_disc[s] != launcher_model_disc_number(m, index))
        m->start_selected = -1;
    const std::string path = m->discs ? effective_path(m, index) : "";
    launcher_model_set_rom(m, path.c_str());
}

void launcher_model_select_start(LauncherModel* m, int index) {
    if (!m) return;
    if (index >= 0 && index < 48 && m->start_from_available && index < m->start_count &&
        (m->start_entry_kind[index] == 1 || m->start_entry_kind[index] == 2)) {
        // The entry's disc is selected first: launcher_model_select_disc can reset start_selected,
        // so the index is stored after it.
        if (m->start_entry_kind[index] == 1 && m->start_entry_disc[index] > 0)
            for (int i = 0; i < m->disc_count; ++i)
                if (launcher_model_disc_number(m, i) == m->start_entry_disc[index]) launcher_model_select_disc(m, i);
        m->start_selected = index;
        m->settings.record_replay = 0;
        return;
    }
    m->start_selected = -1;
}

// Takes the first entry whose file opens as the anchor and tries its path with the other disc
// numbers put in.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || m->disc_count <= 1) return 0;
    int anchor = -1;
    for (int i = 0; i < m->disc_count && anchor < 0; ++i)
        if (lm_file_opens(effective_path(m, i))) anchor = i;
    if (anchor < 0) return 0;
    const std::string anchor_path = effective_path(m, anchor);
    const int anchor_number = launcher_model_disc_number(m, anchor);
    int filled = 0;
    for (int i = 0; i < m->disc_count; ++i) {
        const int number = launcher_model_disc_number(m, i);
        // Entries that already open are left alone, and a number equal to the anchor's would only
        // give the anchor's own path again.
        if (i == anchor || number == anchor_number || lm_file_opens(effective_path(m, i))) continue;
        bool done = false;
        for (const char* word : {"disc", "cd"})
            for (const char* separator : {" ", ""}) {
                if (done) break;
                std::string candidate;
                // For disc 2 beside "/g/Game CD1.cue", the "disc" patterns and "cd 1" hit nothing,
                // while "cd1" yields "/g/Game CD2.cue", which is kept if it opens.
                if (!replace_disc_number(anchor_path, word, separator, anchor_number, number, candidate)) continue;
                if (candidate.size() > 511 || !lm_file_opens(candidate.c_str())) continue;
                safe_copy(m->disc_paths[i], candidate.c_str());
                done = true;
            }
        if (!done) continue;
        ++filled;
        if (i == m->disc_selected) {
            const std::string path = m->disc_paths[i];
            launcher_model_set_rom(m, path.c_str());
        }
    }
    return filled;
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count <= 0) return -1;
    return m->disc_selected < 0 ? 0 : m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected;
}

// Falls back to the position when the table gives no positive number: index 1 is then disc 2. 0
// marks an invalid index.
int launcher_model_disc_number(const LauncherModel* m, int i) {
    if (!valid_index(m, i)) return 0;
    const int n = m->discs ? m->discs[i].number : 0;
    return n > 0 ? n : i + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int i) {
    if (!valid_index(m, i)) return "";
    if (m->discs && m->discs[i].label && *m->discs[i].label) return m->discs[i].label;
    std::snprintf(m->disc_label_text[i], sizeof m->disc_label_text[i], "Disc %d", launcher_model_disc_number(m, i));
    return m->disc_label_text[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) { return valid_index(m, i) ? effective_path(m, i) : ""; }

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
    if (!valid_index(m, i)) return "";
    const char* p = default_path(m, i);
    return p + name_start(p);
}

int launcher_model_disc_ready(const LauncherModel* m, int i) {
    return valid_index(m, i) && lm_file_opens(effective_path(m, i)) && !launcher_model_disc_refused(m, i) ? 1 : 0;
}

int launcher_model_disc_refused(const LauncherModel* m, int i) {
    if (!valid_index(m, i)) return 0;
    const char* path = effective_path(m, i);
    std::error_code ec;
    // A missing file is not refused, merely not ready.
    if (!path[0] || !std::filesystem::is_regular_file(path, ec)) return 0;
    // A failed size query returns the largest value, not 0, so it does not count as empty.
    if (std::filesystem::file_size(path, ec) == 0) return 1;
    // The selected disc is verified: its verdict counts.
    return i == launcher_model_disc_selected(m) && m->rom_loaded && std::strcmp(m->rom_path, path) == 0 &&
                   m->disc_status == 3
               ? 1
               : 0;
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int n = 0;
    for (int i = 0; m && i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
    return n;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m->rom_path; }

int launcher_model_rom_verified(const LauncherModel* m) { return m->rom_loaded && m->rom_verdict == 1 ? 1 : 0; }

int launcher_model_disc_serial_ok(const LauncherModel* m) {
    return m && m->disc_serial[0] && m->disc_serial_check != 2 ? 1 : 0;
}

int launcher_model_disc_serial_refused(const LauncherModel* m) {
    return m && m->rom_loaded && m->disc_status == 3 && m->disc_serial_check == 2 ? 1 : 0;
}

// error becomes 1 only for the first two cases, a serial mismatch or a refusal; the netplay and
// handed-over notes leave it 0. The buffer ends up empty when nothing applies.
const char* launcher_model_disc_note(const LauncherModel* m, char* buffer, size_t size, int* error) {
    if (error) *error = 0;
    if (!buffer || !size) return "";
    buffer[0] = 0;
    if (!m) return buffer;
    // The selected disc's own refusal comes first; a disc handed over and refused is said otherwise.
    char sentence[256] = "";
    if (m->rom_loaded) mismatch_sentence(m, sentence, sizeof sentence);
    if (sentence[0]) {
        if (error) *error = 1;
        safe_copy(buffer, size, sentence);
    } else if (m->disc_identity_note[0] && m->disc_status == 3) {
        if (error) *error = 1;
        safe_copy(buffer, size, m->disc_identity_note);
    } else if (m->rom_loaded && m->netplay_available && m->disc_identity_note[0] && !m->disc_identity_ready) {
        safe_copy(buffer, size, m->disc_identity_note);
    } else if (m->handed_disc_note[0]) {
        safe_copy(buffer, size, m->handed_disc_note);
    }
    return buffer;
}

int launcher_model_disc_note_reveal(LauncherModel* m) {
    if (!m) return 0;
    char sentence[256];
    mismatch_sentence(m, sentence, sizeof sentence);
    if (!sentence[0]) {
        m->disc_note_shown[0] = 0;
        m->disc_note_reveal_frames = 0;
        return 0;
    }
    if (std::strcmp(sentence, m->disc_note_shown) != 0) {
        safe_copy(m->disc_note_shown, sentence);
        // A new sentence gives 1 on two calls: this one, and the next, which counts the frame down
        // to 0.
        m->disc_note_reveal_frames = 1;
        return 1;
    }
    if (m->disc_note_reveal_frames > 0) {
        --m->disc_note_reveal_frames;
        return 1;
    }
    return 0;
}
