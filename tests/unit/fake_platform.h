// A fake of the Win32 calls the launcher makes, for the host unit tests.
//
// It holds a small world (profile files, two registry hives, installer runs),
// answers the calls the way the Win32 documentation describes, and records
// every call so that tests can state order and balance.
#pragma once

#include "platform.h"

// What only the tests name; the value is the documented one.
#define KEY_WOW64_32KEY 0x0200

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct RegistryValue {
    DWORD type;
    std::string data;  // raw bytes, exactly as stored
};

// The access that a key's access list grants the caller: an open that asks for
// more is refused with ERROR_ACCESS_DENIED, as Windows does.
constexpr REGSAM FullAccess = 0xF003F;          // KEY_ALL_ACCESS
constexpr REGSAM ReadOnly = KEY_QUERY_VALUE;    // Users under HKEY_LOCAL_MACHINE, not elevated
constexpr REGSAM NoAccess = 0;

struct RegistryKey {
    REGSAM granted = FullAccess;
    std::string accessList;  // the descriptor that RegSetKeySecurity gave it, in its string form
    // By name; the empty name is the key's default value.
    std::map<std::string, RegistryValue, CaseInsensitiveLess> values;
};

// Keys by their path below the hive; the empty path is the hive's root.
using Hive = std::map<std::string, RegistryKey, CaseInsensitiveLess>;

struct Installer {
    bool starts = true;                // false: ShellExecuteExA fails, no process
    std::function<void()> whileRunning;  // runs inside the wait, as the installer would
};

struct ProfileEntry {
    std::string file, section, key, value;
};

// A program that the judge starts (CreateProcessW or CreateProcessAsUserW).
struct ProgramStart {
    std::string exe;
    std::string commandLine;
    std::string dir;
    bool filtered;       // with a token of CreateRestrictedToken's
    std::string output;  // the file its standard output goes to, or empty
};

// A process in a started program's job, as the judge sees it.
struct FakeProcess {
    std::string image;           // its file name, such as "setup.exe"
    DWORD exitStatus = 0;
    bool running = false;        // still running: it ends only when its job is ended
    DWORD milliseconds = 3000;   // how long it ran
};

// What a started program does: the processes of its job, the started one
// first, whose changes to the world are made before they are returned.
using ProgramRun = std::function<std::vector<FakeProcess>(const ProgramStart&)>;

struct World {
    std::set<unsigned char> leadBytes;  // ANSI code page's double-byte lead bytes
    std::vector<ProfileEntry> profile;
    Hive localMachine;    // as a 32-bit program sees it
    Hive localMachine64;  // the 64-bit view, opened with KEY_WOW64_64KEY
    Hive currentUser;     // one view only, as HKCU\Software is on Windows 7 and later
    std::set<std::string> files;  // paths, as the program names them, of files that exist
    std::map<std::string, std::string> fileBytes;  // what some of them hold; the others are empty
    std::string currentDirectory = "C:\\media";
    std::string windowsDirectory = "C:\\windows";
    std::vector<Installer> installers;  // one per start, in order; missing ones start
    bool shellLoads = true;             // LoadLibraryA("shell32.dll") succeeds
    bool shellHasStart = true;          // ... and exports ShellExecuteExA
    bool kernelHasDllDirectories = true;  // kernel32 exports SetDefaultDllDirectories

    // What try-judge.exe finds besides: folders, drives, resources, the
    // programs it starts, the screen.
    std::set<std::string> folders;                 // folders that exist, as the program names them
    std::map<std::string, unsigned> driveTypes;    // by root ("D:\\"); the others are fixed disks
    std::map<std::string, std::string> manifests;  // a program's manifest resource, by its path
    // A program's version information: the strings of its one translation
    // (0409, Unicode), by its path, then by name.
    std::map<std::string, std::map<std::string, std::string>> versionStrings;
    std::string systemDirectory = "C:\\windows\\system32";
    std::string tempDirectory = "C:\\temp\\";
    std::string moduleFileName = "T:\\try-judge.exe";  // this program's own file
    std::string commandLineA;                    // what GetCommandLineA answers
    ProgramRun run;                              // every program started; none: it ends at once with 0
    std::vector<ProgramStart> started;           // each start, in order
    int screenWidth = 0;                         // no screen
    int screenHeight = 0;
    std::function<DWORD(int x, int y)> pixel;    // the screen's colour at x, y, as 0xRRGGBB
    std::function<void()> whileSleeping;         // what happens elsewhere during each Sleep
    // Registry files loaded (RegLoadKeyW), "HKLM\\NAME" or "HKU\\NAME" to the
    // file; the fake reads none of them, and their keys hold nothing.
    std::map<std::string, std::string> loadedHives;
    bool privilegesHeld = true;                  // the token holds the privileges that loading takes
    std::vector<std::string> overrides;          // RegOverridePredefKey's, "HKLM -> HKLM\\NAME"
    std::string standardOutput;                  // what was written to standard output
    std::string standardError;
    DWORD lastError = 0;
    DWORD tick = 0;                              // GetTickCount's milliseconds
    SYSTEMTIME systemTime = {2026, 3, 6, 14, 9, 26, 53, 500};  // GetSystemTime's, UTC
    std::set<HANDLE> openObjects;                // the judge's handles: jobs, ports, tokens, processes,
                                                 // threads, modules, DCs, bitmaps
    std::set<const void*> localAllocations;      // handed out for LocalFree

    // What the launcher did.
    std::vector<std::string> calls;
    std::vector<SHELLEXECUTEINFOA> launches;  // each record as it was passed in
    std::vector<std::string> launchParameters;  // "(null)" for none
    std::set<HKEY> openKeys;
    std::set<HANDLE> runningProcesses;  // started, not yet waited for
    std::set<HANDLE> openProcesses;     // handed out, not yet closed
    std::set<HANDLE> openFiles;         // opened with CreateFileA, not yet closed
    std::vector<std::string> faults;    // misuse of handles, closes of unknown ones
};

// The world every fake call works on; Reset() before each test.
extern World world;
void Reset();

// The code page 932 lead bytes: 0x81-0x9F and 0xE0-0xFC.
std::set<unsigned char> ShiftJisLeadBytes();

// Helpers for building the world.
RegistryValue Text(const std::string& text);  // REG_SZ with its terminator
RegistryValue Dword(DWORD value);
RegistryValue Raw(DWORD type, const std::string& bytes);

// UTF-16 text as the fake's narrow names (each unit up to 0xFF a byte, the
// ANSI code page being ISO 8859-1), and back.
std::string Narrow(const wchar_t* text);
std::wstring Widen(const std::string& text);

// Calls in the log that begin with the given prefix.
size_t CountCalls(const std::string& prefix);
// Calls in the log that mention the given text anywhere.
size_t CountCallsWith(const std::string& part);
// Index of the first call beginning with prefix, or -1.
long FindCall(const std::string& prefix);
// Index of the first call that mentions part anywhere, or -1.
long FindCallWith(const std::string& part);

}  // namespace fake
