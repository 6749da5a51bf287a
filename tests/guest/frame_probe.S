# The kernel-frame program's probes: a call that sees what the callee changed of its frame and
# saved registers, a wait without a frame, and an exit hook built as an SDK's interrupt handler is.
    .set noreorder
    .text

# probe(fn, a, b, c) calls fn(a, b, c, c) with s0-s7, fp and the words 0..48(sp) of its own frame
# set to known values, and answers what changed: bits 0-8 s0-s7 and fp, bits 9-21 the words at
# 0, 4, ... 48(sp).
.macro SEEREG reg, value, bit
    li      $t0, \value
    xor     $t0, $t0, \reg
    sltu    $t0, $zero, $t0
    sll     $t0, $t0, \bit
    or      $v1, $v1, $t0
.endm
.macro SETWORD off
    li      $t0, 0xF00D0000 + \off
    sw      $t0, \off($sp)
.endm
.macro SEEWORD off
    lw      $t1, \off($sp)
    li      $t0, 0xF00D0000 + \off
    xor     $t0, $t0, $t1
    sltu    $t0, $zero, $t0
    sll     $t0, $t0, 9 + \off / 4
    or      $v1, $v1, $t0
.endm
    .globl probe
probe:
    addiu   $sp, $sp, -104
    sw      $ra, 100($sp)
    sw      $fp, 96($sp)
    sw      $s7, 92($sp)
    sw      $s6, 88($sp)
    sw      $s5, 84($sp)
    sw      $s4, 80($sp)
    sw      $s3, 76($sp)
    sw      $s2, 72($sp)
    sw      $s1, 68($sp)
    sw      $s0, 64($sp)
    move    $t3, $a0
    move    $a0, $a1
    move    $a1, $a2
    move    $a2, $a3
    li      $s0, 0x5EED0010
    li      $s1, 0x5EED0011
    li      $s2, 0x5EED0012
    li      $s3, 0x5EED0013
    li      $s4, 0x5EED0014
    li      $s5, 0x5EED0015
    li      $s6, 0x5EED0016
    li      $s7, 0x5EED0017
    li      $fp, 0x5EED001E
    .irp    off, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48
    SETWORD \off
    .endr
    jalr    $t3
    nop
    move    $v1, $zero
    SEEREG  $s0, 0x5EED0010, 0
    SEEREG  $s1, 0x5EED0011, 1
    SEEREG  $s2, 0x5EED0012, 2
    SEEREG  $s3, 0x5EED0013, 3
    SEEREG  $s4, 0x5EED0014, 4
    SEEREG  $s5, 0x5EED0015, 5
    SEEREG  $s6, 0x5EED0016, 6
    SEEREG  $s7, 0x5EED0017, 7
    SEEREG  $fp, 0x5EED001E, 8
    .irp    off, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48
    SEEWORD \off
    .endr
    move    $v0, $v1
    lw      $ra, 100($sp)
    lw      $s0, 64($sp)
    lw      $s1, 68($sp)
    lw      $s2, 72($sp)
    lw      $s3, 76($sp)
    lw      $s4, 80($sp)
    lw      $s5, 84($sp)
    lw      $s6, 88($sp)
    lw      $s7, 92($sp)
    lw      $fp, 96($sp)
    jr      $ra
    addiu   $sp, $sp, 104
# spin(counter, n): waits without a frame until *counter has moved on by n.
    .globl spin
spin:
    lw      $t0, 0($a0)
    lui     $t2, 0x0100
1:
    lw      $t1, 0($a0)
    addiu   $t2, $t2, -1
    subu    $t1, $t1, $t0
    sltu    $t1, $t1, $a1
    beqz    $t1, 2f
    nop
    bnez    $t2, 1b
    nop
2:
    jr      $ra
    nop
# The exit hook: s0 points at its counter and s1 is its own, both from the record.
    .globl hook_entry
hook_entry:
    lw      $t0, 0($s0)
    nop
    addiu   $t0, $t0, 1
    sw      $t0, 0($s0)
    addiu   $s1, $s1, 1
    li      $fp, 0x0BAD0BAD
    jal     hook_work
    move    $a0, $s1
    j       ReturnFromException
    nop
