# Loops whose GTE blocks are entered with the GTE still busy by differing amounts. busy_a: a block
# ends in RTPS and branches to the next after 0 to 19 more steps, chosen for 16 passes at a time
# (after the most the write queue holding a store on even passes, not on odd ones);
# that block reads the result at once (MFC2 waits for the rest of the busy time), runs commands
# back to back, MTC2, CTC2 and CFC2 between loads and a store, an LWC2 that waits for RTPS and reads
# the scratchpad on one pass in 16, and a load right after RTPT that reads root counter 0's count on
# two passes in 8, then ends in NCLIP, whose result the next pass reads first. busy_b: a block that
# loops on itself through a command read back at once. Each takes (data, count) and returns a sum of
# what it saw, the counter's counts among it.
    .set noreorder
    .set noat
    .text
    .globl busy_a
busy_a:
    move    $v0, $zero
1:  mfc2    $t4, $24                 # waits for the last pass's NCLIP
    andi    $t0, $a1, 7
    xori    $t0, $t0, 5
    sltiu   $t0, $t0, 1
    subu    $t0, $zero, $t0
    lui     $a3, 0x1F80
    ori     $a3, $a3, 0x1100         # root counter 0's count
    addiu   $t1, $a0, 12
    subu    $a3, $a3, $t1
    and     $a3, $a3, $t0
    addu    $a3, $a3, $t1            # the counter on passes 5 and 13 of 16, else a RAM word
    andi    $t0, $a1, 15
    xori    $t0, $t0, 10
    sltiu   $t0, $t0, 1
    subu    $t0, $zero, $t0
    lui     $a2, 0x1F80
    addiu   $t1, $a0, 16
    subu    $a2, $a2, $t1
    and     $a2, $a2, $t0
    addu    $a2, $a2, $t1            # the scratchpad on pass 10 of 16, else a RAM word
    addu    $v0, $v0, $t4
    srl     $t0, $a1, 4
    andi    $t0, $t0, 3              # the way to the next block, the same for 16 passes
    cop2    0x0180001                # RTPS
    beqz    $t0, 2f                  # at once: most of its busy time left
    andi    $t1, $a1, 1
    addiu   $t0, $t0, -1
    beqz    $t0, 2f                  # a few steps on
    addu    $v0, $v0, $t1
    lw      $t3, 0($a0)
    addiu   $t0, $t0, -1
    sll     $t2, $v0, 1
    xor     $v0, $v0, $t2
    andi    $t1, $a1, 1
    subu    $t1, $zero, $t1
    lui     $t8, 0x1F80
    addiu   $t2, $a0, 20
    subu    $t8, $t8, $t2
    and     $t8, $t8, $t1
    addu    $t8, $t8, $t2
    beqz    $t0, 2f                  # nearly done, the queue holding a store on even passes
    sw      $v0, 0($t8)              # RAM on even passes, the scratchpad on odd ones
    addu    $v0, $v0, $t3
    sll     $t2, $v0, 2
    xor     $v0, $v0, $t2
    addiu   $t2, $t2, 7
    xor     $v0, $v0, $t2            # done
2:  mfc2    $t5, $14                 # waits for RTPS
    lw      $t6, 4($a0)
    addu    $v0, $v0, $t5
    mtc2    $v0, $0
    cop2    0x1400006                # NCLIP
    cop2    0x158002D                # AVSZ3, waiting for NCLIP
    addu    $v0, $v0, $t6
    sw      $v0, 8($a0)
    mfc2    $t7, $7                  # waits for AVSZ3
    cop2    0x0180001                # RTPS
    lwc2    $1, 0($a2)               # waits for RTPS
    addu    $v0, $v0, $t7
    andi    $t7, $v0, 0x3FF
    ctc2    $t7, $5
    cfc2    $t9, $5
    cop2    0x0280030                # RTPT
    lw      $t3, 0($a3)              # the counter leaves the block with RTPT busy
    mfc2    $t2, $13                 # waits for RTPT
    addu    $v0, $v0, $t3
    addu    $v0, $v0, $t9
    xor     $v0, $v0, $t2
    cop2    0x1400006                # NCLIP
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    addu    $v0, $v0, $a1
    jr      $ra
    nop

    .globl busy_b
busy_b:
    move    $v0, $zero
1:  cop2    0x0180001                # RTPS, waiting for the last pass's
    mfc2    $t0, $14                 # waits for it
    addu    $v0, $v0, $t0
    mtc2    $v0, $0
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    xor     $v0, $v0, $a1
    jr      $ra
    nop
