# Loops whose straight runs store: words, halfwords and bytes into RAM read back a step later, a
# store in the closing branch's delay slot and one of a register whose load is still on its way;
# stores to the scratchpad between loads from it; stores into the loop's own code page, one of
# them rewriting an instruction the same pass runs next; stores with the cache isolated, which
# must leave RAM alone; stores to I/O and to an empty range; and a loop with a plain delay slot
# whose stores of every width (one of a register whose load is on its way) go to a page of their
# own and the scratchpad, but for the last pass, which stores into the empty range; and a loop of
# the same kind whose store goes elsewhere on one pass in its middle (its own code page, I/O).
# Each takes (data, count) and returns a sum of what it saw.
    .set noreorder
    .set noat
    .text
    .globl stores_a
stores_a:
    move    $v0, $zero
    move    $t2, $a0
1:  sw      $a1, 0($t2)
    addiu   $t3, $a1, 0x55
    sh      $t3, 4($t2)
    sb      $a1, 7($t2)
    lw      $t0, 0($t2)
    lhu     $t1, 4($t2)
    addu    $v0, $v0, $t0
    lbu     $t4, 7($t2)
    xor     $v0, $v0, $t1
    lw      $t6, 8($t2)
    sw      $t6, 12($t2)
    addiu   $a1, $a1, -1
    addu    $v0, $v0, $t4
    sll     $t5, $v0, 1
    addu    $v0, $v0, $t5
    andi    $t7, $a1, 0x1C
    bnez    $a1, 1b
    sw      $v0, 16($t7)
    lw      $t5, 12($a0)
    jr      $ra
    addu    $v0, $v0, $t5

    .globl stores_b
stores_b:
    lui     $a2, 0x1F80
    move    $v0, $zero
1:  andi    $t0, $a1, 0x3C
    addu    $t0, $t0, $a2
    sw      $a1, 0($t0)
    sh      $v0, 64($t0)
    lw      $t1, 0($a2)
    addiu   $a1, $a1, -4
    addu    $v0, $v0, $t1
    sw      $v0, 0($a0)
    bgtz    $a1, 1b
    sb      $v0, 128($t0)
    lw      $t2, 64($a2)
    lw      $t3, 0($a0)
    addu    $v0, $v0, $t2
    jr      $ra
    addu    $v0, $v0, $t3

    .globl stores_c
# The word stored sits on the loop's own page.
stores_c:
    lui     $t2, %hi(stores_c_word)
    addiu   $t2, $t2, %lo(stores_c_word)
    move    $v0, $zero
1:  sw      $a1, 0($t2)
    addiu   $a1, $a1, -1
    lw      $t0, 0($t2)
    sw      $v0, 0($a0)
    addu    $v0, $v0, $t0
    bnez    $a1, 1b
    sh      $v0, 4($a0)
    jr      $ra
    nop
stores_c_word:
    .word   0

    .globl stores_d
# Each pass writes the ADDIU two steps ahead of its store: an increment of 1 or 3 by the count's
# lowest bit.
stores_d:
    lui     $t2, %hi(2f)
    addiu   $t2, $t2, %lo(2f)
    lui     $t3, 0x2442
    move    $v0, $zero
1:  andi    $t0, $a1, 1
    sll     $t0, $t0, 1
    ori     $t0, $t0, 1
    or      $t0, $t0, $t3
    sw      $t0, 0($t2)
    sw      $v0, 0($a0)
2:  addiu   $v0, $v0, 1
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    sll     $zero, $zero, 0
    jr      $ra
    nop

    .globl stores_e
# Run from KSEG1: with the cache isolated the stores reach the cache, not RAM.
stores_e:
    mfc0    $t9, $12
    lui     $t8, 1
    or      $t8, $t8, $t9
    mtc0    $t8, $12
    nop
    nop
    move    $t2, $a0
1:  sw      $a1, 0($t2)
    addiu   $a1, $a1, -1
    sb      $a1, 6($t2)
    bnez    $a1, 1b
    sh      $a1, 4($t2)
    mtc0    $t9, $12
    nop
    nop
    lw      $v0, 0($a0)
    lw      $t0, 4($a0)
    nop
    jr      $ra
    addu    $v0, $v0, $t0

    .globl stores_f
# Timer 2's target register and the empty range after the scratchpad.
stores_f:
    lui     $a2, 0x1F80
    move    $v0, $zero
1:  sw      $a1, 0x400($a2)
    sh      $a1, 0x1128($a2)
    addiu   $a1, $a1, -1
    sw      $a1, 0($a0)
    addu    $v0, $v0, $a1
    bnez    $a1, 1b
    sb      $v0, 8($a0)
    lhu     $t0, 0x1128($a2)
    lbu     $t1, 8($a0)
    addu    $v0, $v0, $t0
    jr      $ra
    addu    $v0, $v0, $t1

    .globl stores_g
# data must start a page no code is on.
stores_g:
    lui     $a2, 0x1F80
    lui     $a3, 0x1F80
    ori     $a3, $a3, 0x400
    subu    $a3, $a3, $a0
    move    $v0, $zero
1:  sltiu   $t6, $a1, 2
    subu    $t7, $zero, $t6
    and     $t7, $t7, $a3
    addu    $t2, $a0, $t7
    sw      $v0, 0($t2)
    addiu   $t0, $a1, 0x33
    sh      $t0, 4($a0)
    sb      $a1, 6($a2)
    lw      $t1, 0($a0)
    sw      $t1, 8($a0)
    addu    $v0, $v0, $t0
    sb      $t0, 7($a0)
    lbu     $t3, 7($a0)
    sll     $t4, $v0, 3
    xor     $v0, $v0, $t4
    addu    $v0, $v0, $t1
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    addu    $v0, $v0, $t3
    lw      $t5, 8($a0)
    lbu     $t6, 6($a2)
    addu    $v0, $v0, $t5
    jr      $ra
    addu    $v0, $v0, $t6

    .globl stores_h
# (data, count, other, at): the pass with count at stores into other instead; other's word read
# back at the end.
    .balign 256
stores_h:
    subu    $t9, $a2, $a0
    move    $v0, $zero
1:  xor     $t8, $a1, $a3
    sltiu   $t6, $t8, 1
    subu    $t7, $zero, $t6
    and     $t7, $t7, $t9
    addu    $t2, $a0, $t7
    sw      $v0, 0($t2)
    lw      $t1, 0($a0)
    addiu   $t0, $a1, 0x11
    sh      $t0, 4($a0)
    sll     $t4, $v0, 2
    xor     $v0, $v0, $t4
    addu    $v0, $v0, $t1
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    addu    $v0, $v0, $t0
    lw      $t5, 0($a2)
    lhu     $t3, 4($a0)
    addu    $v0, $v0, $t5
    jr      $ra
    addu    $v0, $v0, $t3
    .globl stores_h_word
stores_h_word:
    .word   0
