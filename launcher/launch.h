// Start-up and the launch sequence: from the command line to the runs of the
// installer .\setup.exe.
#pragma once

#include "platform.h"

// Makes every later DLL load search the system folder only, where Windows
// offers that, so that no DLL placed beside the launcher (on the media, in a
// downloads folder) is ever loaded. Must run before anything else.
void RestrictDllSearch();

// The command tail of a full command line: what follows the program's name
// and the blanks (bytes 0x01-0x20) after it. The name ends at the first such
// blank outside double quotes; a double-byte character of the ANSI code page
// is never split. Answers a pointer into commandLine, at its terminator when
// there is no tail. Never reads past the terminator.
const char* FindCommandTail(const char* commandLine);

// Starts .\setup.exe through the shell with the given parameters (or none) and
// blocks until that process has ended. Answers 0 after a run, -1 when no
// process was started.
int RunSetup(const char* parameters);

// The whole launch sequence. Only lpCmdLine, the command tail, is used.
// Always answers 0, which becomes the exit status.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
