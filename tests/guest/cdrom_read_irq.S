# CD-ROM test program: an interrupt handler that counts CD-ROM interrupts and acknowledges them
# in I_STAT (the vector and status register come from cpu_kit.S). It uses only k0 and k1.
    .set noreorder
    .set noat
    .text

    .globl cd_irq_handler
cd_irq_handler:
    lui     $k1, 0x1F80
    lw      $k0, 0x1070($k1)
    nop
    andi    $k0, $k0, 4
    beq     $k0, $zero, 2f
    addiu   $k0, $zero, -5
    sw      $k0, 0x1070($k1)
    lui     $k1, %hi(cd_irq_count)
    lw      $k0, %lo(cd_irq_count)($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, %lo(cd_irq_count)($k1)
2:  mfc0    $k0, $14
    nop
    jr      $k0
    rfe

    .data
    .globl cd_irq_count
    .align 2
cd_irq_count:
    .word 0
