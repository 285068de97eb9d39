# The Bochs test's resident "DOS services": started by the boot sector at 0800h:0000h with
# INTRO.EXE at 4000h:0000h and the font's bytes at 8000h:0000h, it loads the executable as
# DOS would and answers the few DOS functions the intro uses. Everything it has to say goes
# to Bochs's port E9h console as lines that start with "stub: ".
#
# The executable's load module goes to PSP_SEGMENT + 10h; DS = ES = the PSP's segment, CS:IP
# and SS:SP from the header. It may have no relocations. The memory the header asks for
# (the minimum allocation) follows its image; DOS blocks (48h) come from the rest, up to the
# font's copy.
#
# Interrupt 21h: 09h print (to E9h), 25h set and 35h get an interrupt vector, 48h allocate,
# 49h free, 3Dh open (only "VELTROK.FNT", from the copy in memory), 3Fh read, 3Eh close, 4Ch
# exit; anything else ends the run.
# Interrupt 16h: counts the key polls (01h) and, at the KEY_AFTER-th, puts an Enter key in
# the BIOS's buffer (05h); the BIOS answers every call.
# Interrupt 23h: the program's vector starts as the stub's own, which ends the program as
# DOS's ^C does (errorlevel 0, "ended by ^C"); at the exit the vector is put back from the
# PSP, as DOS does.
# Interrupts 00h, 06h, 0Ch and 0Dh: a CPU fault (divide, invalid opcode, stack fault,
# general protection) ends the run with its name and address; 0Ch and 0Dh are also IRQ 4 and
# 5, which go on to the BIOS while the interrupt controller has them in service.
#
# At exit it reports the errorlevel, the video mode (interrupt 10h, 0Fh), the key polls, the
# timer ticks from the first poll to the key (the frame rate) and from the key to the exit
# (the play-out), the DOS blocks still allocated and whether vector 0Dh is the stub's again,
# then ends Bochs (see shutdown).
#
# From the assembler's command line (-defsym):
#   EXE_BYTES, FONT_BYTES  the two files' sizes (FONT_BYTES 0: no font file)
#   KEY_AFTER              the key poll at which the key goes in (0: never)
#   RESET_LIMITS           1: inside every interrupt 21h and 16h call it answers, the stub
#                          gives DS, ES, FS and GS 64 KB limits again, as a memory manager
#                          that switches to protected mode and back may do
# and, each 0 when not given:
#   TICK_RESET             1: the same at every timer tick (interrupt 1Ch), inside the
#                          hardware interrupt, as a timer handler or a disk cache may do
#   BREAK_KEY              1: the key is Ctrl+Break with BREAK=ON: the BIOS's buffer gets
#                          0000h and the next interrupt 21h call but an exit first calls
#                          interrupt 23h, as DOS does ("break to the program")
#   DIRTY                  1: the memory past the load module is filled with A5h, not zeros
#                          (DOS does not clear it)
#   HIGH_ESP               1: the program starts with ESP's top half 5A5Ah
#   LOW_BLOCKS             1: the PSP at 2000h and the DOS blocks below it, from 1000h: the
#                          font's block lies below the image
#   HASH_POLL              N: at the N-th key poll, a hash of the VGA's four planes
#                          ("planes hash"), read through the graphics controller
#   TIME_BREAKS            1: a magic breakpoint (XCHG BX, BX) just before the program
#                          starts and at its first interrupt 21h call, where Bochs's
#                          debugger can read its count of instructions
#   FORCE_FLAGS            1: the program runs single-stepped up to its first interrupt 21h
#                          call, each word that PUSHF stores having bits 12-15 clear, as an
#                          80286 in real mode gives them; 2: with bits 12-15 set, as an 8086
        .code16
        .irp    name, TICK_RESET, BREAK_KEY, DIRTY, HIGH_ESP, LOW_BLOCKS, HASH_POLL, FORCE_FLAGS, TIME_BREAKS
        .ifndef \name
        .set    \name, 0
        .endif
        .endr
        .set    STUB_SEGMENT, 0x0800
        .set    EXE_SEGMENT, 0x4000
        .set    FONT_SEGMENT, 0x8000
        .if     LOW_BLOCKS
        .set    PSP_SEGMENT, 0x2000
        .set    LOW_ARENA, 0x1000
        .else
        .set    PSP_SEGMENT, 0x1000
        .endif
        .set    FONT_HANDLE, 5
        .set    BLOCKS, 8

        .section .text, "ax", @progbits
        .globl  _start
_start:
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cld
        mov     $hello, %si
        call    say

        # The header.
        mov     $EXE_SEGMENT, %ax
        mov     %ax, %es
        cmpw    $0x5A4D, %es:0
        jne     .Lnot_mz
        cmpw    $0, %es:6
        jne     .Lrelocations
        movzwl  %es:4, %eax             # pages of 512 bytes, the last one maybe partly used
        shll    $9, %eax
        movzwl  %es:2, %edx
        test    %edx, %edx
        jz      1f
        subl    $512, %eax
        addl    %edx, %eax              # EAX = the file's size
1:      cmpl    $EXE_BYTES, %eax
        ja      .Lnot_mz                # more than the floppy held
        movzwl  %es:8, %edx             # the header's size in paragraphs
        shll    $4, %edx
        subl    %edx, %eax
        jb      .Lnot_mz                # EAX = the load module's size

        # The load module's paragraphs, then the minimum allocation after them.
        addl    $15, %eax
        shrl    $4, %eax
        mov     %ax, module_paragraphs
        add     %es:0x0A, %ax
        add     $PSP_SEGMENT + 0x10, %ax
        mov     %ax, program_end
        cmp     $EXE_SEGMENT, %ax
        ja      .Ltoo_large             # it would overwrite the file it comes from
        .if     LOW_BLOCKS
        movw    $LOW_ARENA, arena_start
        movw    $PSP_SEGMENT, arena_end
        .else
        mov     %ax, arena_start        # the blocks come from the rest
        movw    $FONT_SEGMENT, arena_end
        .endif

        # The module to its place, 32 KB at a time (the header's size is a multiple of 16).
        mov     %es:8, %ax
        add     $EXE_SEGMENT, %ax       # from
        mov     $PSP_SEGMENT + 0x10, %bx  # to
        mov     module_paragraphs, %dx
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
        shl     $3, %cx                 # paragraphs to words
        xor     %si, %si
        xor     %di, %di
        rep movsw
        pop     %cx
        pop     %ds
        add     %cx, %ax
        add     %cx, %bx
        jmp     .Lcopy
.Lcopied:
        # The memory after it: the minimum allocation, zeroed (or not).
        mov     $EXE_SEGMENT, %ax
        mov     %ax, %es
        mov     %es:0x0A, %dx
.Lzero:
        test    %dx, %dx
        jz      .Lzeroed
        mov     $0x800, %cx
        cmp     %cx, %dx
        jae     1f
        mov     %dx, %cx
1:      sub     %cx, %dx
        mov     %bx, %es
        add     %cx, %bx
        shl     $3, %cx
        xor     %di, %di
        .if     DIRTY
        mov     $0xA5A5, %ax
        .else
        xor     %ax, %ax
        .endif
        rep stosw
        jmp     .Lzero
