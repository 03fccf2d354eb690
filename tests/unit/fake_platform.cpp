#include "fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fake {

World world;

namespace {

uintptr_t nextHandle = 0x1000;

std::string Lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Show(const char* s)
{
    return s == nullptr ? "(null)" : s;
}

std::string HandleName(const void* h)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "#%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    return buffer;
}

std::string HiveName(HKEY hive)
{
    if (hive == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (hive == HKEY_CURRENT_USER)
        return "HKCU";
    return HandleName(hive);
}

struct OpenKey {
    Hive* hive;
    std::string path;
};
std::map<HKEY, OpenKey> keyTable;
size_t startsSoFar = 0;
std::map<HANDLE, std::function<void()>> processTable;
struct FileState {
    std::string path;
    size_t offset;
};
std::map<HANDLE, FileState> fileTable;

const HMODULE kernelModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7E000000));
const HMODULE shellModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7F000000));

bool SameName(const char* a, const char* b)
{
    return a != nullptr && Lower(a) == Lower(b);
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return Lower(a) < Lower(b);
}

void Reset()
{
    world = World();
    keyTable.clear();
    processTable.clear();
    fileTable.clear();
    startsSoFar = 0;
    nextHandle = 0x1000;
}

std::set<unsigned char> ShiftJisLeadBytes()
{
    std::set<unsigned char> lead;
    for (int c = 0x81; c <= 0x9F; ++c)
        lead.insert(static_cast<unsigned char>(c));
    for (int c = 0xE0; c <= 0xFC; ++c)
        lead.insert(static_cast<unsigned char>(c));
    return lead;
}

RegistryValue Text(const std::string& text)
{
    return RegistryValue{REG_SZ, text + std::string(1, '\0')};
}

RegistryValue Dword(DWORD value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return RegistryValue{REG_DWORD, bytes};
}

RegistryValue Raw(DWORD type, const std::string& bytes)
{
    return RegistryValue{type, bytes};
}

