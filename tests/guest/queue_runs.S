# Loops whose straight runs store into the console's write queue: a burst of five word stores whose
# last waits for room, a load of a word just stored that waits for the drain, a store that goes to
# the scratchpad on odd passes and to RAM on even ones, a byte store, a store through KSEG1, a
# halfword store in the closing branch's delay slot; and a loop of two blocks whose first block
# stores into the queue and then to the scratchpad or RAM by the pass and loads behind both, and
# whose second starts with the queue at one of two depths, stores into I_MASK and reads it through
# KSEG1. Each takes (data, count) and returns a sum of what it saw.
    .set noreorder
    .set noat
    .text
    .globl queue_a
queue_a:
    move    $v0, $zero
    lui     $a2, 0x1F80
    subu    $a3, $a2, $a0
    lui     $t9, 0xA000
    or      $t9, $t9, $a0
1:  addu    $t0, $v0, $a1
    sw      $t0, 0($a0)
    sw      $t0, 4($a0)
    sw      $v0, 8($a0)
    sw      $a1, 12($a0)
    sw      $t0, 16($a0)
    andi    $t2, $a1, 1
    subu    $t2, $zero, $t2
    and     $t2, $t2, $a3
    addu    $t2, $t2, $a0
    lw      $t1, 4($a0)
    sw      $t0, 40($t2)
    sll     $t3, $v0, 3
    addu    $v0, $v0, $t1
    sb      $t3, 27($a0)
    xor     $v0, $v0, $t3
    sw      $v0, 28($t9)
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    sh      $v0, 24($a0)
    jr      $ra
    nop

    .globl queue_b
queue_b:
    move    $v0, $zero
    lui     $a2, 0xBF80
    li      $t5, 0x40
    lui     $t8, 0x1F80
    subu    $a3, $t8, $a0
1:  andi    $t0, $a1, 3
    andi    $t6, $a1, 1
    subu    $t6, $zero, $t6
    and     $t6, $t6, $a3
    addu    $t6, $t6, $a0
    sw      $a1, 0($a0)
    sw      $v0, 44($t6)
    lw      $t7, 0($a0)
    beq     $t0, $zero, 2f
    sw      $v0, 4($a0)
    sw      $t0, 8($a0)
    sw      $t0, 12($a0)
    sw      $t0, 16($a0)
2:  lw      $t1, 8($a0)
    addu    $v0, $v0, $t7
    sw      $v0, 20($a0)
    addu    $v0, $v0, $t1
    sw      $t1, 24($a0)
    sw      $t5, 0x1074($a2)
    lw      $t3, 0x1074($a2)
    sw      $v0, 28($a0)
    addu    $v0, $v0, $t3
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    xor     $v0, $v0, $a1
    jr      $ra
    nop
