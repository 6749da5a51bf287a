# A fixed program whose every step depends on guest timing: root counters, VBlank, DMA to the GPU
# and the SPU, and CD-ROM commands raise interrupts that our own handler logs; CPU timing probes
# measure loads, stores, multiply/divide and GTE stalls, and cached and uncached code. Written in
# assembly so that no compiler change can move a cycle.
#
# Timer 0 counts the system clock from the start and never restarts: every record carries its
# count (the cycle, modulo 65536). Records are two mailbox words:
#   'I' interrupt: w0 = pending lines (bits 0-10) | DICR flags (11-17) | CD-ROM type (18-20)
#                       | branch delay (23);  w1 = EPC low half << 16 | timer 0
#   'S' stage start, 'M' main-code mark:  w0 = id;  w1 = timer 0
#   'P' probe: w0 = id;  w1 = timer 0 ticks of its first run << 16 | of its second
#   'V' value: w0 = id;  w1 = the value
# The mailbox return value counts the records that did not fit.
    .set noreorder

#define IO 0x1F80
#define I_STAT 0x1070
#define I_MASK 0x1074
#define T0_COUNT 0x1100
#define T0_MODE 0x1104
#define T0_TARGET 0x1108
#define T1_MODE 0x1114
#define T1_TARGET 0x1118
#define T2_MODE 0x1124
#define T2_TARGET 0x1128
#define DPCR 0x10F0
#define DICR 0x10F4
#define D2_MADR 0x10A0
#define D2_BCR 0x10A4
#define D2_CHCR 0x10A8
#define D4_MADR 0x10C0
#define D4_BCR 0x10C4
#define D4_CHCR 0x10C8
#define D6_MADR 0x10E0
#define D6_BCR 0x10E4
#define D6_CHCR 0x10E8
#define GP0 0x1810
#define GP1 0x1814
#define CD_INDEX 0x1800
#define CD_R1 0x1801
#define CD_R2 0x1802
#define CD_R3 0x1803
#define SPU_IRQ_ADDR 0x1DA4
#define SPU_XFER_ADDR 0x1DA6
#define SPU_CTRL 0x1DAA
#define SPU_XFER_CTRL 0x1DAC

#define REC_I 0x49000000
#define REC_M 0x4D000000
#define REC_P 0x50000000
#define REC_S 0x53000000
#define REC_V 0x56000000

#define SR_OFF 0x40000400   /* COP2 usable, IM2, interrupts off */
#define SR_ON 0x40000401

# $s7 = I/O base 0x1F800000, $s6 = mailbox. The handler keeps every register but k0/k1.

# APPEND base, n, tmp, w0, w1: appends (w0, w1) to the mailbox at base, or counts a record that
# does not fit in its return value. Clobbers n and tmp.
.macro APPEND base, n, tmp, w0, w1
    lw      \n, 12(\base)
    nop
    sltiu   \tmp, \n, 251
    beq     \tmp, $zero, 1f
    sll     \tmp, \n, 2
    addu    \tmp, \tmp, \base
    sw      \w0, 16(\tmp)
    sw      \w1, 20(\tmp)
    addiu   \n, \n, 2
    b       2f
    sw      \n, 12(\base)
1:  lw      \n, 8(\base)
    nop
    addiu   \n, \n, 1
    sw      \n, 8(\base)
2:
.endm

# RECORD kind, id: appends (kind | id, $a1) with interrupts held off.
.macro RECORD kind, id
    lui     $a0, %hi(\kind | \id)
    jal     put
    ori     $a0, $a0, %lo(\kind | \id)
.endm

# STAMP kind, id: a record carrying timer 0.
.macro STAMP kind, id
    lw      $a1, T0_COUNT($s7)
    nop
    RECORD  \kind, \id
.endm

# PROBE id, fn: timer 0 ticks of two calls of fn, cold and warm, with interrupts off.
.macro PROBE id, fn
    lw      $s0, T0_COUNT($s7)
    jal     \fn
    nop
    lw      $s1, T0_COUNT($s7)
    jal     \fn
    nop
    lw      $a1, T0_COUNT($s7)
    nop
    subu    $a1, $a1, $s1
    andi    $a1, $a1, 0xFFFF
    subu    $s1, $s1, $s0
    sll     $s1, $s1, 16
    or      $a1, $a1, $s1
    RECORD  REC_P, \id
.endm

# WAIT_COUNT var, n: spins until the word var has reached n.
.macro WAIT_COUNT var, n
    la      $t0, \var
1:  lw      $t1, 0($t0)
    nop
    sltiu   $t1, $t1, \n
    bne     $t1, $zero, 1b
    nop
.endm

# WAIT_CLEAR reg, mask: spins while (reg & mask) != 0.
.macro WAIT_CLEAR reg, mask
    li      $t2, \mask
1:  lw      $t1, \reg($s7)
    nop
    and     $t1, $t1, $t2
    bne     $t1, $zero, 1b
    nop
.endm

# OUT32 / OUT16 / OUT8 reg, value: an I/O register write through $t0.
.macro OUT32 reg, value
    li      $t0, \value
    sw      $t0, \reg($s7)
.endm
.macro OUT16 reg, value
    li      $t0, \value
    sh      $t0, \reg($s7)
.endm
.macro OUT8 reg, value
    li      $t0, \value
    sb      $t0, \reg($s7)
.endm

# DMA_RUN madr, addr, bcr, chcr: a transfer on the channel whose registers start at madr, from
# start to end.
# WAIT_GPU mask: under GPU_READY_WAITS (the reference profile's build, whose GPU takes a command's
# words in its own time) polls GPUSTAT until the mask's bits are set; nothing otherwise.
.macro WAIT_GPU mask
#ifdef GPU_READY_WAITS
    li      $t2, \mask
1:  lw      $t1, GP1($s7)
    nop
    and     $t1, $t1, $t2
    bne     $t1, $t2, 1b
    nop
#endif
.endm

.macro DMA_RUN madr, addr, bcr, chcr
    la      $t0, \addr
    sw      $t0, \madr($s7)
    OUT32   \madr + 4, \bcr
    OUT32   \madr + 8, \chcr
    WAIT_CLEAR \madr + 8, 0x01000000
.endm

.macro SET_SR value
    li      $t0, \value
    mtc0    $t0, $12
    nop
.endm

    .section .text.start, "ax"
    .globl _start
_start:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    SET_SR  SR_OFF
    lui     $s7, IO
    lui     $s6, 0x800F
    li      $t0, 0x58424D4B          # 'KMBX'
    sw      $t0, 0($s6)
    sw      $zero, 4($s6)
    sw      $zero, 8($s6)
    sw      $zero, 12($s6)
    sw      $zero, I_MASK($s7)
    sw      $zero, I_STAT($s7)
    # Timer 0: system clock, counting through 0xFFFF; a repeated interrupt at 0x8000.
    OUT32   T0_TARGET, 0x8000
    OUT32   T0_MODE, 0x0050
    jal     install_vector
    nop
    STAMP   REC_S, 1

    # ---- Root counters and VBlank: a spin loop taken by interrupts until the second VBlank ----
    OUT32   T1_TARGET, 150           # counter 1: every 150 lines
    OUT32   T1_MODE, 0x0158          # horizontal blank, reset and interrupt at target, repeat
    OUT32   T2_TARGET, 0x6000        # counter 2: every 0x6000 ticks of clock / 8
    OUT32   T2_MODE, 0x0258
    sw      $zero, I_STAT($s7)
    OUT32   I_MASK, 0x0071           # VBlank and the three counters
    SET_SR  SR_ON
    WAIT_COUNT vblanks, 2
    SET_SR  SR_OFF
    sw      $zero, T1_MODE($s7)
    sw      $zero, T2_MODE($s7)
    sw      $zero, I_MASK($s7)
    sw      $zero, I_STAT($s7)
    STAMP   REC_S, 2

    # ---- DMA: ordering-table clear, GPU linked list, GPU block both ways, SPU block ----
    lw      $t0, DPCR($s7)
    li      $t1, 0x08080800          # channels 2, 4 and 6
    or      $t0, $t0, $t1
    sw      $t0, DPCR($s7)
    OUT32   DICR, 0x00D40000         # master enable, channels 2, 4 and 6
    OUT32   I_MASK, 0x0208           # DMA and SPU
    SET_SR  SR_ON

    # Ordering table of 8 entries, cleared by channel 6.
    DMA_RUN D6_MADR, ot + 28, 8, 0x11000002
    STAMP   REC_M, 1
    la      $t0, ot
    lw      $a1, 0($t0)              # the last entry: the end marker
    RECORD  REC_V, 1

    # Drawing environment by CPU stores, then two packets hung off the table's head entry.
    OUT32   GP0, 0xE1000000 | 0x600
    sw      $zero, GP0($s7)          # E3: drawing area from 0,0
    OUT32   GP0, 0xE4000000 | (239 << 10) | 319
    OUT32   GP0, 0xE5000000
    la      $t0, pkt_fill
    la      $t1, pkt_tri
    la      $t2, ot + 28
    lw      $t3, 0($t2)              # the head entry's link
    li      $t4, 0x00FFFFFF
    and     $t5, $t1, $t4
    li      $t6, 0x03000000          # fill: 3 words, then the triangle
    or      $t5, $t5, $t6
    sw      $t5, 0($t0)
    li      $t6, 0x04000000          # triangle: 4 words, then the rest of the table
    and     $t3, $t3, $t4
    or      $t3, $t3, $t6
    sw      $t3, 0($t1)
    and     $t5, $t0, $t4
    sw      $t5, 0($t2)
    OUT32   GP1, 0x04000002          # GP1: DMA direction CPU to GP0
    la      $t0, ot + 28
    sw      $t0, D2_MADR($s7)
    sw      $zero, D2_BCR($s7)
    OUT32   D2_CHCR, 0x01000401
    WAIT_CLEAR D2_CHCR, 0x01000000
    STAMP   REC_M, 2

    # 32x16 pixels to VRAM at 512,0 in 16 blocks of 16 words.
    OUT32   GP0, 0xA0000000
    OUT32   GP0, 512
    OUT32   GP0, (16 << 16) | 32
    WAIT_GPU 0x10000000
    DMA_RUN D2_MADR, pixels, (16 << 16) | 16, 0x01000201
    STAMP   REC_M, 3

    # And the drawn corner back from 0,0 through GPUREAD.
    OUT32   GP0, 0xC0000000
    sw      $zero, GP0($s7)
    OUT32   GP0, (16 << 16) | 32
    OUT32   GP1, 0x04000003          # GP1: DMA direction GPUREAD to CPU
    WAIT_GPU 0x08000000
    DMA_RUN D2_MADR, readback, (16 << 16) | 16, 0x01000200
    STAMP   REC_M, 4
    OUT32   GP1, 0x04000000
    la      $t0, readback
    lw      $a1, 0($t0)              # two pixels of the fill
    RECORD  REC_V, 2
    la      $t0, readback + 1020
    lw      $a1, 0($t0)
    RECORD  REC_V, 3

    # 256 words to sound RAM at 0x1000 with the SPU interrupt address inside them.
    OUT16   SPU_CTRL, 0xC000         # SPU on, unmuted
    OUT16   SPU_XFER_CTRL, 0x0004
    OUT16   SPU_IRQ_ADDR, 0x1200 / 8
    OUT16   SPU_CTRL, 0xC040         # interrupt enabled
    OUT16   SPU_XFER_ADDR, 0x1000 / 8
    OUT16   SPU_CTRL, 0xC060         # DMA write
    DMA_RUN D4_MADR, pixels, (16 << 16) | 16, 0x01000201
    STAMP   REC_M, 5
    OUT16   SPU_CTRL, 0xC000
    SET_SR  SR_OFF
    sw      $zero, I_MASK($s7)
    sw      $zero, I_STAT($s7)
    STAMP   REC_S, 3

    # ---- CD-ROM commands without a disc: GetStat, Test 20h (version), GetID ----
    sb      $zero, CD_INDEX($s7)
    OUT8    CD_INDEX, 1
    li      $t0, 0x1F
    sb      $t0, CD_R3($s7)          # acknowledge every flag
    sb      $t0, CD_R2($s7)          # and enable every interrupt
    sw      $zero, I_STAT($s7)
    OUT32   I_MASK, 0x0004
    SET_SR  SR_ON
    sb      $zero, CD_INDEX($s7)
    OUT8    CD_R1, 0x01
    STAMP   REC_M, 6
    WAIT_COUNT cd_irqs, 1
    sb      $zero, CD_INDEX($s7)
    OUT8    CD_R2, 0x20
    OUT8    CD_R1, 0x19
    STAMP   REC_M, 7
    WAIT_COUNT cd_irqs, 2
    sb      $zero, CD_INDEX($s7)
    OUT8    CD_R1, 0x1A
    STAMP   REC_M, 8
    WAIT_COUNT cd_irqs, 4
    SET_SR  SR_OFF
    sw      $zero, I_MASK($s7)
    sw      $zero, I_STAT($s7)
    la      $t0, cd_first
    lw      $a1, 0($t0)              # first response byte of the last interrupt
    RECORD  REC_V, 4
    STAMP   REC_S, 4

    # ---- CPU timing, interrupts off ----
    la      $a2, data_words
    PROBE   1, probe_alu
    PROBE   2, probe_load_slot_use
    PROBE   3, probe_load_use
    PROBE   4, probe_load_hidden
    PROBE   5, probe_load_burst
    PROBE   6, probe_scratchpad
    PROBE   7, probe_io_loads
    PROBE   8, probe_stores
    PROBE   9, probe_mult_small
    PROBE   10, probe_mult_large
    PROBE   11, probe_mult_hidden
    PROBE   12, probe_div
    PROBE   13, probe_gte
    PROBE   14, probe_gte_hidden
    PROBE   15, probe_branches
    PROBE   16, probe_loop
    PROBE   17, probe_loop_uncached
    # Values the load delay decides.
    jal     load_delay_values
    nop
    STAMP   REC_S, 5

    # ---- Counter 2 fires while interrupts are off; they come on for three instructions, then
    # by an SR write in a branch delay slot: where the pending interrupt is taken shows the
    # poll points ----
    OUT32   T2_TARGET, 100
    sw      $zero, I_STAT($s7)
    OUT32   I_MASK, 0x0040
    OUT32   T2_MODE, 0x0018          # system clock, reset and interrupt at target, once
    li      $t0, 100
