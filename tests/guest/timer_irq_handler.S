# Root counter 2 interrupt handler: acknowledge line 6, count, return to EPC. Uses only k0 and k1.
    .set noreorder
    .set noat
    .text
    .globl timer_handler
timer_handler:
    lui     $k1, 0x1F80
    addiu   $k0, $zero, -65          # ~0x40: acknowledge line 6 only
    sw      $k0, 0x1070($k1)
    lui     $k1, %hi(timer_irqs)
    lw      $k0, %lo(timer_irqs)($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, %lo(timer_irqs)($k1)
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe
