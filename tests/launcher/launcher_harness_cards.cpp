// A card service for the harness, written against the card image layout: a 128 KiB image whose
// frames 1-15 are the directory (state byte 0x51 first block, 0x52 middle, 0x53 last, 0xAx free
// or deleted; next block at bytes 8-9; file name at 10; XOR check byte 127), and a save's first
// block opening with "SC", the icon frame count, the Shift-JIS title, a 16-colour palette and up
// to three 4-bit 16x16 icon frames.
#include "tests/launcher/launcher_harness_cards.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// Keeps two PS1 card images in memory as editable drafts and carries out requests on them. A
// request enters through command and goes to run, which checks the slot, the loaded state and the
// save selection before acting. A changed image then goes through publish, which gives the slot a
// new revision and lets parse rebuild its save list; view turns that list into plain C records.
// Edits stay in the draft until save_file writes it out. Blocks are numbered from 0, so block k
// has its directory entry in frame k + 1 and its data at (k + 1) * kBlock.
constexpr size_t kCard = 131072, kBlock = 8192, kFrame = 128;

// Puts a backslash before quotes and backslashes so that a path or message can sit inside a JSON
// string: a"b becomes a\"b.
std::string json_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void log_command(const DravikCardRequest& r, bool ok, const std::string& error) {
    std::printf(
        "{\"call\":\"card_command\",\"op\":%d,\"slot\":%d,\"target\":%d,\"confirmed\":%d,\"index\":%llu,"
        "\"revision\":%llu,\"path\":\"%s\",\"ok\":%d,\"error\":\"%s\"}\n",
        r.op, r.slot, r.target_slot, r.confirmed, (unsigned long long)r.save_index, (unsigned long long)r.revision,
        json_text(r.path).c_str(), ok ? 1 : 0, json_text(error).c_str());
    // Flushed per line, so a test reading a pipe sees the command at once rather than when the
    // buffer fills.
    std::fflush(stdout);
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Frame 0 is the card header, hence k + 1: block 2 has its entry at byte 384. The image must be a
// full card, and the pointer lasts only as long as the string's buffer.
uint8_t* dir_frame(std::string& image, int k) { return reinterpret_cast<uint8_t*>(image.data()) + (k + 1) * kFrame; }

// Recomputes the check byte from the 127 bytes before it. It has to be the last step after any
// edit to a frame, since a later change would leave the old sum behind.
void seal(uint8_t* frame) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
    frame[kFrame - 1] = x;
}

// A decoded copy of one save, holding no pointers into the image. The blocks are in chain order,
// which need not be ascending, and blocks[0] is the one whose frame carries the name and size.
// Each icon frame is 16 x 16 pixels of 4 bytes, hence 1024.
struct Save {
    std::string file_name, title, raw_title, region, game_id;
    std::vector<int> blocks;
    uint64_t size = 0;
    uint32_t frames = 0;
    uint8_t icon[3][1024] = {};
};

// The image is the draft being edited and on_disk is the file content as last read or written;
// comparing the two tells whether there are unsaved changes. The view points into records, and the
// records point into the strings of saves, so a rebuild of either vector ends the life of pointers
// handed out earlier.
struct Slot {
    fs::path path;
    std::string path_text, unavailable, note, image, on_disk;
    bool loaded = false, valid = false, structure_ok = false, writable = false;
    uint64_t revision = 0;
    std::vector<Save> saves;
    std::vector<DravikCardSave> records;
    DravikCardView view{};
};

// One counter serves both slots, so a revision number is not shared by two states, not even of
// different cards. Backup folders live here rather than in Slot, so opening another card keeps
// them.
struct Service {
    Slot slots[2];
    std::string backups[2];
    uint64_t counter = 0;
};

// The size test comes first, so the two byte reads are reached only for a full-size image.
bool is_card(const std::string& image) { return image.size() == kCard && image[0] == 'M' && image[1] == 'C'; }

// Stops at the first zero byte or after n bytes. The pair 0x82 0x62 gives 'A' + 2, so 'C'; a byte
// that is neither part of a converted pair nor printable ASCII gives '?'.
std::string title_text(const uint8_t* raw, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && raw[i]; ++i) {
        const uint8_t c = raw[i];
        // Full-width ASCII (0x82 0x4F..0x9A digits and letters, 0x81 0x40 space) becomes ASCII.
        if (c == 0x81 && i + 1 < n && raw[i + 1] == 0x40) {
            out += ' ';
            ++i;
        } else if (c == 0x82 && i + 1 < n && raw[i + 1] >= 0x4F && raw[i + 1] <= 0x9A) {
            const uint8_t d = raw[i + 1];
            out += char(d <= 0x58 ? '0' + (d - 0x4F) : d <= 0x79 ? 'A' + (d - 0x60) : 'a' + (d - 0x81));
            ++i;
        } else {
            out += c >= 0x20 && c < 0x7F ? char(c) : '?';
        }
    }
    return out;
}

