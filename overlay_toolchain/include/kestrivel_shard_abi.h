/* The contract between a native shard and the Kestrivel runtime: the guest CPU record shards
   receive (its byte offsets are fixed), the indexes of the runtime service table handed to
   overlay_init, and the signatures shard code calls them with. Plain C99, for gcc and tcc. */
#ifndef KESTRIVEL_SHARD_ABI_H
#define KESTRIVEL_SHARD_ABI_H

#include <stddef.h>
#include <stdint.h>

/* What overlay_abi() must answer. */
#define PSX_OVERLAY_ABI_TAG 54u

/* The ABI note every shard carries: the loader reads the tag from the file before it maps it.
   An exported object laid out as an ELF note (owner "Kestrivel", type 1, the tag); one per shard. */
#define PSX_OVERLAY_ABI_NOTE(tag) \
    const uint32_t kestrivel_abi_note[7] = {10u, 4u, 1u, 0x7473654Bu, 0x65766972u, 0x0000006Cu, (tag)}

typedef struct CPUState {
    uint32_t gpr[32];     /* r0..r31 */
    uint32_t pc;          /* continuation PC: where execution goes on after the shard returns */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];    /* 8 BadVaddr, 12 SR, 13 CAUSE, 14 EPC */
    uint32_t gte_registers[64]; /* the runtime's own layout: shards reach the GTE through its slots */
    uint32_t reserved0;
    uint32_t (*read_word)(uint32_t addr);
    void (*write_word)(uint32_t addr, uint32_t value);
    uint32_t (*read_half)(uint32_t addr);
    void (*write_half)(uint32_t addr, uint32_t value);
    uint32_t (*read_byte)(uint32_t addr);
    void (*write_byte)(uint32_t addr, uint32_t value);
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t load_credit[33];
    uint8_t load_credit_reg;
    uint8_t load_prev_reg;
    uint8_t load_last_reg;
    int32_t load_last_credit;
    uint32_t ld_pend_reg;   /* register of the load still in its delay slot; 0 = none */
    uint32_t ld_pend_value; /* the value it will receive */
    uint32_t ld_pend_age;   /* 0 while the load's own instruction completes, 1 in its delay slot */
    uint32_t reserved1;
} CPUState;

/* A wrong layout fails to compile (C99 has no static assertion of its own). */
#define PSX_ABI_CHECK(name, cond) typedef char psx_abi_check_##name[(cond) ? 1 : -1]
PSX_ABI_CHECK(size, sizeof(CPUState) == 648);
PSX_ABI_CHECK(pc, offsetof(CPUState, pc) == 128);
PSX_ABI_CHECK(hi, offsetof(CPUState, hi) == 132);
PSX_ABI_CHECK(lo, offsetof(CPUState, lo) == 136);
PSX_ABI_CHECK(cop0, offsetof(CPUState, cop0) == 140);
PSX_ABI_CHECK(gte_registers, offsetof(CPUState, gte_registers) == 268);
PSX_ABI_CHECK(read_word, offsetof(CPUState, read_word) == 528);
PSX_ABI_CHECK(write_byte, offsetof(CPUState, write_byte) == 568);
PSX_ABI_CHECK(muldiv_busy_until, offsetof(CPUState, muldiv_busy_until) == 576);
PSX_ABI_CHECK(load_credit, offsetof(CPUState, load_credit) == 592);
PSX_ABI_CHECK(load_last_credit, offsetof(CPUState, load_last_credit) == 628);
PSX_ABI_CHECK(ld_pend_reg, offsetof(CPUState, ld_pend_reg) == 632);
PSX_ABI_CHECK(ld_pend_value, offsetof(CPUState, ld_pend_value) == 636);
PSX_ABI_CHECK(ld_pend_age, offsetof(CPUState, ld_pend_age) == 640);

/* COP0 registers by number. */
#define PSX_COP0_BADVADDR 8
#define PSX_COP0_SR 12
#define PSX_COP0_CAUSE 13
#define PSX_COP0_EPC 14

/* The runtime service table: 86 pointer-sized slots, the same array for every shard. Slots 9, 10,
   11, 46, 77, 78 and 81 hold addresses of runtime words, slot 43 the address of a five-entry table. */
