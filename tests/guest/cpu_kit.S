# Shared helpers of the CPU test programs: the exception vector stub, a logging handler, COP0 access.
    .set noreorder
    .set noat
    .text

# install_vector(handler): lui k0,hi; addiu k0,k0,lo; jr k0; nop at 0x80000080.
# install_vector_at(handler, vector): the same stub at another vector (0x80000040 for debug breaks).
    .globl install_vector
    .globl install_vector_at
install_vector:
    lui     $a1, 0x8000
    ori     $a1, $a1, 0x80
install_vector_at:
    srl     $t1, $a0, 16
    andi    $t2, $a0, 0xFFFF
    andi    $t3, $a0, 0x8000
    beq     $t3, $zero, 1f
    nop
    addiu   $t1, $t1, 1
1:  lui     $t4, 0x3C1A
    or      $t4, $t4, $t1
    sw      $t4, 0($a1)
    lui     $t4, 0x275A
    or      $t4, $t4, $t2
    sw      $t4, 4($a1)
    lui     $t4, 0x0340
    ori     $t4, $t4, 0x0008
    sw      $t4, 8($a1)
    jr      $ra
    sw      $zero, 12($a1)

# Logs CAUSE, EPC and BadVaddr, counts, clears the software interrupt bits and returns:
# to EPC for an interrupt, to EPC + 4 for anything else. Uses only k0 and k1.
    .globl exc_handler
exc_handler:
    lui     $k1, %hi(exc_log)
    addiu   $k1, $k1, %lo(exc_log)
    mfc0    $k0, $13
    nop
    sw      $k0, 0($k1)
    mfc0    $k0, $14
    nop
    sw      $k0, 4($k1)
    mfc0    $k0, $8
    nop
    sw      $k0, 8($k1)
    lw      $k0, 12($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, 12($k1)
    mtc0    $zero, $13
    lw      $k0, 0($k1)
    nop
    andi    $k0, $k0, 0x7C
    bne     $k0, $zero, 2f
    nop
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe
2:  mfc0    $k0, $14
    nop
    addiu   $k0, $k0, 4
    jr      $k0
    rfe

    .globl get_sr
get_sr:
    mfc0    $v0, $12
    nop
    jr      $ra
    nop
    .globl set_sr
set_sr:
    mtc0    $a0, $12
    jr      $ra
    nop

# do_syscall(a0, a1): SYSCALL with a0/a1 as given; returns v0.
    .globl do_syscall
do_syscall:
    move    $v0, $zero
    syscall
    jr      $ra
    nop

    .data
    .globl exc_log
    .align 2
exc_log:
    .word 0, 0, 0, 0
