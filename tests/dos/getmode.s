# GETMODE.COM: ends with the BIOS's current video mode as its errorlevel (interrupt 10h,
# function 0Fh), so that a batch file can tell whether a program left text mode 3 behind.
        .code16
        .globl  _start
_start:
        mov     $0x0F, %ah
        int     $0x10
        mov     $0x4C, %ah
        int     $0x21
