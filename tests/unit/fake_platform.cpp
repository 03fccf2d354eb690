#include "fake_platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

namespace fake {

// The state that tests and fake calls share. It is a plain global without a lock, so these calls
// have to come from one thread at a time.
World world;

namespace {

// Handles of files, keys, processes and other objects are all drawn from this counter, so no
// number names two things within a test, and a handle used after its close is not taken for a
// newer one. The start lies above the standard handles at 0xE00 to 0xE02 and far below the module
// handles.
uintptr_t nextHandle = 0x1000;

// Folds letter case byte by byte, so the result is as long as the input and an offset in one holds
// in the other. RegEnumKeyExA and SubkeyCount rely on that when they cut names.
std::string Lower(const std::string& s)
{
    std::string out(s);
    // tolower is defined for the values of unsigned char and EOF, so a byte such as 0x81, negative
    // where char is signed, is cast first.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Makes a null argument readable in the log; building a std::string from a null pointer would be
// undefined.
std::string Show(const char* s)
{
    return s == nullptr ? "(null)" : s;
}

// Gives the form that handles have in world.calls and world.faults: the first one after Reset,
// 0x1000, reads #1000.
std::string HandleName(const void* h)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "#%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    return buffer;
}

// These two hives appear by name, an opened key or another predefined one by its number.
std::string HiveName(HKEY hive)
{
    if (hive == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (hive == HKEY_CURRENT_USER)
        return "HKCU";
    return HandleName(hive);
}

// What an open key handle stands for: a hive and the key's name in it, looked up anew at each use.
// The path is empty for the root of a hive.
struct OpenKey {
    Hive* hive;
    std::string path;
};
// Says what a key handle names, while world.openKeys says whether it is open. Calls check openKeys
// first, since indexing this map with an unknown handle would add an entry whose hive is null.
std::map<HKEY, OpenKey> keyTable;

// The keys of loaded registry files, which hold nothing.
Hive loadedHiveKeys;

// "HKLM\\NAME" or "HKU\\NAME".
std::string LoadedHiveName(HKEY hive, LPCWSTR subKey)
{
    return (hive == HKEY_USERS ? "HKU\\" : "HKLM\\") + Narrow(subKey);
}
// The index into world.installers of the next start. Failed starts count as well, so the second
// entry describes the second attempt even when the first one did not start.
size_t startsSoFar = 0;
// What an installer does while it runs, by its process handle. The first wait for the handle runs
// it; an empty function does nothing.
std::map<HANDLE, std::function<void()>> processTable;
// An open file's name and the place of its next read. The contents stay in world.fileBytes under
// that name, so two handles on one file see the same bytes.
struct FileState {
    std::string path;
    size_t offset;
};
std::map<HANDLE, FileState> fileTable;

// The judge's objects, by handle, and the processes of its starts.
struct ProcessState {
    DWORD id;
    std::string path;  // its image's full path
    // True from the start until ResumeThread. The further processes that a run reports begin with
    // it false.
    bool suspended;
    bool ended;
    DWORD exitStatus;
    // How long the run is said to have taken; GetProcessTimes turns it into an exit time.
    DWORD milliseconds;
    HANDLE job;        // the job it is in, or null
    // How the program was started. A process that it started in turn carries the same record.
    ProgramStart start;
};
std::vector<ProcessState> judgeProcesses;
struct Object {
    enum Kind { Token, Job, Port, Process, Thread, Module, Dc, Bitmap } kind;
    size_t process = 0;            // Process, Thread: its index in judgeProcesses
    std::string path;              // Module: its file
    HANDLE port = nullptr;         // Job: the port it reports to
    std::deque<DWORD> messages;    // Port: processes that entered a job of it
};
std::map<HANDLE, Object> objectTable;
// A search's entries (name, whether a folder), in order, and how many were told.
struct Search {
    std::vector<std::pair<std::string, bool>> entries;
    size_t told = 0;
};
std::map<HANDLE, Search> searchTable;
// Input, output and error, in this order. They are in none of the tables, so CloseHandle on one of
// them is noted as a fault.
const HANDLE standardHandles[] = {reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xE00)),
                                  reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xE01)),
                                  reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xE02))};
// GetProcAddress has no entry for this module and answers null to any name asked of it.
const HMODULE ntdllModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7D000000));
// The bitmap that a memory DC holds until another is selected into it.
const HGDIOBJ stockBitmap = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x7C000000));

// Counts as loaded from the start, whereas shellModule has to come from LoadLibraryA.
const HMODULE kernelModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7E000000));
const HMODULE shellModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7F000000));

// Module names match whatever their letter case. A null name, by which Windows means the program
// itself, matches nothing.
bool SameName(const char* a, const char* b)
{
    return a != nullptr && Lower(a) == Lower(b);
}

}  // namespace

// Both sides are folded in the same way, which gives the consistent order that a sorted container
// needs. Two names are equal when neither is less than the other; the profile calls compare
// sections and keys like that.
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
    judgeProcesses.clear();
    objectTable.clear();
    searchTable.clear();
    world.files.insert(world.moduleFileName);
    startsSoFar = 0;
    nextHandle = 0x1000;
}

// The lead bytes of code page 932, for a test to put in world.leadBytes. Bytes between the two
// ranges, such as the half-width katakana from 0xA1 to 0xDF, stand alone.
std::set<unsigned char> ShiftJisLeadBytes()
{
    std::set<unsigned char> lead;
    for (int c = 0x81; c <= 0x9F; ++c)
        lead.insert(static_cast<unsigned char>(c));
    for (int c = 0xE0; c <= 0xFC; ++c)
        lead.insert(static_cast<unsigned char>(c));
    return lead;
}

// A string as programs usually store it, with its terminator counted in the data: Text of "ab" is
// three bytes long, and RegQueryValueExA reports 3.
RegistryValue Text(const std::string& text)
{
    return RegistryValue{REG_SZ, text + std::string(1, '\0')};
}

// Puts the low byte first, as the registry keeps a REG_DWORD, whatever the byte order of the
// machine: 0x0102 becomes 02 01 00 00.
RegistryValue Dword(DWORD value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return RegistryValue{REG_DWORD, bytes};
}

// Takes the bytes as they are, so a test can build values that do not fit their type, such as a
// string without its terminator or a REG_DWORD of three bytes.
RegistryValue Raw(DWORD type, const std::string& bytes)
{
    return RegistryValue{type, bytes};
}

// Turns the wide text of a call into the form that world keeps, one byte for each unit up to 0xFF.
// Units above that become question marks, so two such names can look alike. Null gives an empty
// string.
std::string Narrow(const wchar_t* text)
{
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text)
        narrow += *text <= 0xFF ? static_cast<char>(*text) : '?';
    return narrow;
}

std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    // The cast through unsigned char keeps a byte such as 0xE9 at 0x00E9. Where char is signed it
    // would otherwise be negative and widen to another character.
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// Searching backwards from position 0 can match at the start of an entry and nowhere else. A
// prefix that includes the opening bracket keeps out functions whose names merely begin alike.
size_t CountCalls(const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(world.calls.begin(), world.calls.end(),
        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

// Matches anywhere in an entry, so calls can be counted by an argument, such as a file name,
// whatever the function.
size_t CountCallsWith(const std::string& part)
{
    return static_cast<size_t>(std::count_if(world.calls.begin(), world.calls.end(),
        [&](const std::string& call) { return call.find(part) != std::string::npos; }));
}

// Gives the place of the first match in world.calls, so that two places can be compared for order.
// No match gives -1, which is below any place and has to be ruled out before such a comparison.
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

// An empty world.leadBytes stands for a single-byte code page, where no byte leads.
BOOL IsDBCSLeadByte(BYTE testChar)
{
    return world.leadBytes.count(testChar) != 0;
}

// Answers from world.profile instead of a file. Section and key match whatever their letter case;
// a null one matches nothing, so the default comes back. The answer is cut to size - 1 characters
// and terminated: "abcdef" with size 4 gives "abc" and the result 3.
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
            // The first of several entries with the same section and key counts.
            break;
        }
    }
    // Has to come before size - 1, which would wrap to a huge number for 0.
    if (size == 0)
        return 0;
    size_t copied = std::min<size_t>(value.size(), size - 1);
    std::memcpy(returned, value.data(), copied);
    returned[copied] = '\0';
    return static_cast<DWORD>(copied);
}

