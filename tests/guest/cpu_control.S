# Control flow the console runs as the R3000A does: branches in delay slots, links written in a
# load's delay slot, the breakpoint unit's data break. Each returns what it saw in v0.
    .set noreorder
    .set noat
    .text

# A taken jump in a taken jump's slot: one instruction at the first target, then the second's.
    .globl c_jump_in_slot
c_jump_in_slot:
    move    $v0, $zero
    j       1f
    j       2f
    addiu   $v0, $v0, 0x1000
1:  addiu   $v0, $v0, 1
    addiu   $v0, $v0, 0x10
2:  jr      $ra
    addiu   $v0, $v0, 0x100

# A branch not taken in a jump's slot: the jump's target runs on as usual.
    .globl c_untaken_in_slot
c_untaken_in_slot:
    move    $v0, $zero
    j       1f
    bne     $zero, $zero, 2f
    addiu   $v0, $v0, 0x1000
1:  addiu   $v0, $v0, 1
    addiu   $v0, $v0, 0x10
2:  jr      $ra
    addiu   $v0, $v0, 0x100

# A conditional branch whose slot holds a JAL: the JAL's slot is the branch's target, and the link
# is the JAL's own address + 8, given as its distance from c_jal_in_slot in the upper half.
    .globl c_jal_in_slot
c_jal_in_slot:
    move    $t9, $ra
    move    $v0, $zero
    beq     $zero, $zero, 1f
    jal     2f
    addiu   $v0, $v0, 0x1000
1:  addiu   $v0, $v0, 1
    addiu   $v0, $v0, 0x10
2:  la      $t0, c_jal_in_slot
    subu    $v1, $ra, $t0
    sll     $v1, $v1, 16
    or      $v0, $v0, $v1
    jr      $t9
    move    $ra, $t9

# JAL in the delay slot of LW ra: the link wins (ra - the LW's address; 12).
    .globl c_lw_jal
c_lw_jal:
    move    $t9, $ra
c_lw_jal_at:
    lw      $ra, 0($a0)
    jal     1f
    nop
1:  la      $t0, c_lw_jal_at
    subu    $v0, $ra, $t0
    jr      $t9
    move    $ra, $t9

# BGEZAL the same (12).
    .globl c_lw_bgezal
c_lw_bgezal:
    move    $t9, $ra
c_lw_bgezal_at:
    lw      $ra, 0($a0)
    bgezal  $zero, 1f
    nop
1:  la      $t0, c_lw_bgezal_at
    subu    $v0, $ra, $t0
    jr      $t9
    move    $ra, $t9

# JALR t1, t2 in the delay slot of LW t1 (12).
    .globl c_lw_jalr
c_lw_jalr:
    move    $t9, $ra
    la      $t2, 1f
c_lw_jalr_at:
    lw      $t1, 0($a0)
    jalr    $t1, $t2
    nop
1:  la      $t0, c_lw_jalr_at
    subu    $v0, $t1, $t0
    jr      $t9
    nop

# sw $0 at a0, with the breakpoint unit set by the caller; c_store_site is the store.
    .globl c_store
    .globl c_store_site
c_store:
c_store_site:
    sw      $zero, 0($a0)
    jr      $ra
    nop

# An instruction the caller sets a PC break on (c_pc_site): the handler skips it (5).
    .globl c_pc_break
    .globl c_pc_site
c_pc_break:
    addiu   $v0, $zero, 1
c_pc_site:
    addiu   $v0, $v0, 2
    jr      $ra
    addiu   $v0, $v0, 4

# set_pc_break(bpc, bpcm, dcic)
    .globl set_pc_break
set_pc_break:
    mtc0    $a0, $3
    mtc0    $a1, $11
    mtc0    $a2, $7
    jr      $ra
    nop

# Misaligned stores, for CAUSE: sh and sw at a0.
    .globl c_sh
c_sh:
    sh      $zero, 0($a0)
    jr      $ra
    nop
    .globl c_sw
c_sw:
    sw      $zero, 0($a0)
    jr      $ra
    nop
    .globl c_break
c_break:
    break   0
    jr      $ra
    nop

# The debug vector's handler: CAUSE, EPC, DCIC into dbg_log, a count, the unit off, back to EPC + 4.
    .globl dbg_handler
dbg_handler:
    lui     $k1, %hi(dbg_log)
    addiu   $k1, $k1, %lo(dbg_log)
    mfc0    $k0, $13
    nop
    sw      $k0, 0($k1)
    mfc0    $k0, $14
    nop
    sw      $k0, 4($k1)
    mfc0    $k0, $7
    nop
    sw      $k0, 8($k1)
    mtc0    $zero, $7
    lw      $k0, 12($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, 12($k1)
    mfc0    $k0, $14
    nop
    addiu   $k0, $k0, 4
    jr      $k0
    rfe

# set_break(bda, bdam, dcic)
    .globl set_break
set_break:
    mtc0    $a0, $5
    mtc0    $a1, $9
    mtc0    $a2, $7
    jr      $ra
    nop

    .globl get_dcic
get_dcic:
    mfc0    $v0, $7
    nop
    jr      $ra
    nop
