// The machine's registry after a start, as data: the registry files of the
// machine's Wine prefix, saved when the start's sandbox ended, loaded into
// the judge's own registry under a name of their own, HKLM\NAME (the
// machine's HKEY_LOCAL_MACHINE) and HKU\NAME (its user's HKEY_CURRENT_USER).
// Nothing of them runs: services and Run keys are values like the others.
// A process that reads them in place of its own registry overrides both
// predefined keys with them (UseHives), the 32-bit view of HKLM\Software
// then being the machine's Wow6432Node as on the machine itself.
#pragma once

#include "platform.h"

#include <string>

// The name of the hives of the judge's Nth start: "QuorvinStart3".
std::wstring HivesName(DWORD start);

// Loads systemFile as HKLM\name and userFile as HKU\name, with the
// privileges that loading takes; false after a failure, which error
// describes, with neither left loaded.
bool LoadHives(const std::wstring& name, const std::wstring& systemFile, const std::wstring& userFile,
               std::string& error);

// Unloads both again; false after a failure, which error describes.
bool UnloadHives(const std::wstring& name, std::string& error);

// Makes HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of this process name
// HKLM\name and HKU\name, for the rest of its life; false after a failure,
// which error describes.
bool UseHives(const std::wstring& name, std::string& error);
