@echo off
rem Waits for a key (the captures are started meanwhile), empties the keyboard buffer, runs
rem the intro, then writes its errorlevel and the video mode it left into RESULT.TXT.
pause
FLUSHKEYS.COM
INTRO.EXE
if errorlevel 1 goto failed
echo exit 0 > RESULT.TMP
goto mode
:failed
echo exit not 0 > RESULT.TMP
:mode
GETMODE.COM
if errorlevel 4 goto other
if errorlevel 3 goto text
:other
echo mode not 3 >> RESULT.TMP
goto done
:text
echo mode 3 >> RESULT.TMP
:done
ren RESULT.TMP RESULT.TXT
