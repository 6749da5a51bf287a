# Spins on I_STAT until one of a0's bits shows (lw; nop; and; beqz; nop, a loop the wait pass
# passes), then returns root counter 1's count; site, when given, labels the loop's test.
.macro wait_on_istat site
    lui     $t1, 0x1F80
1:  lw      $t0, 0x1070($t1)
    nop
.ifnb \site
\site:
.endif
    and     $t0, $t0, $a0
    beqz    $t0, 1b
    nop
    lw      $v0, 0x1110($t1)
    jr      $ra
    nop
.endm

    .set noreorder
    .set noat
    .text
# wait_istat(bits): the wait.
    .globl wait_istat
wait_istat:
    wait_on_istat

# wait_patched(bits): the same wait in its own words, its test at patch_site for the host to rewrite.
    .globl wait_patched
    .globl patch_site
wait_patched:
    wait_on_istat patch_site
