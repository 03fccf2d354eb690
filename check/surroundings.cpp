#include "surroundings.h"

#include "files.h"
#include "text.h"

namespace {

// The settings file's name as it would lie in a folder: ".\quorvin.ini" less
// the leading ".".
const char* const SettingsFileInFolder = SettingsFile + 1;

// How a UTF-8 text file may begin: a mark that the profile calls of Windows
// do not know.
const BYTE Utf8Mark[] = {0xEF, 0xBB, 0xBF};

bool IsFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void CopyText(char* destination, DWORD capacity, const char* source)
{
    DWORD i = 0;
    for (; i + 1 < capacity && source[i] != '\0'; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
}

bool BeginsWithUtf8Mark(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BYTE start[sizeof Utf8Mark] = {};
    DWORD read = 0;
    BOOL done = ReadFile(file, start, sizeof start, &read, nullptr);
    CloseHandle(file);
    if (!done || read != sizeof start)
        return false;
    for (DWORD i = 0; i < sizeof start; ++i) {
        if (start[i] != Utf8Mark[i])
            return false;
    }
    return true;
}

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

void LookAround(Surroundings& seen)
{
    seen.settingsHere = IsFile(SettingsFile);
    seen.settingsHasUtf8Mark = seen.settingsHere && BeginsWithUtf8Mark(SettingsFile);
    seen.setupHere = IsFile(SetupFile);
    seen.folder[0] = '\0';
    DWORD length = GetCurrentDirectoryA(sizeof seen.folder, seen.folder);
    seen.folderLength = length;
    if (length == 0 || length >= sizeof seen.folder)
        seen.folder[0] = '\0';

    seen.settingsInWindows = false;
    seen.windowsFolder[0] = '\0';
    char path[sizeof seen.windowsFolder + sizeof SettingsFile];
    length = GetWindowsDirectoryA(seen.windowsFolder, sizeof seen.windowsFolder);
    if (length == 0 || length >= sizeof seen.windowsFolder) {
        seen.windowsFolder[0] = '\0';
        return;
    }
    CopyText(path, sizeof path, seen.windowsFolder);
    CopyText(path + length, sizeof path - length, SettingsFileInFolder);
    seen.settingsInWindows = IsFile(path);
}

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
