# The executable's entry: checks the CPU, sets up flat real mode, the stack and the zeroed
# data, then runs START with CS = DS = ES = SS = the image's segment and GS = A000h.
#
# The loader starts here with CS:IP = image:0 and SS:SP = image:__stack_top. Up to the CPU
# checks only 8086 instructions are used, so that any PC gets the message.

        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es

        # An 8086 or 80186 keeps FLAGS bits 12-15 set whatever is written.
        pushf
        pop     %bx                     # the flags as the loader left them
        mov     %bx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lno386
        # An 80286 in real mode keeps bits 12-14 (IOPL, NT) clear.
        mov     %bx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %bx
        popf
        test    $0x7000, %ax
        jz      .Lno386

        # A 386 with the PE bit set runs this program in virtual-8086 mode.
        smsw    %ax
        test    $1, %al
        jnz     .Lvirtual

        # The top half of ESP is zero from here on: code that addresses the stack through
        # ESP and the SP that PUSH and POP use then name the same bytes.
        movzwl  %sp, %esp

        # The GDT's linear address, for LGDT.
        xor     %eax, %eax
        mov     %cs, %ax
        shl     $4, %eax
        add     $gdt, %eax
        mov     %eax, gdt_register + 2

        calll   flat_real_mode

        # The zeroed data past the file's end (ES is the image's segment).
        cld
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xor     %al, %al
        rep stosb %al, %es:(%edi)

        mov     $0xA000, %ax
        mov     %ax, %gs
        calll   _Z5STARTv               # START() ends the process itself

.Lno386:
        mov     $no386_message, %dx
        jmp     .Lrefuse
.Lvirtual:
        mov     $virtual_message, %dx
.Lrefuse:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

# flat_real_mode: gives DS, ES, FS and GS 4 GB limits, keeping their values. Real mode
# keeps a segment's limit when the segment register is loaded again, but a memory manager
# or a disk cache may reset it inside any DOS or BIOS call; so this runs after each one.
# Keeps every general register.
        .section .text.flat_real_mode, "ax", @progbits
        .globl  flat_real_mode
flat_real_mode:
        pushfl
        cli
        pushl   %eax
        push    %ds
        push    %es
        push    %fs
        push    %gs
        lgdtl   %cs:gdt_register
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     1f                      # into protected mode
1:      mov     $flat_selector, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %fs
        mov     %ax, %gs
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     2f                      # back in real mode
2:      pop     %gs                     # the real-mode values; the limits stay
        pop     %fs
        pop     %es
        pop     %ds
        popl    %eax
        popfl
        retl

        .section .rodata.start, "a", @progbits
no386_message:
        .ascii  "This intro needs a 386 or better.\r\n$"
virtual_message:
        .ascii  "This intro needs real mode: start it without EMM386 or Windows.\r\n$"

        .p2align 3
gdt:
        .quad   0                       # the null descriptor
        .set    flat_selector, . - gdt
        # Data, base 0, limit FFFFFh pages (4 GB), present, writable, 16-bit.
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00
        .set    gdt_size, . - gdt

        .section .data.start, "aw", @progbits
        .p2align 2
gdt_register:
        .word   gdt_size - 1
        .long   0                       # the linear base, filled in at start
