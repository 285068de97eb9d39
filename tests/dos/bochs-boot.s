# The boot sector of the Bochs test's floppy: loads the DOS services stub, INTRO.EXE and
# VELTROK.FNT, one sector at a time through the BIOS disk service (interrupt 13h), and
# jumps to the stub with DL = the boot drive.
#
# The floppy (1.44 MB: 18 sectors a track, 2 heads) holds, sector after sector:
#   0                          this sector
#   1 ...                      the stub, STUB_SECTORS, loaded at 0800h:0000h
#   then                       INTRO.EXE, EXE_SECTORS, loaded at 4000h:0000h
#   then                       VELTROK.FNT, FONT_SECTORS, loaded at 8000h:0000h
# The three counts come from the assembler's command line (-defsym).
        .code16
        .section .text, "ax", @progbits
        .globl  _start
_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %ss
        mov     $0x7C00, %sp
        sti
        cld
        ljmp    $0, $1f                 # CS:IP = 0000h:7Cxxh, whatever the BIOS used
1:      mov     %dl, drive

        mov     $parts, %si
.Lpart:
        mov     (%si), %ax              # the first sector
        mov     2(%si), %cx             # the number of sectors
        mov     4(%si), %bx             # the segment it goes to
        add     $6, %si
        test    %bx, %bx
        jz      .Ldone
        jcxz    .Lpart
.Lsector:
        push    %ax
        push    %cx
        call    read_sector
        pop     %cx
        pop     %ax
        add     $0x20, %bx              # 512 bytes on
        inc     %ax
        loop    .Lsector
        jmp     .Lpart

.Ldone:
        mov     drive, %dl
        ljmp    $0x0800, $0

# read_sector: sector AX (counted from 0) to BX:0000. Tries three times, resetting the
# drive in between; stops the machine on a third failure.
read_sector:
        mov     %bx, %es
        mov     $18, %cl
        div     %cl                     # AL = track (cylinder * 2 + head), AH = sector - 1
        mov     %ah, %cl
        inc     %cl                     # CL = sector, counted from 1
        mov     %al, %ch
        shr     $1, %ch                 # CH = cylinder
        mov     %al, %dh
        and     $1, %dh                 # DH = head
        mov     drive, %dl
        mov     $3, %di
.Ltry:
        xor     %bx, %bx
        mov     $0x0201, %ax            # read one sector to ES:BX
        int     $0x13
        jnc     .Lread
        xor     %ah, %ah                # reset the drive
        int     $0x13
        dec     %di
        jnz     .Ltry
        mov     $disk_error, %si
.Lsay:
        lodsb
        test    %al, %al
        jz      .Lstop
        outb    %al, $0xE9
        jmp     .Lsay
.Lstop:
        cli
        hlt
        jmp     .Lstop
.Lread:
        mov     %es, %bx
        ret

disk_error:
        .asciz  "boot: disk read error\n"

drive:
        .byte   0
parts:
        .word   1, STUB_SECTORS, 0x0800
        .word   1 + STUB_SECTORS, EXE_SECTORS, 0x4000
        .word   1 + STUB_SECTORS + EXE_SECTORS, FONT_SECTORS, 0x8000
        .word   0, 0, 0

        .org    510
        .byte   0x55, 0xAA
