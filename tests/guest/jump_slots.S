# Jumps and calls with their delay slots: calls through JAL and JALR to leaves that return through
# JR, a loop closed by J, the link against a load pending for its register (before the call and in
# its slot), a jump whose target register is still waiting for its load, a branch in a jump's slot
# and a jump in a branch's, and a call whose slot sits on the next page. Each returns a sum of what
# it saw.
    .set noreorder
    .set noat
    .text

# leaf(a0): a0 * 2 + 1, back through $ra.
leaf:
    sll     $v0, $a0, 1
    jr      $ra
    addiu   $v0, $v0, 1

# leaf_t9(a0): a0 + 5, back through $t9.
leaf_t9:
    jr      $t9
    addiu   $v0, $a0, 5

# Where a return that took a loaded $ra lands: a marker, back to the caller kept in $t5.
    .globl jumps_wrong
jumps_wrong:
    move    $ra, $t5
    jr      $ra
    ori     $v0, $v0, 0x4000

# jumps_calls(data, count): count JAL calls, each argument loaded just before the call.
    .globl jumps_calls
jumps_calls:
    move    $t5, $ra
    move    $t3, $zero
1:  andi    $t7, $a1, 3
    sll     $t7, $t7, 2
    addu    $t7, $t7, $a0
    move    $t6, $a0
    lw      $a0, 0($t7)
    jal     leaf
    addiu   $a1, $a1, -1
    move    $a0, $t6
    bnez    $a1, 1b
    addu    $t3, $t3, $v0
    move    $ra, $t5
    jr      $ra
    move    $v0, $t3

# jumps_jalr(data, count): count calls through JALR into $ra and into $t9, in turn.
    .globl jumps_jalr
jumps_jalr:
    move    $t5, $ra
    move    $t3, $zero
    la      $t8, leaf
    la      $t2, leaf_t9
1:  andi    $t7, $a1, 1
    bnez    $t7, 2f
    lbu     $t4, 0($a0)
    jalr    $t8
    addu    $a0, $a0, $zero
    b       3f
    addu    $t3, $t3, $v0
2:  move    $t6, $a0
    move    $a0, $t4
    jalr    $t9, $t2
    xor     $t3, $t3, $a1
    move    $a0, $t6
    addu    $t3, $t3, $v0
3:  addiu   $a1, $a1, -1
    bnez    $a1, 1b
    addu    $t3, $t3, $a1
    move    $ra, $t5
    jr      $ra
    move    $v0, $t3

# jumps_loop(count): a loop closed by J, an ALU step in each slot.
    .globl jumps_loop
jumps_loop:
    move    $v0, $zero
1:  addiu   $a0, $a0, -1
    beqz    $a0, 2f
    addu    $v0, $v0, $a0
    j       1b
    addiu   $v0, $v0, 3
2:  jr      $ra
    nop

# jumps_link_wins(data): data[0] holds jumps_wrong. $ra loaded just before a JAL: the link wins.
# Then $ra loaded in the JAL's slot: the leaf's JR, two steps on, takes the loaded one.
    .globl jumps_link_wins
jumps_link_wins:
    move    $t5, $ra
    move    $t6, $a0
    lw      $ra, 0($t6)
    jal     leaf
    li      $a0, 3
    sll     $a0, $v0, 1
    jal     leaf
    lw      $ra, 0($t6)
    # Not reached: the leaf returned to jumps_wrong, which went back to the caller.
    move    $ra, $t5
    jr      $ra
    li      $v0, 0x77

# jumps_link_rd(data): the same for JALR's link into $t9, loaded just before it.
    .globl jumps_link_rd
jumps_link_rd:
    move    $t5, $ra
    la      $t2, leaf_t9
    lw      $t9, 0($a0)
    jalr    $t9, $t2
    li      $a0, 9
    move    $ra, $t5
    jr      $ra
    ori     $v0, $v0, 0x100

# jumps_jr_pending(data): data[0] holds jumps_wrong; JR reads its register in the load's delay
# slot, so it still jumps to the old value.
    .globl jumps_jr_pending
jumps_jr_pending:
    move    $t5, $ra
    move    $v0, $zero
    la      $t8, 1f
    lw      $t8, 0($a0)
    jr      $t8
    ori     $v0, $v0, 1
    ori     $v0, $v0, 2
1:  ori     $v0, $v0, 4
    move    $ra, $t5
    jr      $ra
    addu    $v0, $v0, $t8

# jumps_nested(): a branch in a J's slot runs the J's target, then goes to its own; a J in a taken
# branch's slot the same; a JR in a J's slot.
    .globl jumps_nested
jumps_nested:
    move    $v0, $zero
    j       2f
    b       3f
    ori     $v0, $v0, 1
2:  ori     $v0, $v0, 2
    ori     $v0, $v0, 4
3:  ori     $v0, $v0, 8
    beq     $zero, $zero, 4f
    j       5f
    ori     $v0, $v0, 0x10
4:  ori     $v0, $v0, 0x20
    ori     $v0, $v0, 0x40
5:  ori     $v0, $v0, 0x80
    la      $t8, 7f
    j       6f
    jr      $t8
    ori     $v0, $v0, 0x100
6:  ori     $v0, $v0, 0x200
    ori     $v0, $v0, 0x400
7:  jr      $ra
    ori     $v0, $v0, 0x800

# jumps_page_end(a0): a JAL in a page's last word, its slot on the next page.
    .globl jumps_page_end
    .balign 4096
jumps_page_end:
    move    $t5, $ra
    .fill   1022, 4, 0
    jal     leaf
    addiu   $a0, $a0, 7
    move    $ra, $t5
    jr      $ra
    nop
