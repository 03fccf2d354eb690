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

// Reads the settings file here once, for what its bytes say of its encoding:
// whether it begins with a UTF-8 byte-order mark, which then hides the
// section or is followed by bytes beyond ASCII (which Windows reads in the
// ANSI code page and Wine as UTF-8), or with the UTF-16 big-endian mark.
void ReadSettingsBytes(Surroundings& seen)
{
    // Larger than a frame may be in a program without stack probes.
    static char chunk[4096];
    HANDLE file = CreateFileA(SettingsFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD read = 0;
    for (bool first = true; ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read != 0; first = false) {
        DWORD from = 0;
        if (first) {
            seen.settingsBigEndian = BeginsWithUtf16BigEndianMark(chunk, read);
            seen.settingsUtf16WithoutMark = IsUtf16WithoutMark(chunk, read);
            seen.settingsHasUtf8Mark = read >= sizeof Utf8Mark;
            for (DWORD i = 0; i < sizeof Utf8Mark && seen.settingsHasUtf8Mark; ++i)
                seen.settingsHasUtf8Mark = static_cast<BYTE>(chunk[i]) == Utf8Mark[i];
            if (!seen.settingsHasUtf8Mark)
                break;
            seen.settingsMarkHidesSection = Utf8MarkHidesSection(chunk, read, SettingsSection);
            from = sizeof Utf8Mark;
        }
        for (DWORD i = from; i < read; ++i)
            seen.settingsBeyondAscii = seen.settingsBeyondAscii || static_cast<BYTE>(chunk[i]) >= 0x80;
    }
    CloseHandle(file);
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

bool Utf8MarkHidesSection(const char* bytes, DWORD size, const char* section)
{
    DWORD at = 0;
    for (; at < sizeof Utf8Mark; ++at) {
        if (at >= size || static_cast<BYTE>(bytes[at]) != Utf8Mark[at])
            return false;
    }
    auto skipBlanks = [&] {
        while (at < size && (bytes[at] == ' ' || bytes[at] == '\t'))
            ++at;
    };
    skipBlanks();
    if (at >= size || bytes[at] != '[')
        return false;
    ++at;
    skipBlanks();
    for (; *section != '\0'; ++section, ++at) {
        if (at >= size || LowerLetter(bytes[at]) != LowerLetter(*section))
            return false;
    }
    skipBlanks();
    return at < size && bytes[at] == ']';
}

bool BeginsWithUtf16BigEndianMark(const char* bytes, DWORD size)
{
    return size >= 2 && static_cast<BYTE>(bytes[0]) == 0xFE && static_cast<BYTE>(bytes[1]) == 0xFF;
}

bool IsUtf16WithoutMark(const char* bytes, DWORD size)
{
    return size >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0');
}

void LookAround(Surroundings& seen)
{
    seen.settingsHere = IsFile(SettingsFile);
    seen.settingsHasUtf8Mark = false;
    seen.settingsMarkHidesSection = false;
    seen.settingsBeyondAscii = false;
    seen.settingsBigEndian = false;
    seen.settingsUtf16WithoutMark = false;
    if (seen.settingsHere)
        ReadSettingsBytes(seen);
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
