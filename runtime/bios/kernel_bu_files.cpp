// The "bu" device: files on a memory card, kept in the card's own format. Block 0 holds the
// directory (one 128-byte frame per block, each with its XOR checksum); a file is a chain of
// whole 8 KiB blocks fixed at creation; reads and writes move whole 128-byte sectors.
#include <cstring>

#include "psx/memcard.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Serves open, read, write, search, erase, rename and format for card files on top of
// single-sector card access. Directory index i, from 0 to 14, stands for card block i + 1, whose
// first sector is (i + 1) * 64; an open file's control block stores that sector, and dividing by
// 64 and subtracting 1 gives the index back. Each operation reads the directory afresh, so no copy
// of it lives between calls. Changes go to the card's sectors first and count as done once
// cards_publish succeeds.
constexpr uint32_t kBlocks = 15, kBlockBytes = 0x2000, kSectorBytes = 0x80;
// The low digit gives a block's place in its file and the high digit tells live from deleted, so
// 0x52 becomes 0xA2 when erased. bu_erase relies on this pairing.
enum : uint32_t { kFirst = 0x51, kMiddle = 0x52, kLast = 0x53, kFree = 0xA0, kDeletedFirst = 0xA1 };
// When kModeCreate is set, the upper 16 bits of the mode hold the file's size in blocks.
enum : uint32_t { kModeRead = 1, kModeWrite = 2, kModeCreate = 0x200, kModeAsync = 0x8000 };

// next is the directory index of the file's following block; any value from kBlocks up ends the
// chain, and 0xFFFF is the one written here. The name has one byte more than the card keeps, for
// the terminator.
struct Entry {
    uint32_t state, size, next;
    char name[21];
};

// A single search is shared by both slots, so a new bu_firstfile ends the previous one. next
// starts at kBlocks, which makes bu_nextfile find nothing until a search has begun.
struct Search {
    uint32_t slot, next;
    char pattern[24];
};
Search s_search = {0, kBlocks, {}};

// A request waiting for finish_async, indexed by fd. pos is kept here because io has already moved
// the file's own position past the request.
struct AsyncIo {
    uint32_t write, addr, len, pos;
};
AsyncIo s_async[kFcbCount];

// Bit 4 of the port selects the slot: 0x00 gives 0 and 0x10 gives 1.
uint32_t slot_of(const Path& p) { return p.port >> 4 & 1; }

// A card file name: at most 20 characters, NUL-terminated in out[21].
void copy_name(char out[21], const char* in) {
    uint32_t i = 0;
    for (; i < 20 && in[i]; ++i) out[i] = in[i];
    for (; i < 21; ++i) out[i] = 0;
}

bool read_dir(uint32_t slot, Entry dir[kBlocks]) {
    uint8_t frame[128];
    // A card whose first sector does not begin with "MC" counts as unformatted, and callers report
    // it just like a failed read.
    if (memcard_read_sector(int(slot), 0, frame) != 0 || frame[0] != 'M' || frame[1] != 'C') return false;
    for (uint32_t i = 0; i < kBlocks; ++i) {
        memcard_read_sector(int(slot), 1 + i, frame);
        Entry& e = dir[i];
        e.state = uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16 | uint32_t(frame[3]) << 24;
        e.size = uint32_t(frame[4]) | uint32_t(frame[5]) << 8 | uint32_t(frame[6]) << 16 | uint32_t(frame[7]) << 24;
        e.next = uint32_t(frame[8]) | uint32_t(frame[9]) << 8;
        memcpy(e.name, frame + 0x0A, 20);
        // A 20-character name fills its field on the card without a terminator, so one is added
        // here.
        e.name[20] = 0;
    }
    return true;
}

// Builds the whole frame from zeros. The last byte is the XOR of the 127 before it: an unnamed
// entry with state 0x51, size 0x2000 and next 0xFFFF gives 0x51 ^ 0x20 = 0x71, as the two 0xFF
// bytes cancel. Callers must call cards_publish afterwards.
void write_entry(uint32_t slot, uint32_t i, const Entry& e) {
    uint8_t frame[128] = {};
    for (uint32_t b = 0; b < 4; ++b) {
        frame[b] = uint8_t(e.state >> (8 * b));
        frame[4 + b] = uint8_t(e.size >> (8 * b));
    }
    frame[8] = uint8_t(e.next);
    frame[9] = uint8_t(e.next >> 8);
    for (uint32_t i = 0; i < 20 && e.name[i]; ++i) frame[0x0A + i] = uint8_t(e.name[i]);
    uint8_t x = 0;
    for (uint32_t b = 0; b < 127; ++b) x ^= frame[b];
    frame[127] = x;
    memcard_write_sector(int(slot), 1 + i, frame);
}

// '?' matches any character, and also the end of the name, which ends the compare early; '*'
// ends the pattern where it is allowed (firstfile2).
bool matches(const char* pattern, const char* name, bool star) {
    // The pattern "AB?" matches "ABC" and "AB" but not "ABCD", where the pattern's end meets D.
    // Index 20 is included so that the terminators of full-length names are compared too.
    for (uint32_t i = 0; i <= 20; ++i) {
        const char p = pattern[i], c = name[i];
        if (star && p == '*') return true;
        if (p == '?') {
            if (!c) return true;
            continue;
        }
        if (p != c) return false;
        if (!p) return true;
    }
    return true;
}

// The first entry of a file whose name matches, in the given first-block state; kBlocks if none.
uint32_t find(const Entry dir[kBlocks], const char* pattern, uint32_t state, bool star = false) {
    for (uint32_t i = 0; i < kBlocks; ++i)
        if (dir[i].state == state && matches(pattern, dir[i].name, star)) return i;
    return kBlocks;
}

// The directory index of the n-th block of the file starting at entry first.
uint32_t block_at(const Entry dir[kBlocks], uint32_t first, uint32_t n) {
    uint32_t b = first;
    // With n = 0 the answer is first itself. A chain that ends too soon gives a value of kBlocks
    // or more, which callers must test before using it as an index.
    for (uint32_t k = 0; k < n && b < kBlocks; ++k) b = dir[b].next;
    return b;
}

void fill_entry(CPUState* cpu, uint32_t de, const Entry& e, uint32_t index) {
    // Clearing the entry first pads the name with zeros, since only its characters are written
    // below.
    for (uint32_t i = 0; i < 0x28; i += 4) wr32(cpu, de + i, 0);
    for (uint32_t i = 0; i < 20 && e.name[i]; ++i) wr8(cpu, de + i, uint8_t(e.name[i]));
    wr32(cpu, de + 0x14, e.state == kFirst ? 0x50 : 0xA0);
    wr32(cpu, de + 0x18, e.size);
    wr32(cpu, de + 0x20, (index + 1) * 64);
}

// Goes on from where the last hit left off, returning de for a hit and 0 at the end. Deleted files
// are listed only in find mode 1. A failed directory read leaves the position unchanged.
uint32_t search_from(CPUState* cpu, uint32_t de) {
    Entry dir[kBlocks];
    if (!read_dir(s_search.slot, dir)) return 0;
    for (uint32_t i = s_search.next; i < kBlocks; ++i) {
        const bool listed = dir[i].state == kFirst || (cards_find_mode() == 1 && dir[i].state == kDeletedFirst);
        if (listed && matches(s_search.pattern, dir[i].name, true)) {
            s_search.next = i + 1;
            fill_entry(cpu, de, dir[i], i);
            return de;
        }
    }
    s_search.next = kBlocks;
    return 0;
}

// Moves len bytes between guest memory and the file at pos, one 128-byte sector at a time; false
// when written sectors could not be published to the card file.
bool transfer(CPUState* cpu, uint32_t slot, const Entry dir[kBlocks], uint32_t first, bool write, uint32_t addr,
              uint32_t pos, uint32_t len) {
    uint8_t sector[kSectorBytes];
    for (uint32_t done = 0; done < len; done += kSectorBytes) {
        const uint32_t off = pos + done;
        const uint32_t block = block_at(dir, first, off / kBlockBytes);
        if (block >= kBlocks) break;
        // For example offset 0x2100 lies in the file's second block; if that is directory index 4,
        // the sector is 5 * 64 + 0x100 / 0x80 = 322.
        const uint32_t sec = (block + 1) * 64 + (off % kBlockBytes) / kSectorBytes;
        if (write) {
            read_bytes(cpu, addr + done, sector, kSectorBytes);
            memcard_write_sector(int(slot), sec, sector);
        } else {
            memcard_read_sector(int(slot), sec, sector);
            write_bytes(cpu, addr + done, sector, kSectorBytes);
        }
    }
    return !write || cards_publish(slot);
}

// The part of a request that lies in the file; -1 with the error word for a bad one.
int32_t clip(CPUState* cpu, uint32_t fd, uint32_t len, uint32_t need_mode, uint32_t* err, uint32_t* pos) {
    const uint32_t fcb = fcb_address(fd);
    *pos = rd32(cpu, fcb + kFcbPos);
    if (!(rd32(cpu, fcb + kFcbMode) & need_mode)) {
        *err = 9;
        return -1;
    }
    if ((len & (kSectorBytes - 1)) || (*pos & (kSectorBytes - 1))) {
        *err = 0x16;
        return -1;
    }
    const uint32_t size = rd32(cpu, fcb + kFcbFileSize);
    // With size 0x2000 and position 0x1F80, a request for 0x100 bytes is cut to 0x80. At the end
    // of the file the result is 0, which is not an error and leaves the error word alone.
    return int32_t(*pos >= size ? 0 : (len < size - *pos ? len : size - *pos));
}

void finish_async(CPUState* cpu, uint32_t fd) {
    const AsyncIo io = s_async[fd];
    const uint32_t fcb = fcb_address(fd);
    const uint32_t slot = rd32(cpu, fcb + kFcbPort) >> 4 & 1;
    Entry dir[kBlocks];
    if (!read_dir(slot, dir)) {
        deliver_event(cpu, 0xF4000001u, 0x2000);
        return;
    }
    const uint32_t first = rd32(cpu, fcb + kFcbSector) / 64 - 1;
    if (!transfer(cpu, slot, dir, first, io.write != 0, io.addr, io.pos, io.len)) {
        deliver_event(cpu, 0xF4000001u, 0x8000);
        return;
    }
    deliver_event(cpu, fd, 4);
    deliver_event(cpu, 0xF4000001u, 4);
}

int32_t io(CPUState* cpu, uint32_t fd, uint32_t addr, uint32_t len, bool write, uint32_t* err) {
    uint32_t pos = 0;
    const int32_t n = clip(cpu, fd, len, write ? kModeWrite : kModeRead, err, &pos);
    if (n <= 0) return n;
    const uint32_t fcb = fcb_address(fd);
    const uint32_t slot = rd32(cpu, fcb + kFcbPort) >> 4 & 1;
    wr32(cpu, fcb + kFcbAddr, addr);
    wr32(cpu, fcb + kFcbLen, uint32_t(n));
    wr32(cpu, fcb + kFcbPos, pos + uint32_t(n));
    if (rd32(cpu, fcb + kFcbMode) & kModeAsync) {
        // Finished on a later VBlank with the fd's event and the card event; the call answers
        // the byte count it accepted (what the console answers here is not documented).
        s_async[fd] = AsyncIo{write ? 1u : 0u, addr, uint32_t(n), pos};
        if (!cards_queue_job(slot, finish_async, fd)) {
            // The queue refused the request, so the position goes back to where it was before the
            // call.
            wr32(cpu, fcb + kFcbPos, pos);
            *err = 0x10;
            return -1;
        }
        return n;
    }
    Entry dir[kBlocks];
    if (!read_dir(slot, dir)) {
        *err = 0x10;
        return -1;
    }
    if (!transfer(cpu, slot, dir, rd32(cpu, fcb + kFcbSector) / 64 - 1, write, addr, pos, uint32_t(n))) {
        *err = 0x10;
        return -1;
    }
    charge(uint32_t(n) / kSectorBytes * 256);
    return n;
}
}  // namespace

bool bu_open(CPUState* cpu, uint32_t fd, const Path& p, uint32_t mode, uint32_t* err) {
    const uint32_t slot = slot_of(p);
    if (!memcard_is_present(int(slot))) {
        *err = 0x10;
        return false;
    }
    Entry dir[kBlocks];
    if (!read_dir(slot, dir)) {
        *err = 0x10;
        return false;
    }
    char name[21];
    copy_name(name, p.name);
    uint32_t first = find(dir, name, kFirst);
    if (mode & kModeCreate) {
        if (first < kBlocks) {
            *err = 0x11;
            return false;
        }
        // A file is at least one block.
        uint32_t blocks = mode >> 16;
        if (!blocks) blocks = 1;
        uint32_t free_list[kBlocks], n = 0;
        // Deleted blocks count as free, so creating a file can make an erased one impossible to
        // undelete.
        for (uint32_t i = 0; i < kBlocks && n < blocks; ++i)
            if (dir[i].state == kFree || (dir[i].state >= 0xA1 && dir[i].state <= 0xA3)) free_list[n++] = i;
        if (n < blocks || blocks > kBlocks) {
            *err = 0x1C;
            return false;
        }
        // A mode of 0x00030200 asks for three blocks, which get states 0x51, 0x52 and 0x53. Only
        // the first carries the name and the full size, 3 * 0x2000 = 0x6000. dir is updated as
        // well, because the control block below takes its size from it.
        for (uint32_t k = 0; k < n; ++k) {
            Entry e{};
            e.state = n == 1 || k == 0 ? kFirst : k == n - 1 ? kLast : kMiddle;
            e.size = k == 0 ? n * kBlockBytes : 0;
            e.next = k + 1 < n ? free_list[k + 1] : 0xFFFF;
            if (k == 0) copy_name(e.name, name);
            write_entry(slot, free_list[k], e);
            dir[free_list[k]] = e;
        }
        if (!cards_publish(slot)) {
            *err = 0x10;
            return false;
        }
        first = free_list[0];
    } else if (first >= kBlocks) {
        *err = 2;
        return false;
    }
    const uint32_t fcb = fcb_address(fd);
    wr32(cpu, fcb + kFcbFileSize, dir[first].size);
    wr32(cpu, fcb + kFcbSector, (first + 1) * 64);
    wr32(cpu, fcb + kFcbPos, 0);
    return true;
}

