#include "folder.h"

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

// Whether the setting key, loaded into a field of Capacity bytes as value,
// was cut to fit: a value that fills the field is read again with room for
// one character more.
template <DWORD Capacity>
bool IsSettingCut(const char* key, const char (&value)[Capacity])
{
    if (TextLength(value, Capacity) != Capacity - 1)
        return false;
    char longer[Capacity + 1];
    ReadSetting(key, longer, sizeof longer);
    return TextLength(longer, sizeof longer) == Capacity;
}

}  // namespace

void LookAround(Surroundings& seen)
{
    seen.settingsHere = IsFile(SettingsFile);
    seen.settingsHasUtf8Mark = seen.settingsHere && BeginsWithUtf8Mark(SettingsFile);
    seen.setupHere = IsFile(SetupFile);
    seen.regKeyCut = IsSettingCut(RegKeySetting, LauncherSettings.RegKey);
    seen.regValueCut = IsSettingCut(RegValueSetting, LauncherSettings.RegValue);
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
