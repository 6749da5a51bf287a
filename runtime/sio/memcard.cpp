// Memory-card images bound to files: loading, formatting, atomic publishing, extension data,
// summaries, raw import and export, replay cards and rebinding.
#include "psx/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace {

// One card slot. Slots are cleared with memset and moved with memcpy, so the members must stay
// plain data, and only one copy may own ext at a time.
struct MemcardSlot {
    uint8_t image[kMemcardSize];
    // An empty path means that the slot is bound to no file and is not flushed.
    char path[512];
    // Set when the image may be read and written by sector; the image bytes can be stale while it
    // is 0.
    uint32_t present;
    uint32_t dirty;
    // The bytes that follow the card image in the file, allocated with malloc and owned by the
    // slot.
    uint8_t* ext;
    uint32_t ext_len;
    // This flag or the next one stops memcard_flush, because a rewrite would lose data that could
    // not be read or understood.
    uint32_t ext_read_error;
    uint32_t ext_decode_failed;
    // 0 after a successful write, -1 when writing or allocating failed, -2 when the extension data
    // stood in the way.
    int32_t last_flush;
    // A write failed and was said; the next failures stay quiet until one succeeds.
    uint32_t write_failing;
};

// The two card images with their files, the images put aside while replay cards are in, the
// extension-data hooks and the counter that names temporary files.
struct MemcardStore {
    MemcardSlot cards[2];
    MemcardSlot replay_saved_cards[2];
    bool replay_cards_in;
    // Called with null and 0 when a card has no extension data; a negative result marks the data
    // as undecodable.
    MemcardExtensionLoad load;
    // Fills a buffer of kMemcardSize bytes and returns the length used; a negative or larger
    // result cancels the write.
    MemcardExtensionSave save;
    MemcardNotice notice;
    unsigned tmp_seq;
};
MemcardStore s_store;

bool valid(int slot) { return slot == 0 || slot == 1; }

// Also clears both error flags, so a slot that was barred from writing can be written again after
// this.
void free_ext(MemcardSlot& c) {
    free(c.ext);
    c.ext = nullptr;
    c.ext_len = 0;
    c.ext_read_error = 0;
    c.ext_decode_failed = 0;
}

void clear_slot(MemcardSlot& c) {
    // The extension data must be freed first, as the memset wipes the only pointer to it.
    free_ext(c);
    memset(&c, 0, sizeof c);
}

void set_path(MemcardSlot& c, const char* path) { snprintf(c.path, sizeof c.path, "%s", path); }

void ensure_dir(const char* path) {
    char buf[512];
    snprintf(buf, sizeof buf, "%s", path);
    size_t n = strlen(buf);
    while (n > 1 && (buf[n - 1] == '/' || buf[n - 1] == '\\')) buf[--n] = 0;
    // Creates one level at a time: "a/b/c" makes "a", then "a/b", and the last call makes the
    // whole path. Starting at 1 keeps a leading slash from becoming an empty name. Results of
    // mkdir are ignored, since a level often exists already.
    for (size_t i = 1; i < n; ++i) {
        if (buf[i] != '/' && buf[i] != '\\') continue;
        buf[i] = 0;
        const bool drive = i == 2 && buf[1] == ':';
        if (!drive) mkdir(buf, 0777);
        buf[i] = '/';
    }
    mkdir(buf, 0777);
}

void codec_load_empty(int slot) {
    // Tells the codec that the slot starts without extension data. If even that is refused, the
    // card is barred from being written.
    if (s_store.load && s_store.load(slot, s_store.cards[slot].image, nullptr, 0) < 0)
        s_store.cards[slot].ext_decode_failed = 1;
}

// Reads the image and any extension data; 0 on success, -1 when the file is short.
int load_card_image(int slot, FILE* f) {
    MemcardSlot& c = s_store.cards[slot];
    free_ext(c);
    // The image may be partly overwritten at this point; callers set present to 0 on -1, so it is
    // not used.
    if (fread(c.image, 1, kMemcardSize, f) != kMemcardSize) {
        platform::log_error("memory card %s is shorter than %u bytes; slot %d stays empty and the file is not touched",
                            c.path, kMemcardSize, slot + 1);
        return -1;
    }
    // Reading one byte more tells a file of exactly the card size from one with data after it.
    const int first = fgetc(f);
    if (first == EOF) {
        if (ferror(f)) c.ext_read_error = 1;
    } else {
        uint8_t* buf = static_cast<uint8_t*>(malloc(kMemcardSize + 1));
        if (!buf) {
            c.ext_read_error = 1;
        } else {
            buf[0] = static_cast<uint8_t>(first);
            const size_t got = fread(buf + 1, 1, kMemcardSize, f);
            // A full read means more than kMemcardSize extra bytes, counting the first, which is
            // over the limit. With 200 extra bytes, got is 199 and ext_len becomes 200.
            if (got == kMemcardSize || ferror(f)) {
                free(buf);
                c.ext_read_error = 1;
            } else {
                c.ext = buf;
                c.ext_len = static_cast<uint32_t>(got + 1);
            }
        }
    }
    if (c.ext_read_error)
        platform::log_error(
            "memory card %s: the data after the card image cannot be kept; the card is used but "
            "never rewritten",
            c.path);
    if (s_store.load && s_store.load(slot, c.image, c.ext, c.ext_len) < 0) {
        c.ext_decode_failed = 1;
        platform::log_error("memory card %s: its extension data cannot be decoded; the card is never rewritten",
                            c.path);
    }
    // A problem with the extension data still counts as success: the card can be read, and the
    // flags only block rewriting.
    return 0;
}

void fsync_parent(const char* path) {
    char dir[512];
    snprintf(dir, sizeof dir, "%s", path);
    char* sep = strrchr(dir, '/');
    // The folder of "card.mcd" is ".", of "/card.mcd" it is "/", and of "a/card.mcd" it is "a".
    if (!sep)
        snprintf(dir, sizeof dir, ".");
    else if (sep == dir)
        sep[1] = 0;
    else
        *sep = 0;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Makes the rename itself last through a power loss. Failure is ignored, because the new file
    // is already in place.
    fsync(fd);
    close(fd);
}

// The file a card's name stands for: a card reached through symbolic links is the player's file
// at the end of them, which is written in its own folder while every link stays as it is.
std::string card_write_target(const char* path) {
    std::string target = path;
    std::error_code ec;
    // The limit ends a chain of links that leads back to itself.
    for (int hops = 0; hops < 40; ++hops) {
        const std::filesystem::path p(target);
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) break;
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) break;
        // A relative link counts from the folder that holds it: "/cards/a.mcd" pointing to
        // "../b.mcd" gives "/b.mcd".
        target = (next.is_absolute() ? next : p.parent_path() / next).lexically_normal().string();
    }
    return target;
}

// The atomic write of a card file: a fresh temporary file beside it, renamed over it.
// On failure *err (when given) holds the reason; the previous file is kept.
int publish_bytes(const char* card_path, const uint8_t* image, const uint8_t* ext, uint32_t ext_len, int* err) {
    const std::string target = card_write_target(card_path);
    const char* path = target.c_str();
    char tmp[1100];
    int fd = -1;
    for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
        snprintf(tmp, sizeof tmp, "%s", platform::temp_file_name(path, long(s_store.tmp_seq++)).c_str());
        // O_EXCL refuses a name that is already taken, so another file is never overwritten; the
        // next attempt uses the next number.
        fd = open(tmp, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        if (err) *err = errno;
        return -1;
    }
    // A rewritten card keeps the permissions the player gave it.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        if (err) *err = errno;
        close(fd);
        unlink(tmp);
        return -1;
    }
    bool ok = fwrite(image, 1, kMemcardSize, f) == kMemcardSize;
    if (ok && ext_len) ok = fwrite(ext, 1, ext_len, f) == ext_len;
    // The data must be on disk before the rename, or a crash could leave the card's name on an
    // incomplete file.
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose comes first in the expression so that the file is closed even after an earlier
    // failure.
    ok = fclose(f) == 0 && ok;
    // The rename swaps the files in one step, so a reader finds either the old card or the new
    // one.
    if (ok) ok = rename(tmp, path) == 0;
    if (!ok) {
        if (err) *err = errno;
        unlink(tmp);
        return -1;
    }
    fsync_parent(path);
    return 0;
}

// A game writes its card many times a second while it saves: a failing write is said once, on
// screen too, and again when a write succeeds.
int publish_card(MemcardSlot& c, const uint8_t* ext, uint32_t ext_len) {
    int err = 0;
    // The extension bytes are passed in apart from the slot, because a flush may write newly
    // encoded ones that the slot does not own yet.
    const int rc = publish_bytes(c.path, c.image, ext, ext_len, &err);
    if (rc != 0 && !c.write_failing) {
        c.write_failing = 1;
        const std::string why = platform::write_failure_reason(err);
        platform::log_error("memory card %s could not be written (%s); the previous file is kept", c.path, why.c_str());
        if (s_store.notice) {
            const std::string text = "Memory card not saved: " + why;
            s_store.notice(text.c_str());
        }
    } else if (rc == 0 && c.write_failing) {
        c.write_failing = 0;
        platform::log_error("memory card %s is written again", c.path);
        if (s_store.notice) s_store.notice("Memory card saved again");
    }
    return rc;
}

// The card file opened for reading, or null. Only a regular file is opened (a FIFO in its place
// would block the start); *refusal tells why another kind of file was not.
FILE* open_card_file(const char* path, std::string* refusal) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Saved because the refusal check may change errno, and memcard_init_slots needs ENOENT to
    // know that it may create the card.
    const int open_errno = errno;
    if (fd < 0) {
        const std::string why = platform::input_file_refusal(path);
        if (refusal && why != "does not exist" && !why.empty()) *refusal = why;
        errno = open_errno;
        return nullptr;
    }
    struct stat st;
    // Checks the opened file and not the path, so the file tested is the one that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (refusal) *refusal = platform::input_file_refusal(path);
        // Replaces an old errno value, so that a caller cannot mistake this case for a missing
        // file.
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

void load_bound(int slot) {
    MemcardSlot& c = s_store.cards[slot];
    // Unlike start-up, this does not create a missing file; the slot just becomes absent.
    FILE* f = open_card_file(c.path, nullptr);
    if (!f) {
        free_ext(c);
        c.present = 0;
        return;
    }
    c.present = load_card_image(slot, f) == 0 ? 1 : 0;
    fclose(f);
}

}  // namespace

void memcard_format(uint8_t image[kMemcardSize]) {
    memset(image, 0xFF, kMemcardSize);
    memset(image, 0, 64 * 128);
    // Byte 127 of a frame is the XOR of the 127 before it. The header gives 0x4D ^ 0x43 = 0x0E. A
    // free directory frame gives 0xA0, as its two 0xFF bytes cancel out.
    auto seal = [](uint8_t* frame) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= frame[i];
        frame[127] = x;
    };
    image[0] = 'M';
    image[1] = 'C';
    seal(image);
    // One directory frame for each of the 15 blocks, marked free; the summary counts a block as
    // used only when the high half of this byte is 5.
    for (int f = 1; f <= 15; ++f) {
        uint8_t* fr = image + f * 128;
        fr[0] = 0xA0;
        fr[8] = fr[9] = 0xFF;
        seal(fr);
    }
    // Twenty entries of the replaced-sector list, all empty.
    for (int f = 16; f <= 35; ++f) {
        uint8_t* fr = image + f * 128;
        memset(fr, 0xFF, 4);
        fr[8] = fr[9] = 0xFF;
        seal(fr);
    }
    // Copied after sealing, so that the checksum comes with it.
    memcpy(image + 63 * 128, image, 128);
}

int memcard_format_file(const char* path) {
    if (!path) return -1;
    uint8_t* image = static_cast<uint8_t*>(malloc(kMemcardSize));
    if (!image) return -1;
    memcard_format(image);
    int err = 0;
    // Takes the same atomic path as a flush, so an existing card at this path is replaced only
    // once the new one is complete.
    const int rc = publish_bytes(path, image, nullptr, 0, &err);
    if (rc != 0)
        platform::log_error("memory card %s could not be written (%s)", path, platform::write_failure_reason(err).c_str());
    free(image);
    return rc;
}

void memcard_init_slots(const char* dir, const MemcardSlotConfig config[2]) {
    // While replay cards are in, the player's cards are set aside, and setting up here would
    // disturb both.
    if (s_store.replay_cards_in) return;
    for (MemcardSlot& c : s_store.cards) clear_slot(c);
    const bool have_dir = dir && *dir;
    if (have_dir) ensure_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = s_store.cards[slot];
        if (config && !config[slot].enabled) continue;
        // A slot's own path comes first, then cardN.mcd in the folder; with neither, the slot
        // stays unbound. A null config enables both slots.
        if (config && config[slot].path && *config[slot].path) {
            set_path(c, config[slot].path);
        } else if (have_dir) {
            snprintf(c.path, sizeof c.path, "%s/card%d.mcd", dir, slot + 1);
        } else {
            continue;
        }
        std::string refusal;
        FILE* f = open_card_file(c.path, &refusal);
        if (f) {
            c.present = load_card_image(slot, f) == 0 ? 1 : 0;
            fclose(f);
            continue;
        }
        // Only a missing card is created: an existing file that cannot be read is never replaced.
        if (!refusal.empty() || errno != ENOENT) {
            platform::log_error("memory card %s cannot be read (%s); slot %d stays empty and the file is not touched",
                                c.path, !refusal.empty() ? refusal.c_str() : strerror(errno), slot + 1);
            // The path stays bound, so memcard_reload_bound can try the file again later.
            continue;
        }
        memcard_format(c.image);
        // The card counts as present only once its file exists, so a game never sees a new card
        // that could not be stored.
        if (publish_card(c, nullptr, 0) == 0) {
            c.present = 1;
            codec_load_empty(slot);
        }
        if (!c.present) platform::log_error("memory card %s cannot be created; slot %d stays empty", c.path, slot + 1);
    }
}

void memcard_init(const char* dir) {
    const MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 1}};
    memcard_init_slots(dir, cfg);
}

int memcard_is_present(int slot) { return valid(slot) && s_store.cards[slot].present ? 1 : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t buf[128]) {
    if (!memcard_is_present(slot) || sector >= kMemcardSectors || !buf) return -1;
    memcpy(buf, s_store.cards[slot].image + sector * 128, 128);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t buf[128]) {
    if (!memcard_is_present(slot) || sector >= kMemcardSectors || !buf) return -1;
    memcpy(s_store.cards[slot].image + sector * 128, buf, 128);
    // Only the image in memory changes here; the file follows at the next memcard_flush.
    s_store.cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (s_store.replay_cards_in || !valid(slot)) return;
    MemcardSlot& c = s_store.cards[slot];
    if (!c.dirty || !c.path[0]) return;
    // The slot stays dirty, and last_flush tells the caller that the write was refused.
    if (c.ext_read_error || c.ext_decode_failed) {
        c.last_flush = -2;
        return;
    }
    // Without a codec, the bytes after the image go back just as they were read.
    if (!s_store.save) {
        c.last_flush = publish_card(c, c.ext, c.ext_len);
        if (c.last_flush == 0) c.dirty = 0;
        return;
    }
    // The codec writes to a fresh buffer, so the old extension data survives if encoding or
    // writing fails and the next flush can try again.
    uint8_t* buf = static_cast<uint8_t*>(malloc(kMemcardSize));
    if (!buf) {
        c.last_flush = -1;
        return;
    }
    const int len = s_store.save(slot, c.image, buf, kMemcardSize);
    if (len < 0 || len > static_cast<int>(kMemcardSize)) {
        free(buf);
        c.last_flush = -2;
        return;
    }
    c.last_flush = publish_card(c, buf, static_cast<uint32_t>(len));
    if (c.last_flush != 0) {
        free(buf);
        return;
    }
    c.dirty = 0;
    free(c.ext);
    // The slot takes over the buffer, so it is not freed here.
    c.ext = buf;
    c.ext_len = static_cast<uint32_t>(len);
}

