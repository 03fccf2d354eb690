// End-to-end tests of the real quorvin.exe under Wine.
//
// Each case gets a fresh install folder (quorvin.ini, the stand-in installer
// as setup.exe, its standin.ini) and its own registry keys, and runs as one
// start of wine_runner.exe: set up the registry, dump it, start quorvin.exe
// with an exact command line, dump again, clean up. The host then checks the
// runs the stand-in logged, their order against the launcher's own exit, and
// that neither the folder nor the registry was changed by the launcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Generous: a case takes about a second, but the first starts after the
// prefix was created can be slow on a loaded machine.
constexpr auto WineLimit = 90s;
constexpr int LauncherLimitMs = 30000;

// ---------------------------------------------------------------------------
// Processes on the host

struct Outcome {
    bool finished = false;  // false: killed at the time limit
    int exitStatus = -1;    // -1 when it did not exit normally
};

// Runs argv with stdin from /dev/null and stdout and stderr into the given
// file, in a process group of its own, which is killed at the time limit.
// changes are NAME=VALUE to set, or a bare NAME to remove from the environment.
Outcome RunProcess(const std::vector<std::string>& argv, const fs::path& output,
                   std::chrono::seconds limit, const std::vector<std::string>& changes = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
            return c == name || c.rfind(name + "=", 0) == 0;
        });
        if (!changed)
            environment.push_back(entry);
    }
    for (const std::string& c : changes) {
        if (c.find('=') != std::string::npos)
            environment.push_back(c);
    }

    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    int error = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Outcome outcome;
    if (error != 0)
        return outcome;

    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for(10ms);
    }
    outcome.finished = true;
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    return outcome;
}

// A variable that ctest sets for each case (tests/wine/CMakeLists.txt).
std::string RequiredEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(name + " is not set: run the suite through ctest"s);
    return value;
}

// What a case changes in the environment it inherits from ctest, which is
// already the one every Windows program of the project runs in under Wine
// (scripts/wine.env), in the prefix named by WINEPREFIX. With shiftJis, the
// ANSI code page is 932 instead of 1252. With nativeShell, Wine prefers a
// shell32.dll found on the search path to its own, as Windows would load any
// DLL of that name that the search finds first.
std::vector<std::string> WineEnvironment(bool shiftJis, bool nativeShell)
{
    RequiredEnvironment("WINEPREFIX");
    std::vector<std::string> changes;
    if (nativeShell) {
        const char* overrides = std::getenv("WINEDLLOVERRIDES");
        changes.push_back("WINEDLLOVERRIDES="s + (overrides != nullptr ? overrides + ";"s : ""s) +
                          "shell32=n,b");
    }
    if (shiftJis)
        changes.insert(changes.end(), {"LOCPATH=" QUORVIN_LOCALES, "LANG=ja_JP.UTF-8", "LC_ALL"});
    else
        changes.insert(changes.end(), {"LANG=C.UTF-8", "LC_ALL"});
    return changes;
}

// ---------------------------------------------------------------------------
// Files

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Every file below root, by relative path, with its size and a digest of its
// contents (FNV-1a), short enough to read in a failure message.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        if (!entry.is_regular_file()) {
            files[name] = "<directory>";
            continue;
        }
        const std::string bytes = ReadFile(entry.path());
        uint64_t digest = 0xcbf29ce484222325u;
        for (unsigned char c : bytes)
            digest = (digest ^ c) * 0x100000001b3u;
        char text[64];
        std::snprintf(text, sizeof text, "%zu bytes, %016llx", bytes.size(),
                      static_cast<unsigned long long>(digest));
        files[name] = text;
    }
    return files;
}

// Wine maps drive Z: to the host's root.
std::string WindowsPath(const fs::path& path)
{
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// A command tail as the stand-in writes it into setup.log (programs/
// standin_setup.cpp): printable ASCII other than ']' as it is, a backslash
// doubled, any other byte as \x and two hex digits.
std::string Logged(const std::string& tail)
{
    std::string logged;
    for (unsigned char c : tail) {
        if (c == '\\') {
            logged += "\\\\";
        } else if (c >= 0x20 && c <= 0x7E && c != ']') {
            logged += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            logged += escape;
        }
    }
    return logged;
}

// ---------------------------------------------------------------------------
// The cases

// A registry value that a case sets up. Key paths may use {key}, the case's
// own key; an empty path is the hive's root key.
struct RegistryValue {
    std::string hive;  // HKLM (the view quorvin.exe sees), HKCU, or HKLM64
    std::string path;
    std::string name;
    std::string type;
    std::string hex;
};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

RegistryValue Text(std::string hive, std::string path, std::string name, const std::string& text)
{
    return {std::move(hive), std::move(path), std::move(name), "REG_SZ", Hex(text + '\0')};
}

RegistryValue Dword(std::string hive, std::string path, std::string name, unsigned value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return {std::move(hive), std::move(path), std::move(name), "REG_DWORD", Hex(bytes)};
}

RegistryValue Raw(std::string hive, std::string path, std::string name, std::string type,
                  std::string hex)
{
    return {std::move(hive), std::move(path), std::move(name), std::move(type), std::move(hex)};
}

// An HKLM key (a path as in RegistryValue) and the name of the access list the
// runner gives it (programs/wine_runner.cpp).
struct KeyAccess {
    std::string path;
    std::string list;
};

struct Case {
    std::string name;
    std::string commandLine;          // the launcher's whole command line, exactly
    std::vector<RegistryValue> registry;
    std::vector<std::string> runs;    // the command tails setup.exe is expected to get, in order
    std::string settings = "[Quorvin]\r\nRegKey={key}\r\nRegValue=Build\r\n";
    bool hasSettings = true;
    bool hasSetup = true;
    // What the stand-in does per run; each run sleeps a little by default, so
    // that a launcher that does not wait shows in the log's order.
    std::string standin = "[/h]\r\nSleepMs=200\r\n[none]\r\nSleepMs=200\r\n";
    std::vector<KeyAccess> accessLists = {};      // HKLM keys given another access list
    bool elevated = true;                         // false: both programs start with the filtered token
    std::vector<std::string> standinWrites = {};  // value names the stand-in itself changes
    bool shiftJis = false;                        // run in code page 932 instead of 1252
    bool plantedShell = false;                    // a foreign shell32.dll lies beside the launcher
    std::string reportLine = {};                  // a line quorvin-check's report must begin with
};

// Names the case in test listings and failure messages.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string Key(const std::string& caseName)
{
    return "Software\\QuorvinTest\\" + caseName;
}

std::string Expand(std::string text, const std::string& caseName)
{
    const std::string placeholder = "{key}";
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, placeholder.size(), Key(caseName));
    return text;
}

std::vector<Case> Cases()
{
    const std::string key = "{key}";
    std::vector<Case> cases;
    auto add = [&](Case c) { cases.push_back(std::move(c)); };
    // A case whose quorvin-check report must hold a line beginning with line.
    auto reported = [](Case c, std::string line) {
        c.reportLine = std::move(line);
        return c;
    };

    // The command tail against the marker.
    add({"MarkerMatchesNoRunDespiteRestart", "quorvin.exe /2.5.0",
         {Text("HKLM", key, "Build", "2.5.0"), Dword("HKLM", key, "Restart", 1)}, {}});
    add(reported({"EmptyTailRunsOnce", "quorvin.exe", {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}},
                 "decision       the command tail is empty"));
    add(reported({"TrailingBlankIsPartOfTail", "quorvin.exe /2.5.0 ", {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}},
                 "decision       the command tail has a blank after the marker, at byte 7"));
    add(reported({"MarkerNotStartingWith2AlwaysRuns", "quorvin.exe /1.5.0", {Text("HKLM", key, "Build", "1.5.0")}, {"/h"}},
                 "warning        the marker does not begin with \"2\""));
    add(reported({"CaseDifferenceRuns", "quorvin.exe /2.5.0-beta", {Text("HKLM", key, "Build", "2.5.0-Beta")}, {"/h"}},
                 "decision       the command tail and the marker differ in letter case at byte 8"));
    add({"QuotedProgramPathWithBlanks", "\"C:\\some dir\\quorvin.exe\" /2.5.0",
         {Text("HKLM", key, "Build", "2.5.0")}, {}});
    add(reported({"MarkerWithoutTerminator", "quorvin.exe /2.5.0", {Raw("HKLM", key, "Build", "REG_SZ", Hex("2.5.0"))}, {}},
                 "marker         \"2.5.0\" (REG_SZ, 5 bytes)"));
    // The marker buffer holds 50 bytes, terminator included.
    add({"Marker49CharactersMatches", "quorvin.exe /2" + std::string(48, 'x'),
         {Text("HKLM", key, "Build", "2" + std::string(48, 'x'))}, {}});
    add(reported({"Marker50CharactersDoesNotFit", "quorvin.exe /2" + std::string(49, 'x'),
                  {Text("HKLM", key, "Build", "2" + std::string(49, 'x'))}, {"/h"}},
                 "marker         none: the value holds 51 bytes (REG_SZ), more than the 50 bytes that are read"));

    // The Restart flag: only the number 1, read after the first run ended.
    add(reported({"RestartOneRunsTwice", "quorvin.exe", {Dword("HKLM", key, "Restart", 1)}, {"/h", ""}},
                 "then           if Restart still holds 1 when that run has ended, quorvin.exe runs .\\setup.exe once more"));
    add({"RestartTwoRunsOnce", "quorvin.exe", {Dword("HKLM", key, "Restart", 2)}, {"/h"}});
    add(reported({"RestartAsTextRunsOnce", "quorvin.exe", {Text("HKLM", key, "Restart", "1")}, {"/h"}},
                 "Restart        REG_SZ, 2 bytes: 31 00 = 49"));
    add({"RestartAsOneByteBinaryRunsTwice", "quorvin.exe",
         {Raw("HKLM", key, "Restart", "REG_BINARY", "01")}, {"/h", ""}});
    add({"RestartLongerThanFourBytesRunsOnce", "quorvin.exe",
         {Raw("HKLM", key, "Restart", "REG_BINARY", "0100000000")}, {"/h"}});
    {
        Case c{"RestartSetByInstallerRunsTwice", "quorvin.exe",
               {Text("HKLM", key, "Build", "2.5.0")}, {"/h", ""}};
        c.standin = "[/h]\r\nSleepMs=300\r\nKey=" + key + "\r\nRestart=1\r\n";
        c.standinWrites = {"Restart"};
        add(c);
    }
    {
        Case c{"InstallerExitCodeIgnored", "quorvin.exe", {Dword("HKLM", key, "Restart", 1)},
               {"/h", ""}};
        c.standin = "[/h]\r\nExitCode=3\r\n[none]\r\nExitCode=1603\r\n";
        add(c);
    }

    // Which key is read.
    add({"CurrentUserMarker", "quorvin.exe /2.5.0", {Text("HKCU", key, "Build", "2.5.0")}, {}});
    add({"CurrentUserRestart", "quorvin.exe", {Dword("HKCU", key, "Restart", 1)}, {"/h", ""}});
    add(reported({"LocalMachineKeyHidesCurrentUser", "quorvin.exe /2.5.0",
                  {Text("HKLM", key, "Vendor", "x"), Text("HKCU", key, "Build", "2.5.0"),
                   Dword("HKCU", key, "Restart", 1)},
                  {"/h"}},
                 "warning        the current user has this key too with the marker \"2.5.0\", but the local "
                 "machine's key opened first and hides it"));
    add(reported({"LocalMachine64BitViewNotSeen", "quorvin.exe /2.5.0",
                  {Text("HKLM64", key, "Build", "2.5.0"), Dword("HKLM64", key, "Restart", 1)}, {"/h"}},
                 "warning        the 64-bit registry view holds this key with the marker \"2.5.0\", which "
                 "quorvin.exe, a 32-bit program, never reads"));
    {
        // Only the first 159 characters of the setting reach the launcher.
        std::string name = std::string(159 - Key("RegKeyCut159").size() - 1, 'k');
        Case c{"RegKeyCut159", "quorvin.exe",
               {Dword("HKLM", key + "\\" + name, "Restart", 1),
                Dword("HKLM", key + "\\" + name + "TAIL", "Restart", 2)},
               {"/h", ""}};
        c.settings = "[Quorvin]\r\nRegKey=" + key + "\\" + name + "TAIL\r\n";
        c.reportLine = "warning        RegKey holds 159 characters, all there is room for: a longer value is cut";
        add(c);
    }

    // The settings file.
    {
        Case c{"EmptyRegValueIsDefaultValue", "quorvin.exe /2.5.0",
               {Text("HKLM", key, "", "2.5.0")}, {}};
        c.settings = "[Quorvin]\r\nRegKey={key}\r\nRegValue=\r\n";
        add(c);
    }
    {
        // Without settings the hive's root key is the installation key.
        Case c{"NoSettingsFileReadsHiveRoot", "quorvin.exe /2.0-quorvin-root",
               {Text("HKLM", "", "", "2.0-quorvin-root")}, {}};
        c.hasSettings = false;
        c.reportLine = "settings       .\\quorvin.ini: not in this folder, so every setting is empty";
        add(c);
    }
    {
        Case c{"SettingsInOtherSectionIgnored", "quorvin.exe /2.5.0",
               {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}};
        c.settings = "[Setup]\r\nRegKey={key}\r\nRegValue=Build\r\n";
        add(c);
    }

    // Hostile settings files: whatever they hold, the launcher reads what it
    // can and goes on.
    {
        std::string junk;
        for (unsigned i = 0; i < 4096; ++i)
            junk += static_cast<char>((i * 197u + 89u) % 256u);
        Case c{"SettingsOfBinaryJunk", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}};
        c.settings = junk;
        add(c);
    }
    {
        // The value ends at the NUL byte, so the key named before it is used.
        Case c{"SettingsNulInsideValue", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.5.0")}, {}};
        c.settings = "[Quorvin]\r\nRegKey={key}"s + '\0' + "junk\r\nRegValue=Build\r\n";
        add(c);
    }
    {
        // A megabyte on one line before the section does not hide it.
        Case c{"SettingsAfterOneMegabyteLine", "quorvin.exe /2.5.0",
               {Text("HKLM", key, "Build", "2.5.0")}, {}};
        c.settings = "; " + std::string(1 << 20, 'x') + "\r\n[Quorvin]\r\nRegKey={key}\r\nRegValue=Build\r\n";
        add(c);
    }
    {
        // A megabyte-long key path is cut to the field's 159 characters.
        Case c{"SettingsOneMegabyteValue", "quorvin.exe /2.5.0",
               {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}};
        c.settings = "[Quorvin]\r\nRegKey={key}" + std::string(1 << 20, 'k') + "\r\nRegValue=Build\r\n";
        add(c);
    }
    {
        // UTF-16 with a byte order mark is a profile file like any other.
        std::string utf16 = "\xff\xfe";
        for (char ch : Expand("[Quorvin]\r\nRegKey={key}\r\nRegValue=Build\r\n", "SettingsInUtf16")) {
            utf16 += ch;
            utf16 += '\0';
        }
        Case c{"SettingsInUtf16", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.5.0")}, {}};
        c.settings = utf16;
        add(c);
    }
    {
        Case c{"SettingsWithoutSection", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}};
        c.settings = "RegKey={key}\r\nRegValue=Build\r\n";
        add(c);
    }
    {
        // A single path component of 300 characters: no such key can exist.
        Case c{"KeyPathOver255Characters", "quorvin.exe /2.5.0",
               {Text("HKLM", key, "Build", "2.5.0"), Dword("HKCU", key, "Restart", 1)}, {"/h"}};
        c.settings = "[Quorvin]\r\nRegKey=" + std::string(300, 'p') + "\r\nRegValue=Build\r\n";
        add(c);
    }

    // Registry data of every type. The type is never looked at: the marker is
    // the data up to their first zero byte, Restart their first four bytes.
    add({"MarkerAsMultiString", "quorvin.exe /2.5.0",
         {Raw("HKLM", key, "Build", "REG_MULTI_SZ", Hex("2.5.0"s + '\0' + "2.6.0" + '\0' + '\0'))}, {}});
    add({"MarkerAsExpandString", "quorvin.exe /2.5.0%PATH%",
         {Raw("HKLM", key, "Build", "REG_EXPAND_SZ", Hex("2.5.0%PATH%"s + '\0'))}, {}});
    add({"MarkerAsQword", "quorvin.exe /2", {Raw("HKLM", key, "Build", "REG_QWORD", "3200000000000000")}, {}});
    add({"MarkerAsNone", "quorvin.exe /2.5.0", {Raw("HKLM", key, "Build", "REG_NONE", Hex("2.5.0"s + '\0'))}, {}});
    add({"MarkerOfZeroLength", "quorvin.exe /2.5.0", {Raw("HKLM", key, "Build", "REG_SZ", "")}, {"/h"}});
    add({"RestartAsQword", "quorvin.exe", {Raw("HKLM", key, "Restart", "REG_QWORD", "0100000000000000")}, {"/h"}});
    add({"RestartAsMultiString", "quorvin.exe", {Raw("HKLM", key, "Restart", "REG_MULTI_SZ", "310000")}, {"/h"}});
    add({"RestartOfZeroLength", "quorvin.exe", {Raw("HKLM", key, "Restart", "REG_DWORD", "")}, {"/h"}});
    add({"RestartAsNone", "quorvin.exe", {Raw("HKLM", key, "Restart", "REG_NONE", "01")}, {"/h", ""}});

    // The longest command line Windows passes on.
    add({"CommandLineOf32Kilobytes", "quorvin.exe /2.5.0" + std::string(32000, ' '),
         {Text("HKLM", key, "Build", "2.5.0")}, {"/h"}});

    // Code page 932: a quoted path and a marker with double-byte characters,
    // some of whose second bytes are a backslash, behave as they do in 1252.
    for (bool shiftJis : {false, true}) {
        const std::string software = "\x83\x5c\x83\x74\x83\x67";  // katakana "so fu to" in 932
        const std::string page = shiftJis ? "932" : "1252";
        Case same{"DoubleByteMarkerMatchesIn" + page, "\"C:\\" + software + " dir\\quorvin.exe\" /2.0-" + software,
                  {Text("HKLM", key, "Build", "2.0-" + software)}, {}};
        same.shiftJis = shiftJis;
        // The report hands the marker's bytes on as they are.
        same.reportLine = "marker         \"2.0-" + software + "\" (REG_SZ, 11 bytes)";
        add(same);
        Case other{"DoubleByteMarkerDiffersIn" + page, "\"C:\\" + software + " dir\\quorvin.exe\" /2.0-" + software,
                   {Text("HKLM", key, "Build", "2.0-\x83\x5c\x83\x74\x83\x68")}, {"/h"}};
        other.shiftJis = shiftJis;
        add(other);
    }

    // A DLL planted beside the launcher is never loaded: the shell comes from
    // the system folder, and the planted one would leave a file behind.
    {
        Case c{"PlantedShellDllIgnored", "quorvin.exe /2.5.0", {}, {"/h"}};
        c.plantedShell = true;
        add(c);
    }

    // The installer itself.
    {
        Case c{"MissingSetupEndsAtOnce", "quorvin.exe", {Dword("HKLM", key, "Restart", 1)}, {}};
        c.hasSetup = false;
        c.reportLine = "warning        .\\setup.exe is not in this folder";
        add(c);
    }
    return cases;
}

