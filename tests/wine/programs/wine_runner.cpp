// The Wine side of one end-to-end case: sets up registry state, dumps it,
// starts quorvin.exe with an exact command line, dumps again and cleans up,
// all in one process so that a case costs a single start of Wine.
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
//   dump    LABEL HIVE PATH             print the key, its values and its subkeys
//   values  LABEL HIVE PATH             print the key's values only
//   run     MS AS LOG EXE DIR COMMANDLINE
//                                       start EXE in DIR with exactly COMMANDLINE,
//                                       wait at most MS milliseconds, print the
//                                       exit status and append it to LOG
//   check   MS AS OUT EXE DIR COMMANDLINE
//                                       the same with standard output and error
//                                       going to the file OUT, and no log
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
//   codepage N                          the ANSI code page, printed first
//   exit CODE | timeout MS              the result of a run
//   check CODE | check-timeout MS       the result of a check
//   error ...                           a command failed; the runner then
//                                       carries on and ends with status 2
// A dump's lines are sorted, so that two dumps of the same state are equal.
#include <windows.h>
#include <sddl.h>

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

bool ParseHive(const std::string& name, HKEY& hive, REGSAM& view)
{
    view = 0;
    if (name == "HKLM") {
        hive = HKEY_LOCAL_MACHINE;
    } else if (name == "HKCU") {
        hive = HKEY_CURRENT_USER;
    } else if (name == "HKLM64") {
        hive = HKEY_LOCAL_MACHINE;
        view = KEY_WOW64_64KEY;
    } else {
        return false;
    }
    return true;
}

DWORD ParseType(const std::string& name)
{
    static const struct {
        const char* name;
        DWORD type;
    } types[] = {{"REG_NONE", REG_NONE},           {"REG_SZ", REG_SZ},
                 {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
                 {"REG_DWORD", REG_DWORD},         {"REG_MULTI_SZ", REG_MULTI_SZ},
                 {"REG_QWORD", REG_QWORD}};
    for (const auto& t : types) {
        if (name == t.name)
            return t.type;
    }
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
    const char* descriptor;
};
const AccessList AccessLists[] = {
    {"read-only", "D:P(A;;KR;;;WD)"},
    {"per-machine", "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"},
    {"administrators", "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"},
    // What delete gives a key first, so that it can go whatever it had.
    {"open", "D:P(A;;KA;;;WD)"},
};

// Replaces the key's access list by the one named listName. The owner may
// still change that, which DeleteTree relies on.
void Protect(HKEY hive, REGSAM view, const std::string& path, const std::string& listName)
{
    const AccessList* list = nullptr;
    for (const AccessList& l : AccessLists) {
        if (listName == l.name)
            list = &l;
    }
    if (list == nullptr) {
        Fail("protect", "unknown access list " + listName, 0);
        return;
    }
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, WRITE_DAC | view, nullptr,
                                  &key, nullptr);
    if (result != ERROR_SUCCESS) {
        Fail("RegCreateKeyExA", path, result);
        return;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(list->descriptor, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        Fail("ConvertStringSecurityDescriptorToSecurityDescriptorA", list->descriptor,
             static_cast<LONG>(GetLastError()));
    } else {
        result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        if (result != ERROR_SUCCESS)
            Fail("RegSetKeySecurity", path, result);
        LocalFree(descriptor);
    }
    RegCloseKey(key);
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

void AppendToLog(const std::string& log, const std::string& line)
{
    if (log == "-")
        return;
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

// The runner's own token with BUILTIN\Administrators for deny only, or null
// after a failure, which has been reported. What the program starts also
// gets this token.
HANDLE CreateFilteredToken()
{
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                          &own)) {
        Fail("OpenProcessToken", "of the runner", static_cast<LONG>(GetLastError()));
        return nullptr;
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    HANDLE filtered = nullptr;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
        Fail("CreateWellKnownSid", "BUILTIN\\Administrators", static_cast<LONG>(GetLastError()));
    } else {
        SID_AND_ATTRIBUTES denyOnly = {administrators, 0};
        if (!CreateRestrictedToken(own, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &filtered)) {
            Fail("CreateRestrictedToken", "Administrators for deny only", static_cast<LONG>(GetLastError()));
            filtered = nullptr;
        }
    }
    CloseHandle(own);
    return filtered;
}

// Starts exe in dir with exactly commandLine, inside a job, so that a run
// that does not end in time is ended together with whatever it started.
// With an output file, standard output and error go there.
enum class Ended { WithCode, AtTheTimeLimit, NeverStarted };

Ended StartAndWait(DWORD timeout, const std::string& as, const std::string& exe,
                   const std::string& dir, const std::string& commandLine,
                   const std::string& output, DWORD& code)
{
    HANDLE token = nullptr;
    if (as == "filtered") {
        token = CreateFilteredToken();
        if (token == nullptr)
            return Ended::NeverStarted;
    } else if (as != "elevated") {
        Fail("script", "unknown token " + as, 0);
        return Ended::NeverStarted;
    }

    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        file = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            Fail("CreateFileA", output, static_cast<LONG>(GetLastError()));
        } else {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = file;
            startup.hStdError = file;
        }
    }

    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    PROCESS_INFORMATION process = {};
    const BOOL inherit = file != INVALID_HANDLE_VALUE;
    BOOL started =
        token == nullptr
            ? CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, inherit, CREATE_SUSPENDED,
                             nullptr, dir.c_str(), &startup, &process)
            : CreateProcessAsUserA(token, exe.c_str(), line.data(), nullptr, nullptr, inherit,
                                   CREATE_SUSPENDED, nullptr, dir.c_str(), &startup, &process);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (token != nullptr)
        CloseHandle(token);
    if (!started) {
        Fail(token == nullptr ? "CreateProcessA" : "CreateProcessAsUserA", exe, static_cast<LONG>(error));
        if (job != nullptr)
            CloseHandle(job);
        return Ended::NeverStarted;
    }
    if (job != nullptr)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    Ended result = Ended::AtTheTimeLimit;
    if (WaitForSingleObject(process.hProcess, timeout) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
        result = Ended::WithCode;
    } else {
        if (job != nullptr)
            TerminateJobObject(job, 1);
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    if (job != nullptr)
        CloseHandle(job);
    return result;
}

