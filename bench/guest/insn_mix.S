# A fixed instruction mix for the interpreter benchmark: loads and stores of every width, ALU and
# shift operations, a not-taken and a taken branch, a multiply and a call, in a loop of ITERATIONS.
# The mailbox gets the iterations, the instructions each one runs, and a sum of the results.
    .set noreorder
    .set noat

    .equ ITERATIONS, 200000
    .equ LOOP_INSNS, 33

    .text
    .globl main
main:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    la      $a0, mix_data
    move    $v0, $zero
    li      $t9, ITERATIONS
1:  lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    addu    $t2, $t0, $t1
    sll     $t3, $t2, 3
    xor     $t4, $t3, $t0
    srl     $t5, $t4, 7
    andi    $t6, $t5, 0xFF
    lbu     $t7, 8($a0)
    or      $t0, $t6, $t7
    sltu    $t1, $t0, $t4
    subu    $t2, $t4, $t1
    sw      $t2, 12($a0)
    lhu     $t3, 16($a0)
    sra     $t4, $t2, 2
    addiu   $t5, $t3, 17
    sh      $t5, 18($a0)
    beq     $t5, $zero, 2f           # never taken
    slt     $t6, $t4, $t5
    mult    $t6, $t5
    jal     leaf                     # two instructions
    addiu   $t7, $t7, 1
    mflo    $t0
    lui     $t1, 0x1234
    ori     $t1, $t1, 0x5678
    and     $t2, $t1, $t0
    sb      $t2, 20($a0)
    nor     $t3, $t2, $t1
    addu    $v0, $v0, $t3
    addiu   $t9, $t9, -1
    bne     $t9, $zero, 1b
    nop
2:  lui     $t0, 0x800F
    li      $t1, ITERATIONS
    sw      $t1, 16($t0)
    li      $t1, LOOP_INSNS
    sw      $t1, 20($t0)
    sw      $v0, 24($t0)
    li      $t1, 3
    sw      $t1, 12($t0)
    lw      $ra, 4($sp)
    move    $v0, $zero
    jr      $ra
    addiu   $sp, $sp, 8

leaf:
    jr      $ra
    addu    $v1, $v1, $t0

    .data
    .balign 4
mix_data:
    .word 0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0, 0x00005A5A, 0
