// Finds the save-state slots and replays of the game played last and reads just enough of each to
// label it, place its thumbnail and tell whether this build's generated code made it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_start_from.h"
#include "platform/input_file.h"

namespace {

constexpr const char* kBios[] = {"scph1001", "openbios"};
constexpr uint32_t kStateMagic = 0x50535842u;  // "BXSP"
constexpr uint32_t kThumbMagic = 0x48545350u;  // "PSTH"
constexpr uint32_t kTagPowerOn = 0x306;
constexpr uint32_t kTagName = 0x80000305u;
constexpr uint32_t kTagProduct = 0x80000308u;
constexpr uint32_t kTagThumb = 0x80000304u;
// Applied to states and replays separately, so many replays can't push the states out of the list.
constexpr int kListed = 24;

// What a file name and its stat tell about a state or a slot replay. The slot is kept as the name
// has it: 0..11 for states, 1..12 for replays. The codegen value is read for states only; a
// replay's comes later from read_replay.
struct SlotFile {
    const char* folder;
    uint32_t identity;
    int32_t disc, slot;
    int64_t mtime;
    std::string path;
    uint32_t codegen;
    bool state;
};

// A thumb_offset of 0 means no thumbnail, which can't clash with a real one because the pixels lie
// behind the 28-byte header.
struct ReplayInfo {
    uint32_t frames = 0;
    bool power_on = false, codegen_known = false;
    uint32_t codegen = 0;
    std::string name;
    uint32_t thumb_offset = 0, thumb_w = 0, thumb_h = 0;
};

// Assembled byte by byte, so the result depends on neither the host's byte order nor the alignment
// of p.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Size and modification time of a regular file (links followed); false otherwise.
bool file_stat(const std::string& path, int64_t* size, int64_t* mtime) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    *mtime = st.st_mtim.tv_sec;
    return true;
}

