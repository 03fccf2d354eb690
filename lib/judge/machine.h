// What the judge does to Wine's registry before a start so that the start
// meets the access lists that Windows has (see "Where Wine is not Windows" in
// medium.h), and undoes after it. Each refuses (refuse.h) when the registry
// does not let it, with the call that failed: a start on a machine that is
// not as Windows has it would give a verdict that Windows would not.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

// A key that only SYSTEM and Administrators may open.
extern const wchar_t AdministratorsOnly[];

// Gives HKLM\Software, in both views, Windows' own access list, under which
// Users may read and not write.
void GiveSoftwareWindowsAccess();

// An installation key that the judge made for the length of a start.
struct StandIn {
    REGSAM view;
    std::wstring key;
};

// Makes the installation key below HKLM, key, in both views where it is
// missing, a key that only SYSTEM and Administrators may open; answers those
// it made. Nothing for an empty key, which names the hive's root.
std::vector<StandIn> MakeStandInKeys(const std::wstring& key);

// Removes the stand-in keys again, unless something got to write to them.
void RemoveStandIns(const std::vector<StandIn>& made);

// Gives HKLM\key (the 32-bit view) the access list of a key that an elevated
// per-machine installer creates on Windows: Users may read, not write.
void GivePerMachineAccessList(const std::wstring& key);
