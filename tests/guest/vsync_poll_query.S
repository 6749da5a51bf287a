# The program's own VSync query routine, in the layout the VSync-query shortcut replays, and the
# poll that calls it with -1 from a fixed return site. Its variables sit at 0x80090000: the VBlank
# counter, the GPUSTAT and counter-1 address variables, and the last counter-1 value.
    .set noreorder
    .set noat
    .text
    .align 4
    .global vsync_query
vsync_query:
    lui     $v0, 0x8009            # 0x00
    lw      $v0, 4($v0)
    lui     $v1, 0x8009
    lw      $v1, 8($v1)
    addiu   $sp, $sp, -32          # 0x10
    sw      $ra, 24($sp)
    sw      $s1, 20($sp)
    sw      $s0, 16($sp)
    lw      $s0, 0($v0)            # 0x20
    lw      $v0, 0($v1)
    lui     $v1, 0x8009
    lw      $v1, 12($v1)
    nop                            # 0x30
    subu    $v0, $v0, $v1
    bgez    $a0, 2f
    andi    $s1, $v0, 0xFFFF
    lui     $v0, 0x8009            # 0x40
    lw      $v0, 0($v0)
    j       9f
    nop
    # Other modes: the counter plus the mode, through the same epilogue.
2:  lui     $v0, 0x8009            # 0x50
    lw      $v0, 0($v0)
    nop
    addu    $v0, $v0, $a0
    j       9f
    nop
    .space  0x130 - 0x68
9:  lw      $ra, 24($sp)           # 0x130
    lw      $s1, 20($sp)
    lw      $s0, 16($sp)
    addiu   $sp, $sp, 32
    jr      $ra                    # 0x140
    nop

    .global poll_vsync
poll_vsync:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    jal     vsync_query
    addiu   $a0, $zero, -1
    .global poll_vsync_site
poll_vsync_site:
    lw      $ra, 20($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 24
