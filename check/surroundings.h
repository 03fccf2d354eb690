// What quorvin-check looks at beyond the launcher's own checks: the folders
// and files around the launcher, and the registry where the launcher does not
// look. None of it changes a decision; all of it explains a surprise. Nothing
// here writes anything.
#pragma once

#include "install_key.h"
#include "platform.h"
#include "settings.h"

// Room for a folder's path, its terminator included: the longest path that
// the ANSI calls take (MAX_PATH).
constexpr DWORD FolderCapacity = 260;

// Room for a key's name, its terminator included: the registry's limit.
constexpr DWORD KeyNameCapacity = 256;

// How many subkeys of the deepest existing part of RegKey are named.
constexpr DWORD SubkeysShown = 4;

struct Surroundings {
    bool settingsHere;          // the settings file is a file in the current folder
    bool settingsInWindows;     // a settings file of that name is in the Windows folder
    bool settingsHasUtf8Mark;   // the settings file here begins with a UTF-8 byte-order mark
    bool setupHere;             // the installer is a file in the current folder
    char folder[FolderCapacity];         // the current folder, or empty
    DWORD folderLength;                  // its length, or the room a longer one needs; 0 when unknown
    char windowsFolder[FolderCapacity];  // the Windows folder, or empty
};

// Fills seen.
void LookAround(Surroundings& seen);

// A copy of the installation key that quorvin.exe does not read: the 64-bit
// view's, or the current user's behind the local machine's.
struct OtherKey {
    LONG openResult;  // RegOpenKeyExA's answer
    MarkerRead read;
    char marker[MarkerCapacity];
};

// A copy that was not read.
constexpr OtherKey OtherKeyNotRead = {NotCalled, MarkerNotRead, {}};

// Opens the installation key's path under hive for reading only, with extra
// access flags, and reads the marker from it the way the launcher does.
void ReadOtherKey(HKEY hive, REGSAM extra, OtherKey& other);

// The deepest part of RegKey that exists under a hive, for a key that was
// not found: where the path goes wrong.
struct ClosestKey {
    DWORD existingLength;            // RegKey's first existingLength bytes exist; 0: only the root
    char missing[RegKeyCapacity];    // the part after them that does not
    DWORD subkeyCount;               // how many of subkeys are filled
    char subkeys[SubkeysShown][KeyNameCapacity];  // subkeys of the existing part, those like missing first
};

// Fills closest for RegKey under hive, in the view that quorvin.exe sees.
void FindClosestKey(HKEY hive, ClosestKey& closest);
