# (start, end): the kernel's way to flush the instruction cache, for the lines of [start, end) only:
# with the cache control's tag test on and the cache isolated, a store of zero to a line's address
# invalidates the line. Run from KSEG1.
    .set noreorder
    .set noat
    .text
    .globl cache_flush
cache_flush:
    mfc0    $t9, $12
    lui     $t0, 0xFFFE
    lw      $t7, 0x130($t0)
    li      $t1, 0x804
    sw      $t1, 0x130($t0)
    lui     $t8, 1
    or      $t8, $t8, $t9
    mtc0    $t8, $12
    nop
    nop
1:  sw      $zero, 0($a0)
    addiu   $a0, $a0, 16
    sltu    $t2, $a0, $a1
    bnez    $t2, 1b
    nop
    mtc0    $t9, $12
    nop
    nop
    sw      $t7, 0x130($t0)
    jr      $ra
    nop
