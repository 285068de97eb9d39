# The packed executable's first code (tools/dospack writes it): unpacks the program's image
# where DOS loaded the packed one, then starts it as DOS would have started the unpacked
# executable. The stream's format is described in tools/dospack/pack.h.
#
# The load module is this code, its parameter block (the packer fills it in) and the
# stream. It first moves itself and the stream up, past the end of the program's image, and
# goes on in the copy; the image is then written from the module's start upwards, with the
# Huffman tables and a small stack past the copy's end.
#
# Only 8086 instructions, and only short conditional jumps, so that any PC gets as far as
# the program's own check of the processor.

        .code16
        .set    MAIN_SYMBOLS, 287       # 257 + the length slots
        .set    REPS, 3                 # the last offsets a match may name again
        .set    OFFSET_SYMBOLS, 39      # REPS + the offset slots
        .set    ALIGN_BITS, 4
        .set    ALIGN_SYMBOLS, 16
        .set    SCRATCH, 1536           # past the copy: the code lengths, the tables, a stack
        .set    LENGTHS, 0
        .set    MAIN_TABLE, LENGTHS + MAIN_SYMBOLS + OFFSET_SYMBOLS + ALIGN_SYMBOLS
        .set    OFFSET_TABLE, MAIN_TABLE + 60 + 2 * MAIN_SYMBOLS
        .set    ALIGN_TABLE, OFFSET_TABLE + 60 + 2 * OFFSET_SYMBOLS
        .set    TABLES_END, ALIGN_TABLE + 60 + 2 * ALIGN_SYMBOLS
        .if     TABLES_END & 1
        .error  "the tables must lie on words"
        .endif
        .if     TABLES_END + 128 > SCRATCH
        .error  "no room for the stack"
        .endif

# The next bit of the stream into CF: DX holds the bits of the current word still to come
# and a 1 below them; when only that 1 is left, the next word comes from DS:SI.
        .macro  GETBIT
        add     %dx, %dx
        jnz     .Lbit\@
        mov     (%si), %dx
        inc     %si
        inc     %si
        adc     %dx, %dx
.Lbit\@:
        .endm

        .text
        .globl  _start
_start:
        # DOS: CS = the module's segment, DS = ES = the program segment prefix.
        mov     %ds, %bp
        mov     %ax, %dx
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
        mov     $moved_entry, %ax
        push    %ax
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

        mov     moved_bytes, %ax
        add     $MAIN_TABLE, %ax
        mov     %ax, main_table
        add     $OFFSET_TABLE - MAIN_TABLE, %ax
        mov     %ax, offset_table
        add     $ALIGN_TABLE - OFFSET_TABLE, %ax
        mov     %ax, align_table

        # The first block's tables, then the tokens, into the module's segment from
        # offset 0.
        mov     $stream, %si
        mov     $0x8000, %dx            # no bits yet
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
        GETBIT                          # the end of a block: another one follows?
        jc      2f
        jmp     done
2:      push    %di
        call    tables
        pop     %di
        jmp     next
1:      sub     $257, %ax
        call    value
        add     $2, %ax
        mov     %ax, length
        mov     offset_table, %bx
        call    decode
        cmp     $REPS, %ax
        jae     1f
        add     %ax, %ax                # a repeat: the offset comes to the front
        add     %ax, %ax
        mov     %ax, %bx
        mov     reps(%bx), %ax
        mov     reps + 2(%bx), %bp
        jmp     2f
1:      sub     $REPS, %ax              # a new offset, in front of the others
        call    offset_value
        add     $1, %ax
        adc     $0, %bp
        mov     $4 * (REPS - 1), %bx
2:      test    %bx, %bx
        jz      3f
        mov     reps - 4(%bx), %cx
        mov     %cx, reps(%bx)
        mov     reps - 2(%bx), %cx
        mov     %cx, reps + 2(%bx)
        sub     $4, %bx
        jmp     2b
3:      mov     %ax, reps
        mov     %bp, reps + 2

        # BP:AX = the offset: from ES:DI - BP:AX, LENGTH bytes.
        mov     %ax, %bx
        and     $15, %bx
        mov     $4, %cl
        shr     %cl, %ax
        mov     $12, %cl
        shl     %cl, %bp
        or      %bp, %ax                # AX = the offset's paragraphs, BX = the rest
        call    normalize
        sub     %ax, %bp
        dec     %bp
        mov     length, %cx
        push    %si
        push    %ds
        mov     %bp, %ds
        lea     16(%di), %si
        sub     %bx, %si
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
        xor     %bx, %bx
        xor     %cx, %cx
        xor     %dx, %dx
        xor     %si, %si
        xor     %di, %di
        xor     %bp, %bp
        lret

