// Checks against the installation key: the registry key named by the settings,
// which the installer fills with the installation marker and the Restart flag.
// Nothing here writes to the registry.
#pragma once

#include "platform.h"

// The marker is read into this many bytes, so it holds at most 49 characters.
constexpr DWORD MarkerCapacity = 50;

// Answers what the sequence should do: go on, or end here.
constexpr int StatusGoOn = 0;
constexpr int StatusEnd = -1;

// Opens LauncherSettings.RegKey under HKEY_LOCAL_MACHINE, or under
// HKEY_CURRENT_USER when that open fails, for query and set access.
// Answers the key, which the caller closes, or null when neither opens.
HKEY OpenInstallKey();

// StatusEnd when the command tail is exactly "/" followed by the installation
// marker and that marker begins with "2"; StatusGoOn otherwise. A tail shorter
// than two bytes or without any "/" leaves the registry untouched.
int IsAlreadyInstalled(const char* tail);

// The Restart value as a little-endian number of at most four bytes; 0 when
// there is no key, no such value, or data that do not fit in four bytes.
DWORD ReadRestartFlag();
