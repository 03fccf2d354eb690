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

// Whether text, a registry file as Wine saves one, holds no key deeper than
// JUDGE_KEY_DEPTH_MAX levels, which Windows allows no registry; false, with
// why, when it does. Each key is a line "[PATH]", its levels separated by
// "\\" (a name holds no backslash, and other escapes begin with one);
// nothing else of it is read here.
bool HiveWithinBounds(const std::string& text, std::string& why);

// Loads systemFile as HKLM\name and userFile as HKU\name, with the
// privileges that loading takes; false after a failure, which error
// describes, with neither left loaded. A file larger than
// JUDGE_HIVE_MAX_BYTES, or not HiveWithinBounds, is refused unloaded, and
// one whose loading took more than JUDGE_HIVE_LOAD_SECONDS is refused
// after it. (Wine's server loads a file at once, and answers nothing else
// meanwhile: the judge can refuse what took too long, not cut it short.)
bool LoadHives(const std::wstring& name, const std::wstring& systemFile, const std::wstring& userFile,
               std::string& error);

// Unloads both again; false after a failure, which error describes.
bool UnloadHives(const std::wstring& name, std::string& error);

// Makes HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of this process name
// HKLM\name and HKU\name, for the rest of its life; false after a failure,
// which error describes.
bool UseHives(const std::wstring& name, std::string& error);