size_t CountCalls(const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(world.calls.begin(), world.calls.end(),
        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

size_t CountCallsWith(const std::string& part)
{
    return static_cast<size_t>(std::count_if(world.calls.begin(), world.calls.end(),
        [&](const std::string& call) { return call.find(part) != std::string::npos; }));
}

long FindCall(const std::string& prefix)
{
    for (size_t i = 0; i < world.calls.size(); ++i) {
        if (world.calls[i].rfind(prefix, 0) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

long FindCallWith(const std::string& part)
{
    for (size_t i = 0; i < world.calls.size(); ++i) {
        if (world.calls[i].find(part) != std::string::npos)
            return static_cast<long>(i);
    }
    return -1;
}

}  // namespace fake

using namespace fake;

extern "C" {

BOOL IsDBCSLeadByte(BYTE testChar)
{
    return world.leadBytes.count(testChar) != 0;
}

DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                               LPSTR returned, DWORD size, LPCSTR fileName)
{
    world.calls.push_back("GetPrivateProfileStringA(" + Show(appName) + ", " + Show(keyName) + ", \"" +
                          Show(defaultValue) + "\", " + std::to_string(size) + ", " + Show(fileName) + ")");
    std::string value = defaultValue == nullptr ? "" : defaultValue;
    CaseInsensitiveLess less;
    auto same = [&](const std::string& a, const char* b) {
        return b != nullptr && !less(a, b) && !less(b, a);
    };
    for (const ProfileEntry& entry : world.profile) {
        if (fileName != nullptr && entry.file == fileName && same(entry.section, appName) &&
            same(entry.key, keyName)) {
            value = entry.value;
            break;
        }
    }
    if (size == 0)
        return 0;
    size_t copied = std::min<size_t>(value.size(), size - 1);
    std::memcpy(returned, value.data(), copied);
    returned[copied] = '\0';
    return static_cast<DWORD>(copied);
}

LONG RegOpenKeyExA(HKEY hive, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    std::string call = "RegOpenKeyExA(" + HiveName(hive) + ", " + Show(subKey) + ", " +
                       std::to_string(options) + ", " + std::to_string(access) + ")";
    // Whatever a failed open leaves behind, the caller must not use it.
    *result = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xDEAD));

    Hive* h = hive == HKEY_LOCAL_MACHINE ? ((access & KEY_WOW64_64KEY) != 0 ? &world.localMachine64
                                                                             : &world.localMachine)
            : hive == HKEY_CURRENT_USER  ? &world.currentUser
                                         : nullptr;
    // Below an open key, in the view that key was opened in.
    std::string below;
    if (h == nullptr && world.openKeys.count(hive) != 0) {
        h = keyTable[hive].hive;
        below = keyTable[hive].path;
    }
    LONG answer = ERROR_FILE_NOT_FOUND;
    if (subKey != nullptr && subKey[0] == '\\') {
        answer = 161;  // ERROR_BAD_PATHNAME: a path below a hive never begins with a backslash
    } else if (h == nullptr) {
        world.faults.push_back("RegOpenKeyExA on a key that is neither predefined nor open");
    } else {
        const std::string sub = subKey == nullptr ? "" : subKey;
        const std::string path = below.empty() ? sub : sub.empty() ? below : below + "\\" + sub;
        auto key = h->find(path);
        // A key that has keys below it exists, as every part of a path does.
        if (key == h->end() && !path.empty()) {
            const std::string below = Lower(path) + "\\";
            for (const auto& [other, _] : *h) {
                if (Lower(other).rfind(below, 0) == 0) {
                    key = h->emplace(path, RegistryKey()).first;
                    break;
                }
            }
        }
        if (key != h->end()) {
            if ((access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY) & ~key->second.granted) != 0) {
                answer = ERROR_ACCESS_DENIED;
            } else {
                HKEY handle = reinterpret_cast<HKEY>(nextHandle++);
                keyTable[handle] = OpenKey{h, key->first};
                world.openKeys.insert(handle);
                *result = handle;
                answer = ERROR_SUCCESS;
            }
        }
    }
    world.calls.push_back(call + " -> " + (answer == ERROR_SUCCESS ? HandleName(*result)
                                                                   : std::to_string(answer)));
    return answer;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size)
{
    world.calls.push_back("RegQueryValueExA(" + HandleName(key) + ", " + Show(valueName) + ", " +
                          (size == nullptr ? std::string("(null)") : std::to_string(*size)) + ")");
    if (reserved != nullptr)
        world.faults.push_back("RegQueryValueExA with a reserved argument");
    if (world.openKeys.count(key) == 0) {
        world.faults.push_back("RegQueryValueExA on a key that is not open: " + HandleName(key));
        return 6;  // ERROR_INVALID_HANDLE
    }
    const OpenKey& open = keyTable[key];
    const RegistryKey& k = open.hive->at(open.path);
    auto value = k.values.find(valueName == nullptr ? "" : valueName);
    if (value == k.values.end())
        return ERROR_FILE_NOT_FOUND;
    if (type != nullptr)
        *type = value->second.type;
    const std::string& bytes = value->second.data;
    if (data != nullptr && size != nullptr) {
        if (bytes.size() > *size) {
            // The documentation leaves the buffer undefined here; make that visible.
            std::memset(data, 'X', *size);
            *size = static_cast<DWORD>(bytes.size());
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, bytes.data(), bytes.size());
    }
    if (size != nullptr)
        *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    world.calls.push_back("RegCloseKey(" + HandleName(key) + ")");
    if (world.openKeys.erase(key) == 0) {
        world.faults.push_back("RegCloseKey on a key that is not open: " + HandleName(key));
        return 6;
    }
    keyTable.erase(key);
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR className,
                   LPDWORD classSize, PFILETIME lastWrite)
{
    world.calls.push_back("RegEnumKeyExA(" + HiveName(key) + ", " + std::to_string(index) + ")");
    if (reserved != nullptr || className != nullptr || classSize != nullptr || lastWrite != nullptr)
        world.faults.push_back("RegEnumKeyExA with arguments the report does not pass");
    // A predefined hive's handle stands for its root key.
    const Hive* hive = key == HKEY_LOCAL_MACHINE ? &world.localMachine
                     : key == HKEY_CURRENT_USER  ? &world.currentUser
                                                 : nullptr;
    std::string path;
    if (hive == nullptr) {
        if (world.openKeys.count(key) == 0) {
            world.faults.push_back("RegEnumKeyExA on a key that is not open: " + HandleName(key));
            return 6;
        }
        hive = keyTable[key].hive;
        path = keyTable[key].path;
    }
    // The names of the keys right below path, in the hive's order, which is
    // the registry's: alphabetical, letter case aside.
    const std::string prefix = path.empty() ? "" : Lower(path) + "\\";
    std::set<std::string, CaseInsensitiveLess> children;
    for (const auto& [other, _] : *hive) {
        if (other.empty() || Lower(other).rfind(prefix, 0) != 0)
            continue;
        const std::string rest = other.substr(prefix.size());
        children.insert(rest.substr(0, rest.find('\\')));
    }
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::string& child = *std::next(children.begin(), index);
    if (child.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, child.c_str(), child.size() + 1);
    *nameSize = static_cast<DWORD>(child.size());
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize)
{
    world.calls.push_back("RegEnumValueA(" + HandleName(key) + ", " + std::to_string(index) + ")");
    if (reserved != nullptr)
        world.faults.push_back("RegEnumValueA with a reserved argument");
    if (world.openKeys.count(key) == 0) {
        world.faults.push_back("RegEnumValueA on a key that is not open: " + HandleName(key));
        return 6;
    }
    const OpenKey& open = keyTable[key];
    const RegistryKey& k = open.hive->at(open.path);
    if (index >= k.values.size())
        return ERROR_NO_MORE_ITEMS;
    const auto& [valueName, value] = *std::next(k.values.begin(), index);
    // Sizes as the documentation gives them: the name's in characters, with
    // its terminator on the way in and without it on the way out.
    if (valueName.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, valueName.c_str(), valueName.size() + 1);
    *nameSize = static_cast<DWORD>(valueName.size());
    if (type != nullptr)
        *type = value.type;
    if (dataSize != nullptr) {
        if (data != nullptr && value.data.size() > *dataSize) {
            *dataSize = static_cast<DWORD>(value.data.size());
            return ERROR_MORE_DATA;
        }
        if (data != nullptr)
            std::memcpy(data, value.data.data(), value.data.size());
        *dataSize = static_cast<DWORD>(value.data.size());
    }
    return ERROR_SUCCESS;
}

// The fake's ANSI code page is ISO 8859-1, whose bytes are the first 256
// code points; UTF-8 is the only other code page it knows.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int size, WCHAR* wide, int capacity)
{
    if (codePage != CP_ACP || flags != 0 || size < 0) {
        world.faults.push_back("MultiByteToWideChar with arguments the judge does not pass");
        return 0;
    }
    if (wide != nullptr && capacity < size)
        return 0;
    for (int i = 0; wide != nullptr && i < size; ++i)
        wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(bytes[i]));
    return size;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int units, LPSTR bytes, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefault)
{
    if (codePage != CP_UTF8 || flags != 0 || units < 0 || defaultChar != nullptr || usedDefault != nullptr) {
        world.faults.push_back("WideCharToMultiByte with arguments the judge does not pass");
        return 0;
    }
    std::string utf8;
    for (int i = 0; i < units; ++i) {
        const unsigned c = wide[i];
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | c >> 12);
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    if (bytes != nullptr && static_cast<size_t>(capacity) < utf8.size())
        return 0;
    if (bytes != nullptr)
        std::memcpy(bytes, utf8.data(), utf8.size());
    return static_cast<int>(utf8.size());
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     void* arguments)
{
    world.calls.push_back("FormatMessageA(" + std::to_string(id) + ")");
    if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || source != nullptr ||
        language != 0 || arguments != nullptr)
        world.faults.push_back("FormatMessageA with arguments the report does not pass");
    // A few of the system's messages, as Windows words them.
    static const std::map<DWORD, std::string> messages = {
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {161, "The specified path is invalid.\r\n"},
        {234, "More data is available.\r\n"},
    };
    auto message = messages.find(id);
    if (message == messages.end() || message->second.size() + 1 > size)
        return 0;
    std::memcpy(buffer, message->second.c_str(), message->second.size() + 1);
    return static_cast<DWORD>(message->second.size());
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile)
{
    world.calls.push_back("CreateFileA(" + Show(name) + ")");
    if (access != GENERIC_READ || disposition != OPEN_EXISTING || security != nullptr || templateFile != nullptr)
        world.faults.push_back("CreateFileA that could change a file");
    (void)share;
    (void)flags;
    if (name == nullptr || world.files.count(name) == 0)
        return INVALID_HANDLE_VALUE;
    HANDLE file = reinterpret_cast<HANDLE>(nextHandle++);
    fileTable[file] = FileState{name, 0};
    world.openFiles.insert(file);
    return file;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, void* overlapped)
{
    world.calls.push_back("ReadFile(" + HandleName(file) + ", " + std::to_string(count) + ")");
    if (world.openFiles.count(file) == 0 || overlapped != nullptr) {
        world.faults.push_back("ReadFile on a file that is not open: " + HandleName(file));
        return 0;
    }
    FileState& state = fileTable[file];
    const std::string& bytes = world.fileBytes[state.path];
    const size_t n = std::min<size_t>(count, bytes.size() - std::min(bytes.size(), state.offset));
    std::memcpy(buffer, bytes.data() + state.offset, n);
    state.offset += n;
    *read = static_cast<DWORD>(n);
    return 1;
}

