// What quorvin-check looks at in the folders around the launcher: the
// current folder, the files the launcher expects in it, and the Windows
// folder, where the profile calls look for a settings file named without a
// path. None of it changes a decision; all of it explains a surprise. Nothing
// here writes anything.
#pragma once

#include "platform.h"
#include "settings.h"

// Room for a folder's path, its terminator included: the longest path that
// the ANSI calls take (MAX_PATH).
constexpr DWORD FolderCapacity = 260;

struct Surroundings {
    bool settingsHere;          // the settings file is a file in the current folder
    bool settingsInWindows;     // a settings file of that name is in the Windows folder
    bool settingsHasUtf8Mark;   // the settings file here begins with a UTF-8 byte-order mark ...
    bool settingsMarkHidesSection;  // ... which hides the section named on its first line
    bool settingsBeyondAscii;   // the settings file here holds a byte from 0x80 up after such a mark
    bool settingsBigEndian;     // the settings file here begins with the mark of UTF-16 big-endian
    bool settingsUtf16WithoutMark;  // the settings file here is UTF-16 of either order without a mark
    bool setupHere;             // the installer is a file in the current folder
    char folder[FolderCapacity];         // the current folder, or empty
    DWORD folderLength;                  // its length, or the room a longer one needs; 0 when unknown
    char windowsFolder[FolderCapacity];  // the Windows folder, or empty
    bool regKeyCut;             // the settings file's RegKey is longer than its field, which holds its start
    bool regValueCut;           // the same for RegValue
};

// Whether a profile file whose bytes begin with bytes loses the section named
// section on Windows: the file begins with a UTF-8 byte-order mark and names
// that section (letter case aside) on its first line, which Windows then
// reads as the mark's bytes followed by the section's name.
bool Utf8MarkHidesSection(const char* bytes, DWORD size, const char* section);

// Whether a file begins with the byte-order mark of UTF-16 big-endian (FE
// FF), which Windows does not document for profile files: only the
// little-endian mark FF FE makes the profile calls read a file as UTF-16.
bool BeginsWithUtf16BigEndianMark(const char* bytes, DWORD size);

// Whether a file whose bytes begin with bytes is UTF-16 without a
// byte-order mark: of its first two bytes, one is zero and the other not,
// as the first character of such a file (a "[", a ";", a letter) is, and as
// no text in the ANSI code page ever has. Windows reads such a file in the
// ANSI code page, where its first zero byte ends the line: it finds no
// section in it.
bool IsUtf16WithoutMark(const char* bytes, DWORD size);

// Fills seen, reading the settings file once. Where a field of LauncherSettings, loaded before, is as long as
// it can hold, reads that setting again with more room, to tell whether it
// was cut.
void LookAround(Surroundings& seen);
