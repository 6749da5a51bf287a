# One-block loops that the interpreter runs pass after pass in one go: a load just before the
# closing branch whose value the delay slot reads or overwrites, byte and halfword loads with a
# commit inside the block, each kind of conditional branch, and a slot that writes $zero. Each
# takes (data, count) and returns a sum of what it saw.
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
