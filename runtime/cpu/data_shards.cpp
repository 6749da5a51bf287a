// Data shards: the recorded effect of one call of a listed guest function (the bytes it read,
// the bytes it wrote, the registers it left and the cycles it took), replayed instead of the
// call when the same arguments meet the same inputs. Recorded through the bus's load and store
// notes, kept in memory and in one ".dss" file per shard below the code cache.
#include "psx/data_shards.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "psx/checksum.h"
#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace {

// Wraps a guest call between two functions: psx_datashard_enter replays a stored shard and returns
// 1, or arms a capture and returns 0; psx_datashard_ret ends the capture and stores it as a new
// shard. In between, the bus notes mark each byte touched in flag maps, and an event that a replay
// could not repeat poisons the capture. There is one capture at a time, kept in the variables
// below. Shards hang in buckets by key, and a key's files are read when it is first looked up.
constexpr uint32_t kIndexSpace = 0x800400u;  // 8 MiB of RAM, then the scratchpad
constexpr uint32_t kScratchIndex = 0x800000u;
// RAM makes 2048 pages of 4 KiB and the scratchpad a last one of only 1 KiB, so loops over a page
// clip its end to kIndexSpace.
constexpr uint32_t kPageCount = (kIndexSpace + 0xFFFu) >> 12;  // 2049
// How many distinct bytes one capture may touch, read or written; the next one poisons it.
constexpr uint32_t kByteBudget = 0x400000u;
constexpr uint32_t kBuckets = 64;
constexpr uint32_t kLoadedKeys = 256;
constexpr uint32_t kChargeStep = 2048;
// A replay leaves the other registers alone. By the MIPS calling convention a function hands r16
// to r23, gp, sp, fp and ra back unchanged.
constexpr int kRegCount = 19;  // r1..r15, r24, r25, HI, LO
// Magic 4, key 4, cycles 8, four counts 16, four arguments 16 and 19 registers 76 make 124.
constexpr uint32_t kHeaderBytes = 124;

struct Range {
    uint32_t index, length;
};

// The byte vectors hold the contents of their ranges back to back in range order, so whoever walks
// the ranges finds the bytes with a running offset.
struct DataShard {
    DataShard* next = nullptr;
    uint32_t key = 0;
    uint32_t args[4] = {};
    // Used with the key to name the file; a match is decided on the bytes themselves.
    uint32_t input_crc = 0;
    std::vector<Range> inputs, outputs;
    std::vector<uint8_t> input_bytes, output_bytes;
    uint32_t regs[kRegCount] = {};
    uint64_t cycles = 0;
    uint32_t replays = 0;
};

struct Stats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
        cyc_credited;
    uint32_t last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

enum class Poison { mmio, dma, thread, budget, stale };

DataShard* s_buckets[kBuckets];
uint32_t s_loaded_keys[kLoadedKeys];
uint32_t s_loaded_n = 0;
char s_cache_dir[1024];
int s_enabled = 0;
uint32_t s_poisoned = 0;
CPUState* s_arm_cpu = nullptr;
uint32_t s_arm_key = 0, s_arm_args[4], s_arm_sp = 0, s_arm_ra = 0;
uint64_t s_arm_cyc0 = 0;
// Three maps with one entry per guest byte: read before the capture wrote it, written, and the
// value at that first read.
uint8_t* s_rd_flag = nullptr;
uint8_t* s_wr_flag = nullptr;
uint8_t* s_rd_orig = nullptr;
// The pages with marks, in order of first touch until psx_datashard_ret sorts them. They spare
// clearing and searching the whole 8 MiB for a small call.
uint32_t s_pages[kPageCount];
uint32_t s_npages = 0;
uint8_t s_page_touched[kPageCount];
uint32_t s_bytes_touched = 0;
Stats s_st;

// Bits 2 to 7 of the key choose the bucket: 0x80012344 goes to bucket 17.
uint32_t bucket_of(uint32_t key) { return (key >> 2) & (kBuckets - 1); }

// The byte at an index of the guest byte space.
uint8_t* byte_at(uint32_t index) {
    return index >= kScratchIndex ? memory_get_scratchpad_ptr() + (index - kScratchIndex)
                                  : memory_get_ram_ptr() + index;
}

// A range lies in the index space, within the RAM in use when it is RAM.
bool range_ok(const Range& r) {
    // Subtracts instead of adding because index + length could wrap: 0x10 + 0xFFFFFFF8 is 8 in 32
    // bits and would pass.
    if (r.length == 0 || r.index >= kIndexSpace || r.length > kIndexSpace - r.index) return false;
    if (r.index < kScratchIndex) return r.index + r.length <= g_psx_ram_mask + 1u;
    return true;
}

// Only the first reason is counted. The capture stays armed, with g_ds_recording set, until its
// return comes and throws it away; meanwhile note() ignores further accesses.
void poison(Poison why) {
    if (s_poisoned) return;
    s_poisoned = 1;
    ++s_st.captures_poisoned;
    s_st.last_poison_key = s_arm_key;
    switch (why) {
        case Poison::mmio: ++s_st.poison_mmio; break;
        case Poison::dma: ++s_st.poison_dma; break;
        case Poison::thread: ++s_st.poison_thread; break;
        case Poison::budget: ++s_st.poison_budget; break;
        case Poison::stale: ++s_st.poison_stale; break;
    }
}

// Allocates the maps for the first capture, all three or none, because s_rd_flag alone tells the
// other functions that they exist.
bool maps_ready() {
    if (s_rd_flag) return true;
    s_rd_flag = static_cast<uint8_t*>(std::calloc(kIndexSpace, 1));
    s_wr_flag = static_cast<uint8_t*>(std::calloc(kIndexSpace, 1));
    s_rd_orig = static_cast<uint8_t*>(std::calloc(kIndexSpace, 1));
    if (s_rd_flag && s_wr_flag && s_rd_orig) return true;
    std::free(s_rd_flag);
    std::free(s_wr_flag);
    std::free(s_rd_orig);
    s_rd_flag = s_wr_flag = s_rd_orig = nullptr;
    return false;
}

