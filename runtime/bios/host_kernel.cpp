// The host kernel behind the A/B/C call tables of the bundled backend: the names of every call,
// the rows of the calls it serves (a later game needs more rows, never a new mechanism), the
// traps the table entries point at, and the census of the calls a run made. A call without a row
// stops the run naming it; the console's "return 0" slots stay silent.
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/traps.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Turns a guest jump to a kernel vector or table entry into a host function call and answers the
// address where the guest goes on. psx_host_kernel_stub looks the entry up in guest memory,
// psx_host_kernel_trap decodes the trap address it holds, and psx_host_kernel_call finds the row,
// runs it and charges its cycles. The running call leaves its wishes for the return in s_call,
// through set_next_pc and keep_registers. Since a call can run guest code that makes further
// kernel calls, s_call is saved and put back around each row's function.
CallState s_call = {0, 0, 0, 0};
// Guest time that one wait_step lets pass. A larger step makes a waiting call notice an interrupt
// later; a smaller one costs more interrupt checks for the same guest time.
constexpr uint32_t kWaitStepCycles = 128;

// "" marks the console's "return 0" slots.
const char* const kANames[0xC0] = {"open",
                                   "lseek",
                                   "read",
                                   "write",
                                   "close",
                                   "ioctl",
                                   "exit",
                                   "isatty",
                                   "getc",
                                   "putc",
                                   "todigit",
                                   "atof",
                                   "strtoul",
                                   "strtol",
                                   "abs",
                                   "labs",
                                   "atoi",
                                   "atol",
                                   "atob",
                                   "setjmp",
                                   "longjmp",
                                   "strcat",
                                   "strncat",
                                   "strcmp",
                                   "strncmp",
                                   "strcpy",
                                   "strncpy",
                                   "strlen",
                                   "index",
                                   "rindex",
                                   "strchr",
                                   "strrchr",
                                   "strpbrk",
                                   "strspn",
                                   "strcspn",
                                   "strtok",
                                   "strstr",
                                   "toupper",
                                   "tolower",
                                   "bcopy",
                                   "bzero",
                                   "bcmp",
                                   "memcpy",
                                   "memset",
                                   "memmove",
                                   "memcmp",
                                   "memchr",
                                   "rand",
                                   "srand",
                                   "qsort",
                                   "strtod",
                                   "malloc",
                                   "free",
                                   "lsearch",
                                   "bsearch",
                                   "calloc",
                                   "realloc",
                                   "InitHeap",
                                   "_exit",
                                   "getchar",
                                   "putchar",
                                   "gets",
                                   "puts",
                                   "printf",
                                   "SystemErrorUnresolvedException",
                                   "LoadTest",
                                   "Load",
                                   "Exec",
                                   "FlushCache",
                                   "init_a0_b0_c0_vectors",
                                   "GPU_dw",
                                   "gpu_send_dma",
                                   "SendGP1Command",
                                   "GPU_cw",
                                   "GPU_cwp",
                                   "send_gpu_linked_list",
                                   "gpu_abort_dma",
                                   "GetGPUStatus",
                                   "gpu_sync",
                                   "SystemError",
                                   "SystemError",
                                   "LoadExec",
                                   "GetSysSp",
                                   "SystemError",
                                   "_96_init",
                                   "_bu_init",
                                   "_96_remove",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "dev_tty_init",
                                   "dev_tty_open",
                                   "dev_tty_in_out",
                                   "dev_tty_ioctl",
                                   "dev_cd_open",
                                   "dev_cd_read",
                                   "dev_cd_close",
                                   "dev_cd_firstfile",
                                   "dev_cd_nextfile",
                                   "dev_cd_chdir",
                                   "dev_card_open",
                                   "dev_card_read",
                                   "dev_card_write",
                                   "dev_card_close",
                                   "dev_card_firstfile",
                                   "dev_card_nextfile",
                                   "dev_card_erase",
                                   "dev_card_undelete",
                                   "dev_card_format",
                                   "dev_card_rename",
                                   "(unnamed)",
                                   "_bu_init",
                                   "_96_init",
                                   "_96_remove",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "CdAsyncSeekL",
                                   "",
                                   "",
                                   "",
                                   "CdAsyncGetStatus",
                                   "",
                                   "CdAsyncReadSector",
                                   "",
                                   "",
                                   "CdAsyncSetMode",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "CdromIoIrqFunc1",
                                   "CdromDmaIrqFunc1",
                                   "CdromIoIrqFunc2",
                                   "CdromDmaIrqFunc2",
                                   "CdromGetInt5errCode",
                                   "CdInitSubFunc",
                                   "AddCDROMDevice",
                                   "AddMemCardDevice",
                                   "AddDuartTtyDevice",
                                   "add_nullcon_driver",
                                   "SystemError",
                                   "SystemError",
                                   "SetConf",
                                   "GetConf",
                                   "SetCdromIrqAutoAbort",
                                   "SetMem",
                                   "_boot",
                                   "SystemError",
                                   "EnqueueCdIntr",
                                   "DequeueCdIntr",
                                   "CdGetLbn",
                                   "CdReadSector",
                                   "CdGetStatus",
                                   "bufs_cb_0",
                                   "bufs_cb_1",
                                   "bufs_cb_2",
                                   "bufs_cb_3",
                                   "_card_info",
                                   "_card_load",
                                   "_card_auto",
                                   "bufs_cb_4",
                                   "card_write_test",
                                   "",
                                   "",
                                   "ioabort_raw",
                                   "",
                                   "GetSystemInfo",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)",
                                   "(none)"};