namespace {

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags)
{
    world.calls.push_back("SetDefaultDllDirectories(" + std::to_string(flags) + ")");
    return 1;
}

BOOL WINAPI FakeShellExecuteExA(SHELLEXECUTEINFOA* info)
{
    world.launches.push_back(*info);
    world.launchParameters.push_back(Show(info->lpParameters));
    Installer installer = startsSoFar < world.installers.size() ? world.installers[startsSoFar]
                                                                : Installer();
    ++startsSoFar;
    if (!world.runningProcesses.empty())
        world.faults.push_back("installer started while another run is still going");
    std::string call = "ShellExecuteExA(" + Show(info->lpFile) + ", " + Show(info->lpParameters) + ")";
    if (!installer.starts) {
        world.calls.push_back(call + " -> failed");
        return 0;
    }
    HANDLE process = reinterpret_cast<HANDLE>(nextHandle++);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
    info->hProcess = process;
    processTable[process] = installer.whileRunning;
    world.runningProcesses.insert(process);
    world.openProcesses.insert(process);
    world.calls.push_back(call + " -> " + HandleName(process));
    return 1;
}

}  // namespace

DWORD GetFileAttributesA(LPCSTR name)
{
    world.calls.push_back("GetFileAttributesA(" + Show(name) + ")");
    return name != nullptr && world.files.count(name) != 0 ? 0x80 /* FILE_ATTRIBUTE_NORMAL */
                                                           : INVALID_FILE_ATTRIBUTES;
}

