# The QEMU test's virtual-8086 monitor, as a memory manager such as EMM386 is one: started by
# the boot sector (tests/dos/bochs-boot.s) at 0800h:0000h with INTRO.EXE at 4000h:0000h, it
# loads the executable as DOS would, switches to protected mode and runs it as a
# virtual-8086 task with IOPL 0, so that PUSHF, POPF, CLI, STI and INT n trap to the monitor,
# which carries them out. Everything it has to say goes to QEMU's debug console (port E9h) as
# lines that start with "monitor: "; it ends QEMU through the debug exit device (port F4h).
#
# The virtual FLAGS word that PUSHF gives back depends on KIND (from the assembler's command
# line, -defsym):
#   1  bits 12-15 as they really are in the task: IOPL 0, NT 0, bit 15 0, whatever POPF
#      wrote, as some memory managers do
#   2  bits 12-14 as POPF last wrote them, as a 386 in real mode keeps them
# Interrupt 21h: 09h print and 4Ch exit (the report "exit N", N in hex); any other call or
# interrupt, any other trapped instruction and any CPU exception end the run with a line
# that names it. Hardware interrupts stay masked.
#
# The executable's load module goes to PSP_SEGMENT + 10h, DS = ES = the PSP's segment, CS:IP
# and SS:SP from the header; it may have no relocations.
        .set    MONITOR_BASE, 0x8000    # 0800h:0000h
        .set    EXE_SEGMENT, 0x4000
        .set    PSP_SEGMENT, 0x1000
        .set    CODE_SELECTOR, 0x08     # base MONITOR_BASE: the monitor's own offsets
        .set    DATA_SELECTOR, 0x10     # base MONITOR_BASE, 4 GB
        .set    FLAT_SELECTOR, 0x18     # base 0, 4 GB
        .set    TSS_SELECTOR, 0x20
        .set    EXIT_PORT, 0xF4

        .code16
        .section .text, "ax", @progbits
        .globl  _start
_start:
        mov     %cs, %ax
        mov     %ax, %ds
        cld

        # The header.
        mov     $EXE_SEGMENT, %ax
        mov     %ax, %es
        cmpw    $0x5A4D, %es:0
        jne     .Lnot_mz
        cmpw    $0, %es:6
        jne     .Lnot_mz
        movzwl  %es:4, %eax             # pages of 512 bytes, the last one maybe partly used
        shll    $9, %eax
        movzwl  %es:2, %edx
        test    %edx, %edx
        jz      1f
        subl    $512, %eax
        addl    %edx, %eax
1:      movzwl  %es:8, %edx
        shll    $4, %edx
        subl    %edx, %eax              # the load module's bytes
        addl    $15, %eax
        shrl    $4, %eax                # ... in paragraphs

        # The module to its place, 32 KB at a time.
        mov     %ax, %dx
        mov     %es:8, %ax
        add     $EXE_SEGMENT, %ax       # from
        mov     $PSP_SEGMENT + 0x10, %bx  # to
.Lcopy:
        test    %dx, %dx
        jz      .Lcopied
        mov     $0x800, %cx
        cmp     %cx, %dx
        jae     1f
        mov     %dx, %cx
1:      sub     %cx, %dx
        push    %ds
        push    %cx
        mov     %ax, %ds
        mov     %bx, %es
        shl     $3, %cx
        xor     %si, %si
        xor     %di, %di
        rep movsw
        pop     %cx
        pop     %ds
        add     %cx, %ax
        add     %cx, %bx
        jmp     .Lcopy
.Lcopied:
        # The task's registers from the header.
        mov     $EXE_SEGMENT, %ax
        mov     %ax, %es
        movzwl  %es:0x0E, %eax
        add     $PSP_SEGMENT + 0x10, %ax
        mov     %eax, task_ss
        movzwl  %es:0x10, %eax
        mov     %eax, task_esp
        movzwl  %es:0x16, %eax
        add     $PSP_SEGMENT + 0x10, %ax
        mov     %eax, task_cs
        movzwl  %es:0x14, %eax
        mov     %eax, task_eip

        # The interrupt table: entry N goes to fault_N, the 13th (#GP) to the trap handler.
        mov     %ds, %ax
        mov     %ax, %es
        mov     $idt, %di
        mov     $fault_0, %bx
        xor     %cx, %cx
1:      mov     %bx, %ax
        cmp     $13, %cx
        jne     2f
        mov     $protection_fault, %ax
2:      stosw                           # offset 0-15
        mov     $CODE_SELECTOR, %ax
        stosw
        mov     $0x8E00, %ax            # a present 32-bit interrupt gate, DPL 0
        stosw
        xor     %ax, %ax
        stosw                           # offset 16-31
        add     $8, %bx
        inc     %cx
        cmp     $32, %cx
        jb      1b

        # The linear addresses in the GDT, the TSS's descriptor and the two table registers.
        movl    $MONITOR_BASE + gdt, gdt_register + 2
        movl    $MONITOR_BASE + idt, idt_register + 2
        movl    $MONITOR_BASE + tss, %eax
        mov     %ax, gdt + TSS_SELECTOR + 2
        shr     $16, %eax
        mov     %al, gdt + TSS_SELECTOR + 4
        mov     %ah, gdt + TSS_SELECTOR + 7
        movl    $stack_top, tss + 4     # ESP0
        movw    $DATA_SELECTOR, tss + 8 # SS0
        movw    $104, tss + 102         # no I/O permission map: all the task's I/O traps

        mov     $started, %si
        call    say16

        cli
        mov     $0xFF, %al              # no hardware interrupt
        outb    %al, $0x21
        outb    %al, $0xA1
        lgdtl   gdt_register
        lidtl   idt_register
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $CODE_SELECTOR, $protected