#define PSX_SERVICE_SLOTS 86
#define PSX_SLOT_DISPATCH_CALL 0        /* (cpu, target, return address): a guest call */
#define PSX_SLOT_IRQ_POLL 1             /* (cpu) */
#define PSX_SLOT_IRQ_POLL_AT 2          /* (cpu, resume pc) */
#define PSX_SLOT_CPU_CHARGE 3           /* (cycles) */
#define PSX_SLOT_GTE_EXECUTE 4          /* (cpu, command word) -> nonzero: it waited */
#define PSX_SLOT_SYSCALL 5              /* (cpu, code) */
#define PSX_SLOT_UNKNOWN_DISPATCH 6
#define PSX_SLOT_FAST_REFRESH 7        /* (cpu) -> const PsxShardFast*, brought up to date */
#define PSX_SLOT_RESTORE_STATE_ESCAPE 8
#define PSX_SLOT_CALL_BAIL 9            /* uint32_t*: set when a dispatched call must unwind */
#define PSX_SLOT_BAIL_FIRST 10          /* uint32_t*: bails started */
#define PSX_SLOT_BAIL_RESOLVED 11       /* uint32_t* */
#define PSX_SLOT_WS_BACKDROP_X 12
#define PSX_SLOT_WS_X_MARGIN 13
#define PSX_SLOT_WS_SPRITE_TAG 14
#define PSX_SLOT_WS_BACKDROP_VALUE 15
#define PSX_SLOT_BAD_ENTRY 16           /* (cpu, owner, pc) */
#define PSX_SLOT_LOAD_WORD 17           /* (cpu, address, rt, 1 << rs) -> word */
#define PSX_SLOT_LOAD_HALF 18           /* (cpu, address, rt, 1 << rs) -> half */
#define PSX_SLOT_LOAD_BYTE 19           /* (cpu, address, rt, 1 << rs) -> byte */
#define PSX_SLOT_LWC2_READ 20           /* (cpu, address) -> word */
#define PSX_SLOT_ICACHE_FETCH 21        /* (cpu, pc) */
#define PSX_SLOT_MULDIV_SET 22          /* (cpu, latency) */
#define PSX_SLOT_MULDIV_STALL 23        /* (cpu) */
#define PSX_SLOT_MULT_LATENCY_S 24      /* (rs) -> cycles */
#define PSX_SLOT_MULT_LATENCY_U 25      /* (rs) -> cycles */
#define PSX_SLOT_GTE_STALL 26           /* (cpu) -> nonzero: it waited */
#define PSX_SLOT_GTE_READ_STALL 27      /* (cpu, register) -> nonzero: it waited */
#define PSX_SLOT_SLICE_BLOCK 28         /* (cpu, block pc, words, force) -> 1: the block ran precisely, c->pc where to */
#define PSX_SLOT_GTE_READ_DATA 29       /* (cpu, register) -> value */
#define PSX_SLOT_GTE_READ_CTRL 30       /* (cpu, register) -> value */
#define PSX_SLOT_GTE_WRITE_DATA 31      /* (cpu, register, value) */
#define PSX_SLOT_GTE_WRITE_CTRL 32      /* (cpu, register, value) */
#define PSX_SLOT_RFE 33                 /* () -> in-exception flag */
#define PSX_SLOT_WS_PLAYER_X_BOUND 34
#define PSX_SLOT_GTE_PRECISION_STORE 35 /* (address, register) */
#define PSX_SLOT_WS_DEPTH_BOUND 36
#define PSX_SLOT_WS_PLANE_NX 37
#define PSX_SLOT_WS_XCLIP_BOUND 38
#define PSX_SLOT_WS_CULL_KEEP 39
#define PSX_SLOT_WS_ASPECT_CONE 40
#define PSX_SLOT_WS_ANGLE_WIDEN 41
#define PSX_SLOT_GAME_TEXT_NATIVE_OK 42
#define PSX_SLOT_PGXP_HOOKS 43
#define PSX_SLOT_WS_SCREEN_X_BOUND 44
#define PSX_SLOT_MOD_FUNCTION_ENTRY 45
#define PSX_SLOT_LAST_STORE_PC 46       /* uint32_t*: PC of the last guest store */
#define PSX_SLOT_WS_MASKED_REJECT 47
#define PSX_SLOT_WS_NCLIP_BRANCH 48
#define PSX_SLOT_WS_CULL_SCALE 49
#define PSX_SLOT_GTE_NCLIP_SIGN 50
#define PSX_SLOT_MOD_INSTRUCTION 51
#define PSX_SLOT_MOD_MEMORY_ADDRESS 52
#define PSX_SLOT_MOD_IMMEDIATE_SELECT 53
#define PSX_SLOT_MOD_FUNCTION_REPLACE 54
#define PSX_SLOT_STEP_BOUNDARY_ENABLED 55
#define PSX_SLOT_STEP_BOUNDARY 56
#define PSX_SLOT_GAME_BREAK 57
#define PSX_SLOT_LATCH_BLTZ 58
#define PSX_SLOT_POLLS_SKIPPED 59      /* (count): back-edge polls a shard left out under PsxShardFast */
#define PSX_SLOT_VSYNC_QUERY_TRY 60    /* (cpu, pc) -> 1: the VSync-query shortcut answered the call */
#define PSX_SLOT_DRAW_DISTANCE_CLAMP 61 /* (pc, word, &max) -> 1: the clamp applies there, max its limit */
#define PSX_SLOT_DATASHARD_ENTER 62    /* (cpu, key) -> 1: a data shard answered the call, c->pc is ra */
#define PSX_SLOT_DATASHARD_RET 63      /* (cpu): just before a data-shard function returns */
#define PSX_SLOT_LS_AT_LEADER 64       /* (physical pc, cpu) -> cpu: a block leader, registers in cpu */
#define PSX_SLOT_LS_FUNC_ENTER 65      /* (pc, flag): a function's entry */
#define PSX_SLOT_LS_FUNC_EXIT 66       /* (entry pc, cpu, flag): the function left, c->pc where to */
#define PSX_SLOT_FNTRACE_RECORD 67     /* (cpu, entry): the function-entry trace of native code */
#define PSX_SLOT_WS_VIEW_LAYER_BEGIN 68 /* (layer, packet address, independent mask) */
#define PSX_SLOT_WS_VIEW_LAYER_END 69   /* (layer, packet address) */
#define PSX_SLOT_WS_TAG_BACKGROUND 70   /* (packet address) */
#define PSX_SLOT_WS_TAG_BLACK_REVEAL 71 /* (packet address) */
#define PSX_SLOT_WS_TAG_REPEAT 72       /* (packet address, period) */
#define PSX_SLOT_QO_SIBLING_OT_HINT 73  /* (ordering-table address) */
#define PSX_SLOT_STORE_LANES 74         /* (word address, bus word, lanes) -> 1: an I/O register took an SWL/SWR */
#define PSX_SLOT_LOAD_LANES 75          /* (cpu, word address, bytes, rt, 1 << rs) -> word: an LWL/LWR, timed by its lanes */
#define PSX_SLOT_WAIT_NOTE 76           /* (cpu, resume pc) -> back-edges to leave out: a loop's wait note */
#define PSX_SLOT_DEVICE_LOAD_PC 77      /* uint32_t*: the pc of the load the bus serves off RAM, 0 outside one */
#define PSX_SLOT_DEVICE_LOAD_NEXT 78    /* uint32_t*: where the code goes after that load */
#define PSX_SLOT_NEAR_ENTER 79          /* (cpu, target, return address, frame) -> the callee to run, then slot 80; null: called */
#define PSX_SLOT_NEAR_LEAVE 80          /* (cpu, frame) -> the caller's record, null: refresh */
#define PSX_SLOT_NEAR_RECORD 81         /* const PsxShardFast**: the record a callee's entry takes, null: refresh */
#define PSX_SLOT_GTE_RECORD 82          /* (cpu, LWC2's or SWC2's word, else 0) -> the record after a GTE site, null: refresh */
#define PSX_SLOT_GTE_COMMAND 83         /* (cpu, command word) -> cycles the GTE is busy for after it, 0: ignored; no clock step */
#define PSX_SLOT_HAND_OVER 84           /* (cpu, next part's entry, 1: cycles kept, frame) -> its function to run, then slot 85; null: leave there */
#define PSX_SLOT_HANDED_BACK 85         /* (cpu, frame): after the next part ran */
#define PSX_SLOT_LWC2_SITE 86           /* (cpu, address, GTE data register) -> the record after the LWC2, null: refresh */

/* What a shard may do on its own between two calls into the runtime, as of the last refresh. The
   runtime's state changes only inside its own code, so the answers hold until the shard next calls
   it; cycles the shard counts meanwhile are its own to keep below `room`. */
typedef struct PsxShardFast {
    const uint8_t* ram;     /* main RAM */
    uint32_t ram_mask;      /* physical RAM address mask */
    uint32_t direct;        /* 1: a RAM load may read ram[] instead of going through the bus */
    uint32_t room;          /* cycles that can pass before the clock must see them (the next device
                               service); 0 when every cycle must reach the clock at once */
    uint32_t poll_quiet;    /* 1: a back-edge poll would only count itself (nothing to deliver); with
                               no room, nothing before the service that is due */
    uint32_t load_timing;   /* 1: a RAM load's timing is the plain rule below (no scaling, no reference
                               profile, no poll proof, load delay on); 2: the console's bus, whose RAM
                               load charges its issue cycle, what the write queue (console_bus) still
                               holds it after that cycle, and 6 more, and leaves a credit of 2 */
    uint32_t dma_penalty;   /* cycles a RAM load waits for DMA now */
    uint32_t icache;        /* 0: every fetch goes to the runtime; 1: a fetch whose tag matches costs
                               nothing; 2: fetches cost nothing (no cache model, no hooks) */
    const uint32_t* icache_tags; /* 1,024 word tags, readable whatever icache says */
    uint32_t slice;              /* 1: every block leader asks the slicing gate (slot 28) before it runs,
                                    and no back-edge skips its poll */
    uint32_t store_plain;        /* 1: no watcher sees RAM stores: a store to RAM in a page clear in both
                                    page sets below (and the cache not isolated) may write ram[] itself
                                    and add one to *store_count */
    const uint32_t* store_pages; /* one bit a 4 KiB page of physical RAM: a store there does more */
    const uint32_t* exec_pages;  /* one bit a page: code ran there */
    uint64_t* store_count;       /* the runtime's count of guest stores */
    const uint32_t* plain_words; /* one bit a word of RAM: a store there is plain whatever the page
                                    sets say (its page holds code beside data) */
    uint64_t clock;              /* the guest cycle the record was made at: the shard's own cycles,
                                    those it held then included, count on from here */
    uint64_t* console_bus;       /* the console's bus in guest cycles: [0] when the last load off RAM
                                    ended, [1] when the write queue will have drained */
    uint32_t store_timing;       /* a RAM store that may write ram[] itself (store_plain): 0 leaves it
                                    to the runtime, 1 costs nothing beyond its issue cycle, 2 joins the
                                    console's write queue in console_bus first (the bus's rule) */
} PsxShardFast;

