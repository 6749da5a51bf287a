/*
 * Inspects the running program from within: it maps its memory, finds return addresses on a stack,
 * samples another thread's stack and turns code addresses into names. The stack scan and the
 * lookup in the program's own symbols both rest on the code bounds that native_image_init stores,
 * so that must run first. The scan also rebuilds the static region table, which native_region_find
 * searches. A stack sample passes through one static buffer and two atomics shared with a signal
 * handler, so the handler must be installed first and samples taken one at a time.
 */
#include "debug/native_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "debug/signal_text.h"

namespace {

constexpr size_t kMapsBytes = 2u << 20;
constexpr int kMaxRegions = 16384;
char s_maps[kMapsBytes];
// A refresh overwrites this table and the text above, so region pointers and paths from an earlier
// refresh no longer hold.
NativeRegion s_regions[kMaxRegions];
int s_region_count = 0;

// Moves p to the first character that isn't a lower-case hex digit, so the caller can go on from
// the separator; with no digit it returns 0.
uintptr_t parse_hex(const char*& p, const char* end) {
    uintptr_t v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v << 4 | uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v << 4 | uintptr_t(c - 'a' + 10);
        else
            break;
    }
    return v;
}

uintptr_t s_image_base = 0, s_text_lo = 0, s_text_hi = 0;
bool s_image_known = false;

int find_image(struct dl_phdr_info* info, size_t, void*) {
    // The first object listed is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        s_image_base = info->dlpi_addr;
        // p_vaddr is relative to the load base: base 0x10000 and p_vaddr 0x1000 give a text start
        // of 0x11000.
        s_text_lo = info->dlpi_addr + ph.p_vaddr;
        s_text_hi = s_text_lo + ph.p_memsz;
        s_image_known = true;
        break;
    }
    // A non-zero result stops dl_iterate_phdr, so the shared libraries are not visited.
    return 1;
}

// Does the code before the return address end in a call instruction?
bool follows_call(uintptr_t ret) {
    // The tests read up to six bytes before ret, so the caller must know that these are readable.
    const auto* b = reinterpret_cast<const uint8_t*>(ret);
    if (b[-5] == 0xE8) return true;
    if (b[-3] == 0xFF && ((b[-2] >= 0xD0 && b[-2] <= 0xD7) || (b[-2] >= 0x10 && b[-2] <= 0x17))) return true;
    if (b[-6] == 0xFF && b[-5] == 0x15) return true;
    if (b[-4] == 0xFF && b[-3] >= 0x50 && b[-3] <= 0x57) return true;
    return false;
}

// The sampler's hand-off: the sampled thread fills the buffer and raises the flag.
constexpr int kSampleMax = 128;
void* s_sample[kSampleMax];
// -1 means no answer yet; 0 or more is the number of frames in s_sample.
std::atomic<int> s_sample_count{-1};
std::atomic<int> s_sample_wanted{0};

}  // namespace

int native_stack_sample_signal() { return SIGRTMIN + 5; }

namespace {

void on_sample_signal(int) {
    // Takes the request, so one request yields at most one sample and a stray signal is ignored.
    if (!s_sample_wanted.exchange(0)) return;
    // The interrupted code may still be about to read errno.
    const int saved = errno;
    const int n = backtrace(s_sample, kSampleMax);
    // Stored after the buffer is filled, so a reader that sees a count also sees the frames.
    s_sample_count.store(n);
    errno = saved;
}

}  // namespace

