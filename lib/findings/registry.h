// What quorvin-check reads of the registry where the launcher does not look:
// the installation key's copies that the launcher never reads, and, for a key
// path that is not found, the deepest part of it that is. None of it changes
// a decision; all of it explains a surprise. Nothing here writes anything.
#pragma once

#include "install_key.h"
#include "platform.h"
#include "settings.h"

// Room for a key's name, its terminator included: the registry's limit.
constexpr DWORD KeyNameCapacity = 256;

// How many subkeys of the deepest existing part of RegKey are named.
constexpr DWORD SubkeysShown = 4;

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
