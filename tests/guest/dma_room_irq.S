# The DMA interrupt's handler of dma_room_irq.c: notes root counter 2 and EPC, clears DICR's flags
# and I_STAT's DMA line, counts, and returns to EPC. Uses only k0 and k1.
    .set noreorder
    .set noat
    .text
    .globl dma_handler
dma_handler:
    lui     $k1, 0x1F80
    lhu     $k0, 0x1120($k1)         # root counter 2: where the handler ran
    lui     $k1, %hi(dma_irq_clock)
    sw      $k0, %lo(dma_irq_clock)($k1)
    mfc0    $k0, $14
    lui     $k1, %hi(dma_irq_epc)
    sw      $k0, %lo(dma_irq_epc)($k1)
    lui     $k1, 0x1F80
    lw      $k0, 0x10F4($k1)         # DICR: its set flags written back clear themselves
    nop
    sw      $k0, 0x10F4($k1)
    addiu   $k0, $zero, -9           # ~0x8: acknowledge the DMA line only
    sw      $k0, 0x1070($k1)
    lui     $k1, %hi(dma_irqs)
    lw      $k0, %lo(dma_irqs)($k1)
    nop
    addiu   $k0, $k0, 1
    sw      $k0, %lo(dma_irqs)($k1)
    mfc0    $k0, $14
    nop
    jr      $k0
    rfe