// Clears what the last capture marked and ends it.
void clear_capture() {
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t page = s_pages[i];
        const uint32_t start = page << 12, length = std::min<uint32_t>(0x1000u, kIndexSpace - start);
        // s_rd_orig needs no clearing: its values count only where s_rd_flag is set.
        if (s_rd_flag) std::memset(s_rd_flag + start, 0, length);
        if (s_wr_flag) std::memset(s_wr_flag + start, 0, length);
        s_page_touched[page] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

// The guest byte index of an address, or -1 for the BIOS (ignored) and -2 for I/O.
int64_t index_of(uint32_t addr) {
    // Drops the segment bits, so 0x00010000, 0x80010000 and 0xA0010000 share one index.
    const uint32_t a = addr & 0x1FFFFFFFu;
    // The mask folds the mirrors of RAM together: with 2 MiB in use, 0x00210000 gives index
    // 0x10000.
    if (a < 0x00800000u) return a & g_psx_ram_mask;
    // Places the scratchpad right behind the 8 MiB: 0x1F800010 becomes 0x800010.
    if (a >= 0x1F800000u && a < 0x1F800400u) return int64_t(a) - 0x1F000000;
    if (a >= 0x1FC00000u) return -1;
    return -2;
}

void note(uint32_t addr, uint32_t count, bool write) {
    if (!g_ds_recording || s_poisoned || !s_rd_flag) return;
    for (uint32_t k = 0; k < count; ++k) {
        const int64_t at = index_of(addr + k);
        if (at == -1) continue;
        if (at == -2) {
            poison(Poison::mmio);
            return;
        }
        const uint32_t i = uint32_t(at);
        bool fresh = false;
        if (write) {
            if (!s_wr_flag[i]) {
                // A byte read earlier is already in the budget and its page already listed, so its
                // first write adds only the flag.
                fresh = !s_rd_flag[i];
                s_wr_flag[i] = 1;
            }
        } else if (!s_wr_flag[i] && !s_rd_flag[i]) {
            // A byte is an input only if it is read before the function writes it; later reads see
            // the function's own value. The old value is kept now, since a later write may replace
            // it.
            s_rd_flag[i] = 1;
            s_rd_orig[i] = *byte_at(i);
            fresh = true;
        }
        if (!fresh) continue;
        const uint32_t page = i >> 12;
        if (!s_page_touched[page] && s_npages < kPageCount) {
            s_page_touched[page] = 1;
            s_pages[s_npages++] = page;
        }
        if (++s_bytes_touched > kByteBudget) {
            poison(Poison::budget);
            return;
        }
    }
}

// Runs of flagged bytes over the touched pages in page order; a run crosses into the next listed
// page only when that page follows directly.
std::vector<Range> runs_of(const uint8_t* flags) {
    std::vector<Range> out;
    out.reserve(64);
    bool open = false;
    uint32_t prev_page = 0xFFFFFFFFu;
    for (uint32_t n = 0; n < s_npages; ++n) {
        const uint32_t page = s_pages[n];
        // Relies on s_pages being sorted. With pages 0 and 1 listed, flags at 0xFFE, 0xFFF and
        // 0x1000 give the single run {0xFFE, 3}.
        if (open && page != prev_page + 1) open = false;
        prev_page = page;
        const uint32_t start = page << 12, end = std::min<uint32_t>(start + 0x1000u, kIndexSpace);
        for (uint32_t i = start; i < end; ++i) {
            if (!flags[i]) {
                open = false;
                continue;
            }
            if (open)
                ++out.back().length;
            else
                out.push_back(Range{i, 1});
            open = true;
        }
    }
    return out;
}

// This slot order is also the one in the files, so give_registers, kRegCount and the header size
// have to change along with it.
void take_registers(uint32_t* regs, const CPUState* cpu) {
    for (int r = 1; r <= 15; ++r) regs[r - 1] = cpu->gpr[r];
    regs[15] = cpu->gpr[24];
    regs[16] = cpu->gpr[25];
    regs[17] = cpu->hi;
    regs[18] = cpu->lo;
}

void give_registers(const uint32_t* regs, CPUState* cpu) {
    for (int r = 1; r <= 15; ++r) cpu->gpr[r] = regs[r - 1];
    cpu->gpr[24] = regs[15];
    cpu->gpr[25] = regs[16];
    cpu->hi = regs[17];
    cpu->lo = regs[18];
}

// Writes the low byte first whatever the host's byte order, as get32 reads it: 0x11223344 goes out
// as 44 33 22 11.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void write_file(const DataShard& s) {
    if (!s_cache_dir[0]) return;
    char path[1200];
    // load_key finds files by this form, the key in eight hex digits and an underscore first, so
    // the two must agree.
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, s.key, s.input_crc);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'P', 'D', 'S', '1'});
    put32(out, s.key);
    put32(out, uint32_t(s.cycles));
    put32(out, uint32_t(s.cycles >> 32));
    put32(out, uint32_t(s.inputs.size()));
    put32(out, uint32_t(s.outputs.size()));
    put32(out, uint32_t(s.input_bytes.size()));
    put32(out, uint32_t(s.output_bytes.size()));
    for (uint32_t a : s.args) put32(out, a);
    for (uint32_t r : s.regs) put32(out, r);
    for (const Range& r : s.inputs) put32(out, r.index), put32(out, r.length);
    out.insert(out.end(), s.input_bytes.begin(), s.input_bytes.end());
    for (const Range& r : s.outputs) put32(out, r.index), put32(out, r.length);
    out.insert(out.end(), s.output_bytes.begin(), s.output_bytes.end());
    FILE* f = std::fopen(path, "wb");
    // A file that cannot be opened costs only the copy on disk; the shard is already in its
    // bucket.
    if (!f) return;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A shard file's bytes, or nothing when it is short, foreign or names bytes outside the guest.
