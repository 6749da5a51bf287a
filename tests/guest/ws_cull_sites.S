# The cull-site block that ws_cull copies to a listed and an unlisted address. Each entry sits
# at a fixed offset so the game.toml of a test can name its instructions.
    .set noreorder
    .set noat
    .section .rodata
    .align 4
    .global ws_site_block
    .global ws_site_block_end
ws_site_block:
# +0x00: v0 = (a0 < 320)
    slti    $t0, $a0, 320
    jr      $ra
    addu    $v0, $t0, $zero
    nop
# +0x10: v0 = 1 when the bltz on a0 is taken
    bltz    $a0, 1f
    nop
    jr      $ra
    addiu   $v0, $zero, 0
1:  jr      $ra
    addiu   $v0, $zero, 1
    nop
    nop
# +0x30: v0 = the half angle loaded into t1
    addiu   $t1, $zero, 512
    jr      $ra
    addu    $v0, $t1, $zero
    nop
# +0x40: stores the X in a0 at a1
    sh      $a0, 0($a1)
    jr      $ra
    nop
    nop
ws_site_block_end:
