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
    bool settingsHasUtf8Mark;   // the settings file here begins with a UTF-8 byte-order mark
    bool setupHere;             // the installer is a file in the current folder
    char folder[FolderCapacity];         // the current folder, or empty
    DWORD folderLength;                  // its length, or the room a longer one needs; 0 when unknown
    char windowsFolder[FolderCapacity];  // the Windows folder, or empty
    bool regKeyCut;             // the settings file's RegKey is longer than its field, which holds its start
    bool regValueCut;           // the same for RegValue
};

// Fills seen. Where a field of LauncherSettings, loaded before, is as long as
// it can hold, reads that setting again with more room, to tell whether it
// was cut.
void LookAround(Surroundings& seen);
