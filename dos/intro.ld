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
 * INSERT puts them after the stack, in the order listed. They are named by their globals'
 * names in demo/ and playrout/: each one's start and end are marked, and the link fails with
 * a line saying which is gone when a table or buffer is renamed or removed there (it would
 * otherwise go into the first 64 KB with the small data, or overflow it). */
SECTIONS {
  .tables : {
    __fliptab = .;      *(.rodata.FLIPTAB)    __fliptab_end = .;
    __logo = .;         *(.data.LOGO)         __logo_end = .;
    __balls = .;        *(.data.BALLS)        __balls_end = .;
    __patterns = .;     *(.rodata.PATTERNS)   __patterns_end = .;
  }
  .buffers (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    __scroll1 = .;      *(.bss.SCROLLBUFFER1) __scroll1_end = .;
    __scroll2 = .;      *(.bss.SCROLLBUFFER2) __scroll2_end = .;
    __scroll3 = .;      *(.bss.SCROLLBUFFER3) __scroll3_end = .;
    __scroll4 = .;      *(.bss.SCROLLBUFFER4) __scroll4_end = .;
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
  /* (dos/intro.ld names these: see the tables above.) */
  ASSERT(__logo_end > __logo, "dos/intro.ld: no section .data.LOGO: the table LOGO is gone from demo/; name its new section in dos/intro.ld")
  ASSERT(__balls_end > __balls, "dos/intro.ld: no section .data.BALLS: the table BALLS is gone from demo/; name its new section in dos/intro.ld")
  ASSERT(__fliptab_end > __fliptab, "dos/intro.ld: no section .rodata.FLIPTAB: the table FLIPTAB is gone from demo/; name its new section in dos/intro.ld")
  ASSERT(__patterns_end > __patterns, "dos/intro.ld: no section .rodata.PATTERNS: the table PATTERNS is gone from playrout/; name its new section in dos/intro.ld")
  ASSERT(__scroll1_end > __scroll1, "dos/intro.ld: no section .bss.SCROLLBUFFER1: the buffer is gone from demo/; name its new section in dos/intro.ld")
  ASSERT(__scroll2_end > __scroll2, "dos/intro.ld: no section .bss.SCROLLBUFFER2: the buffer is gone from demo/; name its new section in dos/intro.ld")
  ASSERT(__scroll3_end > __scroll3, "dos/intro.ld: no section .bss.SCROLLBUFFER3: the buffer is gone from demo/; name its new section in dos/intro.ld")
  ASSERT(__scroll4_end > __scroll4, "dos/intro.ld: no section .bss.SCROLLBUFFER4: the buffer is gone from demo/; name its new section in dos/intro.ld")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
