// What the launcher's path that ends at once cannot avoid: reading the three
// settings and the marker. The launcher is measured against this.
#include "files.h"
#include "install_key.h"
#include "settings.h"

namespace {

char regKey[RegKeyCapacity];
char regValue[RegValueCapacity];
char installCaption[InstallCaptionCapacity];

}  // namespace

extern "C" void QuorvinEntry()
{
    GetPrivateProfileStringA(SettingsSection, "RegKey", "", regKey, sizeof regKey, SettingsFile);
    GetPrivateProfileStringA(SettingsSection, "RegValue", "", regValue, sizeof regValue, SettingsFile);
    GetPrivateProfileStringA(SettingsSection, "InstallCaption", "", installCaption, sizeof installCaption,
                             SettingsFile);
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, regKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        char marker[MarkerCapacity];
        DWORD size = sizeof marker;
        RegQueryValueExA(key, regValue, nullptr, nullptr, reinterpret_cast<BYTE*>(marker), &size);
        RegCloseKey(key);
    }
    ExitProcess(0);
}
