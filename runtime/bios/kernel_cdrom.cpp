// The "cdrom" device and the kernel's CD calls, served on the host from the mounted disc image:
// ISO 9660 lookup of "cdrom:\DIR\NAME.EXT;1" names, file reads, firstfile2/nextfile, cd,
// CdGetLbn/CdReadSector/CdGetStatus and the CdAsync* calls. The drive itself is never touched,
// so a game's own CD driver finds it as it left it.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "psx/cdrom.h"
#include "psx/dma.h"
#include "psx/iso_handle.h"
#include "psx/iso_reader.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Looks names up in the disc's directory tree and copies sectors to guest memory at once,
// accounting for the time separately. The blocking reads copy first and then let cycles pass in
// spend(). The CdAsync calls fill the single s_async record, which cd_vblank() carries out on a
// later VBlank and answers with an event. Names go through components() and lookup(), which depend
// on the current directory in s_cwd. One search is kept between firstfile2 and nextfile, so a new
// one replaces it. An asynchronous read starts at s_seek_lba, so the seek has to come before it.
constexpr uint32_t kSector = 0x800;
constexpr uint32_t kCdClass = 0xF0000003u;
constexpr uint32_t kReadCyclesPerSector = 14000;  // a quicker drive than the console's, never instant

std::string s_cwd;  // "DIR\SUB", upper case, no leading separator

// list is the directory as firstfile2 found it, and next is the index of the first entry not yet
// examined.
struct Search {
    std::vector<PS1::ISOFileEntry> list;
    size_t next;
    std::string pattern;
};
Search s_search;

enum AsyncKind : uint32_t { kAsyncNone, kAsyncSeek, kAsyncRead, kAsyncMode };
struct Async {
    AsyncKind kind;
    uint32_t count, dst, mode, wait;
};
Async s_async = {kAsyncNone, 0, 0, 0, 0};
uint32_t s_seek_lba = 0;

// Null when no disc is mounted. Callers ask again each time and test the answer instead of keeping
// the pointer.
PS1::ISOReader* disc() { return cdrom_route_media_handle(); }

// Disc bytes into guest RAM as the drive's DMA would put them, so that overlay capture and the
// code guards see code arriving from the disc the same way; elsewhere (unaligned, outside RAM)
// through the CPU's stores.
void put_disc_bytes(CPUState* cpu, uint32_t dst, const uint8_t* bytes, uint32_t n, int32_t lba) {
    if (!dma_host_cdrom_write(dst, bytes, n, lba)) write_bytes(cpu, dst, bytes, n);
}

std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The components of a name below the root, relative ones after the current directory.
std::vector<std::string> components(const char* name) {
    std::string path = name;
    const size_t semi = path.find(';');
    // The version is cut off because lookup() compares against directory names without it. With
    // s_cwd "DATA", the name "sub/a.bin;1" becomes DATA, SUB, A.BIN.
    if (semi != std::string::npos) path.resize(semi);
    const bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (!absolute && !s_cwd.empty()) path = s_cwd + "\\" + path;
    std::vector<std::string> out;
    std::string part;
    // The added separator pushes out the last component; empty parts are skipped, so doubled
    // separators do no harm.
    for (char c : path + "\\") {
        if (c == '\\' || c == '/') {
            if (!part.empty()) out.push_back(upper(part));
            part.clear();
        } else {
            part += c;
        }
    }
    return out;
}

// Walks down from the root one component at a time, and leaves out untouched on failure. A name
// without components is the root itself, which is found only when want_dir is set.
bool lookup(const char* name, PS1::ISOFileEntry* out, bool want_dir = false) {
    PS1::ISOReader* h = disc();
    if (!h) return false;
    const uint64_t root = h->GetRootDirectory();
    PS1::ISOFileEntry cur;
    // The root's sector is in the low half of the value and its size in the high half.
    cur.lba = uint32_t(root);
    cur.size = uint32_t(root >> 32);
    cur.is_dir = true;
    for (const std::string& part : components(name)) {
        if (!cur.is_dir) return false;
        bool found = false;
        // A directory with no recorded size is read as one sector.
        for (const PS1::ISOFileEntry& e : h->ListFilesByLBA(cur.lba, cur.size ? cur.size : kSector))
            if (upper(e.name) == part) {
                cur = e;
                found = true;
                break;
            }
        if (!found) return false;
    }
    if (cur.is_dir != want_dir) return false;
    *out = cur;
    return true;
}