int32_t bu_read(CPUState* cpu, uint32_t fd, uint32_t dst, uint32_t len, uint32_t* err) {
    return io(cpu, fd, dst, len, false, err);
}

int32_t bu_write(CPUState* cpu, uint32_t fd, uint32_t src, uint32_t len, uint32_t* err) {
    return io(cpu, fd, src, len, true, err);
}

uint32_t bu_firstfile(CPUState* cpu, const Path& p, uint32_t de) {
    s_search.slot = slot_of(p);
    s_search.next = 0;
    memset(s_search.pattern, 0, sizeof s_search.pattern);
    // An empty name lists every file, through the pattern "*".
    copy_name(s_search.pattern, p.name[0] ? p.name : "*");
    return search_from(cpu, de);
}

uint32_t bu_nextfile(CPUState* cpu, uint32_t de) { return search_from(cpu, de); }

// Erase marks a file's blocks deleted; undelete brings them back while none was reused.
bool bu_erase(CPUState*, const Path& p, bool undelete, uint32_t* err) {
    const uint32_t slot = slot_of(p);
    Entry dir[kBlocks];
    if (!read_dir(slot, dir)) {
        *err = 0x10;
        return false;
    }
    const uint32_t first = find(dir, p.name, undelete ? kDeletedFirst : kFirst);
    if (first >= kBlocks) {
        *err = 2;
        return false;
    }
    uint32_t chain[kBlocks], n = 0;
    // The whole chain is collected and checked before anything is written, so a refusal leaves the
    // card unchanged. The limit on n also ends a chain that loops back on itself.
    for (uint32_t b = first; b < kBlocks && n < kBlocks; b = dir[b].next) {
        const uint32_t base = dir[b].state & 0x0F;
        const bool deleted = (dir[b].state & 0xF0) == 0xA0 && base >= 1 && base <= 3;
        if (undelete != deleted) {
            *err = 2;
            return false;
        }
        chain[n++] = b;
    }
    for (uint32_t k = 0; k < n; ++k) {
        Entry e = dir[chain[k]];
        // Only the high digit changes. Size, name and links stay in the directory, which is what
        // lets undelete restore the file.
        e.state = (undelete ? 0x50u : 0xA0u) | (e.state & 0x0F);
        write_entry(slot, chain[k], e);
    }
    if (!cards_publish(slot)) {
        *err = 0x10;
        return false;
    }
    return true;
}

bool bu_rename(CPUState*, const Path& from, const Path& to, uint32_t* err) {
    const uint32_t slot = slot_of(from);
    Entry dir[kBlocks];
    if (!read_dir(slot, dir)) {
        *err = 0x10;
        return false;
    }
    const uint32_t i = find(dir, from.name, kFirst);
    if (i >= kBlocks) {
        *err = 2;
        return false;
    }
    // Only live files block the new name; a deleted file may carry it already.
    if (find(dir, to.name, kFirst) < kBlocks) {
        *err = 0x11;
        return false;
    }
    Entry e = dir[i];
    copy_name(e.name, to.name);
    write_entry(slot, i, e);
    if (!cards_publish(slot)) {
        *err = 0x10;
        return false;
    }
    return true;
}

bool bu_format(CPUState*, const Path& p, uint32_t* err) {
    const uint32_t slot = slot_of(p);
    if (!memcard_is_present(int(slot))) {
        *err = 0x10;
        return false;
    }
    static uint8_t image[kMemcardSize];
    memcard_format(image);
    // Only block 0, sectors 0 to 63, is written, so the data blocks keep their old bytes. The
    // directory is not read beforehand, which lets an unformatted card be formatted.
    for (uint32_t sec = 0; sec < 64; ++sec) memcard_write_sector(int(slot), sec, image + kSectorBytes * sec);
    if (!cards_publish(slot)) {
        *err = 0x10;
        return false;
    }
    return true;
}

}  // namespace kernel
