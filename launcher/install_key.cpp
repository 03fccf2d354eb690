#include "install_key.h"

#include "settings.h"

namespace {

// Query and set, not just read: on a machine where the user may not change the
// local-machine key, that open fails and the per-user key is used instead.
const REGSAM InstallKeyAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;

const char RestartValueName[] = "Restart";
constexpr DWORD RestartFlagSize = 4;

bool ContainsSlash(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '/')
            return true;
    }
    return false;
}

bool HasTerminator(const char* buffer, DWORD capacity)
{
    for (DWORD i = 0; i < capacity; ++i) {
        if (buffer[i] == '\0')
            return true;
    }
    return false;
}

bool TextEquals(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

// Leaves the marker as text of at most MarkerCapacity - 1 characters, or empty
// when it is missing, does not fit, or has no terminator within the buffer.
void ReadMarker(char (&marker)[MarkerCapacity])
{
    for (DWORD i = 0; i < MarkerCapacity; ++i)
        marker[i] = '\0';

    HKEY key = OpenInstallKey();
    if (key == nullptr)
        return;
    DWORD type = 0;
    DWORD size = MarkerCapacity;
    LONG result = RegQueryValueExA(key, LauncherSettings.RegValue, nullptr, &type,
                                   reinterpret_cast<LPBYTE>(marker), &size);
    RegCloseKey(key);

    if (result != ERROR_SUCCESS || !HasTerminator(marker, MarkerCapacity))
        marker[0] = '\0';
}

}  // namespace

HKEY OpenInstallKey()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, LauncherSettings.RegKey, 0, InstallKeyAccess, &key) ==
        ERROR_SUCCESS)
        return key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, LauncherSettings.RegKey, 0, InstallKeyAccess, &key) ==
        ERROR_SUCCESS)
        return key;
    return nullptr;
}

int IsAlreadyInstalled(const char* tail)
{
    if (tail[0] == '\0' || tail[1] == '\0' || !ContainsSlash(tail))
        return StatusGoOn;

    char marker[MarkerCapacity];
    ReadMarker(marker);

    // The installations this launcher guards write markers that begin with
    // "2"; any other marker never counts as current.
    if (tail[0] != '/' || tail[1] != '2')
        return StatusGoOn;
    if (marker[0] == '\0')
        return StatusGoOn;
    return TextEquals(marker, tail + 1) ? StatusEnd : StatusGoOn;
}

DWORD ReadRestartFlag()
{
    BYTE data[RestartFlagSize] = {0, 0, 0, 0};
    DWORD size = RestartFlagSize;

    HKEY key = OpenInstallKey();
    if (key == nullptr)
        return 0;
    DWORD type = 0;
    LONG result = RegQueryValueExA(key, RestartValueName, nullptr, &type, data, &size);
    RegCloseKey(key);

    // Data longer than four bytes leave the buffer undefined: no request.
    if (result != ERROR_SUCCESS)
        return 0;
    return static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
           static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
}