// The position in the list is the function number, so an entry must not be inserted or dropped:
// "open" stands at 32h, matching the row {0xB0, 0x32, k_open}. The length 5Eh is repeated as a
// bound in call_name and in psx_host_kernel_call and has to change in all three places.
const char* const kBNames[0x5E] = {"alloc_kernel_memory",
                                   "free_kernel_memory",
                                   "init_timer",
                                   "get_timer",
                                   "enable_timer_irq",
                                   "disable_timer_irq",
                                   "restart_timer",
                                   "DeliverEvent",
                                   "OpenEvent",
                                   "CloseEvent",
                                   "WaitEvent",
                                   "TestEvent",
                                   "EnableEvent",
                                   "DisableEvent",
                                   "OpenTh",
                                   "CloseTh",
                                   "ChangeTh",
                                   "jump_to_00000000h",
                                   "InitPAD2",
                                   "StartPAD2",
                                   "StopPAD2",
                                   "PAD_init2",
                                   "PAD_dr",
                                   "ReturnFromException",
                                   "ResetEntryInt",
                                   "HookEntryInt",
                                   "SystemError",
                                   "SystemError",
                                   "SystemError",
                                   "SystemError",
                                   "SystemError",
                                   "SystemError",
                                   "UnDeliverEvent",
                                   "SystemError",
                                   "SystemError",
                                   "SystemError",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "SystemError",
                                   "SystemError",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "jump_to_00000000h",
                                   "open",
                                   "lseek",
                                   "read",
                                   "write",
                                   "close",
                                   "ioctl",
                                   "exit",
                                   "isatty",
                                   "getc",
                                   "putc",
                                   "getchar",
                                   "putchar",
                                   "gets",
                                   "puts",
                                   "cd",
                                   "format",
                                   "firstfile2",
                                   "nextfile",
                                   "rename",
                                   "erase",
                                   "undelete",
                                   "AddDrv",
                                   "DelDrv",
                                   "PrintInstalledDevices",
                                   "InitCARD2",
                                   "StartCARD2",
                                   "StopCARD2",
                                   "_card_info_subfunc",
                                   "_card_write",
                                   "_card_read",
                                   "_new_card",
                                   "Krom2RawAdd",
                                   "SystemError",
                                   "Krom2Offset",
                                   "_get_errno",
                                   "_get_error",
                                   "GetC0Table",
                                   "GetB0Table",
                                   "_card_chan",
                                   "testdevice",
                                   "SystemError",
                                   "ChangeClearPAD",
                                   "_card_status",
                                   "_card_wait"};
