# wait_istat(bits): spins on I_STAT until one of bits shows (lw; nop; and; beqz; nop, a loop the
# wait pass passes), then returns root counter 1's count.
    .set noreorder
    .set noat
    .text
    .globl wait_istat
wait_istat:
    lui     $t1, 0x1F80
1:  lw      $t0, 0x1070($t1)
    nop
    and     $t0, $t0, $a0
    beqz    $t0, 1b
    nop
    lw      $v0, 0x1110($t1)
    jr      $ra
    nop

# wait_patched(bits): the same wait in its own words, its test at patch_site for the host to rewrite.
    .globl wait_patched
    .globl patch_site
wait_patched:
    lui     $t1, 0x1F80
2:  lw      $t0, 0x1070($t1)
    nop
patch_site:
    and     $t0, $t0, $a0
    beqz    $t0, 2b
    nop
    lw      $v0, 0x1110($t1)
    jr      $ra
    nop