// size is the number of bytes stored per sector, and skip the number dropped from the front of a
// raw one. A failure part way leaves the earlier sectors in guest memory.
bool read_sectors(CPUState* cpu, uint32_t lba, uint32_t count, uint32_t dst, uint32_t size, uint32_t skip) {
    PS1::ISOReader* h = disc();
    if (!h) return false;
    uint8_t buf[2352];
    for (uint32_t i = 0; i < count; ++i) {
        const bool raw = size != kSector;
        if (!(raw ? iso_read_raw_sector(h, lba + i, buf, sizeof buf) : iso_read_sector(h, lba + i, buf, kSector)))
            return false;
        put_disc_bytes(cpu, dst + i * size, buf + (raw ? skip : 0), size, int32_t(lba + i));
    }
    return true;
}

// Blocking reads let guest time pass, so VBlank handlers keep running while a file loads.
void spend(CPUState* cpu, uint32_t sectors) {
    // Time is spent in steps so that interrupts get in between: 3 sectors are 42000 cycles, ten
    // steps of 4096 and one of 1040.
    for (uint32_t cycles = sectors * kReadCyclesPerSector; cycles > 0;) {
        const uint32_t step = cycles < 4096 ? cycles : 4096;
        charge(step);
        cycles -= step;
        // Both the global enable (bit 0) and the hardware interrupt mask (bit 10) must be set;
        // otherwise the cycles are only charged.
        if ((cpu->cop0[COP0_SR] & 0x401) == 0x401) wait_step(cpu, call_trap(current_table(), current_fn()));
    }
}

bool wild_match(const char* pattern, const char* name) {
    for (;; ++pattern, ++name) {
        // Nothing after the star is compared, so "*.STR" accepts every name that "*" does.
        if (*pattern == '*') return true;
        if (*pattern == '?') {
            if (!*name) return true;
            continue;
        }
        if (toupper(static_cast<unsigned char>(*pattern)) != toupper(static_cast<unsigned char>(*name))) return false;
        if (!*pattern) return true;
    }
}

uint32_t search_next(CPUState* cpu, uint32_t de) {
    while (s_search.next < s_search.list.size()) {
        // next moves on before the entry is tested, so the following call resumes behind it
        // whether or not it matched.
        const PS1::ISOFileEntry& e = s_search.list[s_search.next++];
        if (e.name == "." || e.name == "..") continue;
        const std::string shown = e.is_dir ? e.name : e.name + ";1";
        // Both spellings are tried, so a pattern fits with or without the ";1".
        if (!wild_match(s_search.pattern.c_str(), shown.c_str()) &&
            !wild_match(s_search.pattern.c_str(), e.name.c_str()))
            continue;
        // Clears the whole 0x28-byte entry first, so a short name is zero-padded. At most 0x13
        // characters follow, which leaves the byte at 0x13 as the terminator.
        for (uint32_t i = 0; i < 0x28; i += 4) wr32(cpu, de + i, 0);
        for (uint32_t i = 0; i < 0x13 && i < shown.size(); ++i) wr8(cpu, de + i, uint8_t(shown[i]));
        wr32(cpu, de + 0x18, e.size);
        wr32(cpu, de + 0x20, e.lba);
        return de;
    }
    return 0;
}

// 0x25 gives 2 * 10 + 5 = 25.
uint32_t bcd(uint32_t v) { return (v >> 4) * 10 + (v & 0xF); }

bool start_async(AsyncKind kind, uint32_t count, uint32_t dst, uint32_t mode) {
    // Seek, read and mode share one record, so a second request is refused until cd_vblank() has
    // finished the first.
    if (s_async.kind != kAsyncNone) return false;
    s_async = Async{kind, count, dst, mode, 1};
    return true;
}
}  // namespace

void cdrom_files_reset() {
    s_cwd.clear();
    s_search = Search{};
    s_async = Async{kAsyncNone, 0, 0, 0, 0};
    s_seek_lba = 0;
}

bool cd_find_file(const char* name, uint32_t* lba, uint32_t* size) {
    PS1::ISOFileEntry e;
    // Whatever stands before the first colon is dropped, so the name works with or without its
    // device.
    const char* colon = strchr(name, ':');
    if (!lookup(colon ? colon + 1 : name, &e)) return false;
    *lba = e.lba;
    *size = e.size;
    return true;
}

