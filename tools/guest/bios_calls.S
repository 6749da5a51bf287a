# Kernel call stubs: t1 holds the function number, the table address is the jump target.
# bios_X0(fn, a, b, c, d): the fifth C argument sits in the caller's stack slot 16.
    .set noreorder
    .text
    .global bios_a0
bios_a0:
    move    $t1, $a0
    move    $a0, $a1
    move    $a1, $a2
    move    $a2, $a3
    li      $t2, 0xA0
    jr      $t2
    lw      $a3, 16($sp)
    .global bios_b0
bios_b0:
    move    $t1, $a0
    move    $a0, $a1
    move    $a1, $a2
    move    $a2, $a3
    li      $t2, 0xB0
    jr      $t2
    lw      $a3, 16($sp)
    .global bios_c0
bios_c0:
    move    $t1, $a0
    move    $a0, $a1
    move    $a1, $a2
    move    $a2, $a3
    li      $t2, 0xC0
    jr      $t2
    lw      $a3, 16($sp)
