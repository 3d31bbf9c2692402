@echo off
rem Edits a panel in the browser, with the gauges running: double-click this file where it sits
rem beside a panel.cfg (or beside gaugehost.exe, for the example panel in its panel folder). It
rem starts gaugehost.exe serve panel.cfg --edit and opens the page in the default browser; closing
rem this window (or Ctrl-C in it) stops the server. Save on the page writes panel.cfg, and keeps the
rem file it replaces as panel.cfg.bak (then .bak2, ...).
setlocal
set "here=%~dp0"
set "panel=%here%panel.cfg"
if not exist "%panel%" if exist "%here%panel\panel.cfg" set "panel=%here%panel\panel.cfg"
if not exist "%panel%" (
    echo There is no panel.cfg beside this file: copy it into the folder of the panel.cfg to edit.
    pause
    exit /b 2
)
set "host=%here%gaugehost.exe"
if not exist "%host%" (
    for %%g in (gaugehost.exe) do set "host=%%~$PATH:g"
)
if not defined host (
    echo gaugehost.exe is neither beside this file nor on PATH.
    pause
    exit /b 2
)
if not exist "%host%" (
    echo gaugehost.exe is neither beside this file nor on PATH.
    pause
    exit /b 2
)
set "port=8018"
rem The page opens once the server has had a moment to start listening.
start "" /b cmd /c "ping -n 3 127.0.0.1 >nul & start "" http://127.0.0.1:%port%/"
"%host%" serve "%panel%" --edit --port %port%
if errorlevel 1 pause
