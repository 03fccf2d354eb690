// The launcher's settings file, .\quorvin.ini, and the record read from it.
#pragma once

#include "platform.h"

// The section of the settings file that holds the three keys.
constexpr char SettingsSection[] = "Quorvin";

// Capacities count the terminating zero; a longer value is cut to fit.
constexpr DWORD RegKeyCapacity = 160;
constexpr DWORD RegValueCapacity = 80;
constexpr DWORD InstallCaptionCapacity = 80;

struct SettingsRecord {
    char RegKey[RegKeyCapacity];                  // installation key, below the hive
    char RegValue[RegValueCapacity];              // name of the marker value; empty: default value
    char InstallCaption[InstallCaptionCapacity];  // loaded, but nothing reads it or passes it on
};

// Process-wide; empty until LoadSettings has run, read-only afterwards.
extern SettingsRecord LauncherSettings;

// Fills LauncherSettings from section [Quorvin] of .\quorvin.ini in the
// current directory. A missing file, section or key leaves that field empty.
void LoadSettings();
