# One-block loops that the interpreter runs pass after pass in one go: a load just before the
# closing branch whose value the delay slot reads or overwrites, byte and halfword loads with a
# commit inside the block, each kind of conditional branch, and a slot that writes $zero; loads
# whose next instruction leaves their register alone, one of them stopped at that instruction by a
# load from the scratchpad, a load whose base is still waiting for the load before it, and values
# read again a few steps after they are written. Each takes (data, count) and returns a sum of what
# it saw.
    .set noreorder
    .set noat
    .text
    .globl loops_a
loops_a:
    move    $v0, $zero
1:  lw      $t0, 0($a0)
    addiu   $a1, $a1, -1
    lw      $t1, 4($a0)
    bnez    $a1, 1b
    addu    $v0, $v0, $t1
    jr      $ra
    addu    $v0, $v0, $t0

    .globl loops_b
loops_b:
    move    $v0, $zero
    move    $t1, $zero
1:  addiu   $a1, $a1, -1
    xor     $v0, $v0, $t1
    sll     $v0, $v0, 1
    lw      $t1, 8($a0)
    bgtz    $a1, 1b
    addiu   $t1, $t1, 3
    jr      $ra
    addu    $v0, $v0, $t1

    .globl loops_c
loops_c:
    move    $v0, $zero
    move    $t2, $a0
1:  lb      $t0, 0($t2)
    lh      $t1, 2($t2)
    addu    $v0, $v0, $t0
    addiu   $t2, $t2, 2
    andi    $t3, $t2, 14
    addu    $t2, $a0, $t3
    subu    $v0, $v0, $t1
    addiu   $a1, $a1, -1
    lhu     $t4, 4($t2)
    bgez    $a1, 1b
    addu    $zero, $t4, $v0
    jr      $ra
    xor     $v0, $v0, $t4

    .globl loops_d
loops_d:
    move    $v0, $zero
    subu    $a1, $zero, $a1
1:  lbu     $t0, 5($a0)
    addiu   $a1, $a1, 1
    lbu     $t1, 6($a0)
    bltz    $a1, 1b
    addu    $v0, $v0, $t1
    jr      $ra
    addu    $v0, $v0, $t0

    .globl loops_e
# BEQ closing, the slot shifting the sum; BLEZ below it.
loops_e:
    move    $v0, $zero
    move    $t5, $zero
1:  lhu     $t0, 10($a0)
    addiu   $t5, $t5, 1
    addu    $v0, $v0, $t0
    srl     $t6, $t5, 0
    xor     $t7, $t6, $a1
    beq     $t7, $zero, 2f
    sll     $v0, $v0, 1
    b       1b
    nop
2:  subu    $a1, $zero, $a1
3:  addiu   $a1, $a1, 1
    blez    $a1, 3b
    addiu   $v0, $v0, 5
    jr      $ra
    nop

    .globl loops_f
# Every eighth pass the load after the word load reads the scratchpad, with the word on its way.
loops_f:
    move    $v0, $zero
    lui     $a2, 0x1F80
    sw      $a1, 0($a2)
    xor     $a3, $a0, $a2
    move    $t4, $a0
    move    $t0, $zero
1:  andi    $t8, $a1, 7
    sltiu   $t8, $t8, 1
    subu    $t8, $zero, $t8
    and     $t7, $a3, $t8
    xor     $t7, $t7, $a0
    lw      $t0, 0($t4)
    lw      $t1, 0($t7)
    addiu   $t4, $t4, 4
    andi    $t5, $t4, 12
    addu    $t4, $a0, $t5
    addu    $v0, $v0, $t0
    addu    $v0, $v0, $t1
    addiu   $a1, $a1, -1
    lhu     $t6, 2($t4)
    bnez    $a1, 1b
    xor     $v0, $v0, $t6
    jr      $ra
    nop

    .globl loops_g
# The byte load's base is the register the word load before it is still loading (its old value).
loops_g:
    move    $v0, $zero
    addiu   $t2, $a0, 1
    sw      $t2, 16($a0)
    move    $t0, $a0
1:  lw      $t0, 16($a0)
    lbu     $t1, 1($t0)
    addiu   $a1, $a1, -1
    addu    $v0, $v0, $t1
    bgtz    $a1, 1b
    addu    $v0, $v0, $t0
    jr      $ra
    nop

    .globl loops_h
# Values read again a few steps after they are written: the sum carried from the slot into the next
# pass, two fresh values read together, a register written again right after, a load whose next step
# still sees the old value and one step later the new, a value written again before its next read,
# and a closing branch comparing two values written just before it.
loops_h:
    move    $v0, $a1
    move    $t0, $a0
1:  lbu     $t1, 3($t0)
    srl     $t2, $v0, 3
    xor     $t1, $t1, $v0
    andi    $t1, $t1, 0x1E
    addu    $t1, $a0, $t1
    lh      $t3, 0($t1)
    addu    $t4, $t3, $v0
    sra     $t5, $t3, 1
    srav    $t6, $t4, $t5
    slt     $t7, $t5, $t6
    sltu    $t8, $t6, $t4
    nor     $t8, $t8, $t7
    srl     $t2, $t2, 1
    or      $t5, $t5, $t8
    subu    $v0, $v0, $t5
    sllv    $t4, $t4, $t2
    addu    $v0, $v0, $t4
    move    $t9, $zero
    addiu   $a1, $a1, -1
    bne     $a1, $t9, 1b
    xor     $v0, $v0, $t2
    jr      $ra
    nop
