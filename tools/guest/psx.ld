/* Guest programs: one image linked at 0x80010000 (or at GUEST_BASE when the link defines it, such
   as the uncached alias 0xA0010000), BSS after it. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

MAILBOX = 0x800F0000;

SECTIONS
{
  . = DEFINED(GUEST_BASE) ? GUEST_BASE : 0x80010000;
  __text_start = .;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  __data_end = .;
  . = ALIGN(4);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  ASSERT((__bss_end & 0x1FFFFFFF) <= (MAILBOX & 0x1FFFFFFF), "guest program overlaps the result mailbox at 0x800F0000")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
