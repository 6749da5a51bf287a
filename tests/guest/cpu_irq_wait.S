# VBlank handler and a wait loop that keeps known values in registers across deliveries.
    .set noreorder
    .set noat
    .text

    .globl vbl_handler
vbl_handler:
    lui     $k1, 0x1F80
    addiu   $k0, $zero, -2
    sw      $k0, 0x1070($k1)
    lui     $k1, %hi(irq_count)
    lw      $k0, %lo(irq_count)($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, %lo(irq_count)($k1)
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe

# irq_wait(count, out): fills registers with patterns, spins until irq_count >= count, then
# stores the registers to out[0..19] in a fixed order. The s registers and fp are kept for the caller.
    .globl irq_wait
irq_wait:
    addiu   $sp, $sp, -40
    sw      $s0, 0($sp)
    sw      $s1, 4($sp)
    sw      $s2, 8($sp)
    sw      $s3, 12($sp)
    sw      $s4, 16($sp)
    sw      $s5, 20($sp)
    sw      $s6, 24($sp)
    sw      $s7, 28($sp)
    sw      $fp, 32($sp)
    lui     $at, 0x0101
    lui     $v1, 0x0303
    lui     $a2, 0x0606
    lui     $a3, 0x0707
    lui     $t3, 0x0B0B
    lui     $t4, 0x0C0C
    lui     $t5, 0x0D0D
    lui     $t6, 0x0E0E
    lui     $t7, 0x0F0F
    lui     $s0, 0x1010
    lui     $s1, 0x1111
    lui     $s2, 0x1212
    lui     $s3, 0x1313
    lui     $s4, 0x1414
    lui     $s5, 0x1515
    lui     $s6, 0x1616
    lui     $s7, 0x1717
    lui     $t8, 0x1818
    lui     $k1, 0x1B1B
    lui     $fp, 0x1E1E
1:  lui     $t0, %hi(irq_count)
    lw      $t1, %lo(irq_count)($t0)
    nop
    sltu    $t2, $t1, $a0
    bne     $t2, $zero, 1b
    nop
    sw      $at, 0($a1)
    sw      $v1, 4($a1)
    sw      $a2, 8($a1)
    sw      $a3, 12($a1)
    sw      $t3, 16($a1)
    sw      $t4, 20($a1)
    sw      $t5, 24($a1)
    sw      $t6, 28($a1)
    sw      $t7, 32($a1)
    sw      $s0, 36($a1)
    sw      $s1, 40($a1)
    sw      $s2, 44($a1)
    sw      $s3, 48($a1)
    sw      $s4, 52($a1)
    sw      $s5, 56($a1)
    sw      $s6, 60($a1)
    sw      $s7, 64($a1)
    sw      $t8, 68($a1)
    sw      $k1, 72($a1)
    sw      $fp, 76($a1)
    lw      $s0, 0($sp)
    lw      $s1, 4($sp)
    lw      $s2, 8($sp)
    lw      $s3, 12($sp)
    lw      $s4, 16($sp)
    lw      $s5, 20($sp)
    lw      $s6, 24($sp)
    lw      $s7, 28($sp)
    lw      $fp, 32($sp)
    jr      $ra
    addiu   $sp, $sp, 40

    .data
    .globl irq_count
    .align 2
irq_count:
    .word 0
