# FLUSHKEYS.COM: reads every keystroke that waits in the BIOS keyboard buffer (interrupt
# 16h), so that the next program starts with an empty buffer.
        .code16
        .globl  _start
_start:
        mov     $0x01, %ah
        int     $0x16
        jz      1f
        mov     $0x00, %ah
        int     $0x16
        jmp     _start
1:      mov     $0x4C00, %ax
        int     $0x21
