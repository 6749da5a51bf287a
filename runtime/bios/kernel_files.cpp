// The kernel's file calls over its 16 FCBs: open, lseek, read, write, close, getc, putc, and the
// directory calls (cd, firstfile2, nextfile, rename, erase, undelete, format, testdevice), sent to
// the "tty", "cdrom" or "bu" device by the name's prefix; with the error word _get_errno reports.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Each guest call here reads its arguments with arg() and works on a descriptor whose state sits
// in two places: the FCB words in guest memory hold mode, position and last error, while a host
// table names the device that serves it. A nonzero mode word is what marks a descriptor as open.
// Calls that take a path go through path_arg first, and the descriptor calls then pick the card,
// disc or console code from the host table. Failures end in fail or fail0, which leave the error
// word behind for later queries. files_reset puts both halves into their starting state together.
uint32_t s_errno = 0;
// Kept in step with the FCBs by open, close and reset. Reads and writes dispatch on this table,
// not on the DCB pointer stored in guest memory.
Device s_device[kFcbCount] = {};
Device s_search = kDevNone;  // whose search nextfile continues

uint32_t dcb_of(Device d) {
    return d == kDevTty     ? kDcbTable
           : d == kDevCdrom ? kDcbTable + kDcbSize
           : d == kDevCard  ? kDcbTable + 2 * kDcbSize
                            : 0;
}

// The range test comes first, so an out-of-range number, including a negative one seen as a huge
// unsigned value, never forms an FCB address.
bool fd_open(CPUState* cpu, uint32_t fd) { return fd < kFcbCount && rd32(cpu, fcb_address(fd) + kFcbMode) != 0; }

// Passing kFcbCount as fd records the global error alone, which suits k_open when it has no
// descriptor to blame. Callers cast the -1 to 0xFFFFFFFF for the guest.
int32_t fail(CPUState* cpu, uint32_t fd, uint32_t err) {
    s_errno = err;
    if (fd < kFcbCount) wr32(cpu, fcb_address(fd) + kFcbError, err);
    return -1;
}

// For the calls that report failure as 0 instead of -1.
uint32_t fail0(uint32_t err) {
    s_errno = err;
    return 0;
}

// A path argument, or the error word when it names no device this kernel has.
bool path_arg(CPUState* cpu, uint32_t addr, Path* p, uint32_t* err) {
    if (!parse_path(cpu, addr, p)) {
        *err = 0x13;
        return false;
    }
    // Ports are compared after parse_path has scaled them, so "bu1:" arrives here as 0x10 and
    // passes, while "bu2:" arrives as 0x20 and fails.
    if (p->dev == kDevCard && p->port != 0x00 && p->port != 0x10) {
        *err = 6;
        return false;
    }
    return true;
}
// A call on the card path in a0: 1 when op succeeds, else 0 with the error word.
template <typename Op>
uint32_t on_card_path(CPUState* cpu, Op op) {
    Path p;
    uint32_t err = 0;
    if (!path_arg(cpu, arg(cpu, 0), &p, &err)) return fail0(err);
    if (p.dev != kDevCard) return fail0(0x13);
    if (!op(p, &err)) return fail0(err);
    return 1;
}
}  // namespace

uint32_t fcb_address(uint32_t fd) { return kFcbTable + fd * kFcbBytes; }

// Splits a path into letters, hex digits and the text after the colon: "bu10:SAVE" gives the card,
// port 0x10 and the name "SAVE". Letters are folded to lower case, so "BU" matches too. out is
// written only once the device is recognised, so a false return leaves it untouched.
bool parse_path(CPUState* cpu, uint32_t addr, Path* out) {
    char text[128];
    if (!addr || !read_string(cpu, addr, text, sizeof text)) return false;
    const char* colon = strchr(text, ':');
    if (!colon) return false;
    char dev[16];
    uint32_t n = 0;
    const char* p = text;
    // The bound keeps one byte of dev for the terminator.
    for (; p < colon && isalpha(static_cast<unsigned char>(*p)) && n + 1 < sizeof dev; ++p)
        dev[n++] = char(tolower(*p));
    dev[n] = 0;
    uint32_t port = 0, digits = 0;
    for (; p < colon && isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
        port = port * 16 + uint32_t(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10);
    if (p != colon) return false;
    if (!strcmp(dev, "cdrom"))
        out->dev = kDevCdrom;
    else if (!strcmp(dev, "bu"))
        out->dev = kDevCard;
    else if (!strcmp(dev, "tty"))
        out->dev = kDevTty;
    else
        return false;
    // A lone digit is the slot number and moves to the high nibble: "bu1" becomes 0x10. Two digits
    // are taken as written, and no digits give port 0.
    out->port = out->dev == kDevCard && digits == 1 ? port << 4 : port;
    snprintf(out->name, sizeof out->name, "%s", colon + 1);
    return true;
}

void files_reset(CPUState* cpu) {
    for (uint32_t fd = 0; fd < kFcbCount; ++fd) {
        for (uint32_t off = 0; off < kFcbBytes; off += 4) wr32(cpu, fcb_address(fd) + off, 0);
        s_device[fd] = kDevNone;
    }
    // stdin and stdout are the console.
    for (uint32_t fd = 0; fd < 2; ++fd) {
        // Nonzero modes make descriptors 0 and 1 count as open without a call to k_open, which
        // hands out numbers from 2 upwards.
        wr32(cpu, fcb_address(fd) + kFcbMode, fd == 0 ? 1 : 2);
        wr32(cpu, fcb_address(fd) + kFcbDcb, dcb_of(kDevTty));
        s_device[fd] = kDevTty;
    }
    s_errno = 0;
    s_search = kDevNone;
}

uint32_t k_open(CPUState* cpu) {
    Path p;
    uint32_t err = 0;
    if (!path_arg(cpu, arg(cpu, 0), &p, &err)) return uint32_t(fail(cpu, kFcbCount, err));
    uint32_t fd = 2;
    while (fd < kFcbCount && fd_open(cpu, fd)) ++fd;
    if (fd == kFcbCount) return uint32_t(fail(cpu, kFcbCount, 0x18));
    const uint32_t mode = arg(cpu, 1), fcb = fcb_address(fd);
    // Clears the position and error left by the slot's previous user, so a new file starts at
    // offset 0.
    for (uint32_t off = 0; off < kFcbBytes; off += 4) wr32(cpu, fcb + off, 0);
    wr32(cpu, fcb + kFcbPort, p.port);
    wr32(cpu, fcb + kFcbDcb, dcb_of(p.dev));
    wr32(cpu, fcb + kFcbIndex, fd);
    bool ok = true;
    // The device code runs with port, DCB and index already stored, but before the slot is marked
    // open. The console needs no such step.
    if (p.dev == kDevCard)
        ok = bu_open(cpu, fd, p, mode, &err);
    else if (p.dev == kDevCdrom)
        ok = cd_open(cpu, fd, p, &err);
    if (!ok) {
        // A zero mode leaves the slot free for the next open.
        wr32(cpu, fcb + kFcbMode, 0);
        return uint32_t(fail(cpu, kFcbCount, err));
    }
    // A guest mode of 0 is stored as 1, since 0 would make the new descriptor look closed.
    wr32(cpu, fcb + kFcbMode, mode ? mode : 1);
    s_device[fd] = p.dev;
    return fd;
}

// The console's stdin and stdout stay open.
uint32_t k_close(CPUState* cpu) {
    const uint32_t fd = arg(cpu, 0);
    if (!fd_open(cpu, fd)) return uint32_t(fail(cpu, fd, 9));
    if (fd >= 2) {
        wr32(cpu, fcb_address(fd) + kFcbMode, 0);
        s_device[fd] = kDevNone;
    }
    return fd;
}

uint32_t k_lseek(CPUState* cpu) {
    const uint32_t fd = arg(cpu, 0), off = arg(cpu, 1), how = arg(cpu, 2);
    if (!fd_open(cpu, fd)) return uint32_t(fail(cpu, fd, 9));
    const uint32_t fcb = fcb_address(fd);
    uint32_t pos = rd32(cpu, fcb + kFcbPos);
    if (how == 0) {
        pos = off;
    } else if (how == 1) {
        // Unsigned wraparound handles negative offsets: 0x100 plus 0xFFFFFF80 gives 0x80.
        pos += off;
    } else {
        // Seeking from the end does not work on the console's devices.
        return uint32_t(fail(cpu, fd, 0x16));
    }
    // Card positions must be multiples of 128: 0x80 is accepted, 0xC0 is refused and the stored
    // position stays as it was.
    if (s_device[fd] == kDevCard && (pos & 0x7F)) return uint32_t(fail(cpu, fd, 0x16));
    wr32(cpu, fcb + kFcbPos, pos);
    return pos;
}

uint32_t k_read(CPUState* cpu) {
    const uint32_t fd = arg(cpu, 0), dst = arg(cpu, 1), len = arg(cpu, 2);
    if (!fd_open(cpu, fd)) return uint32_t(fail(cpu, fd, 9));
    uint32_t err = 0;
    int32_t got = 0;
    switch (s_device[fd]) {
        case kDevCard: got = bu_read(cpu, fd, dst, len, &err); break;
        case kDevCdrom: got = cd_read(cpu, fd, dst, len, &err); break;
        default:
            // A console read never waits: the whole buffer is filled with newlines and reported as
            // read.
            for (uint32_t i = 0; i < len; ++i) wr8(cpu, dst + i, '\n');
            got = int32_t(len);
            break;
    }
    // A negative count from the device turns into -1, with err recorded both globally and in the
    // FCB.
    return got < 0 ? uint32_t(fail(cpu, fd, err)) : uint32_t(got);
}

// ioctl: the TTY answers FIOCSCAN (no input is waiting: 0) and FIOCNBLOCK; every other request,
// and every request to a file, is an invalid argument.
uint32_t k_ioctl(CPUState* cpu) {
    constexpr uint32_t kFiocNBlock = ('f' << 8) | 1, kFiocScan = ('f' << 8) | 2;
    const uint32_t fd = arg(cpu, 0), cmd = arg(cpu, 1);
    if (!fd_open(cpu, fd)) return uint32_t(fail(cpu, fd, 9));
    if (s_device[fd] == kDevTty && cmd == kFiocScan) return 0;
    if (s_device[fd] == kDevTty && cmd == kFiocNBlock) return 1;
    return uint32_t(fail(cpu, fd, 0x16));
}

uint32_t k_write(CPUState* cpu) {
    const uint32_t fd = arg(cpu, 0), src = arg(cpu, 1), len = arg(cpu, 2);
    if (!fd_open(cpu, fd)) return uint32_t(fail(cpu, fd, 9));
    uint32_t err = 0;
    int32_t put = 0;
    switch (s_device[fd]) {
        case kDevCard: put = bu_write(cpu, fd, src, len, &err); break;
        case kDevCdrom: put = 0; break;  // a CD cannot be written; the call says so with 0
        default:
            tty_write(cpu, src, len);
            put = int32_t(len);
            break;
    }
    return put < 0 ? uint32_t(fail(cpu, fd, err)) : uint32_t(put);
}

// One byte of a disc file; the console reads an empty line; a card moves whole sectors only.
uint32_t k_getc(CPUState* cpu) {
    const uint32_t fd = arg(cpu, 0);
    if (!fd_open(cpu, fd)) return uint32_t(fail(cpu, fd, 9));
    if (s_device[fd] == kDevCard) return uint32_t(fail(cpu, fd, 0x16));
    if (s_device[fd] != kDevCdrom) return '\n';
    const uint32_t fcb = fcb_address(fd), pos = rd32(cpu, fcb + kFcbPos);
    uint8_t byte = 0;
    if (!cd_read_host(rd32(cpu, fcb + kFcbSector), pos, &byte, 1)) return uint32_t(fail(cpu, fd, 0x10));
    // The position moves only after a successful read, so a failed call can be repeated for the
    // same byte. A data byte of 0xFF returns as 255, distinct from the failure value 0xFFFFFFFF.
    wr32(cpu, fcb + kFcbPos, pos + 1);
    return byte;
}

uint32_t k_putc(CPUState* cpu) {
    const uint32_t c = arg(cpu, 0), fd = arg(cpu, 1);
    if (fd >= 2 && s_device[fd] != kDevTty) return uint32_t(fail(cpu, fd, 9));
    tty_put(c);
    return c & 0xFF;
}

uint32_t k_cd(CPUState* cpu) {
    Path p;
    uint32_t err = 0;
    // err is still 0 when the path parsed but names another device, and 0x13 is reported then.
    if (!path_arg(cpu, arg(cpu, 0), &p, &err) || p.dev != kDevCdrom) return fail0(err ? err : 0x13);
    cd_chdir(p);
    return 1;
}

uint32_t k_firstfile2(CPUState* cpu) {
    Path p;
    uint32_t err = 0;
    const uint32_t de = arg(cpu, 1);
    if (!path_arg(cpu, arg(cpu, 0), &p, &err)) return fail0(err);
    // Set before the search runs, so nextfile follows this device even if nothing is found. A
    // rejected path leaves the earlier search's device in place.
    s_search = p.dev;
    if (p.dev == kDevCard) return bu_firstfile(cpu, p, de);
    if (p.dev == kDevCdrom) return cd_firstfile(cpu, p, de);
    return 0;
}

uint32_t k_nextfile(CPUState* cpu) {
    const uint32_t de = arg(cpu, 0);
    if (s_search == kDevCard) return bu_nextfile(cpu, de);
    if (s_search == kDevCdrom) return cd_nextfile(cpu, de);
    return 0;
}

uint32_t k_rename(CPUState* cpu) {
    Path from, to;
    uint32_t err = 0;
    if (!path_arg(cpu, arg(cpu, 0), &from, &err) || !path_arg(cpu, arg(cpu, 1), &to, &err)) return fail0(err);
    // Checked before the card test, so a rename from disc to card reports 0x12, while one within
    // the disc reports 0x13.
    if (from.dev != to.dev || from.port != to.port) return fail0(0x12);
    if (from.dev != kDevCard) return fail0(0x13);
    if (!bu_rename(cpu, from, to, &err)) return fail0(err);
    return 1;
}

uint32_t k_erase(CPUState* cpu) {
    // One handler serves both calls, and the number of the running kernel function tells them
    // apart.
    const bool undelete = current_fn() == 0x46;
    return on_card_path(cpu, [&](const Path& p, uint32_t* err) { return bu_erase(cpu, p, undelete, err); });
}

uint32_t k_format(CPUState* cpu) {
    return on_card_path(cpu, [&](const Path& p, uint32_t* err) { return bu_format(cpu, p, err); });
}

// Checks only the name and, for a card, the port; the device itself is not accessed.
uint32_t k_testdevice(CPUState* cpu) {
    Path p;
    uint32_t err = 0;
    return path_arg(cpu, arg(cpu, 0), &p, &err) ? 1 : fail0(err);
}

// Reading the word does not clear it, and neither does a later successful call.
uint32_t k_get_errno(CPUState*) { return s_errno; }

uint32_t k_get_error(CPUState* cpu) {
    const uint32_t fd = arg(cpu, 0);
    return fd < kFcbCount ? rd32(cpu, fcb_address(fd) + kFcbError) : 9;
}

}  // namespace kernel