// Finds the hive and the full path, then the key, then checks the rights, and logs the call with
// its outcome last. RegOpenKeyExW also comes through here for keys outside the loaded registry
// files, so those opens are logged under this name.
LONG RegOpenKeyExA(HKEY hive, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    std::string call = "RegOpenKeyExA(" + HiveName(hive) + ", " + Show(subKey) + ", " +
                       std::to_string(options) + ", " + std::to_string(access) + ")";
    // Whatever a failed open leaves behind, the caller must not use it.
    *result = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xDEAD));

    // The local machine has two views, and KEY_WOW64_64KEY picks the 64-bit one; the current user
    // has one, whatever the flags say.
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
        // An empty subkey opens the same key again under a new handle. Otherwise the two parts are
        // joined: Software and Wine become Software\Wine.
        const std::string path = below.empty() ? sub : sub.empty() ? below : below + "\\" + sub;
        auto key = h->find(path);
        // A key that has keys below it exists, as every part of a path does.
        if (key == h->end() && !path.empty()) {
            // The backslash at the end keeps a key A\BC from making A\B exist.
            const std::string below = Lower(path) + "\\";
            for (const auto& [other, _] : *h) {
                if (Lower(other).rfind(below, 0) == 0) {
                    // The key is added to the hive, without values, because later calls look it up
                    // there with at(), which throws for a missing name. The loop ends right after,
                    // so the hive is not walked on after the change.
                    key = h->emplace(path, RegistryKey()).first;
                    break;
                }
            }
        }
        if (key != h->end()) {
            // Refuses when a right is asked for that the key does not grant. The two view flags
            // choose a hive and are no rights, so they are taken out first: KEY_READ with
            // KEY_WOW64_64KEY on a key that grants KEY_READ leaves nothing over, and the key
            // opens.
            if ((access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY) & ~key->second.granted) != 0) {
                answer = ERROR_ACCESS_DENIED;
            } else {
                HKEY handle = reinterpret_cast<HKEY>(nextHandle++);
                // Keeps the name as the hive spells it, not as the caller did.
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

// With a null data pointer it reports type and size alone, the first half of the usual pair of
// calls. On the way in, size is the buffer's length; on the way out it is the value's, whether or
// not that fitted, so the caller learns how much room to bring.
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
    // A missing value leaves type and size as the caller set them.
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

// Closing a key twice is a fault, and whatever is left in world.openKeys has not been closed.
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

// Hive entries are full paths, so the keys right below one are gathered from the paths that pass
// through them. With Software\A\X, Software\A\Y and Software\B, enumerating Software gives A at
// index 0, B at 1 and ERROR_NO_MORE_ITEMS at 2. The set is built anew for each call, so keys added
// or deleted between two calls shift the indexes.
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
        // The empty name is the root itself and not a child of it, but the empty prefix of the
        // root would match it.
        if (other.empty() || Lower(other).rfind(prefix, 0) != 0)
            continue;
        const std::string rest = other.substr(prefix.size());
        children.insert(rest.substr(0, rest.find('\\')));
    }
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::string& child = *std::next(children.begin(), index);
    // nameSize counts the terminator on the way in and leaves it out on the way out. A name that
    // does not fit is not written, and the caller can ask for the same index again with more room.
    if (child.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, child.c_str(), child.size() + 1);
    *nameSize = static_cast<DWORD>(child.size());
    return ERROR_SUCCESS;
}

// Name and data have room checks of their own. A name that does not fit stops the call before
// anything is written; data that does not fit leaves name and type filled in and the needed length
// in dataSize.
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
        // Without a data pointer the caller asks for the length alone, which is set below either
        // way.
        if (data != nullptr)
            std::memcpy(data, value.data.data(), value.data.size());
        *dataSize = static_cast<DWORD>(value.data.size());
    }
    return ERROR_SUCCESS;
}

// The fake's ANSI and OEM code pages are ISO 8859-1, whose bytes are the
// first 256 code points; UTF-8 is the only other code page it knows.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int size, WCHAR* wide, int capacity)
{
    // The length has to be given: -1, which in Windows stands for terminated text, is a fault
    // here, and the output gets no terminator.
    if ((codePage != CP_ACP && codePage != CP_OEMCP && codePage != CP_UTF8) || flags != 0 || size < 0) {
        world.faults.push_back("MultiByteToWideChar with arguments the judge does not pass");
        return 0;
    }
    std::wstring units;
    for (int i = 0; i < size;) {
        const unsigned c = static_cast<unsigned char>(bytes[i]);
        // The first byte of a UTF-8 sequence tells its length, and the mask drops the bits that
        // say so. For E3 81 82 the length is 3 and 0x7F >> 3 is 0x0F, which leaves 3; the two
        // bytes after it add six bits each and give 0x3042.
        const int length = codePage != CP_UTF8 || c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned point = length == 1 ? c : c & (0x7F >> length);
        // The test against size keeps a sequence cut off at the end from being read beyond the
        // input.
        for (int k = 1; k < length && i + k < size; ++k)
            point = point << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        i += length;
        // The output is UTF-16 even where wchar_t is wider. 0x1F600 less 0x10000 is 0xF600: its
        // upper bits, 0x3D, make 0xD83D, and its lower ten, 0x200, make 0xDE00.
        if (point >= 0x10000) {
            units += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            units += static_cast<wchar_t>(point);
        }
    }
    // The first of the usual two calls brings no room and learns how many units there are. Too
    // little room in the second gives 0, with nothing written.
    if (wide == nullptr || capacity == 0)
        return static_cast<int>(units.size());
    if (capacity < static_cast<int>(units.size()))
        return 0;
    std::copy(units.begin(), units.end(), wide);
    return static_cast<int>(units.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int units, LPSTR bytes, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefault)
{
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || flags != 0 || units < 0 || defaultChar != nullptr ||
        usedDefault != nullptr) {
        world.faults.push_back("WideCharToMultiByte with arguments the judge does not pass");
        return 0;
    }
    std::string utf8;
    for (int i = 0; i < units && codePage == CP_ACP; ++i) {
        // ISO 8859-1, whose default character is "?".
        const unsigned c = static_cast<unsigned>(wide[i]);
        utf8 += c < 0x100 ? static_cast<char>(c) : '?';
    }
    for (int i = 0; i < units && codePage == CP_UTF8; ++i) {
        unsigned c = static_cast<unsigned>(wide[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned>(wide[++i]) - 0xDC00);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | c >> 12);
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | c >> 18);
            utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    if (bytes == nullptr || capacity == 0)
        return static_cast<int>(utf8.size());
    if (static_cast<size_t>(capacity) < utf8.size())
        return 0;
    std::memcpy(bytes, utf8.data(), utf8.size());
    return static_cast<int>(utf8.size());
}

// Returns the length without the terminator but with the line end, so message 5 gives 19. An id
// outside the table, or a buffer without room for text and terminator, gives 0, and the caller has
// to do without the text.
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
        {183, "Cannot create a file when that file already exists.\r\n"},
        {234, "More data is available.\r\n"},
    };
    auto message = messages.find(id);
    if (message == messages.end() || message->second.size() + 1 > size)
        return 0;
    std::memcpy(buffer, message->second.c_str(), message->second.size() + 1);
    return static_cast<DWORD>(message->second.size());
}

