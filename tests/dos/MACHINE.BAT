@echo off
rem Runs the intro with a key already waiting and its output in OUTPUT.TXT, then writes its
rem errorlevel and the video mode it left into RESULT.TXT, and ends DOSBox.
KEYIN.COM
INTRO.EXE > OUTPUT.TXT
if errorlevel 2 goto other
if errorlevel 1 goto one
echo exit 0 > RESULT.TMP
goto mode
:one
echo exit 1 > RESULT.TMP
goto mode
:other
echo exit other > RESULT.TMP
:mode
GETMODE.COM
if errorlevel 4 goto notext
if errorlevel 3 goto text
:notext
echo mode not 3 >> RESULT.TMP
goto done
:text
echo mode 3 >> RESULT.TMP
:done
ren RESULT.TMP RESULT.TXT
exit
