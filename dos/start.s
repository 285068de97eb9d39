# The executable's entry: checks the CPU and the video adapter, sets up flat real mode, the
# stack, the zeroed data and two interrupt vectors, then runs START with CS = DS = ES = SS =
# the image's segment and GS = A000h.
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
        # From an 80286 on, SMSW reads the machine status word. The PE bit set: this program
        # runs in virtual-8086 mode under a memory manager, which may give back FLAGS bits
        # 12-14 as they really are (clear) and so look like an 80286 below.
        smsw    %ax
        test    $1, %al
        jnz     .Lvirtual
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

        # A VGA answers the BIOS's display combination call (interrupt 10h, AX = 1A00h) with
        # AL = 1Ah and the active display in BL: 08h a colour, 07h a monochrome VGA display.
        # Older adapters leave AL as it was; the intro's ports and mode would not be there.
        mov     $0x1A00, %ax
        int     $0x10
        cmp     $0x1A, %al
        jne     .Lno_vga
        cmp     $0x08, %bl
        je      1f
        cmp     $0x07, %bl
        jne     .Lno_vga
1:
        # The top half of ESP is zero from here on: code that addresses the stack through
        # ESP and the SP that PUSH and POP use then name the same bytes.
        movzwl  %sp, %esp

        # The GDT's linear address, for LGDT.
        xor     %eax, %eax
        mov     %cs, %ax
        shl     $4, %eax
        add     $gdt, %eax
        mov     %eax, gdt_register + 2

        # Ctrl+C or Ctrl+Break with BREAK=ON ends a program inside any DOS call, by
        # interrupt 23h; the intro's DOS calls come before its graphics mode and after it,
        # so a break is taken and ignored: the intro ends as after any key, in text mode.
        # DOS puts the vector back itself when the program ends.
        mov     $0x2523, %ax
        mov     $ignore_break, %dx
        int     $0x21
        # Interrupt 0Dh is both IRQ 5 and the general protection fault that an access past a
        # segment's limit gives: a timer handler or a disk cache may reset the limits
        # inside a hardware interrupt, where no call of ours sets them up again.
        mov     $0x350D, %ax
        int     $0x21                   # ES:BX = the vector as it was
        mov     %bx, old_vector_0d
        mov     %es, old_vector_0d + 2
        mov     %ds, %ax
        mov     %ax, %es
        mov     $0x250D, %ax
        mov     $protection_fault, %dx
        int     $0x21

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
        jmp     .Lrefuse
.Lno_vga:
        mov     $no_vga_message, %dx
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

# ignore_break: interrupt 23h; returning with IRET has DOS carry on with its call.
        .section .text.ignore_break, "ax", @progbits
ignore_break:
        iret

# protection_fault: interrupt 0Dh. With IRQ 5 in service at the interrupt controller, it is
# the hardware interrupt and goes on to the vector as it was. Otherwise it is a general
# protection fault: the limits were reset, so flat real mode is set up again and the
# faulting instruction, whose CS:IP the fault pushed, runs again. The same CS:IP faulting
# again within one timer tick is a fault that the limits do not explain: it goes on to the
# vector as it was too.
        .section .text.protection_fault, "ax", @progbits
protection_fault:
        push    %ax
        mov     $0x0B, %al              # OCW3: read the in-service register
        outb    %al, $0x20
        inb     $0x20, %al
        mov     %al, %ah
        mov     $0x0A, %al              # OCW3: back to the request register
        outb    %al, $0x20
        test    $0x20, %ah
        pop     %ax
        jnz     .Lpass_on
        push    %bp
        mov     %sp, %bp
        push    %ds
        push    %ax
        push    %bx
        mov     $0x0040, %ax            # the BIOS's timer tick count at 0040h:006Ch
        mov     %ax, %ds
        mov     0x6C, %bx
        mov     2(%bp), %ax             # IP
        cmp     %cs:fault_ip, %ax
        jne     1f
        mov     4(%bp), %ax             # CS
        cmp     %cs:fault_cs, %ax
        jne     1f
        cmp     %cs:fault_tick, %bx
        je      .Lunexplained
1:      mov     2(%bp), %ax
        mov     %ax, %cs:fault_ip
        mov     4(%bp), %ax
        mov     %ax, %cs:fault_cs
        mov     %bx, %cs:fault_tick
        pop     %bx
        pop     %ax
        pop     %ds
        pop     %bp
        calll   flat_real_mode
        iret
.Lunexplained:
        pop     %bx
        pop     %ax
        pop     %ds
        pop     %bp
.Lpass_on:
        ljmp    *%cs:old_vector_0d

# restore_vectors: puts interrupt 0Dh back as it was, before the program ends. Keeps every
# general register.
        .section .text.restore_vectors, "ax", @progbits
        .globl  restore_vectors
restore_vectors:
        pushl   %eax
        pushl   %edx
        push    %ds
        mov     $0x250D, %ax
        lds     %cs:old_vector_0d, %dx
        int     $0x21
        pop     %ds
        popl    %edx
        popl    %eax
        calll   flat_real_mode
        retl

        .section .rodata.start, "a", @progbits
no386_message:
        .ascii  "This intro needs a 386 or better.\r\n$"
virtual_message:
        .ascii  "This intro needs real mode: start it without EMM386 or Windows.\r\n$"
no_vga_message:
        .ascii  "This intro needs a VGA.\r\n$"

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
old_vector_0d:
        .long   0                       # offset, segment
fault_ip:
        .word   0xFFFF                  # the last general protection fault's CS:IP and tick
fault_cs:
        .word   0
fault_tick:
        .word   0