DataShard* parse_file(const std::vector<uint8_t>& b, uint32_t key) {
    if (b.size() < kHeaderBytes || std::memcmp(b.data(), "PDS1", 4) != 0 || get32(&b[4]) != key) return nullptr;
    const uint32_t ni = get32(&b[16]), no = get32(&b[20]), bi = get32(&b[24]), bo = get32(&b[28]);
    // Summed in 64 bits so that huge counts cannot wrap round to the file's size. The exact match
    // also keeps the offsets used below within b.
    uint64_t need = kHeaderBytes + uint64_t(ni) * 8 + bi + uint64_t(no) * 8 + bo;
    if (need != b.size()) return nullptr;
    auto* s = new (std::nothrow) DataShard;
    if (!s) return nullptr;
    s->key = key;
    s->cycles = uint64_t(get32(&b[8])) | uint64_t(get32(&b[12])) << 32;
    for (int i = 0; i < 4; ++i) s->args[i] = get32(&b[32 + 4 * i]);
    for (int i = 0; i < kRegCount; ++i) s->regs[i] = get32(&b[48 + 4 * i]);
    size_t at = kHeaderBytes;
    // Reads n pairs of index and length, moving the shared offset along. The lengths must add up
    // to the stored byte count, because inputs_match and replay step through the bytes by range
    // lengths alone.
    auto ranges = [&](uint32_t n, uint32_t bytes, std::vector<Range>& out) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < n; ++i, at += 8) {
            const Range r{get32(&b[at]), get32(&b[at + 4])};
            if (!range_ok(r)) return false;
            total += r.length;
            out.push_back(r);
        }
        return total == bytes;
    };
    bool ok = ranges(ni, bi, s->inputs);
    if (ok) {
        s->input_bytes.assign(b.begin() + long(at), b.begin() + long(at + bi));
        at += bi;
        ok = ranges(no, bo, s->outputs);
    }
    if (!ok) {
        delete s;
        return nullptr;
    }
    s->output_bytes.assign(b.begin() + long(at), b.begin() + long(at + bo));
    s->input_crc = crc32_compute(s->input_bytes.data(), s->input_bytes.size());
    return s;
}

void push_shard(DataShard* s) {
    DataShard*& head = s_buckets[bucket_of(s->key)];
    s->next = head;
    head = s;
    ++s_st.shards;
}

void load_key(uint32_t key) {
    for (uint32_t i = 0; i < s_loaded_n; ++i)
        if (s_loaded_keys[i] == key) return;
    // Beyond the list's room a key's files are not read at all, so they are never added twice.
    if (s_loaded_n >= kLoadedKeys) return;
    // Entered before the folder is looked at, so a key without files is not searched for again at
    // each call.
    s_loaded_keys[s_loaded_n++] = key;
    if (!s_cache_dir[0]) return;
    DIR* d = opendir(s_cache_dir);
    if (!d) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    while (const dirent* e = readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // 13 is the shortest name with room for both the nine-character prefix and the
        // four-character ending.
        if (n < 13 || std::strncmp(e->d_name, prefix, 9) != 0 || std::strcmp(e->d_name + n - 4, ".dss") != 0) continue;
        std::string path = std::string(s_cache_dir) + "/" + e->d_name;
        FILE* f = platform::open_input_file(path.c_str());
        if (!f) continue;
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        size_t got;
        // Reading ends once more than 64 MiB are held; parse_file then compares the shortened
        // length with the header's counts.
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= (64u << 20))
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
        if (DataShard* s = parse_file(bytes, key)) push_shard(s);
    }
    closedir(d);
}

