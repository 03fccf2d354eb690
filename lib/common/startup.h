// Start-up steps that every program of the launcher's makes before its own
// work: the DLL search, and the command tail.
#pragma once

#include "platform.h"

// Makes every later DLL load search the system folder only, where Windows
// offers that, so that no DLL placed beside the program (on the media, in a
// downloads folder) is ever loaded. Must run before anything else.
void RestrictDllSearch();

// The bytes that end a program's name on its command line and are skipped
// after it: 0x01 to 0x20.
bool IsBlank(unsigned char c);

// The command tail of a full command line: what follows the program's name
// and the blanks (bytes 0x01-0x20) after it. The name ends at the first such
// blank outside double quotes; a double-byte character of the ANSI code page
// is never split. Answers a pointer into commandLine, at its terminator when
// there is no tail. Never reads past the terminator.
const char* FindCommandTail(const char* commandLine);