1:  bne     $t0, $zero, 1b
    addiu   $t0, $t0, -1
    STAMP   REC_M, 9
    SET_SR  SR_ON
    nop
    SET_SR  SR_OFF
    OUT32   T2_MODE, 0x0018
    li      $t0, 100
1:  bne     $t0, $zero, 1b
    addiu   $t0, $t0, -1
    STAMP   REC_M, 10
    li      $t1, SR_ON
    b       1f
    mtc0    $t1, $12
1:  nop
    nop
    SET_SR  SR_OFF
    sw      $zero, T2_MODE($s7)
    sw      $zero, I_MASK($s7)
    sw      $zero, I_STAT($s7)
    STAMP   REC_S, 6

    # ---- One more VBlank, then the end ----
    la      $t0, vblanks
    lw      $t1, 0($t0)
    nop
    addiu   $s1, $t1, 1
    sw      $zero, I_STAT($s7)
    OUT32   I_MASK, 0x0001
    SET_SR  SR_ON
    la      $t0, vblanks
1:  lw      $t1, 0($t0)
    nop
    sltu    $t1, $t1, $s1
    bne     $t1, $zero, 1b
    nop
    SET_SR  SR_OFF
    sw      $zero, I_MASK($s7)
    sw      $zero, I_STAT($s7)
    STAMP   REC_S, 7

    li      $t0, 1
    sw      $t0, 4($s6)              # status: finished
    lw      $ra, 12($sp)
    jr      $ra
    addiu   $sp, $sp, 16

