// Shared between the files of the bundled backend's host kernel: the kernel's RAM layout, the
// trap addresses its table entries point at, and each call family's entry points.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

namespace kernel {

// ---- RAM layout (physical addresses; games reach them through any mirror) ----
constexpr uint32_t kATable = 0x0200;  // 0xC0 entries
constexpr uint32_t kATableSize = 0xC0;
constexpr uint32_t kDispatchA = 0x0500;  // guest routines behind the 0xA0/0xB0/0xC0 stubs
constexpr uint32_t kDispatchB = 0x0520;
constexpr uint32_t kDispatchC = 0x0540;
constexpr uint32_t kConfWords = 0x0560;          // EvCB count, TCB count, stack top (GetConf/SetConf)
constexpr uint32_t kExitRecordPtr = 0x056C;      // the exit record the exception path leaves through
constexpr uint32_t kDefaultExitRecord = 0x0570;  // 0x30 bytes: ra, sp, fp, s0-s7, gp
constexpr uint32_t kGetConfCode = 0x05C0;        // GetConf's guest code (lui + load of the words)
constexpr uint32_t kCTable = 0x0600;             // 0x80 entries; C(80h+n) reads the B table
constexpr uint32_t kCTableSize = 0x80;
constexpr uint32_t kBTable = 0x0800;
constexpr uint32_t kBTableSize = 0x5E;
constexpr uint32_t kElements = 0x0A00;          // the kernel's own priority-chain elements, 16 bytes each
constexpr uint32_t kCardIrqScratch = 0x0B00;    // where C(06h)+0x70/+0x74 point: games patch it, nothing runs it
constexpr uint32_t kPadHiddenBuffers = 0x0C00;  // PAD_init2's two 0x22-byte buffers
constexpr uint32_t kExceptionHandler = 0x0C80;  // C(06h), then scratch up to 0xD7F
constexpr uint32_t kStrtokBuffer = 0x0D80;      // 0x100 bytes
constexpr uint32_t kClearPadCode = 0x1000;      // B(5Bh), then scratch for games' pad/card patches
constexpr uint32_t kFcbTable = 0x2A00;          // 16 x 0x2C
constexpr uint32_t kFcbCount = 16;
constexpr uint32_t kFcbBytes = 0x2C;
// FCB words.
enum : uint32_t {
    kFcbMode = 0,
    kFcbPort = 4,
    kFcbAddr = 8,
    kFcbLen = 0xC,
    kFcbPos = 0x10,
    kFcbFlags = 0x14,
    kFcbError = 0x18,
    kFcbDcb = 0x1C,
    kFcbFileSize = 0x20,
    kFcbSector = 0x24,
    kFcbIndex = 0x28
};
constexpr uint32_t kDcbTable = 0x2CC0;  // 10 x 0x50
constexpr uint32_t kDcbCount = 10;
constexpr uint32_t kDcbSize = 0x50;
constexpr uint32_t kExceptionStack = 0x3000;  // 0x1000 bytes
constexpr uint32_t kExceptionStackTop = 0x4000;
constexpr uint32_t kKernelHeapEnd = 0x10000;

// Table-of-tables slots.
constexpr uint32_t kTotExcb = 0x100, kTotPcb = 0x108, kTotTcb = 0x110, kTotEvcb = 0x120, kTotFcb = 0x140,
                   kTotDcb = 0x150;
constexpr uint32_t kEvcbSize = 0x1C;

// ---- Traps: ROM addresses the host serves when guest control reaches them ----
constexpr uint32_t kTrapBase = 0xBFC40000u;
constexpr uint32_t kTrapEnd = 0xBFC40D00u;
// The trap of table entry fn of table 0xA0, 0xB0 or 0xC0.
inline uint32_t call_trap(uint32_t table, uint32_t fn) {
    return kTrapBase + (table == 0xA0 ? 0u : table == 0xB0 ? 0x400u : 0x800u) + 4 * fn;
}
enum InternalTrap : uint32_t {
    kTrapExceptionBody,  // C(06h) continues here once its entry sequence ran
    kTrapGuestReturn,    // return address of guest functions the kernel calls
    kTrapSyscallElement,
    kTrapTimer0Element,
    kTrapTimer1Element,
    kTrapTimer2Element,
    kTrapVBlankElement,
    kTrapPadCardElement,
    kTrapCardIrqElement,
    kTrapDefIntElement,
    kTrapCdElement,
    kTrapExecReturn,  // where an Exec'd program returns to
    kTrapCount,
};
inline uint32_t internal_trap(InternalTrap t) { return kTrapBase + 0xC00u + 4 * uint32_t(t); }
inline bool is_trap(uint32_t addr) {
    const uint32_t a = (addr & 0x1FFFFFFFu) | 0xA0000000u;
    return a >= (kTrapBase | 0xA0000000u) && a < (kTrapEnd | 0xA0000000u) && !(addr & 3);
}

// ---- Our ROM's fixed contents ----
constexpr uint32_t kRomDate = 0xBFC00100u;
constexpr uint32_t kRomDateValue = 0x19951204u;
constexpr uint32_t kRomConsoleType = 0xBFC00104u;
constexpr uint32_t kRomVersionText = 0xBFC00108u;
constexpr uint32_t kRomGuiVersion = 0xBFC7FF32u;
constexpr uint32_t kRomFontSet1 = 0xBFC66000u;  // Shift-JIS 8140h-84BEh
constexpr uint32_t kRomFontSet2 = 0xBFC69D68u;  // Shift-JIS 889Fh-9872h
constexpr uint32_t kRomFontEnd = 0xBFC7F8E0u;
constexpr uint32_t kRomGlyphBytes = 30;  // 16x15 pixels, one bit each

// ---- Boot configuration (SYSTEM.CNF or SetConf) ----
struct Conf {
    uint32_t tcbs, events, stack;
};

// ---- Guest memory helpers ----
inline uint32_t rd32(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
inline void wr32(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_word(a, v); }
inline uint32_t rd8(CPUState* cpu, uint32_t a) { return cpu->read_byte(a) & 0xFF; }
inline void wr8(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_byte(a, v & 0xFF); }
inline uint32_t arg(CPUState* cpu, uint32_t n) {
    return n < 4 ? cpu->gpr[4 + n] : cpu->read_word(cpu->gpr[29] + 4 * n);
}
// Reads a NUL-terminated guest string into out (at most cap-1 bytes); false when it was cut.
bool read_string(CPUState* cpu, uint32_t addr, char* out, uint32_t cap);
void write_bytes(CPUState* cpu, uint32_t addr, const uint8_t* src, uint32_t n);
void read_bytes(CPUState* cpu, uint32_t addr, uint8_t* dst, uint32_t n);

// ---- Call plumbing (host_kernel.cpp) ----
// What the call being served has asked for; a non-local exit restores the caller's copy.
struct CallState {
    uint32_t table, fn, next_pc, keep;
};
CallState call_state_save();
void call_state_restore(const CallState& s);
// A call that continues somewhere other than ra names the PC here.
void set_next_pc(uint32_t pc);
// A call that loaded the registers itself (v0 included) asks that its result not be stored.
void keep_registers();
// Calls a guest function with a0..a3 and returns its v0; every other register is kept.
uint32_t call_guest(CPUState* cpu, uint32_t func, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0);
// Charges host work in guest cycles.
void charge(uint32_t cycles);
// Lets guest time pass inside a blocking call: charges cycles and takes due interrupts as if the
// guest were spinning at pc.
void wait_step(CPUState* cpu, uint32_t pc);
// Stops the run naming the call (table 0xA0/0xB0/0xC0) and why.
[[noreturn]] void stop_call(CPUState* cpu, uint32_t table, uint32_t fn, const char* why);
const char* call_name(uint32_t table, uint32_t fn);
// The table and function whose trap is being served (for calls that share one body).
uint32_t current_table();
uint32_t current_fn();

// ---- The dispatch loop (bundled_backend.cpp) ----
// Runs guest code from pc at the top level of a dispatch until it leaves.
void backend_run(CPUState* cpu, uint32_t pc);

// ---- Layout and configuration (kernel_layout.cpp) ----
// The whole kernel as a boot leaves it: low RAM, every family's state, the hardware hand-off.
void boot_kernel(CPUState* cpu, const Conf& conf);
// Builds the kernel's low RAM for a boot: stubs, tables, control blocks and default elements.
void layout_build(CPUState* cpu, const Conf& conf);
// Remakes the control blocks and the default chain elements for a new configuration.
void layout_remake_blocks(CPUState* cpu, const Conf& conf);
Conf layout_conf(CPUState* cpu);
// The 0xA0/0xB0/0xC0 stub still holds the words the boot put there.
bool stub_intact(CPUState* cpu, uint32_t stub);
// The memory-control and DMA registers as the console's boot leaves them.
void layout_hardware_handoff(CPUState* cpu);
uint32_t element_address(InternalTrap element);
uint32_t k_set_conf(CPUState* cpu);
uint32_t k_get_conf(CPUState* cpu);
uint32_t k_get_c0_table(CPUState* cpu);
uint32_t k_get_b0_table(CPUState* cpu);

// ---- Exceptions and priority chains (kernel_exceptions.cpp) ----
bool is_exception_entry(CPUState* cpu, uint32_t pc);
// Runs an exception entered at pc (the vector, C(06h) or the boot vector) until it returns.
void exception_dispatch(CPUState* cpu, uint32_t pc);
// The exception body once C(06h)'s entry sequence stored r1-r3 and ra; returns the next PC.
uint32_t exception_body(CPUState* cpu);
// One of the kernel's own chain elements; returns its v0.
uint32_t run_element(CPUState* cpu, InternalTrap element);
void exceptions_reset();
// A dispatch from the scheduler's loop: no exception is running any more.
void exceptions_forget_frames();
// True inside an exception the kernel is handling (chains or exit hook running).
bool in_exception_body();
void enqueue_element(CPUState* cpu, uint32_t prio, uint32_t elem);
void dequeue_element(CPUState* cpu, uint32_t prio, uint32_t elem);
uint32_t k_return_from_exception(CPUState* cpu);
uint32_t k_reset_entry_int(CPUState* cpu);
uint32_t k_hook_entry_int(CPUState* cpu);
uint32_t k_sys_enq_int_rp(CPUState* cpu);
uint32_t k_sys_deq_int_rp(CPUState* cpu);
uint32_t k_change_clear_rcnt(CPUState* cpu);
uint32_t k_set_irq_auto_ack(CPUState* cpu);

// ---- Events (kernel_events.cpp) ----
void deliver_event(CPUState* cpu, uint32_t cls, uint32_t spec);
uint32_t k_event_call(CPUState* cpu);  // DeliverEvent, Open/Close/Test/Enable/DisableEvent
uint32_t k_wait_event(CPUState* cpu);
uint32_t k_undeliver_event(CPUState* cpu);
uint32_t k_free_evcb_slot(CPUState* cpu);

// ---- Threads, heap, strings, TTY and the rest of the calls ----
uint32_t k_open_thread(CPUState* cpu);
uint32_t k_close_thread(CPUState* cpu);
uint32_t k_change_thread(CPUState* cpu);
uint32_t k_free_tcb_slot(CPUState* cpu);

// kernel_heap.cpp
void heap_kernel_init(CPUState* cpu, uint32_t from);
uint32_t k_init_heap(CPUState* cpu);
uint32_t k_malloc(CPUState* cpu);
uint32_t k_free(CPUState* cpu);
uint32_t k_calloc(CPUState* cpu);
uint32_t k_realloc(CPUState* cpu);
uint32_t k_alloc_kernel_memory(CPUState* cpu);
uint32_t k_free_kernel_memory(CPUState* cpu);
uint32_t k_set_mem(CPUState* cpu);

// kernel_strings.cpp
uint32_t k_memcpy(CPUState* cpu);
uint32_t k_memset(CPUState* cpu);
uint32_t k_bzero(CPUState* cpu);
uint32_t k_bcopy(CPUState* cpu);
uint32_t k_memmove(CPUState* cpu);
uint32_t k_memcmp(CPUState* cpu);
uint32_t k_memchr(CPUState* cpu);
uint32_t k_strlen(CPUState* cpu);
uint32_t k_strcpy(CPUState* cpu);
uint32_t k_strcat(CPUState* cpu);
uint32_t k_strncpy(CPUState* cpu);
uint32_t k_strncat(CPUState* cpu);
uint32_t k_strcmp(CPUState* cpu);
uint32_t k_strncmp(CPUState* cpu);
uint32_t k_strchr(CPUState* cpu);
uint32_t k_strrchr(CPUState* cpu);
uint32_t k_strpbrk(CPUState* cpu);
uint32_t k_strspn(CPUState* cpu);
uint32_t k_strcspn(CPUState* cpu);
uint32_t k_strstr(CPUState* cpu);
uint32_t k_strtok(CPUState* cpu);
uint32_t k_toupper(CPUState* cpu);
uint32_t k_tolower(CPUState* cpu);
uint32_t k_todigit(CPUState* cpu);
uint32_t k_abs(CPUState* cpu);
uint32_t k_strtol(CPUState* cpu);
uint32_t k_atoi(CPUState* cpu);
uint32_t k_atob(CPUState* cpu);
uint32_t k_rand(CPUState* cpu);
uint32_t k_srand(CPUState* cpu);
uint32_t k_qsort(CPUState* cpu);
uint32_t k_bsearch(CPUState* cpu);
uint32_t k_lsearch(CPUState* cpu);
uint32_t k_setjmp(CPUState* cpu);
uint32_t k_longjmp(CPUState* cpu);

// kernel_tty.cpp
void tty_put(uint32_t c);
void tty_write(CPUState* cpu, uint32_t src, uint32_t len);
uint32_t k_printf(CPUState* cpu);
uint32_t k_putchar(CPUState* cpu);
uint32_t k_puts(CPUState* cpu);
uint32_t k_getchar(CPUState* cpu);
uint32_t k_gets(CPUState* cpu);

// kernel_system.cpp
void flush_cache();
uint32_t k_flush_cache(CPUState* cpu);
uint32_t k_get_system_info(CPUState* cpu);
uint32_t k_get_sys_sp(CPUState* cpu);
uint32_t k_krom2_raw_add(CPUState* cpu);
uint32_t k_krom2_offset(CPUState* cpu);
uint32_t k_cd_init(CPUState* cpu);
uint32_t k_exit(CPUState* cpu);
uint32_t k_system_error(CPUState* cpu);
uint32_t k_unresolved_exception(CPUState* cpu);

// kernel_gpu.cpp
uint32_t k_gpu_dw(CPUState* cpu);
uint32_t k_gpu_send_dma(CPUState* cpu);
uint32_t k_send_gp1(CPUState* cpu);
uint32_t k_gpu_cw(CPUState* cpu);
uint32_t k_gpu_cwp(CPUState* cpu);
uint32_t k_send_gpu_linked_list(CPUState* cpu);
uint32_t k_gpu_abort_dma(CPUState* cpu);
uint32_t k_gpu_status(CPUState* cpu);
uint32_t k_gpu_sync(CPUState* cpu);

// kernel_timers.cpp
uint32_t k_init_timer(CPUState* cpu);
uint32_t k_get_timer(CPUState* cpu);
uint32_t k_enable_timer_irq(CPUState* cpu);
uint32_t k_disable_timer_irq(CPUState* cpu);
uint32_t k_restart_timer(CPUState* cpu);

// ---- Files (kernel_files.cpp) and their devices ----
enum Device : uint32_t { kDevNone, kDevTty, kDevCdrom, kDevCard };
struct Path {
    Device dev;
    uint32_t port;   // bu: 0x00 or 0x10
    char name[100];  // after the device's colon
};
bool parse_path(CPUState* cpu, uint32_t addr, Path* out);
uint32_t fcb_address(uint32_t fd);
void files_reset(CPUState* cpu);
uint32_t k_open(CPUState* cpu);
uint32_t k_close(CPUState* cpu);
uint32_t k_lseek(CPUState* cpu);
uint32_t k_read(CPUState* cpu);
uint32_t k_ioctl(CPUState* cpu);
uint32_t k_write(CPUState* cpu);
uint32_t k_getc(CPUState* cpu);
uint32_t k_putc(CPUState* cpu);
uint32_t k_cd(CPUState* cpu);
uint32_t k_firstfile2(CPUState* cpu);
uint32_t k_nextfile(CPUState* cpu);
uint32_t k_rename(CPUState* cpu);
uint32_t k_erase(CPUState* cpu);  // erase, and undelete by its own number
uint32_t k_format(CPUState* cpu);
uint32_t k_testdevice(CPUState* cpu);
uint32_t k_get_errno(CPUState* cpu);
uint32_t k_get_error(CPUState* cpu);

// kernel_bu_files.cpp
bool bu_open(CPUState* cpu, uint32_t fd, const Path& p, uint32_t mode, uint32_t* err);
int32_t bu_read(CPUState* cpu, uint32_t fd, uint32_t dst, uint32_t len, uint32_t* err);
int32_t bu_write(CPUState* cpu, uint32_t fd, uint32_t src, uint32_t len, uint32_t* err);
uint32_t bu_firstfile(CPUState* cpu, const Path& p, uint32_t de);
uint32_t bu_nextfile(CPUState* cpu, uint32_t de);
bool bu_erase(CPUState* cpu, const Path& p, bool undelete, uint32_t* err);
bool bu_rename(CPUState* cpu, const Path& from, const Path& to, uint32_t* err);
bool bu_format(CPUState* cpu, const Path& p, uint32_t* err);

// kernel_cdrom.cpp
void cdrom_files_reset();
bool cd_find_file(const char* name, uint32_t* lba, uint32_t* size);
bool cd_read_host(uint32_t lba, uint32_t offset, uint8_t* out, uint32_t len);
bool cd_read_bytes(CPUState* cpu, uint32_t lba, uint32_t offset, uint32_t dst, uint32_t len);
bool cd_open(CPUState* cpu, uint32_t fd, const Path& p, uint32_t* err);
int32_t cd_read(CPUState* cpu, uint32_t fd, uint32_t dst, uint32_t len, uint32_t* err);
uint32_t cd_firstfile(CPUState* cpu, const Path& p, uint32_t de);
uint32_t cd_nextfile(CPUState* cpu, uint32_t de);
void cd_chdir(const Path& p);
// Finishes the asynchronous CD call, if one is due; run on VBlank.
void cd_vblank(CPUState* cpu);
uint32_t k_cd_get_lbn(CPUState* cpu);
uint32_t k_cd_read_sector(CPUState* cpu);
uint32_t k_cd_get_status(CPUState* cpu);
uint32_t k_cd_async_seek(CPUState* cpu);
uint32_t k_cd_async_get_status(CPUState* cpu);
uint32_t k_cd_async_read(CPUState* cpu);
uint32_t k_cd_async_set_mode(CPUState* cpu);

// kernel_exec.cpp
void exec_reset();
// An executable started by Exec returned to the kernel; returns the PC to continue at.
uint32_t exec_returned(CPUState* cpu);
uint32_t k_load_test(CPUState* cpu);
uint32_t k_load(CPUState* cpu);
uint32_t k_exec(CPUState* cpu);
uint32_t k_load_exec(CPUState* cpu);
uint32_t k_boot(CPUState* cpu);

// ---- Pads (kernel_pads.cpp) ----
// Fills the pad buffers from the controllers; run by the pad/card element on every VBlank.
void pads_vblank(CPUState* cpu);
// Whether the pad/card element acknowledges VBlank itself (ChangeClearPAD).
uint32_t pads_clear_flag();
void pads_reset();
void pads_set_enabled(uint32_t on);
// Removes the pad/card element (StopPAD2; StartCARD2 and StopCARD2 are StartPAD2 and StopPAD2).
void pads_stop_element(CPUState* cpu);
bool pads_element_running();
uint32_t k_init_pad2(CPUState* cpu);
uint32_t k_start_pad2(CPUState* cpu);
uint32_t k_stop_pad2(CPUState* cpu);
uint32_t k_pad_init2(CPUState* cpu);
uint32_t k_pad_dr(CPUState* cpu);
uint32_t k_change_clear_pad(CPUState* cpu);

// ---- Memory cards (kernel_cards.cpp) ----
// Steps the card engine: queued transfers finish here and deliver their events.
void cards_vblank(CPUState* cpu);
void cards_reset();
// Work the card engine runs on a later VBlank for a slot (the file layer's asynchronous I/O).
using CardJob = void (*)(CPUState* cpu, uint32_t token);
bool cards_queue_job(uint32_t slot, CardJob job, uint32_t token);
uint32_t cards_find_mode();
// Publishes what the kernel wrote to a card to its file; a write also clears the card's new-card
// flag. False when the file could not be written.
bool cards_publish(uint32_t slot);
uint32_t k_init_card2(CPUState* cpu);
uint32_t k_card_read(CPUState* cpu);
uint32_t k_card_write(CPUState* cpu);
uint32_t k_card_info(CPUState* cpu);
uint32_t k_card_write_test(CPUState* cpu);
uint32_t k_card_load(CPUState* cpu);
uint32_t k_card_auto(CPUState* cpu);
uint32_t k_bu_init(CPUState* cpu);
uint32_t k_new_card(CPUState* cpu);
uint32_t k_card_status(CPUState* cpu);
uint32_t k_card_wait(CPUState* cpu);
uint32_t k_set_card_find_mode(CPUState* cpu);
uint32_t k_get_card_find_mode(CPUState* cpu);

}  // namespace kernel

// Serves the trap at pc (a table entry's or one of the kernel's own); returns the PC to go on at.
uint32_t psx_host_kernel_trap(CPUState* cpu, uint32_t pc);
// The 0xA0/0xB0/0xC0 stub for t1: the table entry to continue at.
uint32_t psx_host_kernel_stub(CPUState* cpu, uint32_t stub);
