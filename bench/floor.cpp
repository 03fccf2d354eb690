// What the launcher's path that ends at once cannot avoid: reading the three
// settings and the marker. The launcher is measured against this.
#include <windows.h>

namespace {

char regKey[160];
char regValue[80];
char installCaption[80];

}  // namespace

extern "C" void QuorvinEntry()
{
    GetPrivateProfileStringA("Quorvin", "RegKey", "", regKey, sizeof regKey, ".\\quorvin.ini");
    GetPrivateProfileStringA("Quorvin", "RegValue", "", regValue, sizeof regValue, ".\\quorvin.ini");
    GetPrivateProfileStringA("Quorvin", "InstallCaption", "", installCaption, sizeof installCaption,
                             ".\\quorvin.ini");
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, regKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        char marker[50];
        DWORD size = sizeof marker;
        RegQueryValueExA(key, regValue, nullptr, nullptr, reinterpret_cast<BYTE*>(marker), &size);
        RegCloseKey(key);
    }
    ExitProcess(0);
}