std::vector<std::string> files_of(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A folder that doesn't exist counts as an empty one. The names come in directory order,
    // unsorted.
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Reads a decimal number of at most max_digits digits (all of them digits, no sign or space).
bool take_number(const char*& p, int max_digits, int32_t* out) {
    int n = 0;
    int32_t v = 0;
    while (n < max_digits && p[n] >= '0' && p[n] <= '9') v = v * 10 + (p[n++] - '0');
    // A digit left over after max_digits refuses the number instead of cutting it: with a limit of
    // 2, "123" fails and is not read as 12. The pointer moves only on success.
    if (n == 0 || (p[n] >= '0' && p[n] <= '9' && max_digits < 10)) return false;
    p += n;
    *out = v;
    return true;
}

// Steps past the word only when it matches, so calls can be chained with && and stop at the first
// part that differs.
bool take(const char*& p, const char* word) {
    const size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return false;
    p += n;
    return true;
}

// prefix "_" identity "_disc" n "_slot" nn extension, or the same without the disc part (disc 0);
// the whole name must be consumed and a disc part needs a disc above 0.
bool parse_slot_name(const std::string& name, const char* prefix, const char* extension, uint32_t* identity,
                     int32_t* disc, int32_t* slot) {
    const char* p = name.c_str();
    if (!take(p, prefix) || !take(p, "_")) return false;
    int digits = 0;
    uint32_t id = 0;
    // Eight hex digits fill the 32 bits exactly; a ninth stays unread and then fails the match for
    // "_disc" or "_slot". For example "state_1A2B_disc2_slot05.pst" gives identity 0x1A2B, disc 2
    // and slot 5.
    while (digits < 8 && std::isxdigit(static_cast<unsigned char>(p[digits]))) {
        const char c = p[digits++];
        id = id << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (digits == 0) return false;
    p += digits;
    int32_t d = 0, s = 0;
    // The attempt with a disc part may have moved p before it failed, so the form without one
    // starts again from here.
    const char* after_id = p;
    if (take(p, "_disc") && take_number(p, 9, &d) && d > 0 && take(p, "_slot") && take_number(p, 2, &s) &&
        std::strcmp(p, extension) == 0) {
        *identity = id, *disc = d, *slot = s;
        return true;
    }
    p = after_id;
    if (take(p, "_slot") && take_number(p, 2, &s) && std::strcmp(p, extension) == 0) {
        *identity = id, *disc = 0, *slot = s;
        return true;
    }
    return false;
}

bool read_at(std::FILE* f, uint64_t at, void* out, size_t n) {
    return std::fseek(f, long(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Walks the chunks between the 28-byte header and the end of the extension area. Each has a tag, a
// length and a payload padded to 4 bytes; unknown tags are skipped. A failed read or a chunk that
// overruns the area rejects the whole replay, and info is written only on success.
bool read_replay(const std::string& path, ReplayInfo* info) {
    std::FILE* f = platform::open_input_file(path);
    if (!f) return false;
    ReplayInfo r;
    uint8_t h[28];
    bool ok = read_at(f, 0, h, sizeof h) && std::memcmp(h, "PSXRTI3\0", 8) == 0 && le32(h + 8) == 3;
    const uint32_t frames = ok ? le32(h + 16) : 0, ext = ok ? le32(h + 24) : 0;
    // The limit on ext keeps every offset below about 16 MiB, so the later casts to long and
    // uint32_t lose nothing.
    ok = ok && frames >= 1 && frames <= 1000000 && ext % 4 == 0 && ext <= 16777216;
    const uint64_t end = 28 + uint64_t(ext);
    // The subtraction is unsigned and must not wrap: the overrun check below keeps at from passing
    // end. Fewer than 8 bytes left can't hold a chunk header and end the walk.
    for (uint64_t at = 28; ok && end - at >= 8;) {
        uint8_t c[8];
        if (!read_at(f, at, c, 8)) {
            ok = false;
            break;
        }
        const uint32_t tag = le32(c), length = le32(c + 4);
        // Rounded up in 64 bits, so a length near the 32-bit limit can't wrap to a small one. A
        // length of 5 becomes 8, and the chunk takes 16 bytes with its header.
        const uint64_t padded = (uint64_t(length) + 3) & ~uint64_t(3);
        if (at + 8 + padded > end) {
            ok = false;
            break;
        }
        if (tag == kTagPowerOn) {
            r.power_on = true;
        } else if (tag == kTagName || tag == kTagProduct) {
            // At most 1023 bytes are read into a zeroed buffer, so the text is terminated even
            // when the file's text is not; longer text is cut. In the product text "codegen="
            // counts only at the start of a line and with a hex digit right behind it.
            char text[1024] = {};
            const size_t n = std::min<uint64_t>(length, 1023);
            if (n && !read_at(f, at + 8, text, n)) {
                ok = false;
                break;
            }
            if (tag == kTagName) {
                r.name = text;
            } else if (const char* word = std::strstr(text, "codegen=");
                       word && (word == text || word[-1] == '\n') &&
                       std::isxdigit(static_cast<unsigned char>(word[8]))) {
                r.codegen = uint32_t(std::strtoul(word + 8, nullptr, 16));
                r.codegen_known = true;
            }
        } else if (tag == kTagThumb && length >= 4) {
            uint8_t size[4];
            if (!read_at(f, at + 8, size, 4)) {
                ok = false;
                break;
            }
            // Two 16-bit sizes, low byte first: the bytes 64 and 1 give a width of 320. A size out
            // of range or larger than the payload only leaves the replay without a thumbnail.
            const uint32_t w = size[0] | size[1] << 8, hgt = size[2] | size[3] << 8;
            if (w >= 1 && w <= 512 && hgt >= 1 && hgt <= 512 && length >= uint64_t(w) * hgt * 4 + 4) {
                // The rows follow the 8 bytes of chunk header and the 4 bytes of sizes: a chunk at
                // 28 has its pixels at 40.
                r.thumb_offset = uint32_t(at + 12);
                r.thumb_w = w;
                r.thumb_h = hgt;
            }
        }
        at += 8 + padded;
    }
    std::fclose(f);
    if (!ok) return false;
    r.frames = frames;
    *info = r;
    return true;
}

// The state's codegen hash from its header; false for a file that is not a state.
bool read_state_header(const std::string& path, uint32_t* codegen) {
    std::FILE* f = platform::open_input_file(path);
    if (!f) return false;
    uint8_t h[36];
    // All 36 header bytes must be there although only the magic and the hash at offset 16 are
    // used, so a file cut short inside its header is refused.
    const bool ok = std::fread(h, 1, sizeof h, f) == sizeof h && le32(h) == kStateMagic;
    std::fclose(f);
    if (ok) *codegen = le32(h + 16);
    return ok;
}

// Control characters become spaces, so a name from a replay can't break the label into lines. Text
// beyond N - 1 bytes is cut and the result is always terminated.
template <size_t N>
void copy_label(char (&out)[N], const std::string& text) {
    size_t n = 0;
    for (; n < N - 1 && n < text.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        out[n] = c < 0x20 || c == 0x7F ? ' ' : char(c);
    }
    out[n] = '\0';
}

template <size_t N>
void copy_path(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}

// The picture lies beside the state with ".pst" replaced by ".thumb". Any failure leaves the
// entry's thumbnail fields as they were, empty, and the state is still listed.
void state_thumbnail(LauncherStartEntry& e, const std::string& state_path) {
    const std::string thumb = state_path.substr(0, state_path.size() - 4) + ".thumb";
    std::FILE* f = platform::open_input_file(thumb);
    if (!f) return;
    uint8_t h[12];
    const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
    std::fclose(f);
    if (!read || le32(h) != kThumbMagic) return;
    const int32_t w = int32_t(le32(h + 4)), hgt = int32_t(le32(h + 8));
    int64_t size = 0, mtime = 0;
    // The file must hold its 12-byte header and 4 bytes a pixel: 160 by 120 needs 76812 bytes. The
    // size limits come first and keep the product small.
    if (w < 1 || w > 512 || hgt < 1 || hgt > 512 || !file_stat(thumb, &size, &mtime) ||
        size < int64_t(w) * hgt * 4 + 12)
        return;
    copy_path(e.thumb_path, thumb);
    e.thumb_offset = 12;
    e.thumb_w = w;
    e.thumb_h = hgt;
}

// Without both hashes there is no verdict, which is kept apart from a mismatch.
int32_t verdict(bool known, uint32_t build, bool file_known, uint32_t file) {
    if (!known || !file_known) return 0;
    return build == file ? 1 : 2;
}

// Shared by free and slot replays. The caller passes a zeroed entry, because label and thumbnail
// are written only when the file has them, and then sets the slot, the disc and a label where none
// was found.
bool replay_entry(LauncherStartEntry& e, const std::string& path, int64_t mtime, bool build_known, uint32_t build) {
    ReplayInfo r;
    if (!read_replay(path, &r)) return false;
    e.kind = 2;
    e.mtime = mtime;
    e.frames = int32_t(r.frames);
    e.power_on = r.power_on ? 1 : 0;
    e.partial = ends_with(path, ".partial.psxrpl") ? 1 : 0;
    e.codegen = verdict(build_known, build, r.codegen_known, r.codegen);
    if (!r.name.empty()) copy_label(e.label, r.name);
    copy_path(e.path, path);
    if (r.thumb_offset) {
        // A replay carries its thumbnail inside itself, so the picture's path is the replay's own
        // and the offset finds the rows.
        copy_path(e.thumb_path, path);
        e.thumb_offset = int32_t(r.thumb_offset);
        e.thumb_w = int32_t(r.thumb_w);
        e.thumb_h = int32_t(r.thumb_h);
    }
    return true;
}

bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b) {
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    // Equal times are ordered by path, so the list doesn't change with the directory order.
    return std::strcmp(a.path, b.path) < 0;
}

// The sort must come before the cut, or the cut would drop arbitrary entries. Of 30 entries the
// newest 24 stay and 6 is returned.
int32_t keep_newest(std::vector<LauncherStartEntry>& list) {
    std::sort(list.begin(), list.end(), newer);
    if (list.size() <= size_t(kListed)) return 0;
    const int32_t dropped = int32_t(list.size()) - kListed;
    list.resize(kListed);
    return dropped;
}

}  // namespace

int psx_start_codegen_hash(const char* dir, uint32_t* out_hash) {
    if (!dir || !out_hash) return 0;
    std::string text, error;
    bool more = false;
    if (!platform::read_input_file(std::string(dir) + "/overlay_codegen_hash.h", 2047, text, error, &more)) return 0;
    const char* word = "PSX_OVERLAY_CODEGEN_HASH";
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const char* space = text.c_str() + at + std::strlen(word);
        // The blank must follow directly, which skips longer identifiers that begin with the same
        // word.
        if (*space != ' ' && *space != '\t') continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(space, &end, 16);
        // The span includes the blank: " 0x1F" gives 5, no number gives 0, and a bare " 0x" gives
        // 2 because only its zero is read. The last two move on to the next occurrence.
        if (end - space > 2) {
            *out_hash = uint32_t(v);
            return 1;
        }
    }
    return 0;
}

// Works in passes: collect the slot files of both BIOS folders, pick the game played last, build
// its states, then build the free and slot replays. The order matters, because the choice of game
// needs all slot files first.
int psx_start_scan(const char* saves_dir, const char* base_dir, LauncherStartEntry* out_entries, int max,
                   LauncherStartScanInfo* out_info) {
    uint32_t build = 0;
    const bool build_known = psx_start_codegen_hash(base_dir, &build) != 0;
    LauncherStartScanInfo info{build_known ? 1 : 0, 0, 0, 0};
    // Written early as well, so a caller gets defined counts and the codegen flag even when the
    // scan returns at once.
    if (out_info) *out_info = info;
    if (!saves_dir || !saves_dir[0] || !out_entries || max <= 0) return 0;
    const std::string saves = saves_dir;

    std::vector<SlotFile> files;
    for (const char* folder : kBios) {
        const std::string dir = saves + "/" + folder;
        for (const std::string& name : files_of(dir)) {
            SlotFile s{folder, 0, 0, 0, 0, dir + "/" + name, 0, false};
            int64_t size = 0;
            if (parse_slot_name(name, "state", ".pst", &s.identity, &s.disc, &s.slot)) {
                // A state that can't be read or has a foreign header is dropped here, before it
                // could decide which game was played last.
                if (s.slot > 11 || !file_stat(s.path, &size, &s.mtime) || size < 1 ||
                    !read_state_header(s.path, &s.codegen))
                    continue;
                s.state = true;
                files.push_back(s);
            } else if (parse_slot_name(name, "replay", ".psxrpl", &s.identity, &s.disc, &s.slot)) {
                if (s.slot < 1 || s.slot > 12 || !file_stat(s.path, &size, &s.mtime) || size < 1) continue;
                files.push_back(s);
            }
        }
    }

    // The game and BIOS played last: the newest state, else the newest slot replay.
    const SlotFile* reference = nullptr;
    // Replays are considered only when there is no state at all, so an older state wins over a
    // newer replay. The pointer refers into files, which must not grow from here on.
    for (const bool states : {true, false}) {
        for (const SlotFile& s : files)
            if (s.state == states && (!reference || s.mtime > reference->mtime)) reference = &s;
        if (reference) break;
    }
    // The disc isn't compared, so the states of all discs with the same identity are listed
    // together.
    const auto same_game = [&](const SlotFile& s) {
        return reference && std::strcmp(s.folder, reference->folder) == 0 && s.identity == reference->identity;
    };

    std::vector<LauncherStartEntry> states, replays;
    for (const SlotFile& s : files) {
        if (!s.state) continue;
        if (!same_game(s)) {
            ++info.other_states;
            continue;
        }
        LauncherStartEntry e{};
        e.kind = 1;
        e.slot = s.slot;
        e.disc = s.disc;
        e.mtime = s.mtime;
        e.codegen = verdict(build_known, build, true, s.codegen);
        std::snprintf(e.label, sizeof e.label, "Slot %d", s.slot + 1);
        copy_path(e.path, s.path);
        state_thumbnail(e, s.path);
        states.push_back(e);
    }
    info.states_dropped = keep_newest(states);

    const std::string replay_dir = saves + "/replays";
    for (const std::string& name : files_of(replay_dir)) {
        if (!ends_with(name, ".psxrpl")) continue;
        const std::string path = replay_dir + "/" + name;
        int64_t size = 0, mtime = 0;
        LauncherStartEntry e{};
        // Free replays are listed whatever game was played last, since their names are not parsed
        // for an identity.
        if (!file_stat(path, &size, &mtime) || size < 1 || !replay_entry(e, path, mtime, build_known, build)) continue;
        e.slot = -1;
        // A replay without a name of its own shows its file name less the 7 characters of
        // ".psxrpl": "boss.partial.psxrpl" becomes "boss.partial".
        if (!e.label[0]) copy_label(e.label, name.substr(0, name.size() - 7));
        replays.push_back(e);
    }
    for (const SlotFile& s : files) {
        if (s.state || !same_game(s)) continue;
        int64_t size = 0, mtime = 0;
        LauncherStartEntry e{};
        if (!file_stat(s.path, &size, &mtime) || size < 1 || !replay_entry(e, s.path, mtime, build_known, build))
            continue;
        // Replay names count slots from 1 and entries from 0: a name with "_slot03" gives slot 2
        // and the label "Replay 3", in line with the state labelled "Slot 3".
        e.slot = s.slot - 1;
        e.disc = s.disc;
        if (!e.label[0]) std::snprintf(e.label, sizeof e.label, "Replay %d", s.slot);
        replays.push_back(e);
    }
    // Free and slot replays share one limit of 24, so the newest of both kinds together stay.
    info.replays_dropped = keep_newest(replays);

    states.insert(states.end(), replays.begin(), replays.end());
    // States stand before replays, so a small max cuts replays first: with 24 states, 10 replays
    // and a max of 30, 6 replays remain.
    const int count = std::min(max, int(states.size()));
    std::copy_n(states.begin(), count, out_entries);
    if (out_info) *out_info = info;
    return count;
}