# tables: a block's code lengths from the stream, each against the one before (0 the same,
# 10 one more, 110 one less, 111 and four bits), and the three tables built from them.
# Uses AX, BX, CX, DI, BP.
tables:
        mov     moved_bytes, %di
        add     $LENGTHS, %di
        mov     $MAIN_SYMBOLS + OFFSET_SYMBOLS + ALIGN_SYMBOLS, %cx
        xor     %bl, %bl
1:      GETBIT
        jnc     2f
        GETBIT
        jnc     4f
        GETBIT
        jnc     5f
        push    %cx
        mov     $4, %cx
        xor     %bl, %bl
3:      GETBIT
        adc     %bl, %bl
        loop    3b
        pop     %cx
        jmp     2f
4:      inc     %bl
        jmp     2f
5:      dec     %bl
2:      mov     %bl, (%di)
        inc     %di
        loop    1b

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

# normalize: ES:DI as ES + DI / 16 : DI % 16; BP = the new ES. Uses CX.
normalize:
        mov     %di, %bp
        mov     $4, %cl
        shr     %cl, %bp
        mov     %es, %cx
        add     %cx, %bp
        mov     %bp, %es
        and     $15, %di
        ret

# build: the table at DI for the CX code lengths at SI. For each length L from 1 to 15,
# the limit (the first code longer than L, cut to L bits) and the place of the symbol of
# code 0 of length L (as an offset from which code v's symbol is at 2v on); then the symbols
# in code order (words). Keeps DX and SI.
build:
        push    %dx
        push    %si
        push    %cx
        push    %di
        sub     $32, %sp                # the codes of each length, then where they go
        mov     %sp, %bp                # and above: DI, CX, SI, DX
        mov     %bp, %bx
        mov     $16, %cx
1:      movw    $0, (%bx)
        inc     %bx
        inc     %bx
        loop    1b
        mov     34(%bp), %cx
2:      mov     (%si), %al              # count them
        cbw
        add     %ax, %ax
        mov     %ax, %di
        incw    (%bp,%di)
        inc     %si
        loop    2b
        mov     32(%bp), %di
        lea     60(%di), %ax            # AX = where length L's symbols go
        xor     %dx, %dx                # DX = length L's first code
        mov     $2, %si                 # SI = 2L
3:      mov     (%bp,%si), %cx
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
        jb      3b
        mov     34(%bp), %cx            # the symbols to their places
        mov     36(%bp), %si
        xor     %dx, %dx
4:      mov     (%si), %al
        cbw
        test    %ax, %ax
        jz      5f
        add     %ax, %ax
        mov     %ax, %di
        mov     (%bp,%di), %bx
        mov     %dx, (%bx)
        addw    $2, (%bp,%di)
5:      inc     %si
        inc     %dx
        loop    4b
        add     $34, %sp
        pop     %cx
        pop     %si
        pop     %dx
        ret

# decode: the next symbol of the table at BX into AX. Uses BX and BP.
decode:
        xor     %ax, %ax
1:      GETBIT
        adc     %ax, %ax
        cmp     (%bx), %ax
        jb      2f
        add     $4, %bx
        jmp     1b
2:      add     %ax, %ax
        add     2(%bx), %ax
        mov     %ax, %bp
        mov     (%bp), %ax              # SS = DS
        ret

# offset_value: the value of offset slot AX into BP:AX: its extra bits read, the low
# ALIGN_BITS of them (when there are that many) from the align table. Uses BX and CX.
offset_value:
        cmp     $2 * (ALIGN_BITS + 1), %ax
        jb      value
        mov     %ax, %cx
        shr     $1, %cx
        sub     $ALIGN_BITS + 1, %cx    # the raw bits
        and     $1, %ax
        or      $2, %ax
        xor     %bp, %bp
        jcxz    1f
        call    raw
1:      mov     $ALIGN_BITS, %cx
2:      shl     $1, %ax
        rcl     $1, %bp
        loop    2b
        push    %ax
        push    %bp
        mov     align_table, %bx
        call    decode
        mov     %ax, %bx
        pop     %bp
        pop     %ax
        or      %bx, %ax
        ret

# value: the value of slot AX into BP:AX, its extra bits read. Uses CX.
value:
        xor     %bp, %bp
        cmp     $4, %ax
        jb      2f
        mov     %ax, %cx
        shr     $1, %cx
        dec     %cx
        and     $1, %ax
        or      $2, %ax
raw:    GETBIT                          # CX bits more
        adc     %ax, %ax
        adc     %bp, %bp
        loop    raw
2:      ret

        .p2align 1
image_base:     .word 0
psp:            .word 0
entry_ax:       .word 0
length:         .word 0
reps:           .word 0, 0, 0, 0, 0, 0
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
