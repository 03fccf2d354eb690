// A stand-in for the installer that quorvin.exe starts as .\setup.exe.
//
// Everything it does happens in its current folder. It appends to setup.log
//     start [<command tail>]
// when it begins and
//     end [<command tail>]
// right before it exits, the tail being its command line less its own name,
// exactly as it got it, written so that each entry is one line and its tail
// ends at the first ']': the bytes from 0x20 to 0x7E stand for themselves,
// except that '\' is written "\\", and every other byte, ']' included, as
// "\x" and two lowercase hex digits ("\x5d"). What it does in between comes
// from standin.ini, the section being named by the tail ("none" for an empty
// one):
//
//     [/h]
//     SleepMs=300          ; wait this long first
//     Hive=HKLM            ; HKLM or HKCU, for the two writes below
//     Key=Software\...     ; key that the writes go to (created if missing)
//     MarkerName=Build     ; marker value's name; empty: the default value
//     Marker=2.0           ; write this REG_SZ marker
//     Restart=1            ; set Restart to this REG_DWORD, or "delete" it
//     ExitCode=3           ; exit status
//     Crash=1              ; after the writes, an access violation instead
//                          ; of the end line and the exit
//
// Every key is optional; a section that is missing means: log and exit 0.
// The same source builds for the console subsystem too
// (standin_setup_console.exe), an installer that Windows gives a console.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char SettingsFile[] = ".\\standin.ini";
const char LogFile[] = ".\\setup.log";
const char Unset[] = "\x01unset";

// The name ends at the first blank (a byte from 0x01 to 0x20) outside double
// quotes, and the blanks after it are not part of the tail. This is the
// launcher's rule without its step over double-byte characters, which makes no
// difference here: in the double-byte code pages of Windows no trail byte lies
// below 0x30, so none is taken for a quote or a blank. Only a lead byte
// followed by a quote or a blank, which is no character at all, would be read
// otherwise, and the names this program is started by hold none.
const char* SkipProgramName(const char* line)
{
    bool quoted = false;
    for (; *line != '\0'; ++line) {
        unsigned char c = static_cast<unsigned char>(*line);
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c <= ' ')
            break;
    }
    while (*line != '\0' && static_cast<unsigned char>(*line) <= ' ')
        ++line;
    return line;
}

// One WriteFile per line, with append access, so that lines written by
// processes that overlap would still come out whole.
void AppendLine(const char* event, const char* tail)
{
    static const char digits[] = "0123456789abcdef";
    char line[4096];
    size_t length = static_cast<size_t>(snprintf(line, sizeof line, "%s [", event));
    const size_t room = sizeof line - 4;  // for the longest escape, or "]\r\n"
    for (const char* p = tail; *p != '\0' && length <= room; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            line[length++] = '\\';
            line[length++] = '\\';
        } else if (c >= 0x20 && c <= 0x7E && c != ']') {
            line[length++] = static_cast<char>(c);
        } else {
            line[length++] = '\\';
            line[length++] = 'x';
            line[length++] = digits[c >> 4];
            line[length++] = digits[c & 15];
        }
    }
    if (length > room) {
        // Not written in the bracketed form, so it cannot pass for a tail.
        length = static_cast<size_t>(snprintf(line, sizeof line,
                                              "%s with a tail of %u bytes, too long to log\r\n",
                                              event, static_cast<unsigned>(strlen(tail))));
    } else {
        memcpy(line + length, "]\r\n", 3);
        length += 3;
    }
    HANDLE file = CreateFileA(LogFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

bool ReadSetting(const char* section, const char* key, char* value, DWORD capacity)
{
    GetPrivateProfileStringA(section, key, Unset, value, capacity, SettingsFile);
    return strcmp(value, Unset) != 0;
}

void WriteRegistry(const char* section)
{
    char hiveName[16], path[512], markerName[256], marker[256], restart[32];
    if (!ReadSetting(section, "Key", path, sizeof path))
        return;
    bool writeMarker = ReadSetting(section, "Marker", marker, sizeof marker);
    bool writeRestart = ReadSetting(section, "Restart", restart, sizeof restart);
    if (!ReadSetting(section, "MarkerName", markerName, sizeof markerName))
        markerName[0] = '\0';
    if (!ReadSetting(section, "Hive", hiveName, sizeof hiveName))
        strcpy(hiveName, "HKLM");
    HKEY hive = strcmp(hiveName, "HKCU") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;

    HKEY key = nullptr;
    if (RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (writeMarker)
        RegSetValueExA(key, markerName, 0, REG_SZ, reinterpret_cast<const BYTE*>(marker),
                       static_cast<DWORD>(strlen(marker) + 1));
    if (writeRestart && strcmp(restart, "delete") == 0) {
        RegDeleteValueA(key, "Restart");
    } else if (writeRestart) {
        DWORD flag = strtoul(restart, nullptr, 0);
        RegSetValueExA(key, "Restart", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag),
                       sizeof flag);
    }
    RegCloseKey(key);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const char* tail = SkipProgramName(GetCommandLineA());
    const char* section = tail[0] != '\0' ? tail : "none";
    AppendLine("start", tail);

    char value[32];
    if (ReadSetting(section, "SleepMs", value, sizeof value))
        Sleep(strtoul(value, nullptr, 10));
    WriteRegistry(section);
    if (ReadSetting(section, "Crash", value, sizeof value) && strcmp(value, "1") == 0) {
        // Read through a volatile pointer, so that the compiler cannot see the
        // null and put a trap of its own in place of the fault.
        int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    int exitCode = ReadSetting(section, "ExitCode", value, sizeof value)
                       ? static_cast<int>(strtol(value, nullptr, 10))
                       : 0;

    AppendLine("end", tail);
    return exitCode;
}