// Compares guest memory as it stands now with the recorded bytes. A shard without inputs matches
// on its arguments alone.
bool inputs_match(const DataShard& s) {
    size_t at = 0;
    for (const Range& r : s.inputs) {
        if (!range_ok(r) || std::memcmp(byte_at(r.index), &s.input_bytes[at], r.length) != 0) return false;
        at += r.length;
    }
    return true;
}

// Stands in for the call: memory first, then registers, then time, ending with pc at the return
// address. It never runs during a capture, as psx_datashard_enter returns earlier then.
void replay(DataShard& s, CPUState* cpu) {
    ++s.replays;
    ++s_st.replays;
    size_t at = 0;
    for (const Range& r : s.outputs) {
        // Turns an index back into an address: 0x10000 becomes 0x80010000, and scratchpad index
        // 0x800010 becomes 0x1F800010.
        const uint32_t base = r.index >= kScratchIndex ? 0x1F000000u : 0x80000000u;
        for (uint32_t k = 0; k < r.length; ++k) psx_write_byte(base + r.index + k, s.output_bytes[at + k]);
        if (r.index < kScratchIndex) dirty_ram_mark_executable_range(r.index, r.length);
        at += r.length;
    }
    give_registers(s.regs, cpu);
    s_st.bytes_replayed += s.output_bytes.size();
    const uint32_t ra = cpu->gpr[31];
    psx_cycles_fold_pending();
    // Charges the time in steps with a poll after each, so that an interrupt falling due within a
    // long call need not wait for its end: 5000 cycles go as 2048, 2048 and 904.
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t step = left > kChargeStep ? kChargeStep : uint32_t(left);
        psx_cyc_charge(step);
        left -= step;
        cpu->pc = ra;
        psx_check_interrupts_at(cpu, ra);
    }
    s_st.cyc_credited += s.cycles;
    cpu->pc = ra;
}

}  // namespace

void ds_init(const char* cache_root, const char* game_id) {
    // An empty path means no disk cache: every refusal below leaves it so, and write_file and
    // load_key then do nothing on disk.
    s_cache_dir[0] = '\0';
    if (!cache_root || !*cache_root || !game_id || !*game_id) return;
    // The id is one folder below the cache; anything else would make folders outside it.
    if (!KestrivelV4::host_path_component_refusal(game_id).empty()) return;
    const int n = std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s/%s/datashards", cache_root, game_id);
    if (n < 0 || size_t(n) >= sizeof s_cache_dir) {
        s_cache_dir[0] = '\0';
        return;
    }
    for (char* p = s_cache_dir; *p; ++p)
        if (*p == '\\') *p = '/';
    char prefix[sizeof s_cache_dir];
    // Makes the folders level by level, as mkdir creates only the last one of a path. The index
    // runs on to the terminator, so "/ab/g/datashards" gives "/ab", "/ab/g" and then the whole
    // path.
    for (size_t i = 1; s_cache_dir[i - 1]; ++i) {
        if (s_cache_dir[i] != '/' && s_cache_dir[i] != '\0') continue;
        if (i <= 2) continue;
        std::memcpy(prefix, s_cache_dir, i);
        prefix[i] = '\0';
        if (mkdir(prefix, 0755) != 0 && errno != EEXIST) break;
    }
}

void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }

int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled || !cpu) return 0;
    ++s_st.enters;
    s_st.last_key = key;
    if (g_ds_recording) {
        // Another listed function called within the capture just runs, and its reads and writes
        // count towards the outer call.
        if (cpu == s_arm_cpu && key != s_arm_key) return 0;
        // The armed key coming round again, through recursion or after a call that never reached
        // its return, would mix two calls in one record.
        poison(Poison::stale);
        return 0;
    }
    load_key(key);
    // r4 to r7, the argument registers. Arguments passed on the stack are covered as inputs when
    // the function reads them.
    const uint32_t* a = &cpu->gpr[4];
    for (DataShard* s = s_buckets[bucket_of(key)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, a, sizeof s->args) != 0) continue;
        if (!inputs_match(*s)) {
            // The same arguments can have several shards, one for each state of the inputs, so the
            // search goes on.
            ++s_st.verify_fail;
            continue;
        }
        replay(*s, cpu);
        return 1;
    }
    if (!maps_ready()) return 0;
    clear_capture();
    s_arm_cpu = cpu;
    s_arm_key = key;
    std::memcpy(s_arm_args, a, sizeof s_arm_args);
    s_arm_sp = cpu->gpr[29];
    s_arm_ra = cpu->gpr[31];
    s_arm_cyc0 = psx_get_cycle_count();
    ++s_st.captures_armed;
    // Set last: from here on the notes write to the maps, which must be clear by then.
    g_ds_recording = 1;
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    // A return with another sp or ra belongs to a different call and leaves the capture running.
    if (!g_ds_recording || cpu != s_arm_cpu || cpu->gpr[29] != s_arm_sp || cpu->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) {
        // runs_of joins runs across neighbouring pages only when they come in ascending order.
        std::sort(s_pages, s_pages + s_npages);
        auto* s = new (std::nothrow) DataShard;
        if (s) {
            s->key = s_arm_key;
            std::memcpy(s->args, s_arm_args, sizeof s->args);
            s->inputs = runs_of(s_rd_flag);
            // Inputs come from the saved values, since the function may have overwritten the bytes
            // after reading them.
            for (const Range& r : s->inputs) s->input_bytes.insert(s->input_bytes.end(), s_rd_orig + r.index, s_rd_orig + r.index + r.length);
            s->outputs = runs_of(s_wr_flag);
            for (const Range& r : s->outputs) {
                // Outputs are taken from memory at the return, so a byte written several times
                // keeps just its final value.
                const uint8_t* p = byte_at(r.index);
                s->output_bytes.insert(s->output_bytes.end(), p, p + r.length);
            }
            s->input_crc = crc32_compute(s->input_bytes.data(), s->input_bytes.size());
            take_registers(s->regs, cpu);
            s->cycles = psx_get_cycle_count() - s_arm_cyc0;
            ++s_st.captures_ok;
            push_shard(s);
            write_file(*s);
        }
    }
    // Also reached by a poisoned capture, whose marks and poison are dropped here without a shard
    // being made.
    clear_capture();
}

void ds_note_read(uint32_t addr, uint32_t count) { note(addr, count, false); }
void ds_note_write(uint32_t addr, uint32_t count) { note(addr, count, true); }

void ds_note_dma_write() {
    // This note carries no address, so the bytes a DMA changed could not be put in the record.
    if (g_ds_recording) poison(Poison::dma);
}

void ds_note_thread_switch() {
    // After a switch the notes would mix in what another guest thread reads and writes.
    if (g_ds_recording) poison(Poison::thread);
}

void ds_note_mmio() {
    if (g_ds_recording) poison(Poison::mmio);
}

// Writes the members without the enclosing braces, so the caller has to supply them. snprintf cuts
// the text to cap and still terminates it.
void ds_stats_json(char* buf, int cap) {
    if (!buf || cap < 1) return;
    std::snprintf(buf, size_t(cap),
                  "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
                  "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
                  "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
                  "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
                  s_enabled, (unsigned long long)s_st.enters, (unsigned long long)s_st.replays,
                  (unsigned long long)s_st.captures_armed, (unsigned long long)s_st.captures_ok,
                  (unsigned long long)s_st.captures_poisoned, (unsigned long long)s_st.verify_fail, s_st.shards,
                  (unsigned long long)s_st.bytes_replayed, (unsigned long long)s_st.cyc_credited, g_ds_recording ? 1 : 0,
                  s_st.last_key, s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread,
                  s_st.poison_budget, s_st.poison_stale);
}
