#include "settings.h"

#include "files.h"

SettingsRecord LauncherSettings;

void ReadSetting(const char* key, char* destination, DWORD capacity)
{
    GetPrivateProfileStringA(SettingsSection, key, "", destination, capacity, SettingsFile);
}

void LoadSettings()
{
    ReadSetting(RegKeySetting, LauncherSettings.RegKey, RegKeyCapacity);
    ReadSetting(RegValueSetting, LauncherSettings.RegValue, RegValueCapacity);
    ReadSetting(InstallCaptionSetting, LauncherSettings.InstallCaption, InstallCaptionCapacity);
}