// An empty entry and a named entry without a row end very differently in psx_host_kernel_call:
// C(0Eh) is empty and answers 0, while C(0Ch), "InitDefInt", has no row and stops the run.
// Blanking a name therefore changes behaviour, not just the log.
const char* const kCNames[0x1E] = {"EnqueueTimerAndVblankIrqs",
                                   "EnqueueSyscallHandler",
                                   "SysEnqIntRP",
                                   "SysDeqIntRP",
                                   "get_free_EvCB_slot",
                                   "get_free_TCB_slot",
                                   "ExceptionHandler",
                                   "InstallExceptionHandlers",
                                   "SysInitMemory",
                                   "SysInitKernelVariables",
                                   "ChangeClearRCnt",
                                   "SystemError",
                                   "InitDefInt",
                                   "SetIrqAutoAck",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "InstallDevices",
                                   "FlushStdInOutPut",
                                   "",
                                   "_cdevinput",
                                   "_cdevscan",
                                   "_circgetc",
                                   "_circputc",
                                   "_ioabort",
                                   "set_card_find_mode",
                                   "KernelRedirect",
                                   "AdjustA0Table",
                                   "get_card_find_mode"};

using KernelCall = uint32_t (*)(CPUState* cpu);
// Binds one table and function number to a host function. The function gets nothing but cpu, so it
// takes its arguments from the guest registers and memory. What it returns goes to v0, unless it
// called keep_registers.
struct Row {
    uint8_t table;  // 0xA0, 0xB0 or 0xC0
    uint8_t fn;
    KernelCall call;
    uint16_t cycles;  // fixed guest-cycle charge of the host work
};

