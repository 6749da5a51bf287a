# SPU test programs: sound-RAM transfers, one voice through the capture buffer, the SPU interrupt,
# a sample played and timed by the real program.
kestrivel_guest_exe(spu_ram SOURCES spu_ram.c)
kestrivel_guest_exe(spu_voice SOURCES spu_voice.c)
kestrivel_guest_exe(spu_irq SOURCES spu_irq.c)
kestrivel_guest_exe(spu_tone SOURCES spu_tone.c)
