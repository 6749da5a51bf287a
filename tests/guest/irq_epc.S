# An interrupt handler that logs where each interrupt came in (EPC), and a wait whose body is one
# straight run of 64 instructions, so that where an interrupt is taken shows in the log.
    .set noreorder
    .set noat
    .text

    .globl epc_handler
epc_handler:
    lui     $k1, 0x1F80
    addiu   $k0, $zero, -2
    sw      $k0, 0x1070($k1)
    lui     $k1, %hi(epc_count)
    lw      $k0, %lo(epc_count)($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, %lo(epc_count)($k1)
    addiu   $k0, $k0, -1
    andi    $k0, $k0, 15
    sll     $k0, $k0, 2
    lui     $k1, %hi(epc_log)
    addu    $k1, $k1, $k0
    mfc0    $k0, $14
    nop
    sw      $k0, %lo(epc_log)($k1)
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe

# spin(count): runs the straight body until epc_count reaches count.
    .globl spin, spin_body, spin_end
spin:
    lui     $t0, %hi(epc_count)
spin_body:
    .rept 64
    addiu   $t1, $t1, 1
    .endr
spin_end:
    lw      $t2, %lo(epc_count)($t0)
    nop
    sltu    $t3, $t2, $a0
    bne     $t3, $zero, spin_body
    nop
    jr      $ra
    nop

    .data
    .globl epc_count, epc_log
    .align 2
epc_count:
    .word 0
epc_log:
    .space 64
