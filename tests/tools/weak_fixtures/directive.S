# An assembler symbol made weak.
    .weak asm_answer
asm_answer:
    jr $ra
