# Loops whose straight runs mix GTE work with loads, stores and ALU steps: vectors loaded by LWC2
# from words stored in the same pass, RTPT, NCLIP and AVSZ3 read back by MFC2 at once (each waits
# for its command), MTC2 and CTC2 of values the pass just worked out, CFC2, and an MFC2 read in the
# closing branch's delay slot; a run of more ALU steps, loads and stores than a block holds; and a
# loop whose head is a GTE command. Each takes (data, count) and returns a sum of what it saw.
    .set noreorder
    .set noat
    .text
    .globl runs_a
runs_a:
    move    $v0, $zero
1:  lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    addu    $t0, $t0, $a1
    sw      $t0, 0($a0)
    lwc2    $0, 0($a0)
    lwc2    $1, 4($a0)
    lwc2    $2, 8($a0)
    lwc2    $3, 12($a0)
    lwc2    $4, 16($a0)
    lwc2    $5, 20($a0)
    cop2    0x0280030
    mfc2    $t2, $12
    mfc2    $t3, $13
    mfc2    $t4, $19
    addu    $v0, $v0, $t2
    sw      $t2, 24($a0)
    xor     $v0, $v0, $t3
    sw      $t3, 28($a0)
    addu    $v0, $v0, $t4
    cop2    0x1400006
    mfc2    $t5, $24
    sh      $t5, 32($a0)
    sll     $t6, $v0, 3
    srl     $t7, $v0, 29
    or      $v0, $t6, $t7
    mtc2    $v0, $8
    ctc2    $a1, $5
    cfc2    $t8, $5
    lbu     $t9, 33($a0)
    addu    $v0, $v0, $t8
    addu    $v0, $v0, $t9
    sb      $v0, 34($a0)
    lw      $t0, 8($a0)
    addiu   $t0, $t0, 3
    sw      $t0, 8($a0)
    addiu   $a1, $a1, -1
    cop2    0x158002D
    mfc2    $t1, $7
    bnez    $a1, 1b
    addu    $v0, $v0, $t1
    jr      $ra
    addu    $v0, $v0, $t1

    .globl runs_b
runs_b:
    move    $v0, $zero
    lui     $a2, 0x1F80
1:  lw      $t0, 0($a0)
    andi    $t1, $a1, 0x3C
    addu    $t1, $t1, $a2
    sw      $t0, 0($t1)
    addu    $v0, $v0, $t0
    sll     $t2, $v0, 5
    xor     $v0, $v0, $t2
    lbu     $t3, 1($a0)
    sb      $v0, 3($a0)
    addu    $v0, $v0, $t3
    lhu     $t4, 0($t1)
    sh      $v0, 64($t1)
    xor     $v0, $v0, $t4
    srl     $t5, $v0, 7
    addu    $v0, $v0, $t5
    lw      $t6, 64($t1)
    sw      $v0, 4($a0)
    addu    $v0, $v0, $t6
    lw      $t7, 4($a0)
    subu    $v0, $v0, $a1
    addu    $v0, $v0, $t7
    sll     $t8, $v0, 1
    addu    $v0, $v0, $t8
    sw      $v0, 8($a0)
    lw      $t9, 8($a0)
    xor     $v0, $v0, $t9
    addiu   $t0, $t0, 1
    sw      $t0, 0($a0)
    andi    $t2, $v0, 0xFF
    addu    $v0, $v0, $t2
    lb      $t3, 9($a0)
    addu    $v0, $v0, $t3
    sh      $t3, 12($a0)
    lh      $t4, 12($a0)
    addu    $v0, $v0, $t4
    ori     $t5, $v0, 1
    addiu   $a1, $a1, -1
    bgtz    $a1, 1b
    sw      $t5, 16($a0)
    jr      $ra
    nop

    .globl runs_c
runs_c:
    move    $v0, $zero
1:  cop2    0x0180001
    mfc2    $t0, $14
    sw      $t0, 0($a0)
    lw      $t1, 0($a0)
    addu    $v0, $v0, $t1
    andi    $t2, $v0, 0x7F
    mtc2    $t2, $0
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    xor     $v0, $v0, $a1
    jr      $ra
    nop