.Lzeroed:

        # The program segment prefix: INT 20h, the end of the program's memory, no
        # environment, an empty command tail.
        mov     $PSP_SEGMENT, %ax
        mov     %ax, %es
        xor     %di, %di
        mov     $128, %cx
        xor     %ax, %ax
        rep stosw
        movw    $0x20CD, %es:0
        mov     program_end, %ax
        mov     %ax, %es:2
        movw    $break_exit, %es:0x0E   # the program's interrupt 23h, as DOS keeps it
        movw    $STUB_SEGMENT, %es:0x10
        movw    $0x0D00, %es:0x80

        # The vectors.
        xor     %ax, %ax
        mov     %ax, %es
        cli
        mov     %es:0x16 * 4, %eax
        mov     %eax, bios_keyboard
        mov     %es:0x0C * 4, %eax
        mov     %eax, bios_irq4
        mov     %es:0x0D * 4, %eax
        mov     %eax, bios_irq5
        mov     %es:0x1C * 4, %eax
        mov     %eax, bios_tick
        movw    $break_exit, %es:0x23 * 4
        movw    $single_step, %es:0x01 * 4
        .if     TICK_RESET
        movw    $timer_tick, %es:0x1C * 4
        movw    $STUB_SEGMENT, %es:0x1C * 4 + 2
        .endif
        movw    $dos_services, %es:0x21 * 4
        movw    $keyboard, %es:0x16 * 4
        movw    $divide_error, %es:0x00 * 4
        movw    $invalid_opcode, %es:0x06 * 4
        movw    $stack_fault, %es:0x0C * 4
        movw    $protection_fault, %es:0x0D * 4
        mov     $STUB_SEGMENT, %ax
        mov     %ax, %es:0x21 * 4 + 2
        mov     %ax, %es:0x16 * 4 + 2
        mov     %ax, %es:0x00 * 4 + 2
        mov     %ax, %es:0x06 * 4 + 2
        mov     %ax, %es:0x0C * 4 + 2
        mov     %ax, %es:0x0D * 4 + 2
        mov     %ax, %es:0x23 * 4 + 2
        mov     %ax, %es:0x01 * 4 + 2

        # The GDT's linear address, for LGDT.
        xor     %eax, %eax
        mov     %cs, %ax
        shl     $4, %eax
        add     $gdt, %eax
        mov     %eax, gdt_register + 2

        mov     $started, %si
        call    say

        # Real mode's limits, whatever the BIOS left, then the program.
        mov     $EXE_SEGMENT, %ax
        mov     %ax, %es
        mov     %es:0x0E, %ax
        add     $PSP_SEGMENT + 0x10, %ax
        mov     %es:0x10, %dx           # SP
        mov     %es:0x16, %bx
        add     $PSP_SEGMENT + 0x10, %bx
        mov     %es:0x14, %cx           # IP
        mov     %ax, %ss
        .if     HIGH_ESP
        mov     $0x5A5A, %ax
        shl     $16, %eax
        mov     %dx, %ax
        mov     %eax, %esp
        .else
        mov     %dx, %sp
        .endif
        mov     $PSP_SEGMENT, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %fs
        mov     %ax, %gs
        call    real_mode_limits
        .if     FORCE_FLAGS
        mov     %bx, %cs:step_cs        # the first instruction's address
        mov     %cx, %cs:step_ip
        pushw   $0x0302                 # IF and TF: a trap after every instruction
        .else
        pushw   $0x0202
        .endif
        push    %bx
        push    %cx
        xor     %eax, %eax
        xor     %ebx, %ebx
        xor     %ecx, %ecx
        xor     %edx, %edx
        xor     %esi, %esi
        xor     %edi, %edi
        xor     %ebp, %ebp
        .if     TIME_BREAKS
        xchg    %bx, %bx
        .endif
        iret

.Lnot_mz:
        mov     $not_mz, %si
        jmp     fail
.Lrelocations:
        mov     $relocations, %si
        jmp     fail
.Ltoo_large:
        mov     $too_large, %si
        jmp     fail

# fail: says the line at CS:SI and ends the run.
fail:
        call    say
        jmp     shutdown

# shutdown: ends Bochs: XCHG BX, BX stops a Bochs that has its debugger and the magic
# breakpoint on (the debugger then reads "quit"), the shutdown port ends any other; halts
# where neither exists.
shutdown:
        cli
        xchg    %bx, %bx
        mov     $shutdown_word, %si
        mov     $0x8900, %dx
1:      lodsb   %cs:(%si), %al
        test    %al, %al
        jz      2f
        outb    %al, %dx
        jmp     1b
2:      hlt
        jmp     2b

# say: writes the zero-ended line at CS:SI to E9h, "stub: " first. Keeps all but SI.
say:
        push    %ax
        push    %si
        mov     $prefix, %si
        call    put_string
        pop     %si
        call    put_string
        pop     %ax
        ret
put_string:
1:      lodsb   %cs:(%si), %al
        test    %al, %al
        jz      2f
        outb    %al, $0xE9
        jmp     1b
2:      ret

# put_hex: writes AX as four hex digits. put_decimal: writes AX in decimal. Keep all.
put_hex:
        push    %ax
        push    %bx
        push    %cx
        mov     %ax, %bx
        mov     $4, %cx
1:      rol     $4, %bx
        mov     %bl, %al
        and     $15, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     2f
        add     $'A' - '9' - 1, %al
2:      outb    %al, $0xE9
        loop    1b
        pop     %cx
        pop     %bx
        pop     %ax
        ret
put_decimal:
        push    %ax
        push    %cx
        push    %dx
        push    %bx
        mov     $10, %bx
        xor     %cx, %cx
1:      xor     %dx, %dx
        div     %bx
        push    %dx
        inc     %cx
        test    %ax, %ax
        jnz     1b
2:      pop     %ax
        add     $'0', %al
        outb    %al, $0xE9
        loop    2b
        pop     %bx
        pop     %dx
        pop     %cx
        pop     %ax
        ret
newline:
        push    %ax
        mov     $'\n', %al
        outb    %al, $0xE9
        pop     %ax
        ret

# real_mode_limits: gives DS, ES, FS and GS 64 KB limits, keeping their values: into
# protected mode, a 64 KB data descriptor into each, and back. Keeps every register and the
# flags.
real_mode_limits:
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
        jmp     1f
1:      mov     $data_selector, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %fs
        mov     %ax, %gs
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     2f
2:      pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popl    %eax
        popfl
        ret

# The end of every call the stub answers: the limits as a memory manager may leave them.
after_call:
        .if     RESET_LIMITS
        call    real_mode_limits
        .endif
        ret

# ---- Interrupt 21h ----
# On entry [BP+2] = IP, [BP+4] = CS, [BP+6] = the caller's flags (after PUSH BP).
        .set    CARRY, 1
dos_services:
        .if     TIME_BREAKS
        cmpb    $0, %cs:dos_called
        jne     1f
        movb    $1, %cs:dos_called
        xchg    %bx, %bx
1:
        .endif
        push    %bp
        mov     %sp, %bp
        .if     FORCE_FLAGS
        andw    $~0x100, 6(%bp)         # the single steps end here
        .endif
        .if     BREAK_KEY
        # With BREAK=ON, DOS calls interrupt 23h for a pending break, with the caller's
        # registers, before the function; on an IRET it carries on with the function.
        cmp     $0x4C, %ah
        je      1f
        cmpb    $0, %cs:break_pending
        je      1f
        movb    $0, %cs:break_pending
        push    %si
        mov     $break_line, %si
        call    say
        pop     %si
        pop     %bp
        int     $0x23
        push    %bp
        mov     %sp, %bp
1:
        .endif
        andw    $~CARRY, 6(%bp)
        cmp     $0x09, %ah
        je      dos_print
        cmp     $0x25, %ah
        je      dos_set_vector
        cmp     $0x35, %ah
        je      dos_get_vector
        cmp     $0x48, %ah
        je      dos_allocate
        cmp     $0x49, %ah
        je      dos_free
        cmp     $0x3D, %ah
        je      dos_open
        cmp     $0x3F, %ah
        je      dos_read
        cmp     $0x3E, %ah
        je      dos_close
        cmp     $0x4C, %ah
        je      dos_exit
        mov     $unanswered, %si
        call    say
        mov     %ah, %al
        xor     %ah, %ah
        call    put_hex
        call    newline
        jmp     shutdown

dos_error:                              # AX = the error code
        orw     $CARRY, 6(%bp)
dos_return:
        call    after_call
        pop     %bp
        iret

# 09h: the string at DS:DX up to "$".
dos_print:
        push    %si
        push    %ax
        mov     $printed, %si
        call    say
        mov     %dx, %si
1:      lodsb
        cmp     $'$', %al
        je      2f
        cmp     $'\r', %al
        je      1b
        outb    %al, $0xE9
        jmp     1b
2:      pop     %ax
        pop     %si
        jmp     dos_return

# 25h: vector AL = DS:DX.
dos_set_vector:
        push    %es
        push    %bx
        xor     %bx, %bx
        mov     %bx, %es
        mov     %al, %bl
        shl     $2, %bx
        cli
        mov     %dx, %es:(%bx)
        mov     %ds, %es:2(%bx)
        pop     %bx
        pop     %es
        jmp     dos_return

# 35h: ES:BX = vector AL.
dos_get_vector:
        push    %ax
        xor     %bx, %bx
        mov     %bx, %es
        mov     %al, %bl
        shl     $2, %bx
        les     %es:(%bx), %bx
        pop     %ax
        jmp     dos_return

# The block table: BLOCKS pairs of (segment, paragraphs); segment 0 is a free entry.
# 48h: BX paragraphs; AX = the block's segment. The lowest place in the arena that no
# block overlaps. Fails with 8 (not enough memory) and BX = 0, where DOS would give the
# largest free block's size: the intro does not use it.
dos_allocate:
        push    %si
        push    %cx
        push    %dx
        push    %di
        mov     %cs:arena_start, %dx    # the candidate
.Lfit:
        mov     %dx, %ax
        add     %bx, %ax                # its end
        jc      .Lno_memory
        cmp     %cs:arena_end, %ax
        ja      .Lno_memory
        xor     %si, %si
        mov     $-1, %di                # a free entry
.Loverlap:
        mov     %cs:blocks(%si), %cx
        test    %cx, %cx
        jnz     1f
        mov     %si, %di
        jmp     2f
1:      cmp     %cx, %ax                # candidate end <= block start: no overlap
        jbe     2f
        add     %cs:blocks + 2(%si), %cx
        cmp     %cx, %dx                # block end <= candidate start: no overlap
        jae     2f
        mov     %cx, %dx                # past this block, and check all again
        jmp     .Lfit
2:      add     $4, %si
        cmp     $BLOCKS * 4, %si
        jb      .Loverlap
        cmp     $-1, %di
        je      .Lno_memory
        mov     %dx, %cs:blocks(%di)
        mov     %bx, %cs:blocks + 2(%di)
        mov     %dx, %ax
        pop     %di
        pop     %dx
        pop     %cx
        pop     %si
        jmp     dos_return
.Lno_memory:
        pop     %di
        pop     %dx
        pop     %cx
        pop     %si
        xor     %bx, %bx
        mov     $8, %ax
        jmp     dos_error

# 49h: the block at ES. Fails with 9 (not a block).
dos_free:
        push    %si
        push    %cx
        mov     %es, %cx
        xor     %si, %si
1:      cmp     %cx, %cs:blocks(%si)
        je      2f
        add     $4, %si
        cmp     $BLOCKS * 4, %si
        jb      1b
        pop     %cx
        pop     %si
        mov     $9, %ax
        jmp     dos_error
2:      movw    $0, %cs:blocks(%si)
        pop     %cx
        pop     %si
        jmp     dos_return

# 3Dh: the ASCIIZ name at DS:DX, in any case; only the font exists. AX = the handle. Fails
# with 2 (not found) or 4 (no handle left: the font is open already).
dos_open:
        push    %si
        push    %di
        mov     %dx, %si
        mov     $font_name, %di
1:      lodsb
        cmp     $'a', %al
        jb      2f
        cmp     $'z', %al
        ja      2f
        sub     $'a' - 'A', %al
2:      cmp     %cs:(%di), %al
        jne     .Lnot_found
        inc     %di
        test    %al, %al
        jnz     1b
        pop     %di
        pop     %si
        .if     FONT_BYTES == 0
        mov     $2, %ax
        jmp     dos_error
        .else
        cmpb    $0, %cs:font_open
        jne     .Lno_handle
        movb    $1, %cs:font_open
        movl    $0, %cs:font_position
        mov     $FONT_HANDLE, %ax
        jmp     dos_return
        .endif
.Lnot_found:
        pop     %di
        pop     %si
        mov     $2, %ax
        jmp     dos_error
.Lno_handle:
        mov     $4, %ax
        jmp     dos_error

# font_handle_check: ZF set when BX is the open font's handle.
font_handle_check:
        cmp     $FONT_HANDLE, %bx
        jne     1f
        cmpb    $1, %cs:font_open
1:      ret

# 3Fh: CX bytes from handle BX to DS:DX; AX = the bytes read. Fails with 6 (bad handle).
dos_read:
        call    font_handle_check
        jne     .Lbad_handle
        pushl   %eax
        pushl   %esi
        pushl   %edi
        pushl   %ecx
        push    %ds
        push    %es
        movl    $FONT_BYTES, %eax       # what is left of the file
        subl    %cs:font_position, %eax
        movzwl  %cx, %ecx
        cmpl    %ecx, %eax
        jae     1f
        movl    %eax, %ecx
1:      mov     %cx, %cs:read_count
        # The destination and the source as linear addresses; copied in pieces that keep
        # both offsets below 64 KB.
        xor     %edi, %edi
        mov     %ds, %di
        shll    $4, %edi
        movzwl  %dx, %eax
        addl    %eax, %edi
        movl    %cs:font_position, %esi
        addl    $FONT_SEGMENT << 4, %esi
        addl    %ecx, %cs:font_position
.Lpiece:
        jecxz   .Lread_done
        pushl   %ecx
        cmpl    $0x8000, %ecx
        jbe     2f
        movl    $0x8000, %ecx
2:      pushl   %esi
        pushl   %edi
        movl    %esi, %eax
        shrl    $4, %eax
        mov     %ax, %ds
        andl    $15, %esi
        movl    %edi, %eax
        shrl    $4, %eax
        mov     %ax, %es
        andl    $15, %edi
        movl    %ecx, %eax              # the piece's size
        rep movsb
        popl    %edi
        popl    %esi
        addl    %eax, %esi
        addl    %eax, %edi
        popl    %ecx
        subl    %eax, %ecx
        jmp     .Lpiece
.Lread_done:
        pop     %es
        pop     %ds
        popl    %ecx
        popl    %edi
        popl    %esi
        popl    %eax
        mov     %cs:read_count, %ax
        jmp     dos_return
.Lbad_handle:
        mov     $6, %ax
        jmp     dos_error

# 3Eh: closes handle BX. Fails with 6 (bad handle).
dos_close:
        call    font_handle_check
        jne     .Lbad_handle
        movb    $0, %cs:font_open
        jmp     dos_return

# The stub's own interrupt 23h, as DOS's default: the program ends, errorlevel 0.
break_exit:
        mov     $ended_line, %si
        call    say
        xor     %al, %al
# 4Ch: ends with errorlevel AL: the report, then Bochs ends.
dos_exit:
        mov     %cs, %bx
        mov     %bx, %ds
        mov     %al, %bl
        mov     $exit_line, %si
        call    say
        xor     %ax, %ax
        mov     %bl, %al
        call    put_decimal
        call    newline
        mov     $0x0F, %ah              # the video mode
        int     $0x10
        xor     %ah, %ah
        mov     $mode_line, %si
        call    say
        call    put_decimal
        call    newline
        mov     $polls_line, %si
        call    say
        mov     key_polls, %ax
        call    put_decimal
        call    newline
        mov     $ticks_line, %si        # from the first key poll to the key
        call    say
        mov     key_ticks, %ax
        sub     first_poll_ticks, %ax
        call    put_decimal
        call    newline
        mov     $playout_line, %si      # from the key to the exit
        call    say
        call    ticks
        sub     key_ticks, %ax
        call    put_decimal
        call    newline
        xor     %ax, %ax                # the blocks left allocated
        xor     %si, %si
1:      cmpw    $0, blocks(%si)
        je      2f
        inc     %ax
2:      add     $4, %si
        cmp     $BLOCKS * 4, %si
        jb      1b
        mov     $blocks_line, %si
        call    say
        call    put_decimal
        call    newline
        # The vectors: 0Dh as the program found it; 23h back from the PSP, as DOS does.
        xor     %ax, %ax
        mov     %ax, %es
        mov     $vector_0d_line, %si
        call    say
        mov     $restored, %si
        cmpw    $protection_fault, %es:0x0D * 4
        jne     1f
        cmpw    $STUB_SEGMENT, %es:0x0D * 4 + 2
        je      2f
1:      mov     $not_restored, %si
2:      call    put_string
        mov     $PSP_SEGMENT, %ax
        mov     %ax, %fs
        mov     %fs:0x0E, %eax
        mov     %eax, %es:0x23 * 4
        mov     $end_line, %si
        call    say
        jmp     shutdown

# ---- Interrupt 16h ----
# ticks: AX = the low word of the BIOS's timer tick count (18.2 a second), at 0040h:006Ch.
ticks:
        push    %ds
        pushw   $0x0040
        pop     %ds
        mov     0x6C, %ax
        pop     %ds
        ret

keyboard:
        push    %bp
        mov     %sp, %bp
        cmp     $0x01, %ah
        jne     .Lbios
        incw    %cs:key_polls
        cmpw    $1, %cs:key_polls
        jne     1f
        push    %ax
        call    ticks
        mov     %ax, %cs:first_poll_ticks
        pop     %ax
1:
        .if     HASH_POLL
        cmpw    $HASH_POLL, %cs:key_polls
        jne     1f
        call    hash_planes
1:
        .endif
        .if     KEY_AFTER
        cmpw    $KEY_AFTER, %cs:key_polls
        jne     .Lbios
        push    %ax
        call    ticks
        mov     %ax, %cs:key_ticks
        pop     %ax
        push    %ax
        push    %cx
        mov     $0x05, %ah
        .if     BREAK_KEY
        xor     %cx, %cx                # Ctrl+Break, as the BIOS's interrupt 1Bh leaves it
        movb    $1, %cs:break_pending
        .else
        mov     $0x1C0D, %cx            # Enter
        .endif
        pushf
        lcall   *%cs:bios_keyboard
        pop     %cx
        pop     %ax
        push    %si
        mov     $key_line, %si
        call    say
        pop     %si
        .endif
.Lbios:
        pushf
        lcall   *%cs:bios_keyboard
        # The BIOS's answer in the flags goes back to the caller.
        pushf
        push    %ax
        mov     -2(%bp), %ax
        and     $0x08D5, %ax            # OF, SF, ZF, AF, PF, CF
        andw    $~0x08D5, 6(%bp)
        or      %ax, 6(%bp)
        pop     %ax
        add     $2, %sp
        call    after_call
        pop     %bp
        iret

# hash_planes: reports a hash of the 4 x 64 KB of the VGA's planes ("planes hash"), each
# read through the graphics controller's read map; its registers are put back. Keeps all.
hash_planes:
        pushal
        push    %ds
        mov     $0x3CE, %dx
        inb     %dx, %al
        mov     %al, %bh                # the graphics controller's index
        mov     $4, %al
        outb    %al, %dx
        inc     %dx
        inb     %dx, %al
        mov     %al, %bl                # its read map
        mov     $0xA000, %ax
        mov     %ax, %ds
        mov     $0x811C9DC5, %edi       # FNV-1a
        xor     %cl, %cl
1:      mov     %cl, %al
        outb    %al, %dx
        xor     %si, %si
2:      movzbl  (%si), %eax
        xorl    %eax, %edi
        imull   $0x01000193, %edi, %edi
        inc     %si
        jnz     2b
        inc     %cl
        cmp     $4, %cl
        jb      1b
        mov     %bl, %al
        outb    %al, %dx
        dec     %dx
        mov     %bh, %al
        outb    %al, %dx
        pop     %ds
        mov     $hash_line, %si
        call    say
        mov     %edi, %eax
        shr     $16, %eax
        call    put_hex
        mov     %di, %ax
        call    put_hex
        call    newline
        popal
        ret

# ---- The timer ----
# Interrupt 1Ch with TICK_RESET: the limits reset inside the hardware interrupt.
timer_tick:
        call    real_mode_limits
        ljmp    *%cs:bios_tick

# ---- The single steps of FORCE_FLAGS ----
# Interrupt 01h after each of the program's instructions; the one just done began at
# step_cs:step_ip. After a PUSHF (9Ch), the word it stored, above the trap's IP, CS and
# flags, gets bits 12-15 as an 80286 or an 8086 gives them.
single_step:
        push    %bp
        mov     %sp, %bp
        push    %ds
        push    %si
        lds     %cs:step_ip, %si
        cmpb    $0x9C, (%si)
        jne     1f
        .if     FORCE_FLAGS == 1
        andw    $0x0FFF, 8(%bp)
        .else
        orw     $0xF000, 8(%bp)
        .endif
1:      mov     2(%bp), %si
        mov     %si, %cs:step_ip
        mov     4(%bp), %si
        mov     %si, %cs:step_cs
        pop     %si
        pop     %ds
        pop     %bp
        iret

# ---- Faults ----
divide_error:
        mov     $divide_line, %si
        jmp     fault
invalid_opcode:
        mov     $opcode_line, %si
        jmp     fault
stack_fault:
        push    %ax
        mov     $0x0B, %al              # the interrupt controller's in-service register
        outb    %al, $0x20
        inb     $0x20, %al
        test    $0x10, %al
        pop     %ax
        jz      1f
        ljmp    *%cs:bios_irq4
1:      mov     $stack_line, %si
        jmp     fault
protection_fault:
        push    %ax
        mov     $0x0B, %al
        outb    %al, $0x20
        inb     $0x20, %al
        test    $0x20, %al
        pop     %ax
        jz      1f
        ljmp    *%cs:bios_irq5
1:      mov     $protection_line, %si
# fault: the fault named at CS:SI, at the CS:IP on the stack; the run ends.
fault:
        mov     %sp, %bp
        call    say
        mov     2(%bp), %ax
        call    put_hex
        mov     $':', %al
        outb    %al, $0xE9
        mov     (%bp), %ax
        call    put_hex
        call    newline
        jmp     shutdown

        .section .rodata, "a", @progbits
prefix:         .asciz "stub: "
hello:          .asciz "loading INTRO.EXE\n"
started:        .asciz "starting INTRO.EXE\n"
not_mz:         .asciz "INTRO.EXE is not an MZ executable that fits\n"
relocations:    .asciz "INTRO.EXE has relocations\n"
too_large:      .asciz "INTRO.EXE needs more memory than the stub has below 4000h:0000h\n"
unanswered:     .asciz "interrupt 21h function not answered: "
printed:        .asciz "printed: "
exit_line:      .asciz "exit "
mode_line:      .asciz "mode "
polls_line:     .asciz "key polls "
blocks_line:    .asciz "blocks left "
ticks_line:     .asciz "poll ticks "
playout_line:   .asciz "play-out ticks "
end_line:       .asciz "end\n"
key_line:       .asciz "key in\n"
break_line:     .asciz "break to the program\n"
ended_line:     .asciz "ended by ^C\n"
hash_line:      .asciz "planes hash "
vector_0d_line: .asciz "vector 0Dh "
restored:       .asciz "restored\n"
not_restored:   .asciz "not restored\n"
divide_line:    .asciz "FAULT divide error at "
opcode_line:    .asciz "FAULT invalid opcode at "
stack_line:     .asciz "FAULT stack fault (#SS) at "
protection_line: .asciz "FAULT general protection (#GP) at "
font_name:      .asciz "VELTROK.FNT"
shutdown_word:  .asciz "Shutdown"

        .p2align 3
gdt:
        .quad   0
        .set    data_selector, . - gdt
        # Data, base 0, limit FFFFh bytes, present, writable, 16-bit.
        .byte   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x00, 0x00
        .set    gdt_size, . - gdt

        .section .data, "aw", @progbits
        .p2align 2
gdt_register:
        .word   gdt_size - 1
        .long   0
bios_keyboard:  .long 0
bios_irq4:      .long 0
bios_irq5:      .long 0
bios_tick:      .long 0
step_ip:        .word 0
step_cs:        .word 0
program_end:    .word 0
arena_end:      .word 0
break_pending:  .byte 0
        .p2align 1
font_position:  .long 0
arena_start:    .word 0
module_paragraphs: .word 0
key_polls:      .word 0
read_count:     .word 0
first_poll_ticks: .word 0
dos_called:     .byte 0
key_ticks:      .word 0
font_open:      .byte 0
        .p2align 1
blocks:         .fill BLOCKS * 4, 1, 0