void memcard_flush_all() {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int slot) { return valid(slot) ? s_store.cards[slot].last_flush : -1; }

int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    // The zeroed summary is also the answer for a file that cannot be opened: the result is still
    // 0, and file_opened tells the cases apart.
    memset(out, 0, sizeof *out);
    out->total_blocks = 15;
    if (!path) return 0;
    FILE* f = open_card_file(path, nullptr);
    if (!f) return 0;
    out->file_opened = 1;
    uint8_t* buf = static_cast<uint8_t*>(malloc(kMemcardSize));
    if (!buf) {
        fclose(f);
        return 0;
    }
    const size_t got = fread(buf, 1, kMemcardSize, f);
    fclose(f);
    out->file_size = static_cast<int64_t>(got);
    if (got == kMemcardSize && buf[0] == 'M' && buf[1] == 'C') {
        out->valid_card = 1;
        for (int i = 0; i < 15; ++i) {
            // 0x51 >> 4 is 5, so the block is used; the free mark 0xA0 gives 0xA and is skipped.
            if ((buf[(i + 1) * 128] >> 4) == 0x5) {
                out->used[i] = 1;
                out->used_blocks++;
            }
        }
    }
    free(buf);
    struct stat st;
    if (stat(path, &st) == 0) {
        out->mtime = static_cast<int64_t>(st.st_mtime);
        // The read stopped at the card size, so the real length, with extension data included,
        // comes from stat.
        out->file_size = static_cast<int64_t>(st.st_size);
    }
    return 0;
}

void memcard_set_notice(MemcardNotice notice) { s_store.notice = notice; }

void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save) {
    if (load && save) {
        s_store.load = load;
        s_store.save = save;
        // Cards loaded before the codec was set have not been through it. They are barred from
        // writing until a reload decodes them, so set the codec before loading cards.
        for (MemcardSlot& c : s_store.cards)
            if (c.present) c.ext_decode_failed = 1;
        return;
    }
    s_store.load = nullptr;
    s_store.save = nullptr;
    for (MemcardSlot& c : s_store.cards) c.ext_decode_failed = 0;
}

bool memcard_extension_codec_active() { return s_store.load && s_store.save; }

int memcard_debug_info(int slot, const char** path, uint8_t hdr[2], int* present, int* dirty) {
    if (!valid(slot)) return -1;
    const MemcardSlot& c = s_store.cards[slot];
    if (path) *path = c.path;
    if (hdr) {
        hdr[0] = c.image[0];
        hdr[1] = c.image[1];
    }
    if (present) *present = static_cast<int>(c.present);
    if (dirty) *dirty = static_cast<int>(c.dirty);
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t len, uint8_t* out) {
    if (!memcard_is_present(slot) || len == 0 || offset >= kMemcardSize || !out) return 0;
    // Comparing with the space left avoids overflow in offset + len. Ten bytes before the end, a
    // request for 100 returns 10.
    const uint32_t n = len < kMemcardSize - offset ? len : kMemcardSize - offset;
    memcpy(out, s_store.cards[slot].image + offset, n);
    return n;
}

int memcard_export_raw(int slot, uint8_t out[kMemcardSize]) {
    if (!memcard_is_present(slot) || !out) return -1;
    memcpy(out, s_store.cards[slot].image, kMemcardSize);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t image[kMemcardSize]) {
    // The slot needs a path but not a present card, so an import can fill a slot whose file did
    // not load.
    if (!valid(slot) || !image || !s_store.cards[slot].path[0]) return -1;
    MemcardSlot& c = s_store.cards[slot];
    memcpy(c.image, image, kMemcardSize);
    // The old extension data belonged to the replaced image, so it is dropped and the codec starts
    // empty.
    free_ext(c);
    codec_load_empty(slot);
    c.present = 1;
    c.dirty = 1;
    if (!s_store.replay_cards_in) memcard_flush(slot);
    return c.last_flush;
}

bool memcard_replay_supported() {
    // Replay images hold only the plain card, so a codec or extension data would be left out of
    // the recording.
    if (s_store.load && s_store.save) return false;
    for (const MemcardSlot& c : s_store.cards)
        if (c.ext || c.ext_len || c.ext_read_error || c.ext_decode_failed) return false;
    return true;
}

int memcard_replay_begin(const uint8_t* images, uint32_t mask) {
    if (!images || mask > 3 || !memcard_replay_supported()) return -1;
    if (!s_store.replay_cards_in) {
        for (int slot = 0; slot < 2; ++slot) {
            if (s_store.cards[slot].dirty && s_store.cards[slot].path[0]) {
                memcard_flush(slot);
                // Still dirty means that the write failed. Stopping here leaves the player's cards
                // in place, before anything is swapped.
                if (s_store.cards[slot].dirty) return -1;
            }
        }
        // Ownership moves with the bytes. The live slots are then zeroed without freeing, since
        // the saved copies now hold the cards.
        memcpy(s_store.replay_saved_cards, s_store.cards, sizeof s_store.cards);
        memset(s_store.cards, 0, sizeof s_store.cards);
        s_store.replay_cards_in = true;
    } else {
        // Starting again during a replay changes only the replay cards; the saved ones must not be
        // overwritten.
        for (MemcardSlot& c : s_store.cards) clear_slot(c);
    }
    for (int slot = 0; slot < 2; ++slot) {
        memcpy(s_store.cards[slot].image, images + slot * kMemcardSize, kMemcardSize);
        // Bit 0 is the first slot: mask 2 leaves slot 0 absent and slot 1 present.
        s_store.cards[slot].present = (mask >> slot) & 1;
    }
    return 0;
}

void memcard_replay_end() {
    if (!s_store.replay_cards_in) return;
    for (MemcardSlot& c : s_store.cards) free_ext(c);
    // Puts the player's cards back as they were; changes made during the replay are dropped.
    memcpy(s_store.cards, s_store.replay_saved_cards, sizeof s_store.cards);
    memset(s_store.replay_saved_cards, 0, sizeof s_store.replay_saved_cards);
    s_store.replay_cards_in = false;
}

int memcard_rebind_dir(const char* dir) {
    if (s_store.replay_cards_in) return -1;
    if (!dir || !*dir) return 0;
    ensure_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = s_store.cards[slot];
        if (!c.present && !c.path[0]) continue;
        snprintf(c.path, sizeof c.path, "%s/card%d.mcd", dir, slot + 1);
        // Marked dirty so that the flush writes the current image to the new folder even if
        // nothing changed. The result is still 0 when that fails; memcard_last_flush_result has
        // the outcome.
        c.dirty = 1;
        memcard_flush(slot);
    }
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    if (s_store.replay_cards_in) return -1;
    // Only the path changes. The image in memory stays and is not written, so call
    // memcard_reload_bound to load the new files.
    if (path1 && *path1) set_path(s_store.cards[0], path1);
    if (path2 && *path2) set_path(s_store.cards[1], path2);
    return 0;
}

int memcard_rebind_path(int slot, const char* path) {
    if (s_store.replay_cards_in || !valid(slot)) return -1;
    MemcardSlot& c = s_store.cards[slot];
    if (!path || !*path) {
        // An empty path unbinds the slot, and changes not yet flushed are given up.
        c.path[0] = 0;
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    set_path(c, path);
    char parent[512];
    snprintf(parent, sizeof parent, "%s", path);
    char* a = strrchr(parent, '/');
    char* b = strrchr(parent, '\\');
    char* sep = a > b ? a : b;
    // A separator at the very start means the root folder, which needs no creating.
    if (sep && sep != parent) {
        *sep = 0;
        ensure_dir(parent);
    }
    return 0;
}

int memcard_reload_bound() {
    if (s_store.replay_cards_in) return 0;
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = s_store.cards[slot];
        // Unsaved changes are dropped on purpose: after a reload, the files decide what the cards
        // hold.
        c.dirty = 0;
        if (!c.path[0]) {
            free_ext(c);
            c.present = 0;
            continue;
        }
        load_bound(slot);
    }
    return 0;
}