.Lnot_mz:
        mov     $not_mz, %si
        call    say16
        mov     $EXIT_PORT, %dx
        xor     %al, %al
        outb    %al, %dx
        cli
        hlt

# say16: the zero-ended line at DS:SI, "monitor: " first, in real mode.
say16:
        push    %si
        mov     $prefix, %si
        call    1f
        pop     %si
1:      lodsb
        test    %al, %al
        jz      2f
        outb    %al, $0xE9
        jmp     1b
2:      ret

        .code32
protected:
        mov     $DATA_SELECTOR, %ax
        mov     %ax, %ds
        mov     %ax, %ss
        mov     $stack_top, %esp
        mov     $FLAT_SELECTOR, %ax
        mov     %ax, %es
        mov     $TSS_SELECTOR, %ax
        ltr     %ax
        # Into the task: the frame of an IRET to virtual-8086 mode.
        pushl   $PSP_SEGMENT            # GS
        pushl   $PSP_SEGMENT            # FS
        pushl   $PSP_SEGMENT            # DS
        pushl   $PSP_SEGMENT            # ES
        pushl   task_ss
        pushl   task_esp
        pushl   $0x00020002             # VM, IOPL 0, IF clear (the task's IF is virtual)
        pushl   task_cs
        pushl   task_eip
        iretl

# The task's frame on the monitor's stack after PUSHAL in protected_fault.
        .set    T_EDX, 20
        .set    T_EAX, 28
        .set    T_EIP, 36
        .set    T_CS, 40
        .set    T_EFLAGS, 44
        .set    T_ESP, 48
        .set    T_SS, 52
        .set    T_DS, 60
        .set    ARITHMETIC, 0x0DD5      # CF, PF, AF, ZF, SF, TF, DF, OF

# protection_fault: the task's trapped instruction, at CS:IP.
protection_fault:
        pushal
        mov     %esp, %ebp
        call    monitor_segments
        movzwl  T_CS(%ebp), %esi
        shl     $4, %esi
        movzwl  T_EIP(%ebp), %eax
        add     %eax, %esi
        movzbl  %es:(%esi), %eax
        cmp     $0x9C, %al
        je      .Lpushf
        cmp     $0x9D, %al
        je      .Lpopf
        cmp     $0xFA, %al
        je      .Lcli
        cmp     $0xFB, %al
        je      .Lsti
        cmp     $0xCD, %al
        je      .Lint
        mov     $trapped_line, %esi
        call    say
        call    put_byte
        jmp     .Lat

.Lpushf:
        mov     T_EFLAGS(%ebp), %eax
        .if     KIND == 1
        and     $0xFDFF, %eax           # bits 12-15 as they are
        .else
        and     $0x0DFF, %eax
        or      virtual_nt_iopl, %ax    # bits 12-14 as written
        .endif
        or      virtual_if, %ax
        subw    $2, T_ESP(%ebp)
        call    task_stack
        mov     %ax, %es:(%esi)
        jmp     .Lnext1
.Lpopf:
        call    task_stack
        movzwl  %es:(%esi), %eax
        addw    $2, T_ESP(%ebp)
        mov     %ax, %dx
        and     $0x7000, %dx
        mov     %dx, virtual_nt_iopl
        mov     %ax, %dx
        and     $0x0200, %dx
        mov     %dx, virtual_if
        and     $ARITHMETIC, %eax
        andl    $~ARITHMETIC, T_EFLAGS(%ebp)
        or      %eax, T_EFLAGS(%ebp)
        jmp     .Lnext1
.Lcli:
        movw    $0, virtual_if
        jmp     .Lnext1
.Lsti:
        movw    $0x0200, virtual_if
.Lnext1:
        incw    T_EIP(%ebp)
.Lresume:
        popal
        add     $4, %esp                # the error code
        iretl

.Lint:
        movzbl  %es:1(%esi), %eax
        cmp     $0x21, %al
        jne     .Lunanswered
        movzbl  T_EAX + 1(%ebp), %eax   # AH
        cmp     $0x09, %al
        je      .Lprint
        cmp     $0x4C, %al
        je      .Lexit
        mov     $dos_line, %esi
        call    say
        call    put_byte
        jmp     .Lat
.Lunanswered:
        mov     $interrupt_line, %esi
        call    say
        call    put_byte
        jmp     .Lat
# 09h: the string at DS:DX up to "$", carriage returns left out.
.Lprint:
        mov     $printed_line, %esi
        call    say
        movzwl  T_DS(%ebp), %esi
        shl     $4, %esi
        movzwl  T_EDX(%ebp), %eax
        add     %eax, %esi
1:      mov     %es:(%esi), %al
        inc     %esi
        cmp     $'$', %al
        je      2f
        cmp     $'\r', %al
        je      1b
        outb    %al, $0xE9
        jmp     1b
2:      addw    $2, T_EIP(%ebp)
        jmp     .Lresume
# 4Ch: errorlevel AL.
.Lexit:
        mov     $exit_line, %esi
        call    say
        movzbl  T_EAX(%ebp), %eax
        call    put_byte
        call    newline
        jmp     end_run

# The task's CS:IP, then the run ends.
.Lat:
        mov     $at_line, %esi
        call    put_string
        movzwl  T_CS(%ebp), %eax
        call    put_word
        mov     $':', %al
        outb    %al, $0xE9
        movzwl  T_EIP(%ebp), %eax
        call    put_word
        call    newline
end_run:
        mov     $EXIT_PORT, %dx
        xor     %al, %al
        outb    %al, %dx
1:      hlt
        jmp     1b

# monitor_segments: DS the monitor's, ES flat: a trap from the task leaves both null.
monitor_segments:
        push    %eax
        mov     $DATA_SELECTOR, %ax
        mov     %ax, %ds
        mov     $FLAT_SELECTOR, %ax
        mov     %ax, %es
        pop     %eax
        ret

# task_stack: ESI = the linear address of the task's SS:SP.
task_stack:
        movzwl  T_SS(%ebp), %esi
        shl     $4, %esi
        push    %eax
        movzwl  T_ESP(%ebp), %eax
        add     %eax, %esi
        pop     %eax
        ret

# Any other exception: its number is on the stack.
fault_common:
        call    monitor_segments
        mov     $exception_line, %esi
        call    say
        pop     %eax
        call    put_byte
        call    newline
        jmp     end_run

# say: "monitor: " and the zero-ended string at DS:ESI. put_string: the string alone.
say:
        push    %esi
        mov     $prefix, %esi
        call    put_string
        pop     %esi
put_string:
        push    %eax
1:      lodsb
        test    %al, %al
        jz      2f
        outb    %al, $0xE9
        jmp     1b
2:      pop     %eax
        ret
# put_byte, put_word: AL, AX in hex. Keep all.
put_word:
        rol     $8, %ax
        call    put_byte
        rol     $8, %ax
put_byte:
        push    %eax
        push    %ecx
        mov     %al, %ah
        mov     $2, %ecx
1:      rol     $4, %ah
        mov     %ah, %al
        and     $15, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     2f
        add     $'A' - '9' - 1, %al
2:      outb    %al, $0xE9
        loop    1b
        pop     %ecx
        pop     %eax
        ret
newline:
        push    %eax
        mov     $'\n', %al
        outb    %al, $0xE9
        pop     %eax
        ret

# fault_0 ... fault_31: 8 bytes each.
        .p2align 3
fault_0:
        .set    n, 0
        .rept   32
        .p2align 3
        pushl   $n
        jmp     fault_common
        .set    n, n + 1
        .endr

        .section .rodata, "a", @progbits
prefix:         .asciz "monitor: "
started:        .asciz "starting INTRO.EXE in virtual-8086 mode\n"
not_mz:         .asciz "INTRO.EXE is not an MZ executable without relocations\n"
printed_line:   .asciz "printed: "
exit_line:      .asciz "exit "
trapped_line:   .asciz "trapped instruction not carried out: "
dos_line:       .asciz "interrupt 21h function not answered: "
interrupt_line: .asciz "interrupt not answered: "
exception_line: .asciz "exception "
at_line:        .asciz " at "

        .section .data, "aw", @progbits
        .p2align 3
gdt:
        .quad   0
        # CODE_SELECTOR: 32-bit code, base MONITOR_BASE, limit 4 GB.
        .byte   0xFF, 0xFF, 0x00, 0x80, 0x00, 0x9A, 0xCF, 0x00
        # DATA_SELECTOR: 32-bit data, base MONITOR_BASE, limit 4 GB.
        .byte   0xFF, 0xFF, 0x00, 0x80, 0x00, 0x92, 0xCF, 0x00
        # FLAT_SELECTOR: 32-bit data, base 0, limit 4 GB.
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0xCF, 0x00
        # TSS_SELECTOR: an available 32-bit TSS of 104 bytes; the base is filled in.
        .byte   103, 0x00, 0x00, 0x00, 0x00, 0x89, 0x00, 0x00
        .set    gdt_size, . - gdt
gdt_register:
        .word   gdt_size - 1
        .long   0
idt_register:
        .word   32 * 8 - 1
        .long   0
task_cs:        .long 0
task_eip:       .long 0
task_ss:        .long 0
task_esp:       .long 0
virtual_if:     .word 0
virtual_nt_iopl: .word 0
        .p2align 3
idt:            .fill 32 * 8, 1, 0
tss:            .fill 104, 1, 0
        .p2align 4
stack:          .fill 1024, 1, 0
stack_top:
