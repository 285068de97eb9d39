# The program of the unpacker's test (tests/dos/bochs-test.sh unpacker): its data follow it
# in the image, DATA_BYTES of them; it prints their FNV-1a hash as eight hex digits and ends
# with errorlevel 0. Packed, it shows what the unpacker made of the data.
        .code16
        .text
        .globl  _start
_start:
        jmp     main
data_bytes:
        .long   0                       # written in by the test's tool
main:   mov     %cs, %ax
        mov     %ax, %ds
        mov     data_bytes, %ecx
        mov     $data, %si
        mov     $0x811C9DC5, %edi
        jecxz   3f
1:      movzbl  (%si), %eax
        xorl    %eax, %edi
        imull   $0x01000193, %edi, %edi
        inc     %si
        jnz     2f
        mov     %ds, %ax                # the next 64 KB
        add     $0x1000, %ax
        mov     %ax, %ds
2:      dec     %ecx
        jnz     1b
3:      mov     %cs, %ax
        mov     %ax, %ds
        mov     $digits, %bx
        mov     $8, %cx
4:      rol     $4, %edi
        mov     %di, %ax
        and     $15, %ax
        add     $'0', %al
        cmp     $'9', %al
        jbe     5f
        add     $'A' - '9' - 1, %al
5:      mov     %al, (%bx)
        inc     %bx
        loop    4b
        mov     $digits, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
digits: .ascii  "00000000\r\n$"
data:
