#include "settings.h"

SettingsRecord LauncherSettings;

namespace {

// The leading ".\" matters: a bare file name would make the profile API look
// in the Windows directory instead of the current one.
const char SettingsFile[] = ".\\quorvin.ini";
const char SettingsSection[] = "Quorvin";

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