// One host function may serve several rows, such as k_open for A(00h) and B(32h). Where the
// behaviour has to differ, as for erase B(45h) and undelete B(46h), which share k_erase,
// current_table and current_fn tell which row was called. A cycle count of 0, as on the
// k_event_call rows, makes the charge after the call do nothing.
const Row kRows[] = {
    {0xA0, 0x00, k_open, 200},
    {0xA0, 0x01, k_lseek, 40},
    {0xA0, 0x02, k_read, 200},
    {0xA0, 0x03, k_write, 200},
    {0xA0, 0x04, k_close, 40},
    {0xA0, 0x05, k_ioctl, 40},
    {0xA0, 0x06, k_exit, 8},
    {0xA0, 0x08, k_getc, 20},
    {0xA0, 0x09, k_putc, 20},
    {0xA0, 0x0A, k_todigit, 10},
    {0xA0, 0x0C, k_strtol, 60},
    {0xA0, 0x0D, k_strtol, 60},
    {0xA0, 0x0E, k_abs, 8},
    {0xA0, 0x0F, k_abs, 8},
    {0xA0, 0x10, k_atoi, 60},
    {0xA0, 0x11, k_atoi, 60},
    {0xA0, 0x12, k_atob, 60},
    {0xA0, 0x13, k_setjmp, 20},
    {0xA0, 0x14, k_longjmp, 20},
    {0xA0, 0x15, k_strcat, 40},
    {0xA0, 0x16, k_strncat, 40},
    {0xA0, 0x17, k_strcmp, 40},
    {0xA0, 0x18, k_strncmp, 40},
    {0xA0, 0x19, k_strcpy, 40},
    {0xA0, 0x1A, k_strncpy, 40},
    {0xA0, 0x1B, k_strlen, 30},
    {0xA0, 0x1C, k_strchr, 30},
    {0xA0, 0x1D, k_strrchr, 30},
    {0xA0, 0x1E, k_strchr, 30},
    {0xA0, 0x1F, k_strrchr, 30},
    {0xA0, 0x20, k_strpbrk, 40},
    {0xA0, 0x21, k_strspn, 40},
    {0xA0, 0x22, k_strcspn, 40},
    {0xA0, 0x23, k_strtok, 60},
    {0xA0, 0x24, k_strstr, 60},
    {0xA0, 0x25, k_toupper, 8},
    {0xA0, 0x26, k_tolower, 8},
    {0xA0, 0x27, k_bcopy, 40},
    {0xA0, 0x28, k_bzero, 40},
    {0xA0, 0x29, k_memcmp, 40},
    {0xA0, 0x2A, k_memcpy, 40},
    {0xA0, 0x2B, k_memset, 40},
    {0xA0, 0x2C, k_memmove, 40},
    {0xA0, 0x2D, k_memcmp, 40},
    {0xA0, 0x2E, k_memchr, 40},
    {0xA0, 0x2F, k_rand, 20},
    {0xA0, 0x30, k_srand, 8},
    {0xA0, 0x31, k_qsort, 200},
    {0xA0, 0x33, k_malloc, 80},
    {0xA0, 0x34, k_free, 20},
    {0xA0, 0x35, k_lsearch, 100},
    {0xA0, 0x36, k_bsearch, 100},
    {0xA0, 0x37, k_calloc, 100},
    {0xA0, 0x38, k_realloc, 120},
    {0xA0, 0x39, k_init_heap, 40},
    {0xA0, 0x3A, k_exit, 8},
    {0xA0, 0x3B, k_getchar, 20},
    {0xA0, 0x3C, k_putchar, 20},
    {0xA0, 0x3D, k_gets, 40},
    {0xA0, 0x3E, k_puts, 40},
    {0xA0, 0x3F, k_printf, 80},
    {0xA0, 0x40, k_unresolved_exception, 8},
    {0xA0, 0x41, k_load_test, 400},
    {0xA0, 0x42, k_load, 400},
    {0xA0, 0x43, k_exec, 60},
    {0xA0, 0x44, k_flush_cache, 16},
    {0xA0, 0x46, k_gpu_dw, 100},
    {0xA0, 0x47, k_gpu_send_dma, 100},
    {0xA0, 0x48, k_send_gp1, 20},
    {0xA0, 0x49, k_gpu_cw, 20},
    {0xA0, 0x4A, k_gpu_cwp, 40},
    {0xA0, 0x4B, k_send_gpu_linked_list, 40},
    {0xA0, 0x4C, k_gpu_abort_dma, 40},
    {0xA0, 0x4D, k_gpu_status, 8},
    {0xA0, 0x4E, k_gpu_sync, 20},
    {0xA0, 0x51, k_load_exec, 400},
    {0xA0, 0x52, k_get_sys_sp, 8},
    {0xA0, 0x54, k_cd_init, 40},
    {0xA0, 0x55, k_bu_init, 40},
    {0xA0, 0x56, k_cd_init, 40},
    {0xA0, 0x70, k_bu_init, 40},
    {0xA0, 0x71, k_cd_init, 40},
    {0xA0, 0x72, k_cd_init, 40},
    {0xA0, 0x78, k_cd_async_seek, 60},
    {0xA0, 0x7C, k_cd_async_get_status, 40},
    {0xA0, 0x7E, k_cd_async_read, 60},
    {0xA0, 0x81, k_cd_async_set_mode, 40},
    {0xA0, 0x9C, k_set_conf, 200},
    {0xA0, 0x9D, k_get_conf, 20},
    {0xA0, 0x9F, k_set_mem, 20},
    {0xA0, 0xA0, k_boot, 40},
    {0xA0, 0xA1, k_system_error, 8},
    {0xA0, 0xA4, k_cd_get_lbn, 200},
    {0xA0, 0xA5, k_cd_read_sector, 200},
    {0xA0, 0xA6, k_cd_get_status, 40},
    {0xA0, 0xAB, k_card_info, 60},
    {0xA0, 0xAC, k_card_load, 60},
    {0xA0, 0xAD, k_card_auto, 20},
    {0xA0, 0xAF, k_card_write_test, 60},
    {0xA0, 0xB4, k_get_system_info, 20},
    {0xB0, 0x00, k_alloc_kernel_memory, 80},
    {0xB0, 0x01, k_free_kernel_memory, 20},
    {0xB0, 0x02, k_init_timer, 40},
    {0xB0, 0x03, k_get_timer, 20},
    {0xB0, 0x04, k_enable_timer_irq, 20},
    {0xB0, 0x05, k_disable_timer_irq, 20},
    {0xB0, 0x06, k_restart_timer, 20},
    {0xB0, 0x07, k_event_call, 0},
    {0xB0, 0x08, k_event_call, 0},
    {0xB0, 0x09, k_event_call, 0},
    {0xB0, 0x0A, k_wait_event, 40},
    {0xB0, 0x0B, k_event_call, 0},
    {0xB0, 0x0C, k_event_call, 0},
    {0xB0, 0x0D, k_event_call, 0},
    {0xB0, 0x0E, k_open_thread, 60},
    {0xB0, 0x0F, k_close_thread, 30},
    {0xB0, 0x10, k_change_thread, 60},
    {0xB0, 0x12, k_init_pad2, 60},
    {0xB0, 0x13, k_start_pad2, 40},
    {0xB0, 0x14, k_stop_pad2, 40},
    {0xB0, 0x15, k_pad_init2, 60},
    {0xB0, 0x16, k_pad_dr, 20},
    {0xB0, 0x17, k_return_from_exception, 40},
    {0xB0, 0x18, k_reset_entry_int, 20},
    {0xB0, 0x19, k_hook_entry_int, 20},
    {0xB0, 0x20, k_undeliver_event, 40},
    {0xB0, 0x32, k_open, 200},
    {0xB0, 0x33, k_lseek, 40},
    {0xB0, 0x34, k_read, 200},
    {0xB0, 0x35, k_write, 200},
    {0xB0, 0x36, k_close, 40},
    {0xB0, 0x37, k_ioctl, 40},
    {0xB0, 0x38, k_exit, 8},
    {0xB0, 0x3A, k_getc, 20},
    {0xB0, 0x3B, k_putc, 20},
    {0xB0, 0x3C, k_getchar, 20},
    {0xB0, 0x3D, k_putchar, 20},
    {0xB0, 0x3E, k_gets, 40},
    {0xB0, 0x3F, k_puts, 40},
    {0xB0, 0x40, k_cd, 60},
    {0xB0, 0x41, k_format, 400},
    {0xB0, 0x42, k_firstfile2, 200},
    {0xB0, 0x43, k_nextfile, 100},
    {0xB0, 0x44, k_rename, 200},
    {0xB0, 0x45, k_erase, 200},
    {0xB0, 0x46, k_erase, 200},
    {0xB0, 0x4A, k_init_card2, 60},
    {0xB0, 0x4B, k_start_pad2, 40},
    {0xB0, 0x4C, k_stop_pad2, 40},
    {0xB0, 0x4E, k_card_write, 60},
    {0xB0, 0x4F, k_card_read, 60},
    {0xB0, 0x50, k_new_card, 20},
    {0xB0, 0x51, k_krom2_raw_add, 40},
    {0xB0, 0x53, k_krom2_offset, 40},
    {0xB0, 0x54, k_get_errno, 8},
    {0xB0, 0x55, k_get_error, 8},
    {0xB0, 0x56, k_get_c0_table, 8},
    {0xB0, 0x57, k_get_b0_table, 8},
    {0xB0, 0x59, k_testdevice, 40},
    {0xB0, 0x5B, k_change_clear_pad, 20},
    {0xB0, 0x5C, k_card_status, 20},
    {0xB0, 0x5D, k_card_wait, 20},
    {0xC0, 0x02, k_sys_enq_int_rp, 40},
    {0xC0, 0x03, k_sys_deq_int_rp, 40},
    {0xC0, 0x04, k_free_evcb_slot, 40},
    {0xC0, 0x05, k_free_tcb_slot, 40},
    {0xC0, 0x0A, k_change_clear_rcnt, 20},
    {0xC0, 0x0D, k_set_irq_auto_ack, 20},
    {0xC0, 0x1A, k_set_card_find_mode, 8},
    {0xC0, 0x1D, k_get_card_find_mode, 8},
};

