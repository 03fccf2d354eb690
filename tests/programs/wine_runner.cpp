// The Wine side of one end-to-end case: sets up registry state, dumps it,
// starts quorvin-check.exe and quorvin.exe with an exact command line and a
// chosen token, dumps again and cleans up, all in one process so that a case
// costs a single start of Wine. The NSIS suite starts the medium through it
// too, where it must not be elevated.
//
// Usage: wine_runner.exe SCRIPT
//
// SCRIPT holds one command a line, fields separated by tabs; the last field
// of a line takes the rest of it, tabs included. HIVE is HKLM or HKCU, seen
// as this 32-bit program (and so quorvin.exe) sees them, or HKLM64 for the
// local-machine hive's 64-bit view. An empty PATH is the hive's root key.
//
//   delete  HIVE PATH                   delete the key and everything below it
//   set     HIVE PATH NAME TYPE HEX     create the key and set a value; TYPE is a
//                                       name such as REG_SZ or a number, HEX the
//                                       raw data, given to RegSetValueExA as is
//   unset   HIVE PATH NAME              delete one value
//   protect HIVE PATH LIST              create the key and give it the access list
//                                       named LIST, in place of the one it has:
//       read-only       everyone may read it, nobody may set values
//       per-machine     the list that a key an elevated per-machine installer
//                       creates below HKLM\SOFTWARE inherits on Windows:
//                       SYSTEM and Administrators full, Users read
//       administrators  SYSTEM and Administrators full, Users nothing
//       open            everyone everything, what delete gives a key first
//   dump    LABEL HIVE PATH             print the key, its values and its subkeys
//   values  LABEL HIVE PATH             print the key's values only
//   version LABEL EXE NAME              print the string NAME of EXE's version
//                                       information, in its first language
//   setting LABEL FILE SECTION KEY      print KEY of SECTION in the profile file
//                                       FILE, as GetPrivateProfileStringA reads it
//   run     MS AS LOG OUT EXE DIR COMMANDLINE
//                                       start EXE in DIR with exactly COMMANDLINE,
//                                       wait at most MS milliseconds and print the
//                                       result; with a LOG, append "launcher
//                                       exited CODE" or "launcher timed out" to
//                                       that file; with an OUT, standard output
//                                       and error go to that file. LOG and OUT
//                                       are optional: an empty field is none
//
// AS is the token the program starts with: "elevated", the runner's own, in
// which BUILTIN\Administrators is enabled, or "filtered", the same with
// Administrators for deny only, as Windows with User Account Control starts a
// program that an administrator starts from autorun, a shortcut or Explorer.
// An access list lasts as long as the Wine server that holds the registry.
//
// Output, one line each:
//   LABEL key SUBPATH                   SUBPATH relative to PATH, "" for PATH
//   LABEL value SUBPATH<TAB>NAME<TAB>TYPE<TAB>HEX
//   LABEL missing                       no such key
//   LABEL version NAME<TAB>TEXT         a version string; "LABEL version NAME
//                                       missing" when EXE has none of that name
//   LABEL setting KEY<TAB>TEXT          a profile file's value; "LABEL setting KEY
//                                       missing" when the file has no such key
//   codepage N                          the ANSI code page, printed first
//   run NAME exit CODE                  the run of EXE, whose file name is
//                                       NAME, ended with CODE
//   run NAME timeout MS                 it was ended after MS milliseconds
//   error ...                           a command failed; the runner then
//                                       carries on and ends with status 2
// A dump's lines are sorted, so that two dumps of the same state are equal.
#include <windows.h>

#include "start_in_job.h"
#include "text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool failed = false;

void Fail(const char* what, const std::string& detail, LONG code)
{
    printf("error %s %s (%ld)\n", what, detail.c_str(), code);
    failed = true;
}

// The script's text, in the ANSI code page, as the UTF-16 that the shared
// start and access-list code takes.
std::wstring Wide(const std::string& text)
{
    return WideFromCodePage(CP_ACP, text.data(), text.size());
}

// The entry of table whose name is name, or null.
template <typename Entry, size_t Count>
const Entry* Find(const Entry (&table)[Count], const std::string& name)
{
    for (const Entry& entry : table) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// A hive in one of its views.
struct Hive {
    const char* name;
    HKEY root;
    REGSAM view;
};

const Hive* ParseHive(const std::string& name)
{
    static const Hive hives[] = {{"HKLM", HKEY_LOCAL_MACHINE, 0},
                                 {"HKCU", HKEY_CURRENT_USER, 0},
                                 {"HKLM64", HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}};
    return Find(hives, name);
}

DWORD ParseType(const std::string& name)
{
    DWORD type = 0;
    if (FindValueType(name.c_str(), type))
        return type;
    return strtoul(name.c_str(), nullptr, 0);
}

bool ParseHex(const std::string& hex, std::vector<BYTE>& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], '\0'};
        char* end = nullptr;
        unsigned long byte = strtoul(pair, &end, 16);
        if (*end != '\0')
            return false;
        bytes.push_back(static_cast<BYTE>(byte));
    }
    return true;
}

std::string ToHex(const BYTE* data, DWORD size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (DWORD i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

void CollectValues(HKEY key, const std::string& label, const std::string& subpath,
                   std::vector<std::string>& lines)
{
    static char name[16384];
    static BYTE data[1 << 16];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            return;
        if (result != ERROR_SUCCESS) {
            Fail("RegEnumValueA", subpath, result);
            return;
        }
        lines.push_back(label + " value " + subpath + "\t" + name + "\t" + std::to_string(type) +
                        "\t" + ToHex(data, dataSize));
    }
}

void CollectTree(HKEY key, const std::string& label, const std::string& subpath,
                 std::vector<std::string>& lines)
{
    lines.push_back(label + " key " + subpath);
    CollectValues(key, label, subpath, lines);
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        LONG result = RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            return;
        if (result != ERROR_SUCCESS) {
            Fail("RegEnumKeyExA", subpath, result);
            return;
        }
        HKEY child = nullptr;
        // Opening below a handle stays in the view that handle was opened in.
        result = RegOpenKeyExA(key, name, 0, KEY_READ, &child);
        if (result != ERROR_SUCCESS) {
            Fail("RegOpenKeyExA", subpath + "\\" + name, result);
            continue;
        }
        CollectTree(child, label, subpath.empty() ? name : subpath + "\\" + name, lines);
        RegCloseKey(child);
    }
}

void Dump(const std::string& label, HKEY hive, REGSAM view, const std::string& path,
          bool recursive)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ | view, &key);
    if (result == ERROR_FILE_NOT_FOUND) {
        printf("%s missing\n", label.c_str());
        return;
    }
    if (result != ERROR_SUCCESS) {
        Fail("RegOpenKeyExA", path, result);
        return;
    }
    std::vector<std::string> lines;
    if (recursive)
        CollectTree(key, label, "", lines);
    else
        CollectValues(key, label, "", lines);
    RegCloseKey(key);
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines)
        printf("%s\n", line.c_str());
}

// The access lists a key can be given, in the security descriptor string
// format; "P" keeps the list from inheriting entries of the parent key's.
struct AccessList {
    const char* name;
    const wchar_t* descriptor;
};
const AccessList AccessLists[] = {
    {"read-only", L"D:P(A;;KR;;;WD)"},
    {"per-machine", PerMachineAccessList},
    {"administrators", L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"},
    // What delete gives a key first, so that it can go whatever it had.
    {"open", L"D:P(A;;KA;;;WD)"},
};

// Replaces the key's access list by the one named listName. The owner may
// still change that, which DeleteTree relies on.
void Protect(HKEY hive, REGSAM view, const std::string& path, const std::string& listName)
{
    const AccessList* list = Find(AccessLists, listName);
    if (list == nullptr) {
        Fail("protect", "unknown access list " + listName, 0);
        return;
    }
    Failure failure = {};
    if (!SetKeyAccessList(hive, view, Wide(path).c_str(), list->descriptor, failure))
        Fail(failure.call, path, static_cast<LONG>(failure.error));
}

void DeleteTree(HKEY hive, REGSAM view, const std::string& path)
{
    if (path.empty()) {
        Fail("delete", "of a hive's root", 0);
        return;
    }
    // A key that the case protected must be opened up again before it can go.
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, path.c_str(), 0, WRITE_DAC | view, &key) == ERROR_FILE_NOT_FOUND)
        return;
    if (key != nullptr)
        RegCloseKey(key);
    Protect(hive, view, path, "open");
    LONG result = RegOpenKeyExA(hive, path.c_str(), 0, KEY_ALL_ACCESS | view, &key);
    if (result == ERROR_SUCCESS) {
        result = RegDeleteTreeA(key, nullptr);
        RegCloseKey(key);
    }
    if (result == ERROR_SUCCESS)
        result = RegDeleteKeyExA(hive, path.c_str(), view, 0);
    if (result != ERROR_SUCCESS)
        Fail("delete", path, result);
}