int native_regions_refresh() {
    // A failed open then leaves an empty table rather than an old one.
    s_region_count = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t len = 0;
    for (;;) {
        if (len + 1 >= kMapsBytes) break;
        // One read may return only part of the text, so this goes on until the end, leaving a byte
        // for the terminator.
        const ssize_t n = ::read(fd, s_maps + len, kMapsBytes - 1 - len);
        if (n <= 0) break;
        len += size_t(n);
    }
    ::close(fd);
    s_maps[len] = 0;
    char* p = s_maps;
    char* const end = s_maps + len;
    while (p < end && s_region_count < kMaxRegions) {
        char* eol = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) eol = end;
        *eol = 0;
        // A line "1000-3000 r-xp 00002000 08:01 42 /bin/a" becomes lo 0x1000, hi 0x3000, readable
        // and executable, file_offset 0x2000 and path /bin/a.
        const char* q = p;
        NativeRegion r{};
        r.lo = parse_hex(q, eol);
        if (q < eol && *q == '-') ++q;
        r.hi = parse_hex(q, eol);
        if (q + 5 <= eol && *q == ' ') {
            r.readable = q[1] == 'r';
            r.writable = q[2] == 'w';
            r.executable = q[3] == 'x';
            q += 5;
            while (q < eol && *q == ' ') ++q;
            r.file_offset = parse_hex(q, eol);
            // device, inode, then the path
            for (int field = 0; field < 2 && q < eol; ++field) {
                while (q < eol && *q == ' ') ++q;
                while (q < eol && *q != ' ') ++q;
            }
            while (q < eol && *q == ' ') ++q;
            r.path = q;
            if (r.hi > r.lo) s_regions[s_region_count++] = r;
        }
        p = eol + 1;
    }
    return s_region_count;
}

// A binary search, which relies on the kernel listing regions by rising address without overlap.
// hi is exclusive.
const NativeRegion* native_region_find(uintptr_t addr) {
    int lo = 0, hi = s_region_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (addr < s_regions[mid].lo)
            hi = mid;
        else if (addr >= s_regions[mid].hi)
            lo = mid + 1;
        else
            return &s_regions[mid];
    }
    return nullptr;
}

void native_image_init() {
    if (!s_image_known) dl_iterate_phdr(find_image, nullptr);
}

bool native_image_text(uintptr_t* base, uintptr_t* lo, uintptr_t* hi) {
    *base = s_image_base;
    *lo = s_text_lo;
    *hi = s_text_hi;
    return s_image_known;
}

// The scans walk slots that belong to no object (the redzones AddressSanitizer keeps between
// them included), so the read is left uninstrumented.
__attribute__((no_sanitize("address"))) uintptr_t native_stack_word(uintptr_t slot) {
    return *reinterpret_cast<const uintptr_t*>(slot);
}

void native_stack_scan_json(SigText& out, uintptr_t sp) {
    uintptr_t base = 0, lo = 0, hi = 0;
    const bool text = native_image_text(&base, &lo, &hi);
    out.fmt("{\"module_base\":\"0x%llX\",\"text_lo_rva\":\"0x%llX\",\"text_hi_rva\":\"0x%llX\",\"frames\":[",
            (unsigned long long)base, (unsigned long long)(lo - base), (unsigned long long)(hi - base));
    constexpr int kRuns = 256, kDistinct = 24;
    constexpr uint64_t kMaxFrames = 300000;
    uint32_t hist_rva[kDistinct];
    uint64_t hist_n[kDistinct];
    int distinct = 0, runs = 0;
    uint64_t total = 0;
    uint32_t run_rva = 0;
    uint64_t run_n = 0;
    auto flush_run = [&] {
        if (run_n == 0 || runs >= kRuns) return;
        out.fmt("%s{\"rva\":\"0x%X\",\"n\":%llu}", runs ? "," : "", run_rva, (unsigned long long)run_n);
        ++runs;
    };
    if (text && native_regions_refresh() > 0) {
        uintptr_t slot = sp & ~uintptr_t(7);
        const NativeRegion* stack = native_region_find(slot);
        const uintptr_t stack_end = stack ? stack->hi : slot;
        const NativeRegion* region = nullptr;
        for (; slot + 8 <= stack_end && total < kMaxFrames; slot += 8) {
            if (!region || slot < region->lo || slot + 8 > region->hi) {
                region = native_region_find(slot);
                if (!region || !region->readable || slot + 8 > region->hi) break;
            }
            const uintptr_t v = native_stack_word(slot);
            // The range test must come first: follows_call reads the bytes before v, and lo + 7
            // keeps them inside the code. v may equal hi, since a call at the very end returns to
            // hi.
            if (v < lo + 7 || v > hi || !follows_call(v)) continue;
            const uint32_t rva = uint32_t(v - base);
            ++total;
            // Equal neighbours, as recursion can leave them, are merged: A, A, A, B becomes A with
            // n 3 and B with n 1.
            if (run_n && rva == run_rva) {
                ++run_n;
            } else {
                flush_run();
                run_rva = rva;
                run_n = 1;
            }
            int i = 0;
            while (i < distinct && hist_rva[i] != rva) ++i;
            if (i < distinct)
                ++hist_n[i];
            else if (distinct < kDistinct) {
                // The histogram keeps the first 24 distinct addresses met, not the 24 most
                // frequent.
                hist_rva[distinct] = rva;
                hist_n[distinct++] = 1;
            }
        }
        // The last run is still open when the loop ends.
        flush_run();
    }
    out.fmt("],\"total_frames\":%llu,\"runs_emitted\":%d,\"histogram\":[", (unsigned long long)total, runs);
    for (int i = 0; i < distinct; ++i)
        out.fmt("%s{\"rva\":\"0x%X\",\"n\":%llu}", i ? "," : "", hist_rva[i], (unsigned long long)hist_n[i]);
    out.put("]}");
}

void native_stack_sampler_install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // backtrace loads its unwinder on first use, which allocates: do it here, not in the handler.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction sa {};
    sa.sa_handler = on_sample_signal;
    sigemptyset(&sa.sa_mask);
    // System calls that can be restarted resume in the sampled thread instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(native_stack_sample_signal(), &sa, nullptr);
}

int native_stack_sample(pthread_t thread, void** out, int max) {
    // The old result is cleared before the request is raised; otherwise the wait below could take
    // the previous count as the answer.
    s_sample_count.store(-1);
    s_sample_wanted.store(1);
    if (pthread_kill(thread, native_stack_sample_signal()) != 0) {
        s_sample_wanted.store(0);
        return -1;
    }
    for (int waited = 0; waited < 250 && s_sample_count.load() < 0; ++waited) {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    // Withdraws the request, so a signal handled after this leaves the buffer alone.
    s_sample_wanted.store(0);
    const int n = s_sample_count.load();
    if (n < 0) return -1;
    // The first frame is the handler itself, the second the kernel's signal return.
    int skip = n > 2 ? 2 : 0;
    int count = 0;
    for (int i = skip; i < n && count < max; ++i) out[count++] = s_sample[i];
    return count;
}

namespace {

// The program's own functions from the symbol table of its file: the dynamic loader knows only
// the exported ones. Only the section headers and the two tables are read, once: the file is
// mostly debug information (some 80 MB), and reading it whole cost a freeze dump most of its time.
struct ImageSymbol {
    uintptr_t rva, size;
    uint32_t name;  // offset in the string table
};
struct ImageSymbols {
    std::vector<ImageSymbol> list;
    std::vector<char> names;
};

bool read_at(int fd, uint64_t offset, void* out, size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

ImageSymbols read_image_symbols() {
    ImageSymbols out;
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    Elf64_Ehdr eh{};
    // A size of 0 after a failed fstat makes the section table check below fail, so the list stays
    // empty.
    const uint64_t file_size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    std::vector<Elf64_Shdr> sections;
    if (read_at(fd, 0, &eh, sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_shoff != 0 &&
        eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) <= file_size) {
        sections.resize(eh.e_shnum);
        if (!read_at(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) sections.clear();
    }
    for (const Elf64_Shdr& sh : sections) {
        // A stripped program has no such section; the list then stays empty and native_symbol_json
        // keeps the name dladdr found.
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        if (sh.sh_offset + sh.sh_size > file_size || strtab.sh_offset + strtab.sh_size > file_size ||
            strtab.sh_size == 0 || strtab.sh_size > UINT32_MAX)
            continue;
        std::vector<Elf64_Sym> symbols(sh.sh_size / sizeof(Elf64_Sym));
        // The extra zero byte ends the last name even if the table doesn't.
        out.names.assign(strtab.sh_size + 1, 0);
        if (!read_at(fd, sh.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)) ||
            !read_at(fd, strtab.sh_offset, out.names.data(), strtab.sh_size)) {
            out.names.clear();
            break;
        }
        for (const Elf64_Sym& sym : symbols) {
            // Skips data symbols, symbols without an address, such as imported functions, and
            // names starting outside the table.
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strtab.sh_size) continue;
            out.list.push_back({uintptr_t(sym.st_value), uintptr_t(sym.st_size), uint32_t(sym.st_name)});
        }
        break;
    }
    ::close(fd);
    std::sort(out.list.begin(), out.list.end(),
              [](const ImageSymbol& a, const ImageSymbol& b) { return a.rva < b.rva; });
    return out;
}

const ImageSymbols& image_symbols() {
    // Built on the first call and kept, even when reading failed and it is empty.
    static const ImageSymbols symbols = read_image_symbols();
    return symbols;
}

// The name of the program's function holding the address (its offset in *displacement), or null.
const char* image_symbol(uintptr_t addr, uintptr_t* displacement) {
    uintptr_t base = 0, lo = 0, hi = 0;
    if (!native_image_text(&base, &lo, &hi) || addr < lo || addr >= hi) return nullptr;
    const uintptr_t rva = addr - base;
    const ImageSymbols& symbols = image_symbols();
    // Finds the first function starting after rva; the one before it is the candidate. With
    // functions at 0x100 (size 0x20) and 0x200, rva 0x110 gives the first with displacement 0x10,
    // while 0x130 lies past its end and gives null.
    auto it = std::upper_bound(symbols.list.begin(), symbols.list.end(), rva,
                               [](uintptr_t v, const ImageSymbol& s) { return v < s.rva; });
    if (it == symbols.list.begin()) return nullptr;
    --it;
    if (rva >= it->rva + (it->size ? it->size : 1)) return nullptr;
    *displacement = rva - it->rva;
    return symbols.names.data() + it->name;
}

}  // namespace

void native_symbol_json(SigText& out, uintptr_t addr) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(addr), &info)) return;
    uintptr_t own_displacement = 0;
    // The program's own table also holds functions that aren't exported, so its name replaces
    // dladdr's. The address is replaced with it, to measure the displacement from the same
    // function.
    if (const char* own = image_symbol(addr, &own_displacement)) {
        info.dli_sname = own;
        info.dli_saddr = reinterpret_cast<void*>(addr - own_displacement);
    }
    if (info.dli_sname && info.dli_saddr) {
        int status = 0;
        // Fails on names that aren't mangled, such as those of C functions; the raw name is then
        // used.
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        const char* name = status == 0 && demangled ? demangled : info.dli_sname;
        char clean[511];
        size_t n = 0;
        for (; name[n] && n < sizeof clean - 1; ++n) {
            const unsigned char c = static_cast<unsigned char>(name[n]);
            // These characters would break the JSON string.
            clean[n] = (c == '"' || c == '\\' || c < 0x20) ? '_' : char(c);
        }
        clean[n] = 0;
        // Freed only after the copy, as name may point into this buffer.
        std::free(demangled);
        out.fmt(",\"symbol\":\"%s\",\"displacement\":%llu", clean,
                (unsigned long long)(addr - reinterpret_cast<uintptr_t>(info.dli_saddr)));
    }
    if (info.dli_fname && *info.dli_fname) {
        out.put(",\"module\":\"");
        out.escaped(info.dli_fname, 519, 0);
        out.fmt("\",\"rva\":\"0x%llX\"", (unsigned long long)(addr - reinterpret_cast<uintptr_t>(info.dli_fbase)));
    }
}
