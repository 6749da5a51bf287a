# CD-ROM test program: exception vector, status register access and an interrupt handler that
# counts CD-ROM interrupts and acknowledges them in I_STAT. The handler uses only k0 and k1.
    .set noreorder
    .set noat
    .text

# cd_install_vector(handler): lui k0,hi; addiu k0,k0,lo; jr k0; nop at 0x80000080.
    .globl cd_install_vector
cd_install_vector:
    lui     $t0, 0x8000
    srl     $t1, $a0, 16
    andi    $t2, $a0, 0xFFFF
    andi    $t3, $a0, 0x8000
    beq     $t3, $zero, 1f
    nop
    addiu   $t1, $t1, 1
1:  lui     $t4, 0x3C1A
    or      $t4, $t4, $t1
    sw      $t4, 0x80($t0)
    lui     $t4, 0x275A
    or      $t4, $t4, $t2
    sw      $t4, 0x84($t0)
    lui     $t4, 0x0340
    ori     $t4, $t4, 0x0008
    sw      $t4, 0x88($t0)
    jr      $ra
    sw      $zero, 0x8C($t0)

    .globl cd_set_sr
cd_set_sr:
    mtc0    $a0, $12
    jr      $ra
    nop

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