bool cd_read_host(uint32_t lba, uint32_t offset, uint8_t* out, uint32_t len) {
    PS1::ISOReader* h = disc();
    if (!h) return false;
    uint8_t buf[kSector];
    for (uint32_t done = 0; done < len;) {
        const uint32_t at = offset + done;
        if (!iso_read_sector(h, lba + at / kSector, buf, kSector)) return false;
        // A read may begin inside a sector: offset 0x7F0 with len 0x20 takes 0x10 bytes from the
        // end of the first sector and 0x10 from the start of the next.
        const uint32_t in = at % kSector, n = len - done < kSector - in ? len - done : kSector - in;
        memcpy(out + done, buf + in, n);
        done += n;
    }
    return true;
}

bool cd_read_bytes(CPUState* cpu, uint32_t lba, uint32_t offset, uint32_t dst, uint32_t len) {
    uint8_t buf[kSector];
    for (uint32_t done = 0; done < len; done += kSector) {
        const uint32_t n = len - done < kSector ? len - done : kSector;
        if (!cd_read_host(lba, offset + done, buf, n)) return false;
        // Each piece is reported with the sector its first byte comes from, even when an unaligned
        // offset makes it run into the next one.
        put_disc_bytes(cpu, dst + done, buf, n, int32_t(lba + (offset + done) / kSector));
    }
    return true;
}

bool cd_open(CPUState* cpu, uint32_t fd, const Path& p, uint32_t* err) {
    PS1::ISOFileEntry e;
    // Error 2 means that the name wasn't found, 0x10 that there is no disc.
    if (!lookup(p.name, &e)) {
        *err = disc() ? 2 : 0x10;
        return false;
    }
    const uint32_t fcb = fcb_address(fd);
    wr32(cpu, fcb + kFcbFileSize, e.size);
    wr32(cpu, fcb + kFcbSector, e.lba);
    wr32(cpu, fcb + kFcbPos, 0);
    return true;
}

// Bytes from the file's position; the console does not check for the end of the file, so a read
// past it returns the sectors that follow on the disc.
int32_t cd_read(CPUState* cpu, uint32_t fd, uint32_t dst, uint32_t len, uint32_t* err) {
    const uint32_t fcb = fcb_address(fd);
    const uint32_t pos = rd32(cpu, fcb + kFcbPos), lba = rd32(cpu, fcb + kFcbSector);
    if (!cd_read_bytes(cpu, lba, pos, dst, len)) {
        *err = 0x10;
        return -1;
    }
    // The position moves only after a complete read, and before spend(), so handlers that run
    // during the wait see the new position and the data in place.
    wr32(cpu, fcb + kFcbPos, pos + len);
    // Rounded up to whole sectors: 1 byte costs one sector, 0x801 bytes cost two.
    spend(cpu, (len + kSector - 1) / kSector);
    return int32_t(len);
}

uint32_t cd_firstfile(CPUState* cpu, const Path& p, uint32_t de) {
    s_search = Search{};
    std::string path = p.name;
    const size_t cut = path.find_last_of("\\/");
    // The separator stays on the directory part, so "\NAME" searches the root, while a bare "NAME"
    // has an empty part and searches the current directory.
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::string pattern = upper(cut == std::string::npos ? path : path.substr(cut + 1));
    if (pattern.empty()) pattern.assign(1, '*');
    s_search.pattern.swap(pattern);
    PS1::ISOFileEntry d;
    if (dir.empty() && !s_cwd.empty()) {
        // The leading separator makes the path absolute; without it components() would put s_cwd
        // in front a second time.
        if (!lookup(("\\" + s_cwd).c_str(), &d, true)) return 0;
    } else if (!lookup(dir.empty() ? "\\" : dir.c_str(), &d, true)) {
        PS1::ISOReader* h = disc();
        if (!h || !(dir.empty() || dir == "\\" || dir == "/")) return 0;
        d.lba = uint32_t(h->GetRootDirectory());
        d.size = uint32_t(h->GetRootDirectory() >> 32);
    }
    if (!disc()) return 0;
    s_search.list = disc()->ListFilesByLBA(d.lba, d.size ? d.size : kSector);
    return search_next(cpu, de);
}

