# Instruction cases whose outcome depends on exact instruction order (delay slots, traps).
    .set noreorder
    .set noat
    .text

# buf[0] holds the loaded word; buf[1] = what the load's delay slot saw, buf[2] = the next one.
    .globl t_load_delay
t_load_delay:
    li      $v0, 1
    lw      $v0, 0($a0)
    move    $v1, $v0
    move    $t0, $v0
    sw      $v1, 4($a0)
    jr      $ra
    sw      $t0, 8($a0)

# A write to the loaded register in the delay slot wins over the load.
    .globl t_load_slot_write
t_load_slot_write:
    li      $v0, 1
    lw      $v0, 0($a0)
    addiu   $v0, $zero, 5
    nop
    jr      $ra
    nop

# LWL in the load's delay slot merges into the loaded (pending) value.
    .globl t_lwl_pending
t_lwl_pending:
    move    $v0, $zero
    lw      $v0, 0($a0)
    lwl     $v0, 5($a0)
    nop
    jr      $ra
    nop

# out[0] = LO, out[1] = HI of a0 / a1 (signed in t_div, unsigned in t_divu).
    .globl t_div
t_div:
    div     $zero, $a0, $a1
    mflo    $t0
    mfhi    $t1
    sw      $t0, 0($a2)
    jr      $ra
    sw      $t1, 4($a2)
    .globl t_divu
t_divu:
    divu    $zero, $a0, $a1
    mflo    $t0
    mfhi    $t1
    sw      $t0, 0($a2)
    jr      $ra
    sw      $t1, 4($a2)

    .globl t_add_overflow
t_add_overflow:
    lui     $t0, 0x7FFF
    ori     $t0, $t0, 0xFFFF
    li      $t1, 1
    li      $v0, 0x55
    add     $v0, $t0, $t1           # overflows: traps, v0 stays
    jr      $ra
    nop

# LH from the odd address in a0 raises an address error at t_lh_site.
    .globl t_lh_odd
    .globl t_lh_site
t_lh_odd:
    li      $v0, 0x77
t_lh_site:
    lh      $v0, 0($a0)
    nop
    jr      $ra
    nop

# SR = 0x301, then CAUSE = 0x300: the software interrupt is taken at t_swint_site (PC + 4).
    .globl t_swint
    .globl t_swint_site
t_swint:
    mfc0    $t2, $12
    li      $t0, 0x301
    mtc0    $t0, $12
    li      $t1, 0x300
    mtc0    $t1, $13
t_swint_site:
    nop
    mtc0    $t2, $12
    jr      $ra
    nop