// A linear scan in which the first match wins, so the order of the rows does not matter as long as
// no pair of table and number occurs twice; a second such row would never be reached. The pointer
// leads into the constant kRows and stays valid for the whole run.
const Row* find_row(uint32_t table, uint32_t fn) {
    for (const Row& r : kRows)
        if (r.table == table && r.fn == fn) return &r;
    return nullptr;
}

// Any value other than 0xA0 and 0xB0 prints as C, the same fallback that call_name uses.
char letter(uint32_t table) { return table == 0xA0 ? 'A' : table == 0xB0 ? 'B' : 'C'; }
}  // namespace

// Returns a copy, so kernel calls made after the snapshot do not change it. Code that lets other
// calls run in the middle of one can put the copy back with call_state_restore;
// psx_host_kernel_call does the same for nested calls with its own local copy.
CallState call_state_save() { return s_call; }
void call_state_restore(const CallState& s) { s_call = s; }
// Takes effect only when the running row's function returns, and the last value set wins. Zero
// means "no request": the guest then goes on at the return address it came with, so address 0
// cannot be asked for this way.
void set_next_pc(uint32_t pc) { s_call.next_pc = pc; }
// For a call that has set the guest registers itself: its return value is then dropped and v0
// keeps what the call left there. The flag is cleared at the start of every row's call, so it has
// to be set again each time.
void keep_registers() { s_call.keep = 1; }
// Meaningful only while a row's function is running. Outside a call it gives the zeros s_call
// starts with; after a nested call it gives the outer call's table again, because the outer state
// is put back.
uint32_t current_table() { return s_call.table; }
uint32_t current_fn() { return s_call.fn; }

// The zero test lets callers pass a row's or a computed cost without checking it; a cost of 0
// never reaches the clock.
void charge(uint32_t cycles) {
    if (cycles) psx_cyc_charge(cycles);
}

// One turn of a wait inside a kernel call. The cycles are charged before the check, so an
// interrupt that falls due within this step can be seen by this step's check rather than the next
// one. pc is the guest address handed to the interrupt check.
void wait_step(CPUState* cpu, uint32_t pc) {
    charge(kWaitStepCycles);
    psx_check_interrupts_at(cpu, pc);
}

// Copies a guest string into a host buffer and always leaves it NUL-terminated. True means the
// terminator was met within the first cap - 1 bytes. With cap 4 and the guest string "ABCDE", the
// loop copies A, B and C, the terminator goes into out[3] and the answer is false. cap must be at
// least 1, since the last byte is written without a check.
bool read_string(CPUState* cpu, uint32_t addr, char* out, uint32_t cap) {
    for (uint32_t i = 0; i + 1 < cap; ++i) {
        out[i] = char(rd8(cpu, addr + i));
        if (!out[i]) return true;
    }
    out[cap - 1] = 0;
    return false;
}

// Goes through wr8 byte by byte, so the guest address needs no alignment and the host's byte order
// plays no part. With n = 0 neither side is touched.
void write_bytes(CPUState* cpu, uint32_t addr, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) wr8(cpu, addr + i, src[i]);
}

// The counterpart of write_bytes, with the same freedom of alignment. dst must have room for n
// bytes, as nothing here limits the count.
void read_bytes(CPUState* cpu, uint32_t addr, uint8_t* dst, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = uint8_t(rd8(cpu, addr + i));
}