uint32_t cd_nextfile(CPUState* cpu, uint32_t de) { return search_next(cpu, de); }

// The directory is taken as given, without checking that it exists.
void cd_chdir(const Path& p) {
    std::string dir;
    // components() already puts the old directory before a relative name, so the result replaces
    // s_cwd entirely. A lone "\" gives no parts and so returns to the root.
    for (const std::string& part : components(p.name)) {
        if (!dir.empty()) dir.push_back('\\');
        dir.append(part);
    }
    s_cwd = dir;
}

void cd_vblank(CPUState* cpu) {
    if (s_async.kind == kAsyncNone) return;
    if (s_async.wait) {
        --s_async.wait;
        return;
    }
    const Async a = s_async;
    // The record is released before the work and the event, so an event handler can start the next
    // request straight away.
    s_async.kind = kAsyncNone;
    // Seeks, mode changes and successful reads all end with this spec.
    uint32_t spec = 0x20;
    if (a.kind == kAsyncRead) {
        // Bit 0x20 wins over 0x10. Each raw size and its skip fill a 2352-byte sector: 12 + 0x924
        // and 24 + 0x918.
        const uint32_t size = (a.mode & 0x20) ? 0x924 : (a.mode & 0x10) ? 0x918 : kSector;
        const uint32_t skip = size == 0x924 ? 12 : 24;
        PS1::ISOReader* h = disc();
        // Spec 0x8000 stands for no disc or a failed read, 0x80 for a range running past the end
        // of the disc. s_seek_lba advances only on success, so consecutive reads continue without
        // another seek.
        if (!h)
            spec = 0x8000;
        else if (s_seek_lba + a.count > uint32_t(iso_sector_count(h)))
            spec = 0x80;
        else if (!read_sectors(cpu, s_seek_lba, a.count, a.dst, size, skip))
            spec = 0x8000;
        else
            s_seek_lba += a.count;
    }
    deliver_event(cpu, kCdClass, spec);
}

// The sector of a name, or -1 when there is none (where the console answers garbage).
uint32_t k_cd_get_lbn(CPUState* cpu) {
    char name[128];
    uint32_t lba = 0, size = 0;
    if (!read_string(cpu, arg(cpu, 0), name, sizeof name) || !cd_find_file(name, &lba, &size)) return 0xFFFFFFFFu;
    return lba;
}

uint32_t k_cd_read_sector(CPUState* cpu) {
    const uint32_t count = arg(cpu, 0), lba = arg(cpu, 1), dst = arg(cpu, 2);
    if (!read_sectors(cpu, lba, count, dst, kSector, 0)) return 0xFFFFFFFFu;
    spend(cpu, count);
    return count;
}

// Motor on, no error.
uint32_t k_cd_get_status(CPUState*) { return 0x02; }

uint32_t k_cd_async_seek(CPUState* cpu) {
    const uint32_t src = arg(cpu, 0);
    const uint32_t mm = bcd(rd8(cpu, src)), ss = bcd(rd8(cpu, src + 1)), ff = bcd(rd8(cpu, src + 2));
    // Minutes, seconds and frames at 75 frames a second, less the 150-frame lead: bytes 00 02 16
    // give 166, so sector 16. Times below 150 become sector 0.
    const uint32_t lba = (mm * 60 + ss) * 75 + ff;
    // Claimed before s_seek_lba changes, so a refused seek can't redirect a read that is still
    // waiting.
    if (!start_async(kAsyncSeek, 0, 0, 0)) return 0;
    s_seek_lba = lba >= 150 ? lba - 150 : 0;
    return 1;
}

uint32_t k_cd_async_get_status(CPUState* cpu) {
    if (arg(cpu, 0)) wr8(cpu, arg(cpu, 0), 0x02);
    return 1;
}

uint32_t k_cd_async_read(CPUState* cpu) {
    const uint32_t mode = arg(cpu, 2);
    return start_async(kAsyncRead, arg(cpu, 0), arg(cpu, 1), mode & 0x100 ? mode : (mode & 0xFF)) ? 1 : 0;
}

// The mode only matters to CdAsyncReadSector, which takes its own.
uint32_t k_cd_async_set_mode(CPUState*) { return start_async(kAsyncMode, 0, 0, 0) ? 1 : 0; }

}  // namespace kernel