// User Account Control. On Windows a key that an elevated per-machine
// installer creates below HKLM\SOFTWARE gets the access list "per-machine";
// autorun, a shortcut and Explorer start the launcher not elevated, with the
// filtered token, which may read such a key but not set values in it. These
// cases run in a 64-bit and in a 32-bit prefix.
std::vector<Case> UserAccountControlCases()
{
    const std::string key = "{key}";
    const std::string readOnly = "key HKLM       (32-bit view) opened for reading only";
    std::vector<Case> cases;
    auto add = [&](Case c, std::string list, bool elevated, std::string line) {
        c.accessLists = {{key, std::move(list)}};
        c.elevated = elevated;
        c.reportLine = std::move(line);
        cases.push_back(std::move(c));
    };

    // Elevated, the same key opens for query and set, as before.
    add({"PerMachineKeyElevated", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.5.0")}, {}},
        "per-machine", true, "key HKLM       (32-bit view) opened for query and set");
    add({"PerMachineMarkerCurrentNotElevated", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.5.0")}, {}},
        "per-machine", false, readOnly);
    add({"PerMachineMarkerOlderNotElevated", "quorvin.exe /2.5.0", {Text("HKLM", key, "Build", "2.4.0")}, {"/h"}},
        "per-machine", false, readOnly);
    // Restart as the elevated first run of a per-machine installer leaves it.
    add({"PerMachineRestartNotElevated", "quorvin.exe /2.5.0",
         {Text("HKLM", key, "Build", "2.4.0"), Dword("HKLM", key, "Restart", 1)}, {"/h", ""}},
        "per-machine", false, readOnly);
    add({"PerMachineKeyHidesCurrentUserNotElevated", "quorvin.exe /2.5.0",
         {Text("HKLM", key, "Build", "2.4.0"), Text("HKCU", key, "Build", "2.5.0")}, {"/h"}},
        "per-machine", false,
        "warning        the current user has this key too with the marker \"2.5.0\", but the local "
        "machine's key opened first and hides it");
    add({"UnreadableMachineKeyUsesCurrentUser", "quorvin.exe /2.5.0",
         {Text("HKLM", key, "Build", "2.4.0"), Text("HKCU", key, "Build", "2.5.0")}, {}},
        "administrators", false,
        "key HKLM       (32-bit view) access denied, even for reading, so the current user's key is tried");
    // A local-machine key that nobody may set values in is still the
    // installation key, even for an elevated program, and hides the current
    // user's.
    add({"ReadOnlyLocalMachineKeyHidesCurrentUser", "quorvin.exe /2.6.0",
         {Text("HKLM", key, "Build", "2.5.0"), Text("HKCU", key, "Build", "2.6.0")}, {"/h"}},
        "read-only", true, readOnly + ": setting values is refused to this user");
    return cases;
}

// ---------------------------------------------------------------------------
// One case

struct DumpedKey {
    std::string hive;
    std::string path;  // expanded; empty for the hive's root
};

class WineCase : public ::testing::TestWithParam<Case> {};

TEST_P(WineCase, Run)
{
    const Case& c = GetParam();
    const fs::path caseDir = fs::path(RequiredEnvironment("QUORVIN_WINE_CASES")) / c.name;
    const fs::path install = caseDir / "install dir";
    fs::remove_all(caseDir);
    fs::create_directories(install);

    if (c.hasSettings)
        WriteFile(install / "quorvin.ini", Expand(c.settings, c.name));
    if (c.hasSetup)
        fs::copy_file(QUORVIN_STANDIN, install / "setup.exe");
    // A DLL is searched for first in the launcher's own folder, so the
    // launcher runs from the install folder, as it does from a medium.
    fs::path launcher = QUORVIN_EXE;
    if (c.plantedShell) {
        launcher = install / "quorvin.exe";
        fs::copy_file(QUORVIN_EXE, launcher);
        fs::copy_file(QUORVIN_PLANTED_DLL, install / "shell32.dll");
    }
    WriteFile(install / "standin.ini", Expand(c.standin, c.name));
    const auto filesBefore = Snapshot(install);

    // The keys to compare: the case's key in every hive and view it may be
    // looked for in, and every other key the case sets values in.
    std::vector<DumpedKey> dumped = {
        {"HKLM", Key(c.name)}, {"HKCU", Key(c.name)}, {"HKLM64", Key(c.name)}};
    for (const RegistryValue& v : c.registry) {
        DumpedKey k{v.hive, Expand(v.path, c.name)};
        bool known = std::any_of(dumped.begin(), dumped.end(), [&](const DumpedKey& d) {
            return d.hive == k.hive && (d.path == k.path || k.path.rfind(d.path + "\\", 0) == 0);
        });
        if (!known)
            dumped.push_back(k);
    }

    std::ostringstream script;
    auto cleanUp = [&] {
        for (const DumpedKey& k : dumped) {
            if (!k.path.empty())
                script << "delete\t" << k.hive << '\t' << k.path << '\n';
        }
        for (const RegistryValue& v : c.registry) {
            if (v.path.empty())
                script << "unset\t" << v.hive << "\t\t" << v.name << '\n';
        }
    };
    auto dump = [&](const char* when) {
        for (size_t i = 0; i < dumped.size(); ++i) {
            script << (dumped[i].path.empty() ? "values\t" : "dump\t") << when << i << '\t'
                   << dumped[i].hive << '\t' << dumped[i].path << '\n';
        }
    };
    cleanUp();
    for (const RegistryValue& v : c.registry) {
        script << "set\t" << v.hive << '\t' << Expand(v.path, c.name) << '\t' << v.name << '\t'
               << v.type << '\t' << v.hex << '\n';
    }
    for (const KeyAccess& k : c.accessLists)
        script << "protect\tHKLM\t" << Expand(k.path, c.name) << '\t' << k.list << '\n';
    dump("before");
    // quorvin-check first, in the same folder with the same command line: the
    // installer may change the registry, and the check must say what the
    // launcher is about to do.
    const fs::path report = caseDir / "check.out";
    const char* token = c.elevated ? "elevated" : "filtered";
    script << "check\t" << LauncherLimitMs << '\t' << token << '\t' << WindowsPath(report) << '\t' << WindowsPath(QUORVIN_CHECK)
           << '\t' << WindowsPath(install) << '\t' << c.commandLine << '\n';
    script << "run\t" << LauncherLimitMs << '\t' << token << '\t' << WindowsPath(install / "setup.log") << '\t'
           << WindowsPath(launcher) << '\t' << WindowsPath(install) << '\t' << c.commandLine
           << '\n';
    dump("after");
    cleanUp();
    WriteFile(caseDir / "script.txt", script.str());

    const fs::path output = caseDir / "runner.out";
    Outcome wine = RunProcess({QUORVIN_WINE, QUORVIN_RUNNER, WindowsPath(caseDir / "script.txt")},
                              output, WineLimit, WineEnvironment(c.shiftJis, c.plantedShell));
    const std::string runnerOutput = ReadFile(output);
    SCOPED_TRACE("runner output (" + output.string() + "):\n" + runnerOutput);
    ASSERT_TRUE(wine.finished) << "wine did not end within the time limit";
    ASSERT_EQ(wine.exitStatus, 0) << "the runner reported an error";

    // The launcher's exit status, its runs of setup.exe, and their order: each
    // run ends before the next one starts, and the launcher exits last.
    std::map<std::string, std::vector<std::string>> dumps;
    std::vector<std::string> results;
    for (const std::string& line : Lines(runnerOutput)) {
        std::string label = line.substr(0, line.find(' '));
        if (label == "exit" || label == "timeout" || label == "check" || label == "check-timeout")
            results.push_back(line);
        else
            dumps[label].push_back(line.substr(label.size()));
    }
    // The check agrees with what the launcher then did: 0 when it ran
    // nothing, 1 when it started the installer or tried to.
    const bool endsAtOnce = c.runs.empty() && c.hasSetup;
    EXPECT_EQ(results, (std::vector<std::string>{endsAtOnce ? "check 0" : "check 1", "exit 0"}));
    const std::vector<std::string> reportLines = Lines(ReadFile(report));
    SCOPED_TRACE("quorvin-check's report (" + report.string() + "):\n" + ReadFile(report));
    if (!c.reportLine.empty()) {
        EXPECT_TRUE(std::any_of(reportLines.begin(), reportLines.end(),
                                [&](const std::string& line) { return line.rfind(c.reportLine, 0) == 0; }))
            << "no line of the report begins with: " << c.reportLine;
    }
    EXPECT_EQ(dumps["codepage"], std::vector<std::string>{c.shiftJis ? " 932" : " 1252"});

    std::vector<std::string> expectedLog;
    for (const std::string& tail : c.runs) {
        expectedLog.push_back("start [" + Logged(tail) + "]");
        expectedLog.push_back("end [" + Logged(tail) + "]");
    }
    expectedLog.push_back("launcher exited 0");
    EXPECT_EQ(Lines(ReadFile(install / "setup.log")), expectedLog);

    // The launcher wrote nothing: not in its folder, not in the registry.
    auto filesAfter = Snapshot(install);
    filesAfter.erase("setup.log");
    EXPECT_EQ(filesAfter, filesBefore) << "the install folder changed";

    auto withoutStandinWrites = [&](std::vector<std::string> lines) {
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) {
                                       auto fields = line.find('\t');
                                       if (line.rfind(" value ", 0) != 0 || fields == std::string::npos)
                                           return false;
                                       std::string name = line.substr(fields + 1);
                                       name = name.substr(0, name.find('\t'));
                                       return std::count(c.standinWrites.begin(),
                                                         c.standinWrites.end(), name) != 0;
                                   }),
                    lines.end());
        return lines;
    };
    for (size_t i = 0; i < dumped.size(); ++i) {
        const std::string before = "before" + std::to_string(i);
        const std::string after = "after" + std::to_string(i);
        EXPECT_EQ(withoutStandinWrites(dumps[after]), withoutStandinWrites(dumps[before]))
            << "registry key " << dumped[i].hive << "\\" << dumped[i].path << " changed";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Launcher, WineCase, ::testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(UserAccountControl, WineCase, ::testing::ValuesIn(UserAccountControlCases()),
                         CaseName);

}  // namespace