// Runs a guest function from inside a host call and returns its v0. To the caller the registers
// look untouched: all 32 general registers, hi, lo and the execution phase are put back, while
// whatever the function wrote to guest memory stays. It runs on the caller's stack, because the
// stack pointer is not changed.
uint32_t call_guest(CPUState* cpu, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    uint32_t saved[32];
    memcpy(saved, cpu->gpr, sizeof saved);
    const uint32_t hi = cpu->hi, lo = cpu->lo, phase = g_exec_phase;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    // The guest function returns to this trap address, which is also given to psx_dispatch_call as
    // the place to stop. The address is not meant to run as code: if it ever reaches
    // psx_host_kernel_trap, the run is stopped there.
    cpu->gpr[31] = internal_trap(kTrapGuestReturn);
    g_exec_phase = 3;
    cpu->pc = 0;
    psx_dispatch_call(cpu, func, internal_trap(kTrapGuestReturn));
    g_exec_phase = phase;
    // v0 has to be picked up before the registers are restored, or the copy below would overwrite
    // the function's result with the caller's old value.
    const uint32_t v0 = cpu->gpr[2];
    memcpy(cpu->gpr, saved, sizeof saved);
    cpu->hi = hi;
    cpu->lo = lo;
    return v0;
}

// Gives a printable name for every input, so the result can go straight into a format string. A
// number past the end of its table gives "(none)", and an empty entry gives "(return 0)". For
// example B(5Dh) is "_card_wait" and B(5Eh) is "(none)".
const char* call_name(uint32_t table, uint32_t fn) {
    const char* name = table == 0xA0   ? (fn < 0xC0 ? kANames[fn] : nullptr)
                       : table == 0xB0 ? (fn < 0x5E ? kBNames[fn] : nullptr)
                                       : (fn < 0x1E ? kCNames[fn] : nullptr);
    return name && *name ? name : name ? "(return 0)" : "(none)";
}

// Ends the run with a message that names the call, such as "kernel call B(47h) AddDrv not
// implemented". Callers count on it not coming back: psx_host_kernel_call uses its row pointer
// right after this call, and that pointer is null there.
void stop_call(CPUState* cpu, uint32_t table, uint32_t fn, const char* why) {
    char msg[400];
    snprintf(msg, sizeof msg, "kernel call %c(%02Xh) %s %s", letter(table), fn, call_name(table, fn), why);
    // The return address shows where in the game the call was made. It goes to the log with the
    // first two arguments, while the crash message carries only the call and the reason.
    platform::log_error("%s (ra=0x%08X a0=0x%08X a1=0x%08X)", msg, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    trap_crash(msg);
}

}  // namespace kernel

using namespace kernel;

// Null means that no row serves the call, even when the name tables know it. A(07h) gives null
// although it is listed as "isatty", while A(08h) gives "getc". Callers must therefore be ready
// for null, unlike those of call_name.
const char* psx_host_kernel_call_name(uint32_t table, uint32_t fn) {
    const Row* r = find_row(table, fn);
    return r ? call_name(table, fn) : nullptr;
}

// Runs one call by number and returns the guest address to go on at. The outcome depends on the
// row and the name: a row is run, an empty name answers 0, and everything else stops the run,
// including numbers past the end of a table.
uint32_t psx_host_kernel_call(CPUState* cpu, uint32_t table, uint32_t fn) {
    const Row* row = find_row(table, fn);
    // Read before the row's function runs, because that function may change the guest registers,
    // ra among them. The return must use the address the call came with, unless set_next_pc asked
    // for another.
    const uint32_t ra = cpu->gpr[31];
    if (!row) {
        const char* name = table == 0xA0   ? (fn < 0xC0 ? kANames[fn] : nullptr)
                           : table == 0xB0 ? (fn < 0x5E ? kBNames[fn] : nullptr)
                                           : (fn < 0x1E ? kCNames[fn] : nullptr);
        // name is null for a number past the table and empty for a silent slot, so both tests are
        // needed: only the silent slot may answer 0 here. It returns early, without a cycle charge
        // and without touching s_call.
        if (name && !*name) {
            cpu->gpr[2] = 0;
            return ra;
        }
        stop_call(cpu, table, fn, "not implemented");
    }
    // Kernel calls nest when a row's function runs guest code through call_guest and that code
    // calls the kernel again. Keeping the outer state in a local gives every level its own table,
    // number, next_pc and keep. Without it, an inner set_next_pc would redirect the outer call's
    // return.
    const CallState outer = s_call;
    s_call = CallState{table, fn, 0, 0};
    const uint32_t v0 = row->call(cpu);
    // The finished call's wishes are copied out before the outer state goes back, since the lines
    // below still need its keep and next_pc.
    const CallState mine = s_call;
    s_call = outer;
    if (!mine.keep) cpu->gpr[2] = v0;
    // Charged after the function has done its work and after s_call belongs to the outer call
    // again. This is the fixed part of the cost; a function can add a variable part itself with
    // charge, as the card file transfers do for each sector.
    charge(row->cycles);
    return mine.next_pc ? mine.next_pc : ra;
}

// Entered when the guest jumps to one of the trap addresses, and returns the address to go on at.
// The trap area holds three runs of 0x400 bytes for the A, B and C tables, one word per function,
// followed by the internal traps from offset 0xC00.
uint32_t psx_host_kernel_trap(CPUState* cpu, uint32_t pc) {
    // Masking off the top three address bits on both sides makes the cached, uncached and physical
    // views of a trap address give the same offset.
    const uint32_t off = (pc & 0x1FFFFFFFu) - (kTrapBase & 0x1FFFFFFFu);
    if (off >= 0xC00) {
        // The internal traps are numbered by word: offset 0xC00 is number 0 and 0xC08 is number 2.
        // The first two cases choose the next guest address themselves.
        switch (InternalTrap((off - 0xC00) / 4)) {
            case kTrapExceptionBody: return exception_body(cpu);
            case kTrapExecReturn: return exec_returned(cpu);
            case kTrapGuestReturn: trap_crash("host kernel: a kernel callback's return was reached outside the call");
            default: {
                // ra is read before the element runs, so the guest goes back to the caller even if
                // the element changes the register. The element's result becomes v0.
                const uint32_t ra = cpu->gpr[31];
                cpu->gpr[2] = run_element(cpu, InternalTrap((off - 0xC00) / 4));
                return ra;
            }
        }
    }
    // For example offset 0x4CC lies in the B range, and (0x4CC & 0x3FF) / 4 = 0x33, so it is
    // B(33h), "lseek". The mask works because each range is exactly 0x400 bytes long.
    const uint32_t table = off < 0x400 ? 0xA0 : off < 0x800 ? 0xB0 : 0xC0;
    const uint32_t fn = (off & 0x3FF) / 4;
    g_debug_hooks.bioscall_record(table, fn, pc, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]);
    // A guest that jumps straight to an address taken from a table need not have put the number in
    // register 9, where the vector convention keeps it. It is set here from the address, since
    // bios_hle_dispatch is given the table but not the number.
    cpu->gpr[9] = fn;
    // bios_hle_dispatch gets the first chance at the call. If it took the call, the rows are
    // skipped and the guest returns to ra, which is read after the dispatch.
    if (bios_hle_dispatch(cpu, table, 0)) return cpu->gpr[31];
    return psx_host_kernel_call(cpu, table, fn);
}

// Handles a jump to the A0, B0 or C0 vector, with the function number in register 9. It only looks
// up the table entry in guest memory and returns that address, so an entry the game has replaced
// with its own function is honoured. An unchanged entry leads to psx_host_kernel_trap.
uint32_t psx_host_kernel_stub(CPUState* cpu, uint32_t stub) {
    const uint32_t table = stub & 0xF0;
    const uint32_t fn = cpu->gpr[9];
    // The limits count entries, not bytes, and concern the tables in guest memory. They are
    // separate from the lengths of the name tables: B allows numbers up to 7Fh here, while its
    // names end at 5Dh.
    const uint32_t limit = table == 0xA0 ? kATableSize : table == 0xB0 ? 0x80 : 0x100;
    // The check must come before the lookup: a number past the table would read unrelated guest
    // memory and send the guest to whatever word lies there.
    if (fn >= limit) stop_call(cpu, table, fn, "not implemented");
    const uint32_t base = table == 0xA0 ? kATable : table == 0xB0 ? kBTable : kCTable;
    return rd32(cpu, base + 4 * fn);
}