namespace {

// Copies text the way GetCurrentDirectoryA and GetWindowsDirectoryA do: the
// length without the terminator when it fits, else the room it needs.
DWORD CopyDirectory(const std::string& text, char* buffer, DWORD size)
{
    if (text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    world.calls.push_back("GetCurrentDirectoryA(" + std::to_string(size) + ")");
    return CopyDirectory(world.currentDirectory, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    world.calls.push_back("GetWindowsDirectoryA(" + std::to_string(size) + ")");
    return CopyDirectory(world.windowsDirectory, buffer, size);
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    world.calls.push_back("GetModuleHandleA(" + Show(name) + ")");
    return SameName(name, "kernel32.dll") ? kernelModule : nullptr;
}

HMODULE LoadLibraryA(LPCSTR name)
{
    world.calls.push_back("LoadLibraryA(" + Show(name) + ")");
    return SameName(name, "shell32.dll") && world.shellLoads ? shellModule : nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    world.calls.push_back("GetProcAddress(" + HandleName(module) + ", " + Show(name) + ")");
    void* entry = nullptr;
    if (module == kernelModule && world.kernelHasDllDirectories && std::strcmp(name, "SetDefaultDllDirectories") == 0)
        entry = reinterpret_cast<void*>(&FakeSetDefaultDllDirectories);
    if (module == shellModule && world.shellHasStart && std::strcmp(name, "ShellExecuteExA") == 0)
        entry = reinterpret_cast<void*>(&FakeShellExecuteExA);
    return reinterpret_cast<FARPROC>(entry);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    world.calls.push_back("WaitForSingleObject(" + HandleName(handle) + ", " +
                          (milliseconds == INFINITE ? std::string("INFINITE") : std::to_string(milliseconds)) + ")");
    if (world.openProcesses.count(handle) == 0) {
        world.faults.push_back("WaitForSingleObject on a handle that is not open: " + HandleName(handle));
        return 0xFFFFFFFFu;  // WAIT_FAILED
    }
    if (world.runningProcesses.erase(handle) != 0 && processTable[handle])
        processTable[handle]();
    world.calls.push_back("installer ended " + HandleName(handle));
    return 0;  // WAIT_OBJECT_0
}

BOOL CloseHandle(HANDLE handle)
{
    world.calls.push_back("CloseHandle(" + HandleName(handle) + ")");
    if (world.openFiles.erase(handle) != 0) {
        fileTable.erase(handle);
        return 1;
    }
    if (world.openProcesses.erase(handle) == 0) {
        world.faults.push_back("CloseHandle on a handle that is not open: " + HandleName(handle));
        return 0;
    }
    return 1;
}

}  // extern "C"
