# The second cull-site block: one entry per interpreter rule, 16 bytes apart (branches and the
# backdrop take more), each returning its result in v0. ws_sites copies it to a listed and an unlisted address.
    .set noreorder
    .set noat
    .section .rodata
    .align 4
    .global ws_rules_block
    .global ws_rules_block_end
ws_rules_block:
# +0x000 sltiu on a0 (screen_x site)
    sltiu   $t0, $a0, 320
    jr      $ra
    addu    $v0, $t0, $zero
    nop
# +0x010 lui of 320 (screen_x site)
    lui     $t0, 0x0140
    jr      $ra
    addu    $v0, $t0, $zero
    nop
# +0x020 addiu from zero (signed X bound site)
    addiu   $t0, $zero, -200
    jr      $ra
    addu    $v0, $t0, $zero
    nop
# +0x030 ori from zero (signed X bound site)
    ori     $t0, $zero, 200
    jr      $ra
    addu    $v0, $t0, $zero
    nop
# +0x040 lw of a plane normal X (plane_nx site)
    lw      $v0, 0($a0)
    jr      $ra
    nop
    nop
# +0x050 lh of a clip edge (clip_edge_x_load site)
    lh      $v0, 0($a0)
    jr      $ra
    nop
    nop
# +0x060 negated subtract (negsub site)
    subu    $v0, $zero, $a0
    jr      $ra
    nop
    nop
# +0x070 bgez on a0 (bgez site)
    bgez    $a0, 1f
    nop
    jr      $ra
    addiu   $v0, $zero, 0
1:  jr      $ra
    addiu   $v0, $zero, 1
    nop
    nop
# +0x090 beq a0, a1 (branch_keep site)
    beq     $a0, $a1, 2f
    nop
    jr      $ra
    addiu   $v0, $zero, 0
2:  jr      $ra
    addiu   $v0, $zero, 1
    nop
    nop
# +0x0B0 addiu bias (bias site)
    addiu   $v0, $a0, 10
    jr      $ra
    nop
    nop
# +0x0C0 slti against a depth (depth site)
    slti    $v0, $a0, 1000
    jr      $ra
    nop
    nop
# +0x0D0 sltu of packed X (screen_x site)
    sltu    $v0, $a0, $a1
    jr      $ra
    nop
    nop
# +0x0E0 a backdrop: the camera halfword / 10 >> 5 gives a column, then a left bound -16 and a
# right bound +336 from it (+0x0FC and +0x100); v0 = right - left
    lui     $t0, 0x1F80
    lh      $t1, 0x176($t0)
    lui     $t2, 0x6666
    ori     $t2, $t2, 0x6667
    mult    $t1, $t2
    mfhi    $t3
    sra     $t4, $t3, 5
    addiu   $t5, $t4, -16
    addiu   $t6, $t4, 336
    jr      $ra
    subu    $v0, $t6, $t5
    nop
ws_rules_block_end:
