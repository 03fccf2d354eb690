// The settings and the installation key that the tests use, in one place.
// The settings file's name and section are written out here again rather than
// taken from the launcher: they are what users' media hold, so a test must
// notice when the launcher's own names change.
#pragma once

constexpr char TestSettingsFile[] = ".\\quorvin.ini";
constexpr char TestSettingsSection[] = "Quorvin";

// The installer beside the launcher, as it is started.
constexpr char TestSetupFile[] = ".\\setup.exe";

// The installation key the tests' settings name, and its marker value.
constexpr char TestKey[] = "Software\\Quorvin Test";
constexpr char TestValueName[] = "Version";
