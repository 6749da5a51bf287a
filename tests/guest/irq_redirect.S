# Interrupt handlers that go on elsewhere than where the program was interrupted, as a kernel's
# return to another place or a longjmp-like handler does: each clears its interrupt and returns
# through RFE to a landing no call reaches, which returns for the function the interrupt broke.
    .set noreorder
    .set noat
    .text

# VBlank: acknowledged in I_STAT, then on at vblank_landing.
    .globl vbl_redirect
vbl_redirect:
    lui     $k1, 0x1F80
    sw      $zero, 0x1070($k1)
    lui     $k0, %hi(vblank_landing)
    addiu   $k0, $k0, %lo(vblank_landing)
    jr      $k0
    rfe

# Software interrupt 0: cleared in CAUSE, then on at sw_landing.
    .globl sw_redirect
sw_redirect:
    mtc0    $zero, $13
    lui     $k0, %hi(sw_landing)
    addiu   $k0, $k0, %lo(sw_landing)
    jr      $k0
    rfe

# spin_until_vblank(): counts in v0 until the VBlank handler goes on at vblank_landing, which
# returns the count for it.
    .globl spin_until_vblank
spin_until_vblank:
    lui     $t0, %hi(saved_ra)
    sw      $ra, %lo(saved_ra)($t0)
    move    $v0, $zero
1:  addiu   $v0, $v0, 1
    b       1b
    nop

    .globl vblank_landing
vblank_landing:
    lui     $t0, %hi(saved_ra)
    lw      $ra, %lo(saved_ra)($t0)
    nop
    jr      $ra
    nop

# raise_sw_interrupt(): makes software interrupt 0 pending in CAUSE and waits for it (the core
# holds an interrupt back a while after the last handler). Its handler goes on at sw_landing,
# which returns 1 for it; 0 when no handler took it.
    .globl raise_sw_interrupt
raise_sw_interrupt:
    lui     $t0, %hi(saved_ra)
    sw      $ra, %lo(saved_ra)($t0)
    lui     $t2, 1
    addiu   $t1, $zero, 0x100
    mtc0    $t1, $13
    nop
1:  addiu   $t2, $t2, -1
    bne     $t2, $zero, 1b
    nop
    jr      $ra
    move    $v0, $zero

    .globl sw_landing
sw_landing:
    lui     $t0, %hi(saved_ra)
    lw      $ra, %lo(saved_ra)($t0)
    nop
    jr      $ra
    addiu   $v0, $zero, 1

    .data
    .align 2
saved_ra:
    .word 0
