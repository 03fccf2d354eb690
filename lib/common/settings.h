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

// The keys of the section, one for each field: pointers to literals rather
// than arrays of their own, which would move the launcher's constants.
constexpr const char* RegKeySetting = "RegKey";
constexpr const char* RegValueSetting = "RegValue";
constexpr const char* InstallCaptionSetting = "InstallCaption";

// Process-wide; empty until LoadSettings has run, read-only afterwards.
extern SettingsRecord LauncherSettings;

// Fills LauncherSettings from section [Quorvin] of .\quorvin.ini in the
// current directory. A missing file, section or key leaves that field empty.
void LoadSettings();

// Reads key of the section into destination, as LoadSettings reads each
// field: cut to capacity - 1 characters, empty for a missing file, section or
// key.
void ReadSetting(const char* key, char* destination, DWORD capacity);
