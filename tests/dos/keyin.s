# KEYIN.COM: puts an Enter key into the BIOS keyboard buffer (interrupt 16h, function 05h),
# so that the next program finds a key waiting.
        .code16
        .globl  _start
_start:
        mov     $0x05, %ah
        mov     $0x1C0D, %cx
        int     $0x16
        mov     $0x4C00, %ax
        int     $0x21