// Opens a file that world.files names, for reading. Failure is INVALID_HANDLE_VALUE and not null,
// so a caller has to compare with that.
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
    // The inner minimum keeps the subtraction from wrapping below zero. Of 10 bytes with the
    // offset at 8, a read of 4 gives 2; the next one gives 0 and still succeeds, which is how the
    // end of a file shows.
    const size_t n = std::min<size_t>(count, bytes.size() - std::min(bytes.size(), state.offset));
    std::memcpy(buffer, bytes.data() + state.offset, n);
    state.offset += n;
    *read = static_cast<DWORD>(n);
    return 1;
}

namespace {

// Reached through GetProcAddress while world.kernelHasDllDirectories is set; a clear flag stands
// for a system without this function.
BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags)
{
    world.calls.push_back("SetDefaultDllDirectories(" + std::to_string(flags) + ")");
    return 1;
}

// Starts an installer as world.installers describes it, but leaves its work to
// WaitForSingleObject. Until that wait the handle is in runningProcesses, and until CloseHandle it
// is in openProcesses. A start while another installer is still running is noted as a fault and
// goes ahead.
BOOL WINAPI FakeShellExecuteExA(SHELLEXECUTEINFOA* info)
{
    world.launches.push_back(*info);
    // The structure copied above holds pointers to the caller's strings, which need not outlive
    // the call, so the parameters are kept as text of their own.
    world.launchParameters.push_back(Show(info->lpParameters));
    // Starts beyond the end of the list get a default Installer.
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
    // ShellExecuteEx reports success here with a value above 32.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
    info->hProcess = process;
    processTable[process] = installer.whileRunning;
    world.runningProcesses.insert(process);
    world.openProcesses.insert(process);
    world.calls.push_back(call + " -> " + HandleName(process));
    return 1;
}

}  // namespace

// Knows files alone, while GetFileAttributesW looks in world.folders too.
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
    // C:\WINDOWS has ten characters: with size 11 it is copied and 10 comes back, with size 10
    // nothing is written and 11 comes back. A result below size therefore means success.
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

// shell32.dll by its bare name is the one library that can load. A full path to it fails like any
// other name, and so does the bare name while world.shellLoads is false.
HMODULE LoadLibraryA(LPCSTR name)
{
    world.calls.push_back("LoadLibraryA(" + Show(name) + ")");
    return SameName(name, "shell32.dll") && world.shellLoads ? shellModule : nullptr;
}

// Unlike module names, function names are compared with their letter case, as Windows does. Null
// comes back for an unknown pair of module and name, or when a flag in world takes the function
// away.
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

// Serves two kinds of process. One in judgeProcesses does nothing during the wait, since its run
// took place in ResumeThread: the clock moves on, and the answer tells whether it has ended. An
// installer does its work in here, at the first wait for its handle; a later wait returns at once.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    world.calls.push_back("WaitForSingleObject(" + HandleName(handle) + ", " +
                          (milliseconds == INFINITE ? std::string("INFINITE") : std::to_string(milliseconds)) + ")");
    const auto object = objectTable.find(handle);
    if (object != objectTable.end() && object->second.kind == Object::Process) {
        // INFINITE is a marker and no length of time, so it adds nothing to the clock. A process
        // that has not ended gives WAIT_TIMEOUT even then, since nothing here could end it.
        world.tick += milliseconds == INFINITE ? 0 : milliseconds;
        return judgeProcesses[object->second.process].ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    if (world.openProcesses.count(handle) == 0) {
        world.faults.push_back("WaitForSingleObject on a handle that is not open: " + HandleName(handle));
        return 0xFFFFFFFFu;  // WAIT_FAILED
    }
    // The erase makes sure that the work is done once. The function is tested first because
    // calling an empty std::function throws. What it logs stands before the entry that says the
    // installer ended.
    if (world.runningProcesses.erase(handle) != 0 && processTable[handle])
        processTable[handle]();
    world.calls.push_back("installer ended " + HandleName(handle));
    return 0;  // WAIT_OBJECT_0
}

// Tries files, the judge's objects and installers in turn; the shared counter keeps a number from
// being in two of them. DeleteObject, DeleteDC and ReleaseDC end here too, but registry keys need
// RegCloseKey. Closing the handle of a job or a process ends no process.
BOOL CloseHandle(HANDLE handle)
{
    world.calls.push_back("CloseHandle(" + HandleName(handle) + ")");
    if (world.openFiles.erase(handle) != 0) {
        fileTable.erase(handle);
        return 1;
    }
    if (objectTable.erase(handle) != 0) {
        world.openObjects.erase(handle);
        return 1;
    }
    if (world.openProcesses.erase(handle) == 0) {
        world.faults.push_back("CloseHandle on a handle that is not open: " + HandleName(handle));
        return 0;
    }
    return 1;
}

}  // extern "C"

namespace {

// Makes a new handle at each call, even for a process that has one already, and each of them has
// to be closed on its own.
HANDLE NewObject(Object object)
{
    HANDLE handle = reinterpret_cast<HANDLE>(nextHandle++);
    objectTable[handle] = object;
    world.openObjects.insert(handle);
    return handle;
}

// The object that handle names, when it is one of kind; else null, and the
// misuse noted.
Object* ObjectOf(HANDLE handle, Object::Kind kind, const char* call)
{
    auto found = objectTable.find(handle);
    if (found == objectTable.end() || found->second.kind != kind) {
        world.faults.push_back(std::string(call) + " on a handle that is not open as it needs: " + HandleName(handle));
        return nullptr;
    }
    return &found->second;
}

// Sets what GetLastError will give and returns 0, so that a call can fail in one statement. The
// registry calls do without it, since they return their error code.
BOOL Fail(DWORD error)
{
    world.lastError = error;
    return 0;
}

// Copies text as GetSystemDirectoryW and GetTempPathW do: the length without
// the terminator when it fits, else the room it needs.
DWORD CopyWide(const std::string& text, WCHAR* buffer, DWORD size)
{
    const std::wstring wide = Widen(text);
    // Sizes are in characters, not bytes, and a null buffer asks for the room needed.
    if (buffer == nullptr || wide.size() + 1 > size)
        return static_cast<DWORD>(wide.size() + 1);
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

// Knows the predefined hives alone, so RegCreateKeyExW and RegDeleteKeyExW, which go through it,
// do not take an opened key as the parent.
Hive* HiveOf(HKEY hive, REGSAM access)
{
    if (hive == HKEY_LOCAL_MACHINE)
        return (access & KEY_WOW64_64KEY) != 0 ? &world.localMachine64 : &world.localMachine;
    if (hive == HKEY_CURRENT_USER)
        return &world.currentUser;
    return nullptr;
}

// Counts different names and not paths: Software\A\X and Software\a\Y make one child of Software.
size_t SubkeyCount(const Hive& hive, const std::string& path)
{
    const std::string prefix = Lower(path) + "\\";
    std::set<std::string, CaseInsensitiveLess> children;
    for (const auto& [other, _] : hive) {
        // When no further backslash follows, find gives npos; less the prefix's length that is
        // still more than what is left, so substr takes the whole rest.
        if (Lower(other).rfind(prefix, 0) == 0)
            children.insert(other.substr(prefix.size(), other.find('\\', prefix.size()) - prefix.size()));
    }
    return children.size();
}

BOOL StartProgram(HANDLE token, LPCWSTR exe, LPWSTR commandLine, BOOL inherit, DWORD flags, LPCWSTR dir,
                  LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    // Without a program's file, the command line's first word names it,
    // quoted or up to a blank.
    std::string path;
    if (exe != nullptr) {
        path = Narrow(exe);
    } else {
        const std::string line = Narrow(commandLine);
        path = line[0] == '"' ? line.substr(1, line.find('"', 1) - 1) : line.substr(0, line.find(' '));
    }
    world.calls.push_back("CreateProcess(" + path + ", " + Narrow(commandLine) + ")");
    if ((flags & CREATE_SUSPENDED) == 0)
        world.faults.push_back("a program started without CREATE_SUSPENDED, before it is in its job");
    if (inherit && (startup->dwFlags & STARTF_USESTDHANDLES) == 0)
        world.faults.push_back("handles inherited without standard handles to give");
    if (world.files.count(path) == 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    std::string output;
    if (inherit && fileTable.count(startup->hStdOutput) != 0)
        output = fileTable[startup->hStdOutput].path;
    const ProgramStart start = {path, Narrow(commandLine), Narrow(dir), token != nullptr, output};
    world.started.push_back(start);
    const DWORD id = static_cast<DWORD>(1000 + judgeProcesses.size() * 4);
    judgeProcesses.push_back({id, path, true, false, 0, 0, nullptr, start});
    const size_t index = judgeProcesses.size() - 1;
    information->hProcess = NewObject({Object::Process, index, "", nullptr, {}});
    information->hThread = NewObject({Object::Thread, index, "", nullptr, {}});
    information->dwProcessId = id;
    information->dwThreadId = id + 1;
    return 1;
}

// The process of a job that entered it: reported to the job's port.
void Enter(size_t index, HANDLE job)
{
    // A process that was not assigned to a job passes null here for those it starts, which the
    // lookup below notes as a fault. The assignment therefore has to come before ResumeThread.
    judgeProcesses[index].job = job;
    Object* jobObject = ObjectOf(job, Object::Job, "AssignProcessToJobObject");
    // A job without a port, or whose port has been closed, reports nothing. The port has to be set
    // before the first process enters, since earlier entries are not reported later.
    if (jobObject != nullptr && jobObject->port != nullptr && objectTable.count(jobObject->port) != 0)
        objectTable[jobObject->port].messages.push_back(judgeProcesses[index].id);
}

}  // namespace

extern "C" {

// The value stays until another call sets one; a call that succeeds need not clear it.
DWORD GetLastError(void)
{
    return world.lastError;
}

void SetLastError(DWORD error)
{
    world.lastError = error;
}

// Takes the descriptors that ConvertStringSecurityDescriptorToSecurityDescriptorW hands out. As in
// Windows, null means success, and the pointer itself comes back on failure.
HLOCAL LocalFree(HLOCAL memory)
{
    if (world.localAllocations.erase(memory) == 0) {
        world.faults.push_back("LocalFree of memory not handed out");
        return memory;
    }
    // Deleting through a void pointer would be undefined and would not run the string's
    // destructor, so the real type is restored first.
    delete static_cast<std::string*>(memory);
    return nullptr;
}

// Hands out the buffer in world itself, so the pointer holds until commandLineA is changed or
// Reset runs.
LPSTR GetCommandLineA(void)
{
    return &world.commandLineA[0];
}

// Allows two uses: writing a file anew, which creates or empties it, and reading one that exists.
// Other combinations are noted as faults. A folder of the same name refuses the write with
// ERROR_ACCESS_DENIED.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile)
{
    const std::string path = Narrow(name);
    world.calls.push_back("CreateFileW(" + path + ")");
    (void)share;
    (void)flags;
    (void)security;
    if (templateFile != nullptr)
        world.faults.push_back("CreateFileW with a template");
    if (access == GENERIC_WRITE && disposition == CREATE_ALWAYS) {
        if (world.folders.count(path) != 0) {
            world.lastError = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        world.files.insert(path);
        world.fileBytes[path].clear();
    } else if (access != GENERIC_READ || disposition != OPEN_EXISTING) {
        world.faults.push_back("CreateFileW with access the judge does not ask for");
    } else if (world.files.count(path) == 0) {
        world.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = reinterpret_cast<HANDLE>(nextHandle++);
    fileTable[file] = FileState{path, 0};
    world.openFiles.insert(file);
    return file;
}

// What goes to the standard handles is gathered in world.standardOutput and world.standardError.
// Anything else is added at the end of the file's bytes, however far the same handle has read.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    const std::string bytes(static_cast<const char*>(buffer), count);
    *written = count;
    if (overlapped != nullptr)
        world.faults.push_back("WriteFile with an overlapped write");
    if (file == standardHandles[1]) {
        world.standardOutput += bytes;
        return 1;
    }
    if (file == standardHandles[2]) {
        world.standardError += bytes;
        return 1;
    }
    if (world.openFiles.count(file) == 0) {
        world.faults.push_back("WriteFile on a file that is not open: " + HandleName(file));
        *written = 0;
        return Fail(6);
    }
    world.fileBytes[fileTable[file].path] += bytes;
    return 1;
}

BOOL DeleteFileW(LPCWSTR name)
{
    const std::string path = Narrow(name);
    world.calls.push_back("DeleteFileW(" + path + ")");
    if (world.files.erase(path) == 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    // Names and contents are kept in two containers, so both have to go.
    world.fileBytes.erase(path);
    return 1;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes)
{
    const std::string path = Narrow(name);
    world.calls.push_back("SetFileAttributesW(" + path + ", " + std::to_string(attributes) + ")");
    return world.files.count(path) != 0 || world.folders.count(path) != 0 ? 1 : Fail(ERROR_FILE_NOT_FOUND);
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security)
{
    (void)security;
    const std::string path = Narrow(name);
    world.calls.push_back("CreateDirectoryW(" + path + ")");
    // A file of that name is in the way just as a folder is.
    if (world.folders.count(path) != 0 || world.files.count(path) != 0)
        return Fail(ERROR_ALREADY_EXISTS);
    world.folders.insert(path);
    return 1;
}

DWORD GetFileAttributesW(LPCWSTR name)
{
    std::string path = Narrow(name);
    world.calls.push_back("GetFileAttributesW(" + path + ")");
    if (world.files.count(path) != 0)
        return FILE_ATTRIBUTE_NORMAL;
    // A folder is named with its backslash or without.
    if (world.folders.count(path) != 0 || (path.size() > 3 && path.back() == '\\' &&
                                           world.folders.count(path.substr(0, path.size() - 1)) != 0))
        return FILE_ATTRIBUTE_DIRECTORY;
    world.lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
}

namespace {

void Tell(Search& search, LPWIN32_FIND_DATAW data)
{
    const std::pair<std::string, bool>& entry = search.entries[search.told++];
    *data = WIN32_FIND_DATAW();
    data->dwFileAttributes = entry.second ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    for (size_t i = 0; i < entry.first.size() && i + 1 < MAX_PATH; ++i)
        data->cFileName[i] = static_cast<unsigned char>(entry.first[i]);
}

}  // namespace

// Only "FOLDER\*": every file and folder right in FOLDER, "." and ".." first.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    const std::string path = Narrow(pattern);
    world.calls.push_back("FindFirstFileW(" + path + ")");
    if (path.size() < 2 || path.compare(path.size() - 2, 2, "\\*") != 0) {
        world.faults.push_back("FindFirstFileW with a pattern the judge does not pass: " + path);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder = path.substr(0, path.size() - 1);
    const std::string bare = folder.substr(0, folder.size() - 1);
    if (world.folders.count(folder) == 0 && world.folders.count(bare) == 0) {
        world.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    Search search;
    search.entries = {{".", true}, {"..", true}};
    const auto inFolder = [&](const std::string& entry) {
        return entry.size() > folder.size() && Lower(entry.substr(0, folder.size())) == Lower(folder) &&
               entry.find('\\', folder.size()) == std::string::npos;
    };
    for (const std::string& f : world.folders) {
        if (inFolder(f))
            search.entries.push_back({f.substr(folder.size()), true});
    }
    for (const std::string& f : world.files) {
        if (inFolder(f))
            search.entries.push_back({f.substr(folder.size()), false});
    }
    HANDLE handle = reinterpret_cast<HANDLE>(nextHandle++);
    searchTable[handle] = search;
    world.openObjects.insert(handle);
    Tell(searchTable[handle], data);
    return handle;
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data)
{
    auto found = searchTable.find(handle);
    if (found == searchTable.end()) {
        world.faults.push_back("FindNextFileW on a handle that is no search: " + HandleName(handle));
        return 0;
    }
    if (found->second.told >= found->second.entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    Tell(found->second, data);
    return 1;
}

BOOL FindClose(HANDLE handle)
{
    if (searchTable.erase(handle) == 0) {
        world.faults.push_back("FindClose on a handle that is no search: " + HandleName(handle));
        return 0;
    }
    world.openObjects.erase(handle);
    return 1;
}

// A drive that the test does not list is a fixed disk.
UINT GetDriveTypeW(LPCWSTR root)
{
    const auto found = world.driveTypes.find(Narrow(root));
    return found == world.driveTypes.end() ? DRIVE_FIXED : found->second;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size)
{
    return CopyWide(world.systemDirectory, buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    return CopyWide(world.tempDirectory, buffer, size);
}

// Searches the same entries as GetPrivateProfileStringA and cuts the answer in the same way,
// counting characters. Its log entry leaves out the default and the size.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName)
{
    world.calls.push_back("GetPrivateProfileStringW(" + Narrow(appName) + ", " + Narrow(keyName) + ", " +
                          Narrow(fileName) + ")");
    std::string value = Narrow(defaultValue);
    CaseInsensitiveLess less;
    auto same = [&](const std::string& a, const std::string& b) { return !less(a, b) && !less(b, a); };
    for (const ProfileEntry& entry : world.profile) {
        if (entry.file == Narrow(fileName) && same(entry.section, Narrow(appName)) &&
            same(entry.key, Narrow(keyName))) {
            value = entry.value;
            break;
        }
    }
    if (size == 0)
        return 0;
    const std::wstring wide = Widen(value);
    const size_t copied = std::min<size_t>(wide.size(), size - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(copied), returned);
    returned[copied] = 0;
    return static_cast<DWORD>(copied);
}

HANDLE GetStdHandle(DWORD which)
{
    return which == STD_INPUT_HANDLE    ? standardHandles[0]
           : which == STD_OUTPUT_HANDLE ? standardHandles[1]
           : which == STD_ERROR_HANDLE  ? standardHandles[2]
                                        : INVALID_HANDLE_VALUE;
}

// Programs ask this to learn whether a handle is a console. The failure tells them to use
// WriteFile, and a WriteConsoleW all the same is noted as a fault.
BOOL GetConsoleMode(HANDLE handle, LPDWORD mode)
{
    (void)handle;
    *mode = 0;
    return Fail(6);  // ERROR_INVALID_HANDLE: the fake's standard handles are files
}

BOOL WriteConsoleW(HANDLE handle, const void* buffer, DWORD count, LPDWORD written, LPVOID reserved)
{
    (void)handle;
    (void)buffer;
    (void)count;
    (void)written;
    (void)reserved;
    world.faults.push_back("WriteConsoleW, where there is no console");
    return 0;
}

// The module is an object that remembers the path of its file, by which FindResourceW looks for a
// manifest. A missing file gives null, not INVALID_HANDLE_VALUE.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags)
{
    const std::string path = Narrow(name);
    world.calls.push_back("LoadLibraryExW(" + path + ")");
    if (file != nullptr || (flags & LOAD_LIBRARY_AS_DATAFILE) == 0)
        world.faults.push_back("LoadLibraryExW that would run the program's code");
    if (world.files.count(path) == 0) {
        world.lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return static_cast<HMODULE>(NewObject({Object::Module, 0, path, nullptr, {}}));
}

// The handle leaves both objectTable and world.openObjects, which have to agree. ObjectOf has
// noted it already if it is no open module.
BOOL FreeLibrary(HMODULE module)
{
    if (ObjectOf(module, Object::Module, "FreeLibrary") == nullptr)
        return 0;
    objectTable.erase(module);
    world.openObjects.erase(module);
    return 1;
}

// The handle returned is the address of the manifest's string in world.manifests. LoadResource
// passes it on, LockResource gives the address of its first byte and SizeofResource its length, so
// the entry has to stay unchanged while a caller works with it.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    Object* object = ObjectOf(module, Object::Module, "FindResourceW");
    if (name != MAKEINTRESOURCEW(1) || type != MAKEINTRESOURCEW(24))
        world.faults.push_back("FindResourceW of another resource than the manifest");
    if (object == nullptr || world.manifests.count(object->path) == 0) {
        world.lastError = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&world.manifests[object->path]);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
    (void)module;
    return resource;
}

LPVOID LockResource(HGLOBAL loaded)
{
    return &(*static_cast<std::string*>(loaded))[0];
}

DWORD SizeofResource(HMODULE module, HRSRC resource)
{
    (void)module;
    return static_cast<DWORD>(reinterpret_cast<std::string*>(resource)->size());
}

// The block holds the program's path, by which VerQueryValueW finds its
// strings; a test never reads the block itself.
DWORD GetFileVersionInfoSizeW(LPCWSTR name, LPDWORD handle)
{
    // Two failures are told apart by the last error: no such file, and a file without version
    // strings. Otherwise the size covers the path and its terminator, which is what
    // GetFileVersionInfoW copies.
    const std::string path = Narrow(name);
    world.calls.push_back("GetFileVersionInfoSizeW(" + path + ")");
    if (handle != nullptr)
        *handle = 0;
    if (world.files.count(path) == 0) {
        world.lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    if (world.versionStrings.count(path) == 0) {
        world.lastError = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return 0;
    }
    return static_cast<DWORD>(path.size() + 1);
}

BOOL GetFileVersionInfoW(LPCWSTR name, DWORD handle, DWORD size, LPVOID data)
{
    (void)handle;
    const std::string path = Narrow(name);
    if (world.versionStrings.count(path) == 0 || size < path.size() + 1) {
        world.faults.push_back("GetFileVersionInfoW without the room its size call gave");
        world.lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(data, path.c_str(), path.size() + 1);
    return 1;
}

// Answers the query for the translation, and those for strings in that one language and code page.
// Read as two words, the low one first, the translation is 0409 and 04B0, the order in which the
// string path spells them. Its length is in bytes, 4; that of a string is in characters with the
// terminator.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length)
{
    static DWORD translation = 0x04B00409;  // language 0409, code page 1200
    // The caller gets a pointer to this text, so it has to outlive the call. The next string found
    // overwrites it.
    static std::wstring found;
    const std::string path = static_cast<const char*>(block);
    const std::string query = Narrow(subBlock);
    world.calls.push_back("VerQueryValueW(" + query + ")");
    if (query == "\\VarFileInfo\\Translation") {
        *buffer = &translation;
        *length = sizeof translation;
        return 1;
    }
    const std::string prefix = "\\StringFileInfo\\040904b0\\";
    const auto& strings = world.versionStrings[path];
    if (query.compare(0, prefix.size(), prefix) != 0 || strings.count(query.substr(prefix.size())) == 0)
        return 0;
    found = Widen(strings.at(query.substr(prefix.size())));
    *buffer = &found[0];
    *length = static_cast<UINT>(found.size() + 1);
    return 1;
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    return Narrow(name) == "ntdll.dll" ? ntdllModule : nullptr;
}

// For C:\a.exe with size 5 the buffer gets C:\a with its terminator, and 5 comes back, so a result
// equal to size means a cut name. The size has to be at least 1, as one character is set aside for
// the terminator.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    if (module != nullptr)
        world.faults.push_back("GetModuleFileNameW of another module");
    const std::wstring wide = Widen(world.moduleFileName);
    // A name that does not fit is cut, terminated, and answered with the size.
    const size_t copied = std::min<size_t>(wide.size(), size - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(copied), buffer);
    buffer[copied] = 0;
    if (copied < wide.size()) {
        world.lastError = ERROR_INSUFFICIENT_BUFFER;
        return size;
    }
    return static_cast<DWORD>(copied);
}

// Loaded registry files are looked up first, by their whole name, and below HKEY_USERS nothing
// else exists. Any other key is left to RegOpenKeyExA, which checks the rights and writes the log
// entry.
LONG RegOpenKeyExW(HKEY hive, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    const std::string loaded = LoadedHiveName(hive, subKey);
    if (world.loadedHives.count(loaded) != 0) {
        world.calls.push_back("RegOpenKeyExW(" + loaded + ")");
        HKEY handle = reinterpret_cast<HKEY>(nextHandle++);
        keyTable[handle] = OpenKey{&loadedHiveKeys, loaded};
        world.openKeys.insert(handle);
        *result = handle;
        return ERROR_SUCCESS;
    }
    if (hive == HKEY_USERS) {
        world.calls.push_back("RegOpenKeyExW(" + loaded + ") -> 2");
        return ERROR_FILE_NOT_FOUND;
    }
    return RegOpenKeyExA(hive, Narrow(subKey).c_str(), options, access, result);
}

// Checks the privilege first, then whether the name is taken, then the file and its first line,
// and returns the first error; the last error is not touched. The name stays loaded until
// RegUnLoadKeyW, whether or not the keys opened under it have been closed.
LONG RegLoadKeyW(HKEY hive, LPCWSTR subKey, LPCWSTR file)
{
    const std::string name = LoadedHiveName(hive, subKey);
    const std::string path = Narrow(file);
    world.calls.push_back("RegLoadKeyW(" + name + ", " + path + ")");
    if (!world.privilegesHeld)
        return 1314;  // ERROR_PRIVILEGE_NOT_HELD
    if (world.loadedHives.count(name) != 0)
        return ERROR_ACCESS_DENIED;
    if (world.files.count(path) == 0)
        return ERROR_FILE_NOT_FOUND;
    // A registry file begins so, and the fake's hold that line.
    if (world.fileBytes[path].rfind("WINE REGISTRY Version 2", 0) != 0)
        return 1009;  // ERROR_BADDB
    world.loadedHives[name] = path;
    return ERROR_SUCCESS;
}

LONG RegUnLoadKeyW(HKEY hive, LPCWSTR subKey)
{
    const std::string name = LoadedHiveName(hive, subKey);
    world.calls.push_back("RegUnLoadKeyW(" + name + ")");
    return world.loadedHives.erase(name) != 0 ? ERROR_SUCCESS : 87;  // ERROR_INVALID_PARAMETER
}

LONG RegOverridePredefKey(HKEY hive, HKEY key)
{
    if ((hive != HKEY_LOCAL_MACHINE && hive != HKEY_CURRENT_USER) || world.openKeys.count(key) == 0) {
        world.faults.push_back("RegOverridePredefKey with a key that is not open");
        return 6;
    }
    world.overrides.push_back(HiveName(hive) + " -> " + keyTable[key].path);
    return ERROR_SUCCESS;
}

// These two numbers are what AdjustTokenPrivileges writes to the log, so enabling
// SeRestorePrivilege shows there as 18 and SeBackupPrivilege as 17.
BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, PLUID luid)
{
    const std::string privilege = Narrow(name);
    if (system != nullptr || (privilege != "SeRestorePrivilege" && privilege != "SeBackupPrivilege"))
        world.faults.push_back("LookupPrivilegeValueW of another privilege: " + privilege);
    luid->LowPart = privilege == "SeRestorePrivilege" ? 18 : 17;
    luid->HighPart = 0;
    return 1;
}

// As in Windows, the call succeeds even when the token does not hold the privilege, and the last
// error alone tells the difference. A caller therefore has to look at GetLastError after a true
// result.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES state, DWORD length,
                           PTOKEN_PRIVILEGES previous, PDWORD returned)
{
    if (ObjectOf(token, Object::Token, "AdjustTokenPrivileges") == nullptr || disableAll || state == nullptr ||
        state->PrivilegeCount != 1 || state->Privileges[0].Attributes != SE_PRIVILEGE_ENABLED || length != 0 ||
        previous != nullptr || returned != nullptr)
        world.faults.push_back("AdjustTokenPrivileges otherwise than to enable one privilege");
    world.calls.push_back("AdjustTokenPrivileges(" + std::to_string(state->Privileges[0].Luid.LowPart) + ")");
    world.lastError = world.privilegesHeld ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED;
    return 1;
}

// No real time passes. The clock moves on first, then world.whileSleeping can change the world as
// other programs might in the meantime, so code that polls can be shown something new after each
// sleep.
void Sleep(DWORD milliseconds)
{
    world.tick += milliseconds;
    if (world.whileSleeping)
        world.whileSleeping();
}

// A missing source is refused first, then an existing target, unless MOVEFILE_REPLACE_EXISTING is
// given. Name and contents are moved separately because world keeps them apart.
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    const std::string source = Narrow(from), target = Narrow(to);
    world.calls.push_back("MoveFileExW(" + source + ", " + target + ")");
    if (world.files.count(source) == 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (world.files.count(target) != 0 && (flags & MOVEFILE_REPLACE_EXISTING) == 0)
        return Fail(ERROR_ALREADY_EXISTS);
    world.files.erase(source);
    world.files.insert(target);
    world.fileBytes[target] = world.fileBytes[source];
    world.fileBytes.erase(source);
    return 1;
}

LONG RegCreateKeyExW(HKEY hive, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
{
    const std::string path = Narrow(subKey);
    world.calls.push_back("RegCreateKeyExW(" + HiveName(hive) + ", " + path + ", " + std::to_string(access) + ")");
    if (reserved != 0 || className != nullptr || options != 0 || security != nullptr || disposition != nullptr)
        world.faults.push_back("RegCreateKeyExW with arguments the judge does not pass");
    Hive* h = HiveOf(hive, access);
    if (h == nullptr) {
        world.faults.push_back("RegCreateKeyExW below a key that is not a hive");
        return 6;
    }
    // Indexing adds the key when it is missing and finds it otherwise, so creating a key that
    // exists opens it with its values kept. Keys above it are not added; RegOpenKeyExA infers them
    // from the path.
    RegistryKey& key = (*h)[path];
    if ((access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY) & ~key.granted) != 0)
        return ERROR_ACCESS_DENIED;
    HKEY handle = reinterpret_cast<HKEY>(nextHandle++);
    keyTable[handle] = OpenKey{h, h->find(path)->first};
    world.openKeys.insert(handle);
    *result = handle;
    return ERROR_SUCCESS;
}

// A descriptor here is the text it was converted from. The key gets a copy, so the caller may free
// the descriptor afterwards, and accessList can be compared as text.
LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor)
{
    if (information != DACL_SECURITY_INFORMATION || world.localAllocations.count(descriptor) == 0)
        world.faults.push_back("RegSetKeySecurity with another list than a converted one");
    if (world.openKeys.count(key) == 0) {
        world.faults.push_back("RegSetKeySecurity on a key that is not open");
        return 6;
    }
    const OpenKey& open = keyTable[key];
    open.hive->at(open.path).accessList = *static_cast<std::string*>(descriptor);
    world.calls.push_back("RegSetKeySecurity(" + open.path + ", " + open.hive->at(open.path).accessList + ")");
    return ERROR_SUCCESS;
}

// The two counts are the only answers given. Both pointers are written without a test for null, so
// callers have to pass them, and null for all the rest.
LONG RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subkeys,
                      LPDWORD maxSubkey, LPDWORD maxClass, LPDWORD values, LPDWORD maxValueName, LPDWORD maxValue,
                      LPDWORD security, PFILETIME lastWrite)
{
    if (className != nullptr || classSize != nullptr || reserved != nullptr || maxSubkey != nullptr ||
        maxClass != nullptr || maxValueName != nullptr || maxValue != nullptr || security != nullptr ||
        lastWrite != nullptr)
        world.faults.push_back("RegQueryInfoKeyW with arguments the judge does not pass");
    if (world.openKeys.count(key) == 0) {
        world.faults.push_back("RegQueryInfoKeyW on a key that is not open");
        return 6;
    }
    const OpenKey& open = keyTable[key];
    *subkeys = static_cast<DWORD>(SubkeyCount(*open.hive, open.path));
    *values = static_cast<DWORD>(open.hive->at(open.path).values.size());
    return ERROR_SUCCESS;
}

// A key with others below it is refused, as in Windows, so a tree has to be deleted from its ends
// upwards. The view picks the hive, so a key has to be deleted in the view it was made in.
LONG RegDeleteKeyExW(HKEY hive, LPCWSTR subKey, REGSAM view, DWORD reserved)
{
    const std::string path = Narrow(subKey);
    world.calls.push_back("RegDeleteKeyExW(" + HiveName(hive) + ", " + path + ", " + std::to_string(view) + ")");
    Hive* h = HiveOf(hive, view);
    if (h == nullptr || reserved != 0) {
        world.faults.push_back("RegDeleteKeyExW with arguments the judge does not pass");
        return 6;
    }
    if (h->count(path) == 0)
        return ERROR_FILE_NOT_FOUND;
    if (SubkeyCount(*h, path) != 0)
        return ERROR_ACCESS_DENIED;
    h->erase(path);
    return ERROR_SUCCESS;
}

// Keeps the text as it is, without parsing it. The result belongs to the caller, who has to give
// it to LocalFree; until then it stays in world.localAllocations.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size)
{
    if (revision != SDDL_REVISION_1 || size != nullptr)
        world.faults.push_back("ConvertStringSecurityDescriptorToSecurityDescriptorW with other arguments");
    std::string* copy = new std::string(Narrow(text));
    world.localAllocations.insert(copy);
    *descriptor = copy;
    return 1;
}

// The constant that Windows uses for the calling process. It is in no table, and OpenProcessToken
// takes it without looking it up.
HANDLE GetCurrentProcess(void)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    (void)process;
    (void)access;
    *token = NewObject({Object::Token, 0, "", nullptr, {}});
    return 1;
}

// The SID of Administrators takes 16 bytes: eight for the head and four for each of its two
// sub-authorities. The bytes written are a filler, so they must not be read as a real SID.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size)
{
    if (type != WinBuiltinAdministratorsSid || domain != nullptr || *size < 16)
        world.faults.push_back("CreateWellKnownSid of another SID");
    std::memset(sid, 0x20, 16);
    *size = 16;
    return 1;
}

// What is taken from the token is checked here and not stored in the new one. The existing token
// stays open and has to be closed on its own.
BOOL CreateRestrictedToken(HANDLE existing, DWORD flags, DWORD disableCount, PSID_AND_ATTRIBUTES disable,
                           DWORD deleteCount, PLUID_AND_ATTRIBUTES deletePrivileges, DWORD restrictCount,
                           PSID_AND_ATTRIBUTES restrict, PHANDLE token)
{
    if (ObjectOf(existing, Object::Token, "CreateRestrictedToken") == nullptr || flags != 0 || disableCount != 1 ||
        disable == nullptr || deleteCount != 0 || deletePrivileges != nullptr || restrictCount != 0 ||
        restrict != nullptr)
        world.faults.push_back("CreateRestrictedToken otherwise than with Administrators for deny only");
    *token = NewObject({Object::Token, 0, "", nullptr, {}});
    return 1;
}

HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name)
{
    (void)security;
    (void)name;
    return NewObject({Object::Job, 0, "", nullptr, {}});
}

// Type and size are checked together, because the block is read as the structure that the type
// names. Limits are accepted but not applied to any process.
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS type, LPVOID information, DWORD size)
{
    Object* object = ObjectOf(job, Object::Job, "SetInformationJobObject");
    if (object == nullptr)
        return Fail(6);
    if (type == JobObjectAssociateCompletionPortInformation && size == sizeof(JOBOBJECT_ASSOCIATE_COMPLETION_PORT))
        object->port = static_cast<JOBOBJECT_ASSOCIATE_COMPLETION_PORT*>(information)->CompletionPort;
    else if (type != JobObjectExtendedLimitInformation || size != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
        world.faults.push_back("SetInformationJobObject with information the judge does not give");
    return 1;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process)
{
    Object* object = ObjectOf(process, Object::Process, "AssignProcessToJobObject");
    if (object == nullptr)
        return Fail(6);
    Enter(object->process, job);
    return 1;
}

// Processes that the programs in the job started are ended as well, since they entered the same
// job. One that ended earlier keeps its own exit status.
BOOL TerminateJobObject(HANDLE job, UINT status)
{
    if (ObjectOf(job, Object::Job, "TerminateJobObject") == nullptr)
        return Fail(6);
    for (ProcessState& p : judgeProcesses) {
        if (p.job == job && !p.ended) {
            p.ended = true;
            p.exitStatus = status;
        }
    }
    return 1;
}

// The null token marks a start with the caller's own rights. CreateProcessAsUserW passes its token
// instead, and both are logged as CreateProcess.
BOOL CreateProcessW(LPCWSTR exe, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR dir, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    (void)processAttributes;
    (void)threadAttributes;
    (void)environment;
    return StartProgram(nullptr, exe, commandLine, inherit, flags, dir, startup, information);
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR exe, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                          LPCWSTR dir, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    (void)processAttributes;
    (void)threadAttributes;
    (void)environment;
    if (ObjectOf(token, Object::Token, "CreateProcessAsUserW") == nullptr)
        return Fail(6);
    return StartProgram(token, exe, commandLine, inherit, flags, dir, startup, information);
}

// Runs the whole program at once: world.run gets the start and returns the processes, first the
// program itself, then those it started. The result is the earlier suspend count, as in Windows: 1
// for the call that lets the program run, 0 for any after it.
DWORD ResumeThread(HANDLE thread)
{
    Object* object = ObjectOf(thread, Object::Thread, "ResumeThread");
    if (object == nullptr) {
        world.lastError = 6;
        return static_cast<DWORD>(-1);
    }
    const size_t index = object->process;
    if (!judgeProcesses[index].suspended)
        return 0;
    judgeProcesses[index].suspended = false;
    // The program runs now, whole: what it did, and the processes its job saw.
    const ProgramStart start = judgeProcesses[index].start;
    // Without world.run the program counts as one process with default values. An empty answer is
    // filled up in the same way, because seen[0] is read below.
    std::vector<FakeProcess> seen = world.run ? world.run(start) : std::vector<FakeProcess>{FakeProcess()};
    if (seen.empty())
        seen.push_back(FakeProcess());
    // This reference must not be used once the loop below adds to judgeProcesses, which can move
    // the entries. That is why job is copied out first.
    ProcessState& first = judgeProcesses[index];
    first.ended = !seen[0].running;
    first.exitStatus = seen[0].exitStatus;
    first.milliseconds = seen[0].milliseconds;
    const HANDLE job = first.job;
    // The further processes are given by file name and placed in the start's folder: C:\Run and
    // child.exe become C:\Run\child.exe. The test for an empty folder comes first, since back()
    // needs at least one character.
    const std::string dir = start.dir.empty() || start.dir.back() == '\\' ? start.dir : start.dir + "\\";
    for (size_t i = 1; i < seen.size(); ++i) {
        const DWORD id = static_cast<DWORD>(1000 + judgeProcesses.size() * 4);
        judgeProcesses.push_back({id, dir + seen[i].image, false, !seen[i].running, seen[i].exitStatus,
                                  seen[i].milliseconds, nullptr, start});
        // Comes after the entry is added, since Enter finds the process by its index. It gives the
        // job's port a message for this process and lets TerminateJobObject reach it.
        Enter(judgeProcesses.size() - 1, job);
    }
    return 1;
}

// Ends this process alone and not those it started. One that has ended keeps its status, and the
// call still succeeds.
BOOL TerminateProcess(HANDLE process, UINT status)
{
    Object* object = ObjectOf(process, Object::Process, "TerminateProcess");
    if (object == nullptr)
        return Fail(6);
    ProcessState& p = judgeProcesses[object->process];
    if (!p.ended) {
        p.ended = true;
        p.exitStatus = status;
    }
    return 1;
}

// Windows gives 259 for a process that is still running, so a program that exits with 259 cannot
// be told from one by this call.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD status)
{
    Object* object = ObjectOf(process, Object::Process, "GetExitCodeProcess");
    if (object == nullptr)
        return Fail(6);
    const ProcessState& p = judgeProcesses[object->process];
    *status = p.ended ? p.exitStatus : 259;  // STILL_ACTIVE
    return 1;
}

// Finds processes that have ended too, since their entries are kept until Reset. Each success is a
// further handle that has to be closed.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id)
{
    (void)access;
    (void)inherit;
    for (size_t i = 0; i < judgeProcesses.size(); ++i) {
        if (judgeProcesses[i].id == id)
            return NewObject({Object::Process, i, "", nullptr, {}});
    }
    world.lastError = 87;  // ERROR_INVALID_PARAMETER: no such process
    return nullptr;
}

// The size counts the terminator on the way in and leaves it out on the way out; when the name
// does not fit, it is not changed.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size)
{
    Object* object = ObjectOf(process, Object::Process, "QueryFullProcessImageNameW");
    if (object == nullptr || flags != 0)
        return Fail(6);
    const std::wstring path = Widen(judgeProcesses[object->process].path);
    if (path.size() + 1 > *size)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(path.begin(), path.end(), name);
    name[path.size()] = 0;
    *size = static_cast<DWORD>(path.size());
    return 1;
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64)
{
    (void)process;
    *wow64 = 0;
    return 1;
}

// Refuses each read, so a caller has to manage without what it would find in the memory of another
// process.
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read)
{
    (void)process;
    (void)address;
    (void)buffer;
    (void)size;
    (void)read;
    return Fail(ERROR_ACCESS_DENIED);
}

// A run of 1500 ms lasts 15,000,000 ticks and so ends at 25,000,000. The product is computed in 64
// bits, as 32 would wrap after about seven minutes. Processor time is reported as zero.
BOOL GetProcessTimes(HANDLE process, LPFILETIME created, LPFILETIME exited, LPFILETIME kernel, LPFILETIME user)
{
    Object* object = ObjectOf(process, Object::Process, "GetProcessTimes");
    if (object == nullptr)
        return Fail(6);
    // Created a second after the clock's start, in ticks of 100 ns.
    const ULONGLONG start = 10000000, end = start + judgeProcesses[object->process].milliseconds * 10000ull;
    *created = {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)};
    *exited = {static_cast<DWORD>(end), static_cast<DWORD>(end >> 32)};
    *kernel = *user = {0, 0};
    return 1;
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR key, DWORD threads)
{
    if (file != INVALID_HANDLE_VALUE || existing != nullptr || key != 0 || threads != 1)
        world.faults.push_back("CreateIoCompletionPort otherwise than for a job");
    return NewObject({Object::Port, 0, "", nullptr, {}});
}

// For a job's message Windows passes the process id in place of the OVERLAPPED pointer, and so
// does this. Messages come in the order in which processes entered, one to a call. An empty queue
// adds the wait to the clock and fails with WAIT_TIMEOUT as the last error.
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD message, PULONG_PTR key, LPOVERLAPPED* detail, DWORD wait)
{
    Object* object = ObjectOf(port, Object::Port, "GetQueuedCompletionStatus");
    if (object == nullptr)
        return Fail(6);
    if (object->messages.empty()) {
        world.tick += wait;
        return Fail(WAIT_TIMEOUT);
    }
    *message = JOB_OBJECT_MSG_NEW_PROCESS;
    *key = 1;
    *detail = reinterpret_cast<LPOVERLAPPED>(static_cast<ULONG_PTR>(object->messages.front()));
    object->messages.pop_front();
    return 1;
}

// Each reading moves the clock on by 10 ms, so a loop that watches the time reaches its deadline
// even if it never sleeps.
DWORD GetTickCount(void)
{
    return world.tick += 10;
}

void GetSystemTime(LPSYSTEMTIME time)
{
    *time = world.systemTime;
}

// Nothing runs during the wait, so the first process found still running settles the answer. The
// clock then moves by the wait once, however many are running.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !all)
        world.faults.push_back("WaitForMultipleObjects with arguments the judge does not pass");
    for (DWORD i = 0; i < count; ++i) {
        Object* object = ObjectOf(handles[i], Object::Process, "WaitForMultipleObjects");
        if (object != nullptr && !judgeProcesses[object->process].ended) {
            world.tick += milliseconds;
            return WAIT_TIMEOUT;
        }
    }
    return WAIT_OBJECT_0;
}

int GetSystemMetrics(int index)
{
    return index == SM_CXSCREEN ? world.screenWidth : index == SM_CYSCREEN ? world.screenHeight : 0;
}

// A screen width of 0 or less stands for a machine whose screen cannot be had.
HDC GetDC(HWND window)
{
    if (window != nullptr)
        world.faults.push_back("GetDC of a window");
    return world.screenWidth <= 0 ? nullptr : static_cast<HDC>(NewObject({Object::Dc, 0, "", nullptr, {}}));
}

int ReleaseDC(HWND window, HDC dc)
{
    (void)window;
    return CloseHandle(dc);
}

HDC CreateCompatibleDC(HDC dc)
{
    (void)dc;
    return static_cast<HDC>(NewObject({Object::Dc, 0, "", nullptr, {}}));
}

// The size is checked but not kept, and the bitmap holds no picture: GetDIBits works the pixels
// out when it is asked for them.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    if (ObjectOf(dc, Object::Dc, "CreateCompatibleBitmap") == nullptr || width != world.screenWidth ||
        height != world.screenHeight)
        world.faults.push_back("CreateCompatibleBitmap of another size than the screen's");
    return static_cast<HBITMAP>(NewObject({Object::Bitmap, 0, "", nullptr, {}}));
}

// The stock bitmap is in no table, so a caller that deletes it in place of its own bitmap is noted
// as misusing a handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    (void)dc;
    (void)object;
    return stockBitmap;
}

// Copies nothing, since no bitmap here has contents. The call matters for its arguments, which
// have to cover the whole screen.
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int x1, int y1, DWORD operation)
{
    (void)dc;
    (void)source;
    if (x != 0 || y != 0 || x1 != 0 || y1 != 0 || width != world.screenWidth || height != world.screenHeight ||
        operation != SRCCOPY)
        world.faults.push_back("BitBlt of less than the whole screen");
    return 1;
}

// The buffer needs room for the asked number of rows at their padded length. A negative height in
// the header means that the top row comes first, which is why y goes to world.pixel as it is.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    (void)dc;
    (void)bitmap;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (start != 0 || header.biBitCount != 24 || header.biCompression != BI_RGB || usage != DIB_RGB_COLORS ||
        header.biWidth != world.screenWidth || header.biHeight != -world.screenHeight)
        world.faults.push_back("GetDIBits otherwise than as 24-bit rows, the top one first");
    // Rows of blue, green and red, each padded to four bytes.
    const size_t stride = (static_cast<size_t>(world.screenWidth) * 3 + 3) & ~static_cast<size_t>(3);
    // A screen 5 pixels wide has 15 bytes to a row, padded to 16. The padding is left as the
    // caller had it.
    BYTE* out = static_cast<BYTE*>(bits);
    for (UINT y = 0; y < lines; ++y) {
        for (int x = 0; x < world.screenWidth; ++x) {
            // The lowest byte is blue and goes first: 0x112233 is stored as 33 22 11. Without
            // world.pixel the whole screen is black.
            const DWORD colour = world.pixel ? world.pixel(x, static_cast<int>(y)) : 0;
            BYTE* at = out + y * stride + static_cast<size_t>(x) * 3;
            at[0] = static_cast<BYTE>(colour);
            at[1] = static_cast<BYTE>(colour >> 8);
            at[2] = static_cast<BYTE>(colour >> 16);
        }
    }
    return static_cast<int>(lines);
}

BOOL DeleteObject(HGDIOBJ object)
{
    return CloseHandle(object);
}

BOOL DeleteDC(HDC dc)
{
    return CloseHandle(dc);
}

}  // extern "C"
