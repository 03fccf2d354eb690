#include "registry.h"

#include "text.h"

namespace {

// Adds the subkeys of key to closest, up to SubkeysShown of them: with
// alike, only those whose first letter is that of the missing part, letter
// case aside; without, only the others.
void CollectSubkeys(HKEY key, bool alike, ClosestKey& closest)
{
    const unsigned char first = LowerLetter(static_cast<unsigned char>(closest.missing[0]));
    for (DWORD index = 0; closest.subkeyCount < SubkeysShown; ++index) {
        char* name = closest.subkeys[closest.subkeyCount];
        DWORD size = KeyNameCapacity;
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        if ((LowerLetter(static_cast<unsigned char>(name[0])) == first) == alike)
            ++closest.subkeyCount;
    }
}

}  // namespace

void ReadOtherKey(HKEY hive, REGSAM extra, OtherKey& other)
{
    HKEY key = nullptr;
    other.openResult = RegOpenKeyExA(hive, LauncherSettings.RegKey, 0, KEY_QUERY_VALUE | extra, &key);
    ReadMarkerValue(other.openResult == ERROR_SUCCESS ? key : nullptr, other.marker, other.read);
    if (other.openResult == ERROR_SUCCESS)
        RegCloseKey(key);
}

void FindClosestKey(HKEY hive, ClosestKey& closest)
{
    closest.existingLength = 0;
    closest.missing[0] = '\0';
    closest.subkeyCount = 0;
    const char* path = LauncherSettings.RegKey;
    const DWORD length = TextLength(path, RegKeyCapacity);

    // The path less its last part, then less the one before, down to the
    // hive's root, whose handle is the hive itself.
    HKEY key = nullptr;
    DWORD end = length;
    for (;;) {
        while (end > 0 && path[--end] != '\\') {
        }
        if (end == 0) {
            key = hive;
            break;
        }
        char prefix[RegKeyCapacity];
        for (DWORD i = 0; i < end; ++i)
            prefix[i] = path[i];
        prefix[end] = '\0';
        if (RegOpenKeyExA(hive, prefix, 0, KEY_ENUMERATE_SUB_KEYS, &key) == ERROR_SUCCESS)
            break;
    }
    closest.existingLength = end;

    DWORD from = end == 0 ? 0 : end + 1;
    DWORD i = 0;
    for (; from + i < length && path[from + i] != '\\'; ++i)
        closest.missing[i] = path[from + i];
    closest.missing[i] = '\0';

    CollectSubkeys(key, true, closest);
    CollectSubkeys(key, false, closest);
    if (key != hive)
        RegCloseKey(key);
}