/* What a direct call keeps between slots 79 and 80; the runtime's. */
typedef struct PsxNearFrame {
    uint64_t opaque[8];
} PsxNearFrame;

typedef void (*psx_dispatch_call_fn)(CPUState*, uint32_t, uint32_t);
typedef void (*(*psx_near_enter_fn)(CPUState*, uint32_t, uint32_t, PsxNearFrame*))(CPUState*);
typedef const PsxShardFast* (*psx_near_leave_fn)(CPUState*, const PsxNearFrame*);
typedef void (*(*psx_hand_over_fn)(CPUState*, uint32_t, uint32_t, PsxNearFrame*))(CPUState*);
typedef void (*psx_handed_back_fn)(CPUState*, const PsxNearFrame*);
typedef void (*psx_irq_poll_fn)(CPUState*);
typedef void (*psx_irq_poll_at_fn)(CPUState*, uint32_t);
typedef void (*psx_cpu_charge_fn)(uint32_t);
typedef uint32_t (*psx_gte_execute_fn)(CPUState*, int);
typedef uint32_t (*psx_gte_command_fn)(CPUState*, int);
typedef int (*psx_syscall_fn)(CPUState*, uint32_t);
typedef void (*psx_bad_entry_fn)(CPUState*, uint32_t, uint32_t);
typedef uint32_t (*psx_load_fn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef uint32_t (*psx_lwc2_read_fn)(CPUState*, uint32_t);
typedef uint32_t (*psx_load_lanes_fn)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef uint32_t (*psx_gte_stall_fn)(CPUState*);
typedef uint32_t (*psx_gte_read_stall_fn)(CPUState*, unsigned);
typedef uint32_t (*psx_gte_read_fn)(CPUState*, unsigned);
typedef void (*psx_gte_write_fn)(CPUState*, unsigned, int);
typedef uint32_t (*psx_rfe_fn)(void);
typedef void (*psx_gte_precision_store_fn)(unsigned, unsigned);
typedef const PsxShardFast* (*psx_fast_refresh_fn)(CPUState*);
typedef const PsxShardFast* (*psx_gte_record_fn)(CPUState*, uint32_t);
typedef const PsxShardFast* (*psx_lwc2_site_fn)(CPUState*, uint32_t, uint32_t);
typedef void (*psx_polls_skipped_fn)(uint32_t);
typedef uint32_t (*psx_wait_note_fn)(CPUState*, uint32_t);
typedef int (*psx_vsync_query_try_fn)(CPUState*, uint32_t);
typedef int (*psx_clamp_limit_fn)(uint32_t, uint32_t, int32_t*);
typedef int (*psx_datashard_enter_fn)(CPUState*, uint32_t);
typedef void (*psx_datashard_ret_fn)(CPUState*);
typedef CPUState* (*psx_ls_at_leader_fn)(uint32_t, CPUState*);
typedef void (*psx_ls_func_enter_fn)(uint32_t, uint32_t);
typedef void (*psx_ls_func_exit_fn)(uint32_t, CPUState*, uint32_t);
typedef void (*psx_fntrace_record_fn)(CPUState*, uint32_t);
typedef void (*psx_view_layer_begin_fn)(int, uint32_t, uint32_t);
typedef void (*psx_view_layer_end_fn)(int, uint32_t);
typedef void (*psx_packet_hook_fn)(uint32_t);
typedef void (*psx_repeat_tag_fn)(uint32_t, int);
typedef int (*psx_nclip_branch_fn)(uint32_t, uint32_t, int32_t, int);
typedef int (*psx_slice_block_fn)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef int (*psx_store_lanes_fn)(uint32_t, uint32_t, uint32_t);

#endif