void SetValue(HKEY hive, REGSAM view, const std::string& path, const std::string& name,
              const std::string& type, const std::string& hex)
{
    std::vector<BYTE> data;
    if (!ParseHex(hex, data)) {
        Fail("set", "bad hex " + hex, 0);
        return;
    }
    // RegSetValueExA counts a terminator the caller left out when the byte
    // after the data is zero; a non-zero byte there keeps the data exact.
    DWORD size = static_cast<DWORD>(data.size());
    data.push_back(0xFF);
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                  &key, nullptr);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueExA(key, name.c_str(), 0, ParseType(type), data.data(), size);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS)
        Fail("set", path + "\\" + name, result);
}

void UnsetValue(HKEY hive, REGSAM view, const std::string& path, const std::string& name)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(hive, path.c_str(), 0, KEY_SET_VALUE | view, &key);
    if (result == ERROR_SUCCESS) {
        result = RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        Fail("unset", path + "\\" + name, result);
}

// Reads the string as Windows' own version calls do, from the first
// language that the version information lists.
void PrintVersionString(const std::string& label, const std::string& exe, const std::string& name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetFileVersionInfoA(exe.c_str(), 0, size, info.data())) {
        Fail("GetFileVersionInfoA", exe, static_cast<LONG>(GetLastError()));
        return;
    }
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        Fail("VerQueryValueA", exe + " has no translation", 0);
        return;
    }
    char path[256];
    snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translations->language,
             translations->codePage, name.c_str());
    char* text = nullptr;
    if (VerQueryValueA(info.data(), path, reinterpret_cast<void**>(&text), &length) && text != nullptr)
        printf("%s version %s\t%.*s\n", label.c_str(), name.c_str(), static_cast<int>(strnlen(text, length)),
               text);
    else
        printf("%s version %s missing\n", label.c_str(), name.c_str());
}

// Reads the value as the launcher reads its settings. A line end cannot be a
// value, so as the default it tells a missing key from an empty value.
void PrintSetting(const std::string& label, const std::string& file, const std::string& section,
                  const std::string& key)
{
    char value[4096];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "\n", value, sizeof value, file.c_str());
    if (strcmp(value, "\n") == 0)
        printf("%s setting %s missing\n", label.c_str(), key.c_str());
    else
        printf("%s setting %s\t%s\n", label.c_str(), key.c_str(), value);
}

void AppendToLog(const std::string& log, const std::string& line)
{
    HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("CreateFileA", log, static_cast<LONG>(GetLastError()));
        return;
    }
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The tokens a program can start with: the runner's own, or that with
// Administrators for deny only.
struct Token {
    const char* name;
    bool filtered;
};
const Token Tokens[] = {{"elevated", false}, {"filtered", true}};

// One start of a program, as a script's run line gives it.
struct Start {
    DWORD timeout;            // milliseconds
    std::string token;        // a name in Tokens
    std::string log;          // where "launcher exited ..." goes; empty: nowhere
    std::string output;       // where standard output and error go; empty: not redirected
    std::string exe;
    std::string dir;
    std::string commandLine;  // exactly as the program gets it
};

// Starts the program inside a job, so that one that does not end in time is
// ended together with whatever it started, waits for it, and prints the
// result (and logs it, with a log). The program and everything it starts get
// the token.
void StartAndReport(const Start& start)
{
    const Token* kind = Find(Tokens, start.token);
    if (kind == nullptr) {
        Fail("script", "unknown token " + start.token, 0);
        return;
    }
    const std::wstring exe = Wide(start.exe), commandLine = Wide(start.commandLine), dir = Wide(start.dir),
                       output = Wide(start.output);
    const JobStart request = {exe.c_str(), commandLine.c_str(), dir.c_str(), kind->filtered,
                              output.empty() ? nullptr : output.c_str(), nullptr, 0};
    JobEnd end = {};
    Failure failure = {};
    if (!RunInJob(request, start.timeout, end, failure)) {
        Fail(failure.call, start.exe, static_cast<LONG>(failure.error));
        return;
    }
    const std::string name = start.exe.substr(start.exe.find_last_of("\\/") + 1);
    if (end.ended)
        printf("run %s exit %lu\n", name.c_str(), end.exitStatus);
    else
        printf("run %s timeout %lu\n", name.c_str(), start.timeout);
    if (!start.log.empty())
        AppendToLog(start.log, end.ended ? "launcher exited " + std::to_string(end.exitStatus) + "\r\n"
                                         : std::string("launcher timed out\r\n"));
}

DWORD Milliseconds(const std::string& field)
{
    return strtoul(field.c_str(), nullptr, 10);
}

// A script line split into its fields, the command's name first, and the hive
// that it names, if any.
struct Arguments {
    std::vector<std::string> fields;
    const Hive* hive;
};

// The commands: the fields a line holds (the name included), which of them
// names a hive (0: none), and what the command does.
struct Command {
    const char* name;
    size_t fields;
    size_t hiveField;
    void (*handle)(const Arguments& a);
};
const Command Commands[] = {
    {"delete", 3, 1, [](const Arguments& a) { DeleteTree(a.hive->root, a.hive->view, a.fields[2]); }},
    {"set", 6, 1,
     [](const Arguments& a) {
         SetValue(a.hive->root, a.hive->view, a.fields[2], a.fields[3], a.fields[4], a.fields[5]);
     }},
    {"unset", 4, 1,
     [](const Arguments& a) { UnsetValue(a.hive->root, a.hive->view, a.fields[2], a.fields[3]); }},
    {"protect", 4, 1,
     [](const Arguments& a) { Protect(a.hive->root, a.hive->view, a.fields[2], a.fields[3]); }},
    {"dump", 4, 2,
     [](const Arguments& a) { Dump(a.fields[1], a.hive->root, a.hive->view, a.fields[3], true); }},
    {"values", 4, 2,
     [](const Arguments& a) { Dump(a.fields[1], a.hive->root, a.hive->view, a.fields[3], false); }},
    {"version", 4, 0,
     [](const Arguments& a) { PrintVersionString(a.fields[1], a.fields[2], a.fields[3]); }},
    {"setting", 5, 0,
     [](const Arguments& a) { PrintSetting(a.fields[1], a.fields[2], a.fields[3], a.fields[4]); }},
    {"run", 8, 0,
     [](const Arguments& a) {
         const auto& f = a.fields;
         StartAndReport({Milliseconds(f[1]), f[2], f[3], f[4], f[5], f[6], f[7]});
     }},
};

std::vector<std::string> SplitFields(const std::string& line, size_t count)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < count) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

void Execute(const std::string& line)
{
    const std::string name = line.substr(0, line.find('\t'));
    const Command* command = Find(Commands, name);
    if (command == nullptr) {
        Fail("script", "unknown command " + name, 0);
        return;
    }
    Arguments arguments = {SplitFields(line, command->fields), nullptr};
    if (arguments.fields.size() != command->fields) {
        Fail("script", line, 0);
        return;
    }
    if (command->hiveField != 0) {
        const std::string& hive = arguments.fields[command->hiveField];
        arguments.hive = ParseHive(hive);
        if (arguments.hive == nullptr) {
            Fail("script", "unknown hive " + hive, 0);
            return;
        }
    }
    command->handle(arguments);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wine_runner SCRIPT\n");
        return 2;
    }
    // The ANSI code page everything below runs in, the launcher included.
    printf("codepage %u\n", GetACP());
    FILE* script = fopen(argv[1], "rb");
    if (script == nullptr) {
        fprintf(stderr, "wine_runner: cannot open %s\n", argv[1]);
        return 2;
    }
    std::string line;
    for (int c; (c = fgetc(script)) != EOF || !line.empty();) {
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            Execute(line);
        fflush(stdout);
        line.clear();
        if (c == EOF)
            break;
    }
    fclose(script);
    return failed ? 2 : 0;
}