# put: appends ($a0, $a1) to the mailbox with interrupts held off; counts what does not fit.
put:
    mfc0    $t8, $12
    li      $t9, -2
    and     $t9, $t8, $t9
    mtc0    $t9, $12
    APPEND  $s6, $t9, $t7, $a0, $a1
    mtc0    $t8, $12
    jr      $ra
    nop

# The exception vector at 0x80000080: lui k0, hi; addiu k0, lo; jr k0; nop.
install_vector:
    la      $t0, handler
    lui     $t1, 0x8000
    srl     $t2, $t0, 16
    andi    $t3, $t0, 0x8000
    beq     $t3, $zero, 1f
    andi    $t3, $t0, 0xFFFF
    addiu   $t2, $t2, 1
1:  lui     $t4, 0x3C1A
    or      $t4, $t4, $t2
    sw      $t4, 0x80($t1)
    lui     $t4, 0x275A
    or      $t4, $t4, $t3
    sw      $t4, 0x84($t1)
    li      $t4, 0x03400008
    sw      $t4, 0x88($t1)
    jr      $ra
    sw      $zero, 0x8C($t1)

# ---- The interrupt handler: log, acknowledge every pending source, return to EPC ----
    .set noat
handler:
    lui     $k1, IO
    lw      $k0, T0_COUNT($k1)       # the stamp first
    lui     $k1, %hi(save)
    addiu   $k1, $k1, %lo(save)
    sw      $k0, 0($k1)
    sw      $t0, 4($k1)
    sw      $t1, 8($k1)
    sw      $t2, 12($k1)
    sw      $t3, 16($k1)
    lui     $t0, IO
    lw      $t1, I_STAT($t0)
    lw      $t2, I_MASK($t0)
    nop
    and     $t1, $t1, $t2
    andi    $t1, $t1, 0x7FF          # pending lines
    move    $t3, $t1
    # DMA: the channel flags, cleared by writing them back.
    andi    $t2, $t1, 0x0008
    beq     $t2, $zero, 1f
    nop
    lw      $t2, DICR($t0)
    nop
    sw      $t2, DICR($t0)
    srl     $t2, $t2, 24
    andi    $t2, $t2, 0x7F
    sll     $t2, $t2, 11
    or      $t3, $t3, $t2
1:  # CD-ROM: the interrupt type, its first response byte, then acknowledge and drain.
    andi    $t2, $t1, 0x0004
    beq     $t2, $zero, 3f
    nop
    li      $t2, 1
    sb      $t2, CD_INDEX($t0)
    lbu     $t2, CD_R3($t0)
    nop
    andi    $t2, $t2, 7
    sll     $t2, $t2, 18
    or      $t3, $t3, $t2
    lbu     $t2, CD_R1($t0)
    lui     $k1, %hi(cd_first)
    sw      $t2, %lo(cd_first)($k1)
    li      $t2, 0x1F
    sb      $t2, CD_R3($t0)
    sb      $zero, CD_INDEX($t0)
2:  lbu     $t2, CD_INDEX($t0)
    nop
    andi    $t2, $t2, 0x20
    beq     $t2, $zero, 21f
    nop
    b       2b
    lbu     $t2, CD_R1($t0)
21: lui     $k1, %hi(cd_irqs)
    lw      $t2, %lo(cd_irqs)($k1)
    nop
    addiu   $t2, $t2, 1
    sw      $t2, %lo(cd_irqs)($k1)
3:  # SPU: interrupt enable off, then on again for the next one.
    andi    $t2, $t1, 0x0200
    beq     $t2, $zero, 4f
    nop
    lhu     $t2, SPU_CTRL($t0)
    nop
    andi    $t2, $t2, 0xFFBF
    sh      $t2, SPU_CTRL($t0)
    ori     $t2, $t2, 0x0040
    sh      $t2, SPU_CTRL($t0)
    lui     $k1, %hi(spu_irqs)
    lw      $t2, %lo(spu_irqs)($k1)
    nop
    addiu   $t2, $t2, 1
    sw      $t2, %lo(spu_irqs)($k1)
4:  andi    $t2, $t1, 0x0001
    beq     $t2, $zero, 5f
    nop
    lui     $k1, %hi(vblanks)
    lw      $t2, %lo(vblanks)($k1)
    nop
    addiu   $t2, $t2, 1
    sw      $t2, %lo(vblanks)($k1)
5:  nor     $t2, $t1, $zero
    sw      $t2, I_STAT($t0)
    mfc0    $t2, $13
    nop
    srl     $t2, $t2, 31
    sll     $t2, $t2, 23
    or      $t3, $t3, $t2
    # The record.
    lui     $k1, %hi(save)
    addiu   $k1, $k1, %lo(save)
    lw      $t1, 0($k1)
    mfc0    $t2, $14
    andi    $t1, $t1, 0xFFFF
    sll     $t2, $t2, 16
    or      $t1, $t1, $t2
    lui     $t2, 0x4900
    or      $t3, $t3, $t2
    lui     $t0, 0x800F
    APPEND  $t0, $t2, $k0, $t3, $t1
    lw      $t0, 4($k1)
    lw      $t1, 8($k1)
    lw      $t2, 12($k1)
    lw      $t3, 16($k1)
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe
    .set at

# ---- CPU timing probes: each returns to the caller, $a2 = data_words ----
probe_alu:
    .rept 32
    addu    $t0, $t1, $t2
    .endr
    jr      $ra
    nop

probe_load_slot_use:                 # the next instruction reads the register being loaded
    .rept 16
    lw      $t0, 0($a2)
    addu    $t1, $t0, $t1
    .endr
    jr      $ra
    nop

probe_load_use:                      # used right after the delay slot
    .rept 16
    lw      $t0, 0($a2)
    nop
    addu    $t1, $t0, $t1
    .endr
    jr      $ra
    nop

probe_load_hidden:                   # three independent instructions before the use
    .rept 16
    lw      $t0, 0($a2)
    addu    $t2, $t3, $t4
    addu    $t3, $t4, $t5
    addu    $t4, $t5, $t6
    addu    $t1, $t0, $t1
    .endr
    jr      $ra
    nop

probe_load_burst:                    # back-to-back loads
    .rept 8
    lw      $t0, 0($a2)
    lw      $t1, 4($a2)
    lw      $t2, 8($a2)
    lw      $t3, 12($a2)
    .endr
    jr      $ra
    nop

probe_scratchpad:
    lui     $t5, 0x1F80
    .rept 16
    lw      $t0, 0($t5)
    nop
    addu    $t1, $t0, $t1
    .endr
    jr      $ra
    nop

probe_io_loads:                      # interrupt controller, SPU and CD-ROM registers
    .rept 4
    lw      $t0, I_MASK($s7)
    lhu     $t1, SPU_CTRL($s7)
    lbu     $t2, CD_INDEX($s7)
    .endr
    nop
    jr      $ra
    nop

