@echo off
rem Starts the launcher with the medium's marker, from a USB stick or a
rem download, where nothing passes it on: put this file beside quorvin.exe
rem and have the user start it. The marker after the "/" must be the one your
rem installer writes, with nothing after it.
cd /d "%~dp0"
start "" quorvin.exe /2.1.0
