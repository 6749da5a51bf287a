# Guest start-up: mark the mailbox, clear BSS, run main, record its result, return to the loader.
    .set noreorder
    .section .text.start, "ax"
    .global _start
_start:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    lui     $t0, %hi(MAILBOX)
    addiu   $t0, $t0, %lo(MAILBOX)
    lui     $t1, 0x5842          # 'KMBX'
    ori     $t1, $t1, 0x4D4B
    sw      $t1, 0($t0)
    sw      $zero, 4($t0)        # status: running
    sw      $zero, 12($t0)       # result count
    la      $t2, __bss_start
    la      $t3, __bss_end
1:  beq     $t2, $t3, 2f
    nop
    sw      $zero, 0($t2)
    b       1b
    addiu   $t2, $t2, 4
2:  jal     main
    nop
    lui     $t0, %hi(MAILBOX)
    addiu   $t0, $t0, %lo(MAILBOX)
    sw      $v0, 8($t0)          # main's return value
    li      $t1, 1
    sw      $t1, 4($t0)          # status: finished
    lw      $ra, 20($sp)
    jr      $ra
    addiu   $sp, $sp, 24
