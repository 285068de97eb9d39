# The packed executable's first code (tools/dospack writes it): unpacks the program's image
# where DOS loaded the packed one, then starts it as DOS would have started the unpacked
# executable. The stream's format is described in tools/dospack/pack.h.
#
# The load module is this code, its parameter block (the packer fills it in) and the
# stream. It first moves itself and the stream up, past the end of the program's image, and
# goes on in the copy; the image is then written from the module's start upwards, with the
# Huffman tables and a small stack past the copy's end.
#
# Up to the check of the processor only 8086 instructions are used, so that any PC gets
# the program's message; a PC without a 386 gets it from here, since the program cannot be
# unpacked there. (In virtual-8086 mode the processor is a 386 or better; the program
# itself then refuses to run.)

        .code16
        .set    MAIN_SYMBOLS, 287       # 257 + the length slots
        .set    REPS, 3                 # the last offsets a match may name again
        .set    OFFSET_SYMBOLS, 39      # REPS + the offset slots
        .set    ALIGN_BITS, 4
        .set    ALIGN_SYMBOLS, 16
        .set    LENGTH_SYMBOLS, 19      # the code lengths' own alphabet
        .set    PEEK, 9                 # codes up to 9 bits long are looked up at once
        .set    SCRATCH, 5888           # past the copy: the code lengths, the tables, a stack
# A table: 2^PEEK words (for each 9 bits to come: the code's length x 4096 + its symbol,
# or 0 for a longer code), then for each length L from 1 to 15 the limit (the first code
# longer than L, cut to L bits) and the place of code 0 of length L's symbol (from which
# code v's symbol is at 2v on), then the symbols in code order.
        .set    LIMITS, 2 << PEEK
        .set    SYMBOLS, LIMITS + 60
        .set    LENGTHS, 0
        .set    ALL_LENGTHS, MAIN_SYMBOLS + OFFSET_SYMBOLS + ALIGN_SYMBOLS
        .set    LENGTH_LENGTHS, LENGTHS + ALL_LENGTHS + 2
        .set    LENGTH_TABLE, LENGTH_LENGTHS + LENGTH_SYMBOLS + 1
        .set    MAIN_TABLE, LENGTH_TABLE + SYMBOLS + 2 * LENGTH_SYMBOLS
        .set    OFFSET_TABLE, MAIN_TABLE + SYMBOLS + 2 * MAIN_SYMBOLS
        .set    ALIGN_TABLE, OFFSET_TABLE + SYMBOLS + 2 * OFFSET_SYMBOLS
        .set    TABLES_END, ALIGN_TABLE + SYMBOLS + 2 * ALIGN_SYMBOLS
        .if     (LENGTH_TABLE | MAIN_TABLE) & 1
        .error  "the tables must lie on words"
        .endif
        .if     TABLES_END + 256 > SCRATCH
        .error  "no room for the stack"
        .endif

        .text
        .globl  _start
_start:
        # DOS: CS = the module's segment, DS = ES = the program segment prefix; AX as DOS
        # gave it is kept in DX for the program (the CPU check leaves DX alone).
        mov     %ax, %dx
        # An 8086 or 80186 keeps FLAGS bits 12-15 set whatever is written.
        pushf
        pop     %bx
        mov     %bx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      no386
        # A 286 or better: in virtual-8086 mode (the PE bit set) a 386 or better.
        smsw    %ax
        test    $1, %al
        jnz     cpu386
        # In real mode an 80286 keeps bits 12-14 (IOPL, NT) clear.
        mov     %bx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %bx
        popf
        test    $0x7000, %ax
        jnz     cpu386
no386:  push    %cs
        pop     %ds
        mov     $no386_message, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

cpu386: mov     %ds, %bp
        mov     %cs, %bx
        mov     %cs:moved, %ax
        add     %bx, %ax
        mov     %ax, %es
        push    %cs
        pop     %ds
        mov     moved_bytes, %cx
        mov     %cx, %si
        dec     %si
        dec     %si
        mov     %si, %di
        shr     $1, %cx
        std                             # from the top down: the copy may overlap its source
        rep movsw
        cld
        push    %es
        push    $moved_entry
        lret

moved_entry:
        # CS = the copy's segment, BX = the module's, BP = the PSP, DX = AX as DOS gave it.
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cli
        mov     %ax, %ss
        mov     moved_bytes, %sp
        add     $SCRATCH, %sp
        sti
        mov     %bx, image_base
        mov     %bp, psp
        mov     %dx, entry_ax
        movzwl  %sp, %esp
        mov     moved_bytes, %ax
        add     $MAIN_TABLE, %ax
        mov     %ax, main_table
        add     $OFFSET_TABLE - MAIN_TABLE, %ax
        mov     %ax, offset_table
        add     $ALIGN_TABLE - OFFSET_TABLE, %ax
        mov     %ax, align_table

        # The bits: EDX holds BP of them, the next one on top; at least 16 after each read.
        mov     $stream, %si
        xor     %edx, %edx
        xor     %bp, %bp
        call    refill

        # The first block's tables, then the tokens, into the module's segment from
        # offset 0.
        call    tables
        mov     image_base, %es
        xor     %di, %di
next:   mov     main_table, %bx
        call    decode
        cmp     $256, %ax
        jae     match
        stosb
        cmp     $0xFF00, %di
        jb      next
        call    normalize
        jmp     next
match:  ja      1f
        mov     $1, %cl                 # the end of a block: another one follows?
        call    bits
        test    %al, %al
        jz      done
        push    %es
        push    %di
        call    tables
        pop     %di
        pop     %es
        jmp     next
1:      sub     $257, %ax
        call    value
        add     $2, %ax
        mov     %ax, length
        mov     offset_table, %bx
        call    decode
        cmp     $REPS, %ax
        jae     1f
        mov     %ax, %bx                # a repeat: the offset comes to the front
        shl     $2, %bx
        mov     reps(%bx), %eax
        jmp     2f
1:      sub     $REPS, %ax              # a new offset, in front of the others
        call    offset_value
        inc     %eax
        mov     $4 * (REPS - 1), %bx
2:      test    %bx, %bx
        jz      3f
        mov     reps - 4(%bx), %ecx
        mov     %ecx, reps(%bx)
        sub     $4, %bx
        jmp     2b
3:      mov     %eax, reps

        # EAX = the offset: from ES:DI - EAX, LENGTH bytes.
        call    normalize               # BX = ES
        mov     %ax, %cx
        and     $15, %cx
        shr     $4, %eax
        sub     %ax, %bx
        dec     %bx
        push    %si
        push    %ds
        mov     length, %ax
        mov     %bx, %ds
        lea     16(%di), %si
        sub     %cx, %si
        mov     %ax, %cx
        rep movsb
        pop     %ds
        pop     %si
        jmp     next

done:   # The program as DOS would start it: DS = ES = the PSP, SS:SP and CS:IP from its
        # header, AX as DOS gave it.
        mov     image_base, %bx
        mov     image_ss, %ax
        add     %bx, %ax
        add     image_cs, %bx
        mov     image_sp, %cx
        mov     image_ip, %dx
        mov     psp, %si
        mov     entry_ax, %di
        cli
        mov     %ax, %ss
        mov     %cx, %sp
        sti
        push    %bx
        push    %dx
        mov     %si, %ds
        mov     %si, %es
        mov     %di, %ax
        xor     %ebx, %ebx
        xor     %ecx, %ecx
        xor     %edx, %edx
        xor     %esi, %esi
        xor     %edi, %edi
        xor     %ebp, %ebp
        lret

# normalize: ES:DI as ES + DI / 16 : DI % 16; BX = the new ES.
normalize:
        mov     %di, %bx
        shr     $4, %bx
        push    %ax
        mov     %es, %ax
        add     %ax, %bx
        pop     %ax
        mov     %bx, %es
        and     $15, %di
        ret

# refill: 16 bits more into EDX when it holds fewer than 16. Keeps all but the flags.
refill:
        cmp     $16, %bp
        jae     1f
        push    %ebx
        push    %cx
        movzwl  (%si), %ebx
        inc     %si
        inc     %si
        mov     $16, %cx
        sub     %bp, %cx
        shl     %cl, %ebx
        or      %ebx, %edx
        add     $16, %bp
        pop     %cx
        pop     %ebx
1:      ret

# bits: the next CL bits (0-16) into EAX; CH = 0.
bits:
        xor     %eax, %eax
        shld    %cl, %edx, %eax
        shl     %cl, %edx
        movzbw  %cl, %cx
        sub     %cx, %bp
        jmp     refill

# tables: a block's code lengths from the stream (tools/dospack/pack.h): the code of the
# code lengths, 19 lengths of 3 bits; the code lengths in that code; and the three tables
# built from them. Uses AX, BX, CX, DI; ES = DS.
tables:
        push    %ds
        pop     %es
        mov     moved_bytes, %di
        add     $LENGTH_LENGTHS, %di
        mov     $LENGTH_SYMBOLS, %bx
        mov     $3, %cl
1:      call    bits
        stosb
        dec     %bx
        jnz     1b
        push    %si
        lea     -LENGTH_SYMBOLS(%di), %si
        mov     moved_bytes, %di
        add     $LENGTH_TABLE, %di
        mov     $LENGTH_SYMBOLS, %cx
        call    build
        pop     %si

        mov     moved_bytes, %di
        add     $LENGTHS, %di
2:      mov     moved_bytes, %bx
        add     $LENGTH_TABLE, %bx
        call    decode
        cmp     $16, %ax
        jae     3f
        stosb                           # a length
        jmp     5f
3:      sub     $16, %ax                # a run: 16 the length before, 17 and 18 zeros
        mov     %ax, %bx
        mov     run_bits(%bx), %cl
        call    bits
        add     run_base(%bx), %al
        movzbw  %al, %cx
        xor     %al, %al
        test    %bx, %bx
        jnz     4f
        mov     -1(%di), %al
4:      rep stosb
5:      mov     moved_bytes, %ax
        add     $LENGTHS + ALL_LENGTHS, %ax
        cmp     %ax, %di
        jb      2b

        push    %si
        mov     moved_bytes, %si
        add     $LENGTHS, %si
        mov     main_table, %di
        mov     $MAIN_SYMBOLS, %cx
        call    build
        add     $MAIN_SYMBOLS, %si
        mov     offset_table, %di
        mov     $OFFSET_SYMBOLS, %cx
        call    build
        add     $OFFSET_SYMBOLS, %si
        mov     align_table, %di
        mov     $ALIGN_SYMBOLS, %cx
        call    build
        pop     %si
        ret
run_bits:       .byte 2, 3, 7
run_base:       .byte 3, 3, 11

# build: the table at DI for the CX code lengths at SI. Keeps DX, SI and BP; ES = DS.
build:
        push    %bp
        push    %dx
        push    %si
        push    %cx
        push    %di
        sub     $32, %sp                # the codes of each length, then where they go
        mov     %sp, %bp                # and above: DI, CX, SI, DX, BP
        mov     %bp, %di
        xor     %ax, %ax
        mov     $16, %cx
        rep stosw
        mov     32(%bp), %di            # no code looked up yet
        mov     $1 << PEEK, %cx
        rep stosw
        mov     34(%bp), %cx
1:      mov     (%si), %al              # count them
        cbw
        add     %ax, %ax
        mov     %ax, %di
        incw    (%bp,%di)
        inc     %si
        loop    1b
        mov     32(%bp), %di
        lea     SYMBOLS(%di), %ax       # AX = where length L's symbols go
        add     $LIMITS, %di
        xor     %dx, %dx                # DX = length L's first code
        mov     $2, %si                 # SI = 2L
2:      mov     (%bp,%si), %cx
        mov     %dx, %bx
        add     %cx, %bx
        mov     %bx, (%di)              # the limit
        mov     %dx, %bx
        add     %bx, %bx
        neg     %bx
        add     %ax, %bx
        mov     %bx, 2(%di)             # the place, less 2 x the first code
        mov     %ax, (%bp,%si)
        add     %cx, %ax
        add     %cx, %ax
        add     %cx, %dx
        add     %dx, %dx
        add     $4, %di
        inc     %si
        inc     %si
        cmp     $32, %si
        jb      2b
        mov     34(%bp), %cx            # the symbols to their places
        mov     36(%bp), %si
        xor     %dx, %dx
3:      mov     (%si), %al
        cbw
        test    %ax, %ax
        jz      4f
        add     %ax, %ax
        mov     %ax, %di
        mov     (%bp,%di), %bx
        mov     %dx, (%bx)
        addw    $2, (%bp,%di)
4:      inc     %si
        inc     %dx
        loop    3b
        # The short codes into the look-up: in code order, each code's 9-bit beginnings
        # follow the one before's.
        mov     32(%bp), %di
        lea     SYMBOLS(%di), %bx
        mov     36(%bp), %si
5:      cmp     30(%bp), %bx            # the end of the symbols that have a code
        je      6f
        mov     (%bx), %dx
        push    %bx
        mov     %dx, %bx
        mov     (%bx,%si), %al          # the length
        pop     %bx
        cmp     $PEEK, %al
        ja      6f
        xor     %ah, %ah
        mov     %ax, %cx
        shl     $12, %ax
        or      %dx, %ax                # the entry
        neg     %cl
        add     $PEEK, %cl
        mov     $1, %dx
        shl     %cl, %dx
        mov     %dx, %cx                # 2^(PEEK - length) of them
        rep stosw
        inc     %bx
        inc     %bx
        jmp     5b
6:      add     $34, %sp
        pop     %cx
        pop     %si
        pop     %dx
        pop     %bp
        ret

# decode: the next symbol of the table at BX into AX.
decode:
        mov     %edx, %eax
        shr     $32 - PEEK, %eax
        movzwl  %bx, %ebx
        mov     (%ebx,%eax,2), %ax
        test    %ax, %ax
        jz      2f
        mov     %ah, %cl
        shr     $4, %cl                 # the code's length
        shl     %cl, %edx
        movzbw  %cl, %cx
        sub     %cx, %bp
        and     $0x0FFF, %ax
        jmp     refill
2:      add     $LIMITS, %bx            # a longer code, bit by bit
3:      shl     $1, %edx
        adc     %ax, %ax
        dec     %bp
        cmp     (%bx), %ax
        jb      4f
        add     $4, %bx
        jmp     3b
4:      add     %ax, %ax
        add     2(%bx), %ax
        mov     %ax, %bx
        mov     (%bx), %ax
        jmp     refill

# offset_value: the value of offset slot AX into EAX: its extra bits read, the low
# ALIGN_BITS of them (when there are that many) from the align table. Uses EBX and CX.
offset_value:
        cmp     $2 * (ALIGN_BITS + 1), %ax
        jb      value
        mov     %al, %cl
        shr     $1, %cl
        sub     $ALIGN_BITS + 1, %cl    # the raw bits
        and     $1, %ax
        or      $2, %ax
        movzwl  %ax, %ebx
        call    bits
        shl     %cl, %ebx
        or      %ebx, %eax
        shl     $ALIGN_BITS, %eax
        push    %eax
        mov     align_table, %bx
        call    decode
        movzwl  %ax, %eax
        pop     %ebx
        or      %ebx, %eax
        ret

# value: the value of slot AX into EAX, its extra bits read. Uses EBX and CX.
value:
        movzwl  %ax, %eax
        cmp     $4, %ax
        jb      1f
        mov     %al, %cl
        shr     $1, %cl
        dec     %cl                     # the extra bits
        and     $1, %al
        or      $2, %al
        mov     %eax, %ebx
        call    bits
        shl     %cl, %ebx
        or      %ebx, %eax
1:      ret

no386_message:
        .ascii  "This intro needs a 386 or better.\r\n$"

        .p2align 2
reps:           .long 0, 0, 0
image_base:     .word 0
psp:            .word 0
entry_ax:       .word 0
length:         .word 0
main_table:     .word 0
offset_table:   .word 0
align_table:    .word 0

# The parameter block, the last 12 bytes: filled in by the packer.
moved:          .word 0                 # paragraphs from the module's start to the copy
moved_bytes:    .word 0                 # this code and the stream (even)
image_ip:       .word 0                 # the program's header, relative to its module
image_cs:       .word 0
image_sp:       .word 0
image_ss:       .word 0
stream:
