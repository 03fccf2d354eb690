#include "settings.h"

#include "files.h"

SettingsRecord LauncherSettings;

namespace {

void ReadSetting(const char* key, char* destination, DWORD capacity)
{
    GetPrivateProfileStringA(SettingsSection, key, "", destination, capacity, SettingsFile);
}

}  // namespace

void LoadSettings()
{
    ReadSetting("RegKey", LauncherSettings.RegKey, RegKeyCapacity);
    ReadSetting("RegValue", LauncherSettings.RegValue, RegValueCapacity);
    ReadSetting("InstallCaption", LauncherSettings.InstallCaption, InstallCaptionCapacity);
}