void Run(DWORD timeout, const std::string& as, const std::string& log, const std::string& exe,
         const std::string& dir, const std::string& commandLine)
{
    DWORD code = 0;
    Ended ended = StartAndWait(timeout, as, exe, dir, commandLine, "", code);
    if (ended == Ended::WithCode) {
        printf("exit %lu\n", code);
        AppendToLog(log, "launcher exited " + std::to_string(code) + "\r\n");
    } else if (ended == Ended::AtTheTimeLimit) {
        printf("timeout %lu\n", timeout);
        AppendToLog(log, "launcher timed out\r\n");
    }
}

void Check(DWORD timeout, const std::string& as, const std::string& output, const std::string& exe,
           const std::string& dir, const std::string& commandLine)
{
    DWORD code = 0;
    Ended ended = StartAndWait(timeout, as, exe, dir, commandLine, output, code);
    if (ended == Ended::WithCode)
        printf("check %lu\n", code);
    else if (ended == Ended::AtTheTimeLimit)
        printf("check-timeout %lu\n", timeout);
}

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
    std::string command = line.substr(0, line.find('\t'));
    static const struct {
        const char* name;
        size_t fields;
        int hiveField;
    } commands[] = {{"delete", 3, 1}, {"set", 6, 1},    {"unset", 4, 1}, {"protect", 4, 1},
                    {"dump", 4, 2},   {"values", 4, 2}, {"run", 7, -1},  {"check", 7, -1}};
    for (const auto& c : commands) {
        if (command != c.name)
            continue;
        std::vector<std::string> f = SplitFields(line, c.fields);
        if (f.size() != c.fields) {
            Fail("script", line, 0);
            return;
        }
        HKEY hive = nullptr;
        REGSAM view = 0;
        if (c.hiveField >= 0 && !ParseHive(f[c.hiveField], hive, view)) {
            Fail("script", "unknown hive " + f[c.hiveField], 0);
            return;
        }
        if (command == "delete")
            DeleteTree(hive, view, f[2]);
        else if (command == "set")
            SetValue(hive, view, f[2], f[3], f[4], f[5]);
        else if (command == "unset")
            UnsetValue(hive, view, f[2], f[3]);
        else if (command == "protect")
            Protect(hive, view, f[2], f[3]);
        else if (command == "dump" || command == "values")
            Dump(f[1], hive, view, f[3], command == "dump");
        else if (command == "check")
            Check(strtoul(f[1].c_str(), nullptr, 10), f[2], f[3], f[4], f[5], f[6]);
        else
            Run(strtoul(f[1].c_str(), nullptr, 10), f[2], f[3], f[4], f[5], f[6]);
        return;
    }
    Fail("script", "unknown command " + command, 0);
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
