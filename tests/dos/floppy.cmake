# The Bochs test's boot floppy (tests/dos/bochs-test.sh), run as a script at build time:
#   cmake -DOUT=DIR -DEXE=INTRO.EXE -DFONT=VELTROK.FNT|"" -DKEY_AFTER=N -DRESET_LIMITS=0|1
#         [-DSETTINGS="NAME=VALUE ..."] [-DBUILD=packed|unpacked] [-DSTUB=v86-monitor.s]
#         -DCLANG=clang -DLLD=ld.lld -P tests/dos/floppy.cmake
# writes DIR/floppy.img (1.44 MB): the boot sector (bochs-boot.s), the stub (bochs-stub.s),
# INTRO.EXE and, when FONT names one, the font, each from a sector boundary; and DIR/floppy.env
# (font=yes|no, key_after=N, reset_limits=0|1, settings=..., build=...), which the test reads. The two
# programs are assembled with the sizes they load; SETTINGS are the stub's further settings
# (bochs-stub.s). STUB is the program the boot sector starts in the stub's place: the QEMU
# test's virtual-8086 monitor (v86-monitor.s) instead of the Bochs test's stub.
foreach(var OUT EXE KEY_AFTER RESET_LIMITS CLANG LLD)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "floppy.cmake: -D${var}= is missing")
  endif()
endforeach()
set(here ${CMAKE_CURRENT_LIST_DIR})
file(MAKE_DIRECTORY ${OUT})

# assemble(BINARY SOURCE ADDRESS NAME=VALUE...): a flat binary linked at ADDRESS.
function(assemble out source address)
  set(defs)
  foreach(d ${ARGN})
    list(APPEND defs "-Wa,-defsym,${d}")
  endforeach()
  execute_process(COMMAND ${CLANG} -m16 -c ${defs} ${here}/${source} -o ${out}.o
                  RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${LLD} -m elf_i386 --oformat binary -Ttext ${address} -e _start
                            ${out}.o -o ${out} RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "floppy.cmake: ${source} could not be assembled")
  endif()
endfunction()

function(sectors var file)
  file(SIZE ${file} bytes)
  math(EXPR n "(${bytes} + 511) / 512")
  set(${var} ${n} PARENT_SCOPE)
endfunction()

file(SIZE ${EXE} exe_bytes)
sectors(exe_sectors ${EXE})
set(font_bytes 0)
set(font_sectors 0)
if(FONT)
  file(SIZE ${FONT} font_bytes)
  sectors(font_sectors ${FONT})
endif()
separate_arguments(settings UNIX_COMMAND "${SETTINGS}")
if(NOT STUB)
  set(STUB bochs-stub.s)
endif()
assemble(${OUT}/stub.bin ${STUB} 0 EXE_BYTES=${exe_bytes} FONT_BYTES=${font_bytes}
         KEY_AFTER=${KEY_AFTER} RESET_LIMITS=${RESET_LIMITS} ${settings})
sectors(stub_sectors ${OUT}/stub.bin)
assemble(${OUT}/boot.bin bochs-boot.s 0x7C00 STUB_SECTORS=${stub_sectors}
         EXE_SECTORS=${exe_sectors} FONT_SECTORS=${font_sectors})

# put(FILE SECTOR): FILE into the image from that sector on.
set(img ${OUT}/floppy.img)
function(put file sector)
  execute_process(COMMAND dd if=${file} of=${img} bs=512 seek=${sector} conv=notrunc status=none
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "floppy.cmake: ${file} could not be written into ${img}")
  endif()
endfunction()
file(REMOVE ${img})
execute_process(COMMAND truncate -s 1474560 ${img} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "floppy.cmake: ${img} could not be made")
endif()
put(${OUT}/boot.bin 0)
put(${OUT}/stub.bin 1)
math(EXPR at "1 + ${stub_sectors}")
put(${EXE} ${at})
if(FONT)
  math(EXPR at "1 + ${stub_sectors} + ${exe_sectors}")
  put(${FONT} ${at})
endif()
if(FONT)
  set(font yes)
else()
  set(font no)
endif()
if(NOT BUILD)
  set(BUILD packed)
endif()
file(WRITE ${OUT}/floppy.env "font=${font}\nkey_after=${KEY_AFTER}\nreset_limits=${RESET_LIMITS}\nsettings='${SETTINGS}'\nbuild=${BUILD}\n")