// Rebuilds saves, valid, structure_ok and note from the image alone. Indices into saves from
// before the call no longer mean anything, which is why publish changes the revision along with
// it.
void parse(Slot& s) {
    s.saves.clear();
    s.valid = is_card(s.image);
    s.structure_ok = s.valid;
    s.note.clear();
    if (!s.valid) {
        s.note = "Not a PS1 memory card image (128 KiB starting with \"MC\").";
        return;
    }
    for (int k = 0; k < 15; ++k) {
        const uint8_t* d = dir_frame(s.image, k);
        // Only a first-block frame starts a save; middle and last blocks are reached through its
        // links, so a save is listed once.
        if (d[0] != 0x51) continue;
        Save save;
        int b = k;
        // The cap of 15 blocks ends the walk when a chain links back to itself.
        while (b >= 0 && b < 15 && save.blocks.size() < 15) {
            save.blocks.push_back(b);
            const int next = d[8] | (d[9] << 8);
            if (next == 0xFFFF) break;
            b = next;
            d = dir_frame(s.image, b);
            // A link to a block that is not in use marks the card as damaged. The save is still
            // listed with the blocks found so far, but save_file refuses the card and it cannot be
            // the target of a copy.
            if ((d[0] & 0xF0) != 0x50) {
                s.structure_ok = false;
                break;
            }
        }
        const uint8_t* first = dir_frame(s.image, k);
        save.size = uint64_t(first[4]) | uint64_t(first[5]) << 8 | uint64_t(first[6]) << 16 | uint64_t(first[7]) << 24;
        // The name field can fill all 20 bytes without a terminator; the 21st byte here supplies
        // it.
        char name[21] = {};
        std::memcpy(name, first + 10, 20);
        save.file_name = name;
        save.region = save.file_name.rfind("BI", 0) == 0   ? "Japan"
                      : save.file_name.rfind("BE", 0) == 0 ? "Europe"
                                                           : "North America";
        save.game_id = save.file_name.substr(2, 10);
        const uint8_t* sc = reinterpret_cast<const uint8_t*>(s.image.data()) + (size_t(k) + 1) * kBlock;
        // A save without this mark is still listed, with an empty title and no icon frames.
        if (sc[0] == 'S' && sc[1] == 'C') {
            save.raw_title.assign(reinterpret_cast<const char*>(sc + 4),
                                  strnlen(reinterpret_cast<const char*>(sc + 4), 64));
            save.title = title_text(sc + 4, 64);
            // The low digit is the frame count: 0x12 gives 2. Any other value gives 0, which keeps
            // f within the three icon buffers.
            save.frames = sc[2] >= 0x11 && sc[2] <= 0x13 ? sc[2] - 0x10u : 0u;
            uint32_t palette[16];
            for (int c = 0; c < 16; ++c) {
                // Colours are 15-bit with red in the low five bits, and each channel is stretched
                // from 0-31 to 0-255: 0x001F gives red 255, and a channel of 16 gives 131. The
                // value 0 becomes fully transparent, while others get full alpha.
                const uint16_t v = uint16_t(sc[96 + 2 * c] | sc[97 + 2 * c] << 8);
                const uint32_t r = (v & 31u) * 255u / 31u, g = ((v >> 5) & 31u) * 255u / 31u,
                               bl = ((v >> 10) & 31u) * 255u / 31u;
                palette[c] = v == 0 ? 0u : r | g << 8 | bl << 16 | 0xFF000000u;
            }
            for (uint32_t f = 0; f < save.frames; ++f)
                for (int p = 0; p < 256; ++p) {
                    // Two pixels share a byte, the left one in the low half: pixel 5 comes from
                    // the high half of byte 2. Icon frame f starts 128 * (f + 1) bytes into the
                    // block, after the title and palette.
                    const uint8_t two = sc[kFrame * (f + 1) + size_t(p / 2)];
                    const uint32_t c = palette[p % 2 ? two >> 4 : two & 15];
                    std::memcpy(save.icon[f] + p * 4, &c, 4);
                }
        }
        s.saves.push_back(std::move(save));
    }
}

// Call this after any change to a slot's image or file state. The new revision makes run reject a
// save index picked from the earlier list.
void publish(Service& svc, int slot) {
    Slot& s = svc.slots[slot];
    s.revision = ++svc.counter;
    parse(s);
}

// Builds the records afresh on each call. The returned pointers belong to the slot and hold until
// the next view of it or the next command that changes it, so a caller keeping text longer must
// copy it.
const DravikCardView* view(void* handle, int32_t slot) {
    if (slot < 0 || slot > 1) return nullptr;
    Slot& s = static_cast<Service*>(handle)->slots[slot];
    s.records.assign(s.saves.size(), DravikCardSave{});
    for (size_t i = 0; i < s.saves.size(); ++i) {
        const Save& save = s.saves[i];
        DravikCardSave& r = s.records[i];
        r.file_name = save.file_name.c_str();
        r.title = save.title.c_str();
        r.region = save.region.c_str();
        r.game_id = save.game_id.c_str();
        r.raw_title = save.raw_title.c_str();
        r.size_bytes = save.size;
        r.block_count = uint32_t(save.blocks.size());
        r.icon_frame_count = save.frames;
        std::memcpy(r.icon_frames, save.icon, sizeof r.icon_frames);
    }
    DravikCardView& v = s.view;
    v = DravikCardView{};
    s.path_text = s.path.string();
    v.path = s.path_text.empty() ? nullptr : s.path_text.c_str();
    v.unavailable = s.unavailable.c_str();
    v.note = s.note.c_str();
    v.loaded = s.loaded;
    v.valid = s.loaded && s.valid;
    v.structure_ok = s.loaded && s.structure_ok;
    v.writable = s.writable;
    v.dirty = s.loaded && s.image != s.on_disk;
    uint16_t mask = 0;
    int free_blocks = 0;
    // The valid test guards the frame reads, because an unopened slot or a file of another size
    // has no full directory.
    for (int k = 0; s.valid && k < 15; ++k) {
        if ((dir_frame(s.image, k)[0] & 0xF0) == 0x50)
            mask = uint16_t(mask | 1u << k);
        else
            ++free_blocks;
    }
    v.free_blocks = free_blocks;
    v.used_blocks = mask;
    v.revision = s.revision;
    v.save_count = s.records.size();
    v.saves = s.records.data();
    return &v;
}

// Writes one save (its directory frame and blocks) into the free blocks of a card image.
bool place(std::string& image, const uint8_t* first_dir, const std::vector<std::string>& blocks, std::string& error) {
    std::vector<int> free;
    // Takes the lowest free blocks, which need not be adjacent. Nothing is written until enough
    // are found, so a failure leaves the image as it was.
    for (int k = 0; k < 15 && free.size() < blocks.size(); ++k)
        if ((dir_frame(image, k)[0] & 0xF0) == 0xA0) free.push_back(k);
    if (free.size() < blocks.size()) {
        error = "Not enough free blocks: the save needs " + std::to_string(blocks.size()) + ".";
        return false;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t* d = dir_frame(image, free[i]);
        std::memset(d, 0, kFrame);
        // With free blocks 3, 5 and 9, a three-block save gets 0x51 linking to 5, 0x52 linking to
        // 9, and 0x53 with the end mark 0xFFFF. A single block is a first block that ends at once.
        d[0] = blocks.size() == 1 || i == 0 ? 0x51 : i + 1 == blocks.size() ? 0x53 : 0x52;
        // Size and name belong to the first frame; the others stay zero there.
        if (i == 0) {
            std::memcpy(d + 4, first_dir + 4, 4);
            std::memcpy(d + 10, first_dir + 10, 20);
        }
        const int next = i + 1 < blocks.size() ? free[i + 1] : 0xFFFF;
        d[8] = uint8_t(next & 0xFF);
        d[9] = uint8_t(next >> 8);
        seal(d);
        std::memcpy(image.data() + (size_t(free[i]) + 1) * kBlock, blocks[i].data(), kBlock);
    }
    return true;
}

// Copies the data in chain order, so scattered blocks come out in the order the save is read,
// ready for place or for an export file.
std::vector<std::string> blocks_of(const Slot& s, const Save& save) {
    std::vector<std::string> out;
    for (int b : save.blocks) out.push_back(s.image.substr((size_t(b) + 1) * kBlock, kBlock));
    return out;
}

bool has_name(const Slot& s, const std::string& name) {
    for (const Save& save : s.saves)
        if (save.file_name == name) return true;
    return false;
}

// Writes the draft to target. With as set, an existing file is refused and no backup is made;
// otherwise the first backup folder is required and the second is optional. The slot's path and
// on_disk change only after the write succeeds, so a failure leaves the draft unsaved but intact.
bool save_file(Service& svc, int slot, const fs::path& target, bool as, std::string& error) {
    Slot& s = svc.slots[slot];
    std::error_code ec;
    if (!s.loaded || !s.structure_ok) {
        error = "Memory Card " + std::to_string(slot + 1) + " cannot be saved: the card has errors.";
        return false;
    }
    if (as && fs::exists(target, ec)) {
        error = "Save As never overwrites a file: " + target.string() + " exists.";
        return false;
    }
    if (!as) {
        if (svc.backups[0].empty()) {
            error = "Choose a backup folder before saving Memory Card " + std::to_string(slot + 1) + ".";
            return false;
        }
        // The file about to be replaced goes to each backup folder and is read back first.
        for (const std::string& folder : svc.backups) {
            if (folder.empty()) continue;
            // The revision keeps successive backups apart: card.mcd at revision 7 becomes
            // card-r7.mcd. The content is on_disk, not the draft.
            const fs::path copy =
                fs::path(folder) / (s.path.stem().string() + "-r" + std::to_string(s.revision) + ".mcd");
            std::string back;
            if (!psx::atomic_write_file(copy, s.on_disk, &error) || !read_file(copy, back) || back != s.on_disk) {
                error = "The backup " + copy.string() + " could not be written and verified.";
                return false;
            }
        }
    }
    if (!psx::atomic_write_file(target, s.image, &error)) {
        error = "Cannot write " + target.string() + ": " + error;
        return false;
    }
    // After Save As the slot follows the new file, so a later plain save goes there.
    s.path = target;
    s.on_disk = s.image;
    s.writable = true;
    return true;
}

// Both slot numbers are checked for every operation, so target_slot must be 0 or 1 even where it
// is not used.
bool run(Service& svc, const DravikCardRequest& r, std::string& error) {
    if (r.slot < 0 || r.slot > 1 || r.target_slot < 0 || r.target_slot > 1) {
        error = "No such card slot.";
        return false;
    }
    Slot& s = svc.slots[r.slot];
    const fs::path path(r.path);
    const bool needs_card = r.op != DRAVIK_CARD_OP_OPEN && r.op != DRAVIK_CARD_OP_SET_PRIMARY_BACKUP &&
                            r.op != DRAVIK_CARD_OP_SET_SECONDARY_BACKUP;
    if (needs_card && !s.loaded) {
        error = "Memory Card " + std::to_string(r.slot + 1) + " is not open.";
        return false;
    }
    const bool indexed =
        r.op == DRAVIK_CARD_OP_COPY_SAVE || r.op == DRAVIK_CARD_OP_DELETE_SAVE || r.op == DRAVIK_CARD_OP_EXPORT_SAVE;
    // An index is meaningful only for the list it was picked from, so the revision has to match as
    // well as the range.
    if (indexed && (r.revision != s.revision || r.save_index >= s.saves.size())) {
        error = "Save selection changed; select it again";
        return false;
    }
    switch (r.op) {
        case DRAVIK_CARD_OP_OPEN: {
            std::string bytes;
            if (!read_file(path, bytes)) {
                error = "Cannot read the card file " + path.string() + ".";
                return false;
            }
            // The reset comes after the read, so an unreadable file leaves the open card and its
            // draft in place. A readable file that is not a card still opens, with valid false and
            // a note from parse.
            s = Slot{};
            s.path = path;
            s.image = s.on_disk = bytes;
            s.loaded = true;
            s.writable = ::access(path.c_str(), W_OK) == 0;
            publish(svc, r.slot);
            return true;
        }
        case DRAVIK_CARD_OP_DISCARD:
            s.image = s.on_disk;
            publish(svc, r.slot);
            return true;
        case DRAVIK_CARD_OP_COPY_SAVE: {
            Slot& t = svc.slots[r.target_slot];
            if (r.target_slot == r.slot || !t.loaded || !t.structure_ok) {
                error = "The other card is not open for editing.";
                return false;
            }
            const Save& save = s.saves[r.save_index];
            if (has_name(t, save.file_name)) {
                error = "Memory Card " + std::to_string(r.target_slot + 1) + " already holds " + save.file_name + ".";
                return false;
            }
            // The source and target images differ here, as equal slots were refused above, so the
            // frame pointer into the source stays good while place writes. Only the target is
            // published; a selection on the source card remains usable.
            if (!place(t.image, dir_frame(s.image, save.blocks[0]), blocks_of(s, save), error)) return false;
            publish(svc, r.target_slot);
            return true;
        }
        case DRAVIK_CARD_OP_DELETE_SAVE:
            for (int b : s.saves[r.save_index].blocks) {
                uint8_t* d = dir_frame(s.image, b);
                // Deleting changes just the state, 0x51 to 0xA1 or 0x52 to 0xA2, and leaves the
                // name, links and data bytes. Publishing waits until after the loop, because parse
                // clears the block list being walked.
                d[0] = uint8_t(0xA0 | (d[0] & 0x0F));
                seal(d);
            }
            publish(svc, r.slot);
            return true;
        case DRAVIK_CARD_OP_IMPORT_SAVE: {
            std::string bytes;
            // The file is one directory frame followed by whole blocks: 8320 bytes for one block,
            // 16512 for two.
            if (!read_file(path, bytes) || bytes.size() < kFrame + kBlock || (bytes.size() - kFrame) % kBlock != 0 ||
                bytes[0] != char(0x51)) {
                error = "Not a single-save file: " + path.string() + ".";
                return false;
            }
            char name[21] = {};
            std::memcpy(name, bytes.data() + 10, 20);
            if (has_name(s, name)) {
                error = "Memory Card " + std::to_string(r.slot + 1) + " already holds " + name + ".";
                return false;
            }
            std::vector<std::string> blocks;
            for (size_t at = kFrame; at < bytes.size(); at += kBlock) blocks.push_back(bytes.substr(at, kBlock));
            if (!place(s.image, reinterpret_cast<const uint8_t*>(bytes.data()), blocks, error)) return false;
            publish(svc, r.slot);
            return true;
        }
        case DRAVIK_CARD_OP_EXPORT_SAVE: {
            const Save& save = s.saves[r.save_index];
            std::string bytes(reinterpret_cast<const char*>(dir_frame(s.image, save.blocks[0])), kFrame);
            // Ends the chain in the exported frame, since a block number has no meaning outside
            // its card. The card itself is unchanged, so nothing is published.
            bytes[8] = bytes[9] = char(0xFF);
            for (const std::string& b : blocks_of(s, save)) bytes += b;
            if (!psx::atomic_write_file(path, bytes, &error)) {
                error = "Cannot write " + path.string() + ": " + error;
                return false;
            }
            return true;
        }
        case DRAVIK_CARD_OP_SAVE:
        case DRAVIK_CARD_OP_SAVE_AS:
            if (!r.confirmed) {
                error = "Saving needs a confirmation.";
                return false;
            }
            if (!save_file(svc, r.slot, r.op == DRAVIK_CARD_OP_SAVE ? s.path : path, r.op == DRAVIK_CARD_OP_SAVE_AS,
                           error))
                return false;
            // Saving also renews the revision, so a save must be picked again afterwards.
            publish(svc, r.slot);
            return true;
        case DRAVIK_CARD_OP_SET_PRIMARY_BACKUP:
        case DRAVIK_CARD_OP_SET_SECONDARY_BACKUP: {
            std::error_code ec;
            if (!fs::is_directory(path, ec) || ::access(path.c_str(), W_OK) != 0) {
                error = "The backup folder " + path.string() + " is not a writable folder.";
                return false;
            }
            // Applies to both cards and touches no slot, so no revision changes.
            svc.backups[r.op == DRAVIK_CARD_OP_SET_PRIMARY_BACKUP ? 0 : 1] = path.string();
            return true;
        }
        default: error = "Unknown card operation."; return false;
    }
}

void* create() { return new Service; }
void destroy(void* handle) { delete static_cast<Service*>(handle); }

// Failures are logged too. The message is cut to fit the caller's buffer, which may be null; the
// log line has the full text.
int32_t command(void* handle, const DravikCardRequest* request, char* error, size_t error_size) {
    std::string why;
    const bool ok = run(*static_cast<Service*>(handle), *request, why);
    log_command(*request, ok, why);
    if (!ok && error && error_size) std::snprintf(error, error_size, "%s", why.c_str());
    return ok ? 1 : 0;
}

// Gives an empty string while no folder is chosen and null for an index outside 0-1. The pointer
// holds until that folder is set again.
const char* backup_label(void* handle, int32_t index) {
    if (index < 0 || index > 1) return nullptr;
    return static_cast<Service*>(handle)->backups[index].c_str();
}

// Filled by position, so the order must follow the members of DravikCardServiceApi. Each create
// makes a separate Service that the caller must pass to destroy.
const DravikCardServiceApi kApi{1, &create, &destroy, &view, &command, &backup_label};

}  // namespace

const DravikCardServiceApi* harness_card_service() { return &kApi; }
