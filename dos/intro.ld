/* The executable's image, linked at offset 0 of its own segment:
 *
 *   code | small data | stack | large tables | large zeroed data (not in the file)
 *
 * The code reaches a global that it addresses with no base register through a 16-bit
 * displacement, so everything up to the stack lies in the first 64 KB (a breach is a link
 * error). The large tables, which are always reached through a register, and the scroll
 * buffers lie past them and are reached through the 4 GB limits of flat real mode. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* Listed before the rest so that their sections are not taken by the wildcards below;
 * INSERT puts them after the stack. */
SECTIONS {
  .tables : {
    *(.data.LOGO .data.BALLS .rodata.FLIPTAB .rodata.PATTERNS)
  }
  .buffers (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss.SCROLLBUFFER1 .bss.SCROLLBUFFER2 .bss.SCROLLBUFFER3 .bss.SCROLLBUFFER4)
    . = ALIGN(16);
    __bss_end = .;
  }
}
INSERT AFTER .stack;

SECTIONS {
  . = 0;
  .text : {
    *(.text.start)
    *(.text .text.*)
  }
  .data : {
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)  /* small: zeroed in the file */
  }
  .stack : ALIGN(16) {
    . += 4096;
    __stack_top = .;
  }
  __image_end = ADDR(.tables) + SIZEOF(.tables);
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
