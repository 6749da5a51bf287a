# SPU test programs: sound-RAM transfers, one voice through the capture buffer, the SPU interrupt.
kestrivel_guest_exe(spu_ram SOURCES spu_ram.c)
kestrivel_guest_exe(spu_voice SOURCES spu_voice.c)
kestrivel_guest_exe(spu_irq SOURCES spu_irq.c)
