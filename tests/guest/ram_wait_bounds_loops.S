# Time-out loops that poll a RAM word (the VBlank counter at a1) and count a register down by one an
# iteration, each to its own bound, written out so that the compiler picks none of their forms.
# Each takes the count in a0 and returns what is left of it in v0.
    .set noreorder
    .set noat
    .text

# Down to 100 through a register: bne a0, t2.
    .global wait_bne_reg
wait_bne_reg:
    li      $t2, 100
    lw      $t4, 0($a1)
1:  lw      $t3, 0($a1)
    nop
    bne     $t3, $t4, 2f
    addiu   $a0, $a0, -1
    bne     $a0, $t2, 1b
    nop
2:  jr      $ra
    move    $v0, $a0

# Down to 99 through an immediate: slti, then beq on its result.
    .global wait_slti
wait_slti:
    lw      $t4, 0($a1)
1:  lw      $t3, 0($a1)
    nop
    bne     $t3, $t4, 2f
    addiu   $a0, $a0, -1
    slti    $t1, $a0, 100
    beq     $t1, $zero, 1b
    nop
2:  jr      $ra
    move    $v0, $a0

# Down to 100 through a register, unsigned: sltu with the bound first, then bne on its result.
    .global wait_sltu
wait_sltu:
    li      $t2, 100
    lw      $t4, 0($a1)
1:  lw      $t3, 0($a1)
    addiu   $a0, $a0, -1
    sltu    $t1, $t2, $a0
    bne     $t3, $t4, 2f
    nop
    bne     $t1, $zero, 1b
    nop
2:  jr      $ra
    move    $v0, $a0

# Down to zero: bne a0, $0 (the form the pass takes).
    .global wait_zero
wait_zero:
    lw      $t4, 0($a1)
1:  lw      $t3, 0($a1)
    nop
    bne     $t3, $t4, 2f
    addiu   $a0, $a0, -1
    bne     $a0, $zero, 1b
    nop
2:  jr      $ra
    move    $v0, $a0

# Down to -1: bgez a0.
    .global wait_bgez
wait_bgez:
    lw      $t4, 0($a1)
1:  lw      $t3, 0($a1)
    nop
    bne     $t3, $t4, 2f
    nop
    addiu   $a0, $a0, -1
    bgez    $a0, 1b
    nop
2:  jr      $ra
    move    $v0, $a0