probe_stores:
    lui     $t5, 0x1F80
    .rept 8
    sw      $t0, 16($a2)
    sw      $t1, 20($a2)
    sw      $t0, 0($t5)
    .endr
    jr      $ra
    nop

probe_mult_small:
    li      $t1, 3
    li      $t2, 100
    .rept 4
    mult    $t1, $t2
    mflo    $t0
    .endr
    jr      $ra
    nop

probe_mult_large:
    li      $t1, 0x12345678
    li      $t2, -7
    .rept 4
    mult    $t1, $t2
    mflo    $t0
    multu   $t1, $t2
    mfhi    $t0
    .endr
    jr      $ra
    nop

probe_mult_hidden:
    li      $t1, 0x12345678
    li      $t2, 100
    .rept 4
    mult    $t1, $t2
    .rept 8
    addu    $t3, $t4, $t5
    .endr
    mflo    $t0
    .endr
    jr      $ra
    nop

probe_div:
    li      $t1, 1000000
    li      $t2, 7
    .rept 2
    div     $zero, $t1, $t2
    mflo    $t0
    divu    $zero, $t1, $t2
    mfhi    $t0
    .endr
    jr      $ra
    nop

probe_gte:                           # RTPS and NCLIP, their results read at once
    .rept 2
    cop2    0x0180001
    mfc2    $t0, $14
    nop
    cop2    0x1400006
    mfc2    $t0, $24
    nop
    .endr
    jr      $ra
    nop

probe_gte_hidden:
    .rept 2
    cop2    0x0180001
    .rept 12
    addu    $t3, $t4, $t5
    .endr
    mfc2    $t0, $14
    nop
    .endr
    jr      $ra
    nop

probe_branches:
    li      $t0, 32
1:  beq     $t0, $zero, 2f           # not taken until the end
    addiu   $t0, $t0, -1
    bgez    $t0, 1b
    nop
2:  jr      $ra
    nop

    .balign 16
probe_loop:                          # 66 words, the 60 in the middle run 4 times
    li      $t0, 4
1:  .rept 60
    addu    $t1, $t2, $t3
    .endr
    addiu   $t0, $t0, -1
    bne     $t0, $zero, 1b
    nop
    jr      $ra
    nop

probe_loop_uncached:                 # the same code through KSEG1
    la      $t0, probe_loop
    lui     $t1, 0x2000
    or      $t0, $t0, $t1
    jr      $t0
    nop

load_delay_values:
    move    $s5, $ra
    la      $a2, data_words
    # A register read in the load's delay slot still holds its old value.
    li      $t0, 0x1111
    lw      $t0, 0($a2)
    move    $a1, $t0
    RECORD  REC_V, 5
    # A write in the delay slot to the register being loaded: the write wins.
    lw      $a1, 4($a2)
    li      $a1, 0x2222
    nop
    RECORD  REC_V, 6
    # An unaligned pair: LWR and LWL merge back to back.
    li      $a1, 0
    lwr     $a1, 1($a2)
    lwl     $a1, 4($a2)
    nop
    RECORD  REC_V, 7
    # MFC0 has a delay slot too.
    li      $t0, 0x3333
    mfc0    $t0, $12
    move    $a1, $t0
    RECORD  REC_V, 8
    jr      $s5
    nop

    .data
    .balign 4
data_words:
    .word 0x89ABCDEF, 0x01234567, 0x76543210, 0xFEDCBA98, 0, 0
pkt_fill:
    .word 0, 0x02203040, 0x00000000, 0x00400040
pkt_tri:
    .word 0, 0x200000FF, 0x00100010, 0x00100060, 0x00600030
pixels:
    .rept 256
    .word 0x7C1F03E0
    .endr

    .balign 4
ot:
    .space 32
readback:
    .space 1024
save:
    .space 20
vblanks:
    .space 4
spu_irqs:
    .space 4
cd_irqs:
    .space 4
cd_first:
    .space 4
